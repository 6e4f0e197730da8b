#ifndef TOVCUFRACLS_INPUTMAIN_H
#define TOVCUFRACLS_INPUTMAIN_H

// Layer run: the program's front. It reads the key = value input file into the run parameters
// (inputpars), checks them, converts them into the grid record the pipeline takes, runs the
// operating mode through the pipeline and hands the mesh to the mesh layer's writers. It is the
// only layer that knows the input file and the command line; it may use every layer below it
// (pipeline, mesh, cell, field, util).

namespace tovcuda {
namespace fractallevelset {

// The whole run for the command line: program, input file, optional output file (default
// "./output.stl") and key=value overrides after the input file; or --help (-h) or --version
// alone, printed on standard output. A mode 1 run that succeeds ends with one summary line on
// standard error. Returns the exit status: 0 when the run did what was asked (help and version
// included), 1 otherwise (usage line, unreadable or rejected input or override, unwritable
// output, runtime error).
int inputmain(int argc, char** argv);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

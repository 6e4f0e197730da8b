#ifndef TOVCUFRACLS_COMMANDLINE_H
#define TOVCUFRACLS_COMMANDLINE_H

// The command line: options (anywhere before "--"), the input file, the output file and
// key=value overrides. Read with getopt_long: it is the C library's own, permutes options to
// any place, and leaves every message to us, so the program's texts stay its own.

#include <cstdio>
#include <string>
#include <vector>

#include "app/mesh/tovcufracls_meshio.h"

namespace tovcuda {
namespace fractallevelset {

struct commandline {
    enum action { run, help, version, usage, refused };
    action what = run;
    std::string input;                   // "-": standard input
    std::string output;                  // empty: the default; "-": standard output
    std::string named;                   // the output as given (output may be /dev/fd/N)
    std::string format;                  // --format: stl, ply, obj or 3mf; empty: none given
    std::vector<std::string> overrides;  // key=value, in command-line order
    bool quiet = false;                  // no banner and no summary line
    int verbose = 0;                     // each -v raises verbosity by one
    bool stats = false;                  // --stats / --json
    std::string statsfile;               // empty or "-": standard output
};

// Reads argv into cl. An unknown option or a third file argument gives what = refused after
// one line naming the nearest valid choice (through report_failure; silent leaves it out). No
// argument at all gives what = usage. "-" as the input reads standard input; the output, once
// commandline_begin has taken standard output for it, is the mesh's own descriptor.
void commandline_parse(int argc, char** argv, commandline* cl, bool silent = false);

// Before anything is printed: when the mesh or the --stats object is to go to standard output
// (see commandline_mesh_to_stdout, commandline_stats_to_stdout), standard output is kept for it
// and every other line of the run goes to standard error from here on
// (commandline_take_stdout). Returns whether the run is quiet (no banner).
bool commandline_begin(int argc, char** argv);

// Standard output back as it was, for a run that turns out to write no mesh (modes 2 and 3
// print their result there). Nothing when commandline_begin took nothing.
void commandline_give_back_stdout();

// Whether standard output carries the mesh (commandline_begin took it for the mesh).
bool commandline_stdout_taken();

// True when --stats is given and its object goes to standard output: no file, "-", or a name
// of the file standard output is.
bool commandline_stats_to_stdout(const commandline& cl);

// The stream that reaches standard output as the run began: the descriptor commandline_begin
// kept, or stdout when it took none. Null when the descriptor cannot be had.
std::FILE* commandline_stdout_stream();

// The format of the mesh output path (the output as named on the command line; the default
// when none is): the one its extension names, else --format's, else STL when it has no
// extension. False, after one line, when the extension names no format and --format gives
// none (naming the nearest extension), or names another format than --format (silent: no
// line; *format is then STL).
[[nodiscard]] bool commandline_output_format(const commandline& cl, const std::string& path,
                                             meshfileformat* format, bool silent = false);

// The output formats by extension, for the refusal line and the help text.
extern const char* const commandline_formats[];
extern const int commandline_nformats;

// True when the mesh is to go to standard output: the output is "-" or names the file
// standard output already is (/dev/stdout, or the file it was redirected to).
bool commandline_mesh_to_stdout(const commandline& cl);

// Keeps standard output for the mesh alone: the mesh's stream moves to a new descriptor, whose
// path (/dev/fd/N) replaces cl->output, and standard output then writes to standard error, so
// the banner and every line of the run go there. False, changing nothing, when the
// descriptors cannot be had.
bool commandline_take_stdout(commandline* cl);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

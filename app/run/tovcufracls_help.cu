#include "app/run/tovcufracls_help.h"

#include "app/run/tovcufracls_parseinputfile.h"

namespace tovcuda {
namespace fractallevelset {

const char* const tovcufracls_version = "1.1.0";

void print_help(FILE* out)
{
    std::fprintf(out,
                 "useage: (execname) [inputfile.inp] [optional outputfile.stl]\n"
                 "       tovcufracls [options] INPUTFILE.inp [OUTPUTFILE] [key=value ...]\n"
                 "\n"
                 "Meshes the level set of a 3-D fractal on a grid and writes it (operatingmode 1)\n"
                 "or prints its triangle count (2) or area (3). OUTPUTFILE defaults to\n"
                 "./output.stl; its extension picks the format: .stl (or none) STL, .ply binary\n"
                 "PLY, .obj Wavefront OBJ, .3mf 3MF, or --format where the name has none. - as\n"
                 "INPUTFILE reads standard input; - as OUTPUTFILE writes the mesh to standard\n"
                 "output (every other line then goes to standard error, as it does for --stats\n"
                 "there). Each key=value argument sets a key as a last line of the input\n"
                 "file would, with the same checks. A mode 1 run ends with one summary line on\n"
                 "standard error.\n"
                 "\n"
                 "Options (anywhere before --):\n"
                 "  -h, --help        this text\n"
                 "  -V, --version     the program's version\n"
                 "  -q, --quiet       no banner, estimate or summary line\n"
                 "  -v, --verbose     verbosity one higher (repeatable)\n"
                 "  --stats[=FILE]    the run's figures as one JSON object (also --json)\n"
                 "  --format=FMT      the mesh format: stl, ply, obj or 3mf\n"
                 "\n"
                 "Input file: one key = value per line; # and // start comments.\n"
                 "\n");
    int n = 0;
    const inputkey* k = inputkey_table(&n);
    std::fprintf(out, "  %-14s %-7s %-19s %s\n", "key", "type", "default", "meaning");
    for (int i = 0; i < n; ++i) {
        std::fprintf(out, "  %-14s %-7s %-19s %s\n", k[i].name, inputkey_typename(k[i].type),
                     k[i].value, k[i].meaning);
    }
}

void print_key_markdown(FILE* out)
{
    int n = 0;
    const inputkey* k = inputkey_table(&n);
    std::fprintf(out, "| Key | Type | Default | Meaning |\n|---|---|---|---|\n");
    for (int i = 0; i < n; ++i) {
        std::fprintf(out, "| `%s` | %s | %s | %s |\n", k[i].name, inputkey_typename(k[i].type),
                     k[i].value, k[i].meaning);
    }
}

void print_version(FILE* out) { std::fprintf(out, "tovcufracls %s\n", tovcufracls_version); }

}  // namespace fractallevelset
}  // namespace tovcuda

#include "app/run/tovcufracls_help.h"

#include "app/run/tovcufracls_parseinputfile.h"

namespace tovcuda {
namespace fractallevelset {

const char* const tovcufracls_version = "1.1.0";

void print_help(FILE* out)
{
    std::fprintf(out,
                 "usage: tovcufracls INPUTFILE.inp [OUTPUTFILE] [key=value ...]\n"
                 "       tovcufracls --help | --version\n"
                 "\n"
                 "Meshes the level set of a 3-D fractal on a grid and writes it (operatingmode 1)\n"
                 "or prints its triangle count (2) or area (3). OUTPUTFILE defaults to\n"
                 "./output.stl; its extension picks the format: .ply binary PLY, .obj Wavefront\n"
                 "OBJ, anything else STL. Each key=value argument after the paths sets a key as\n"
                 "a last line of the input file would, with the same checks. A mode 1 run ends\n"
                 "with one summary line on standard error.\n"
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

#include "app/run/tovcufracls_help.h"

namespace tovcuda {
namespace fractallevelset {

const char* const tovcufracls_version = "1.1.0";

namespace {

// The defaults are those of inputpars' constructor; a test compares the two.
const keyhelp keys[] = {
    {"operatingmode", "int", "1", "1 write the mesh, 2 print the triangle count, 3 print the area"},
    {"xyz_min", "vector", "(-1.2, -1.2, -1.2)", "one corner of the sampled box"},
    {"xyz_max", "vector", "(1.2, 1.2, 1.2)",
     "the opposite corner (an axis given high to low is swapped)"},
    {"Nx", "int", "32", "grid cells along x"},
    {"Ny", "int", "32", "grid cells along y"},
    {"Nz", "int", "32", "grid cells along z"},
    {"fractaliter", "int", "75", "iterations of the field"},
    {"scale", "float", "-5", "multiplier of the iteration map"},
    {"isjulia", "bool", "false", "Julia form: the constant juliac instead of the sampled point"},
    {"juliac", "vector", "(0, 0, 0)", "the Julia constant"},
    {"threshold", "float", "0", "carried to the field parameters; no effect on the surface"},
    {"freezethresh", "float", "0", "carried to the field parameters; no effect on the surface"},
    {"exponent", "float", "8", "shown in the listing only"},
    {"nthreads", "int", "256", "threads per device block, 1 to 1024"},
    {"nblockdiv", "int", "32", "about how many cells each device thread walks, at least 1"},
    {"verbosity", "int", "0", "above 0 the parameter listing and counts, above 1 the launch"},
    {"binarystl", "bool", "false", "an STL output is binary STL"},
    {"cleanmesh", "bool", "false",
     "remove zero-area facets and double-sided sheets; PLY and OBJ get manifold vertices"},
    {"vertexnormals", "bool", "false", "PLY and OBJ carry area-weighted vertex normals"},
    {"previewfile", "path", "(none)", "also write an 800 x 600 PNG picture of the mesh"},
};

}  // namespace

const keyhelp* key_table(int* count)
{
    *count = int(sizeof(keys) / sizeof(keys[0]));
    return keys;
}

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
    const keyhelp* k = key_table(&n);
    std::fprintf(out, "  %-14s %-7s %-19s %s\n", "key", "type", "default", "meaning");
    for (int i = 0; i < n; ++i) {
        std::fprintf(out, "  %-14s %-7s %-19s %s\n", k[i].key, k[i].type, k[i].value, k[i].meaning);
    }
}

void print_version(FILE* out) { std::fprintf(out, "tovcufracls %s\n", tovcufracls_version); }

}  // namespace fractallevelset
}  // namespace tovcuda

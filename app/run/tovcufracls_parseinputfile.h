#ifndef TOVCUFRACLS_PARSEINPUTFILE_H
#define TOVCUFRACLS_PARSEINPUTFILE_H

#include "app/cell/tovcufracls_mtgrid.h"
#include "gpulib/cuvec3f.h"
#include "textlib/tovarray.h"
#include "textlib/tovstring4_class.h"

namespace tovcuda {
namespace fractallevelset {

// The run parameters, with the defaults a job gets for every key it does not set.
class inputpars {
public:
    // The defaults of every key, written here only; a key the input file leaves out keeps it.
    cuvec3f xyz_min = cuvec3f(-1.2f, -1.2f, -1.2f);  // lower corner of the sampled box
    cuvec3f xyz_max = cuvec3f(1.2f, 1.2f, 1.2f);     // upper corner
    int Nx = 32, Ny = 32, Nz = 32;                   // cells along x, y, z
    int nblockdiv = 32;                          // about how many cells each device thread walks
    int nthreads = 256;                          // threads per block of every launch
    bool isjulia = false;                        // Julia form of the field
    cuvec3f juliac = cuvec3f(0.0f, 0.0f, 0.0f);  // Julia constant
    float exponent = 8.0f;                       // listed only
    int fractaliter = 75;                        // iterations of the field
    float threshold = 0.0f;                      // carried to the field parameters
    float freezethresh = 0.0f;                   // carried to the field parameters
    float scale = -5.0f;                         // multiplier of the iteration map
    int operatingmode = 1;                       // 1 mesh to STL, 2 triangle count, 3 area
    int verbosity = 0;  // above 0 the listing and counts, above 1 the launch geometry
    // Keys beyond the original sixteen; their defaults change no output.
    bool binarystl = false;      // an STL output path gets a binary STL
    bool cleanmesh = false;      // drop double-sided sheets and zero-area facets before any use
    bool vertexnormals = false;  // PLY and OBJ outputs carry area-weighted vertex normals
    bool closesurface = false;   // the field counts as positive outside the box: caps on its faces
    int chunkmb = 0;  // MiB for the streamed mode 1's slabs, kept values and windows; 0: sized
                      // from the memory available
    char previewfile[4096];  // PNG picture of the mesh; empty: none
    // For printing: all off by default, so the outputs stay the zero set's as made.
    float isolevel = 0.0f;   // 0: the field's zero set; above: the solid where the field is below
    float printsize = 0.0f;  // mm of the box's longest side in the written coordinates; 0: as made
    float minpiece = 0.0f;   // closed pieces below this share of the largest's volume are dropped
    int keeppieces = 0;      // only the largest closed pieces, this many; 0: all
    int maxtriangles = 0;    // simplify to at most this many facets; 0: no simplification
    float maxerror = 0.0f;   // the simplification's largest deviation, share of the extent
    bool printable = false;  // closesurface, cleanmesh, a level, minpiece and binary STL at once

    __host__ __device__ inputpars() { previewfile[0] = '\0'; }

    // The parameter listing, on standard output; the later keys only when they are set.
    void print();
};

// What printable sets where the job leaves them: a level above the field's dust (the points
// below it form one connected solid on the shipped jobs) and a share of the largest piece's
// volume below which pieces are too small to print.
constexpr float printable_isolevel = 0.005f;
constexpr float printable_minpiece = 0.001f;

typedef tov::tovarray<tov::tovarray<tov::tovstring>> inputlist;

// A digest of every key's value (FNV-1a over the keys' names and exact values), equal for
// equal jobs on every machine.
unsigned long long inputpars_digest(const inputpars& pars);

// Reads the key = value file into *pars (inputpars_apply); the entries of overrides (may be
// null) follow the file's, so they win. Returns 1, or -1 when the file cannot be read or a
// value cannot be taken.
int parse_input(const char* filename, inputpars* pars, const inputlist* overrides = nullptr);

// True when a command-line argument is a key=value override rather than a path: it holds "="
// and the text before it is only letters, digits, "_" and blanks ("Nx=256", "Nx = 256").
bool is_override(const char* arg);

// Appends each argument, split at its first "=" and both sides stripped as in a file line, to
// list. Returns 1, or -1 after one line for each argument with an empty key or value.
int append_override(const char* arg, inputlist* list);

// The value types of the keys, by the names the help and the README give them.
enum inputkey_type { inputkey_int, inputkey_float, inputkey_bool, inputkey_vector, inputkey_path };

// One key of the input file and the command line: everything the parser, the checks, the help
// and the README's key table know of it. Exactly one member pointer, that of its type, is set.
struct inputkey {
    const char* name;
    inputkey_type type;
    const char* value;    // the default as a file line would spell it; reads as inputpars()'s
    const char* meaning;  // one line of plain text
    int inputpars::*intfield = nullptr;
    float inputpars::*floatfield = nullptr;
    bool inputpars::*boolfield = nullptr;
    cuvec3f inputpars::*vectorfield = nullptr;
    decltype(&inputpars::previewfile) pathfield = nullptr;
    // Int keys only: inputpars_check refuses a value outside lo .. hi with "K = V refusal".
    int lo = 0, hi = 0;
    const char* refusal = nullptr;
};

// The one key table, in the order the help and the README list it; *count receives its length.
const inputkey* inputkey_table(int* count);

// "int", "float", "bool", "vector" or "path".
const char* inputkey_typename(inputkey_type type);

// The index in the table of the key whose name is exactly the length bytes at key (letter case
// and any zero byte count), or -1.
int inputkey_index(const char* key, long length);

// The known key nearest to the length bytes at key (fewest edits, letter case ignored), for the
// "did you mean" lines of the file's warnings and the command line's refusals alike.
const char* inputkey_nearest(const char* key, long length);

// Applies every (key, value) entry of list to *pars; keys that do not occur keep their values,
// the last entry of a key wins. Each distinct unknown key gets one line on standard error,
// "parse_input warning: unknown key K (did you mean N?)", with " keys are case-sensitive"
// before the ")" when K differs from N only in letter case; the run goes on. A zero byte in a
// key or a value is shown as "\0" and never ends it early: such a key is unknown, such a value
// is refused. Returns 1, or -1 when a value cannot be taken (one line each, naming the key and
// the value, in list order); then *pars may hold the values read before the bad one.
int inputpars_apply(inputlist* list, inputpars* pars);

// Empties *list and fills it with one (key, value) pair per accepted line, both stripped. A
// leading UTF-8 byte-order mark is skipped; lines end at LF, CR LF or a lone CR.
// Text from the first "#" or "//" on is a comment; lines without "=", with an empty key or an
// empty value are skipped. Returns 1, or -1 with a message when list is null or the file
// cannot be opened.
int load_inputfile(const char* filename, inputlist* list);

// Assign *out from every entry whose key equals key byte for byte over its whole length (so the
// last one wins); *out is untouched when none does. A number is the whole value or nothing: an
// optional sign, decimal digits with an optional point, an optional exponent with an optional
// sign ("-1.2e+00"); no blanks, zero bytes, trailing text, hexadecimal, inf or nan. An int is
// the number's decimal digits truncated toward zero, exactly (1.99999999999999999 is 1); a
// bool number is false only when every digit is 0 (1e-400 is true). Return 1, or -1 after
// printing one line for each value that is not a number or whose float overflows (float), not
// a number or beyond the 32-bit range after truncation (int), not a number or one of
// true/false, yes/no, on/off in any letter case (bool), or not one to three numbers (vector).
int parsearch_float(tov::tovstring key, inputlist* list, float* out);
int parsearch_int(tov::tovstring key, inputlist* list, int* out);
int parsearch_bool(tov::tovstring key, inputlist* list, bool* out);
int parsearch_cuvec3f(tov::tovstring key, inputlist* list, cuvec3f* out);

// One to three numbers (each as a float value) out of a value text, x, y, z in that order;
// missing components are 0. The numbers are separated by one comma, blanks, or both, and may
// be enclosed in one pair of parentheses or brackets, so "(1, 2, 3)", "1,2,3" and "1 2 3"
// agree. Anything else (no number, an empty part, a fourth number, a part that is not wholly
// a number) gives NaN in every component.
cuvec3f parse_as_cuvec3f(tov::tovstring text);

// Copies the value text of every entry of key into out (capacity bytes with the terminating
// zero), so the last one wins. Returns 1, or -1 after one line when a value does not fit or
// holds a zero byte (which would cut the path short).
int parsearch_path(tov::tovstring key, inputlist* list, char* out, int capacity);

// Rejects parameters the pipeline cannot run, one line each naming the key and the value: the
// key table's ranges in table order, then the limits that join several keys.
// Returns 1 when the run can go ahead, -1 otherwise.
int inputpars_check(const inputpars& pars);

// The grid and field parameters of the run, as the pipeline takes them.
marchingtet_pars inputpars_to_marchingtet_pars(const inputpars& in);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

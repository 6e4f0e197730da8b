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
    cuvec3f xyz_min;    // lower corner of the sampled box
    cuvec3f xyz_max;    // upper corner
    int Nx, Ny, Nz;     // cells along x, y, z
    int nblockdiv;      // about how many cells each device thread walks
    int nthreads;       // threads per block of every launch
    bool isjulia;       // Julia form of the field
    cuvec3f juliac;     // Julia constant
    float exponent;     // listed only
    int fractaliter;    // iterations of the field
    float threshold;    // carried to the field parameters
    float freezethresh; // carried to the field parameters
    float scale;        // multiplier of the iteration map
    int operatingmode;  // 1 mesh to STL, 2 triangle count, 3 area
    int verbosity;      // above 0 the listing and counts, above 1 the launch geometry
    // Keys beyond the original sixteen; their defaults change no output.
    bool binarystl;     // an STL output path gets a binary STL
    bool cleanmesh;     // remove double-sided sheets and zero-area facets before any use
    char previewfile[4096];  // PNG picture of the mesh; empty: none
    int chunkmb;        // MiB for the streamed mode 1's lattice and window buffers

    __host__ __device__ inputpars()
        : xyz_min(-1.2f, -1.2f, -1.2f), xyz_max(1.2f, 1.2f, 1.2f), Nx(32), Ny(32), Nz(32),
          nblockdiv(32), nthreads(256), isjulia(false), juliac(0.0f, 0.0f, 0.0f),
          exponent(8.0f), fractaliter(75), threshold(0.0f), freezethresh(0.0f), scale(-5.0f),
          operatingmode(1), verbosity(0), binarystl(false), cleanmesh(false), chunkmb(512)
    {
        previewfile[0] = '\0';
    }

    // The parameter listing, on standard output; the later keys only when they are set.
    void print();
};

typedef tov::tovarray<tov::tovarray<tov::tovstring>> inputlist;

// Reads the key = value file into *pars; keys that do not occur keep their values. Returns 1,
// or -1 when the file cannot be read or a value cannot be taken (one line each, naming the key
// and the value); then *pars may hold the values read before the bad one.
int parse_input(const char* filename, inputpars* pars);

// Empties *list and fills it with one (key, value) pair per accepted line, both stripped.
// Text from the first "#" or "//" on is a comment; lines without "=", with an empty key or an
// empty value are skipped. Returns 1, or -1 with a message when list is null or the file
// cannot be opened.
int load_inputfile(const char* filename, inputlist* list);

// Assign *out from every entry whose key equals key exactly (so the last one wins); *out is
// untouched when none does. Return 1, or -1 after printing one line for each value that is not
// a number (float, int), not a 32-bit integer (int), not a number or one of true/false, yes/no,
// on/off in any letter case (bool), or not one to three numbers (vector).
int parsearch_float(tov::tovstring key, inputlist* list, float* out);
int parsearch_int(tov::tovstring key, inputlist* list, int* out);
int parsearch_bool(tov::tovstring key, inputlist* list, bool* out);
int parsearch_cuvec3f(tov::tovstring key, inputlist* list, cuvec3f* out);

// Up to three numbers out of a value text, x, y, z in that order; missing components stay 0.
// Tokens are runs of digits, ".", "-", "e", "E", so "(1, 2, 3)", "1,2,3" and "1 2 3" agree.
cuvec3f parse_as_cuvec3f(tov::tovstring text);

// Copies the value text of every entry of key into out (capacity bytes with the terminating
// zero), so the last one wins. Returns 1, or -1 after one line when a value does not fit.
int parsearch_path(tov::tovstring key, inputlist* list, char* out, int capacity);

// Rejects parameters the pipeline cannot run, one line each naming the key and the value.
// Returns 1 when the run can go ahead, -1 otherwise.
int inputpars_check(const inputpars& pars);

// The grid and field parameters of the run, as the pipeline takes them.
marchingtet_pars inputpars_to_marchingtet_pars(const inputpars& in);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

#include "app/run/tovcufracls_parseinputfile.h"

#include <climits>
#include <cstring>
#include <string>
#include <unordered_set>

#include "app/run/tovcufracls_inputvalues.h"
#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

constexpr inputkey key_int(const char* name, int inputpars::*field, const char* value,
                           const char* meaning, int lo, int hi, const char* refusal)
{
    inputkey k{name, inputkey_int, value, meaning};
    k.intfield = field;
    k.lo = lo;
    k.hi = hi;
    k.refusal = refusal;
    return k;
}

constexpr inputkey key_int(const char* name, int inputpars::*field, const char* value,
                           const char* meaning)
{
    return key_int(name, field, value, meaning, INT_MIN, INT_MAX, nullptr);
}

constexpr inputkey key_float(const char* name, float inputpars::*field, const char* value,
                             const char* meaning)
{
    inputkey k{name, inputkey_float, value, meaning};
    k.floatfield = field;
    return k;
}

constexpr inputkey key_bool(const char* name, bool inputpars::*field, const char* value,
                            const char* meaning)
{
    inputkey k{name, inputkey_bool, value, meaning};
    k.boolfield = field;
    return k;
}

constexpr inputkey key_vector(const char* name, cuvec3f inputpars::*field, const char* value,
                              const char* meaning)
{
    inputkey k{name, inputkey_vector, value, meaning};
    k.vectorfield = field;
    return k;
}

constexpr inputkey key_path(const char* name, decltype(&inputpars::previewfile) field,
                            const char* value, const char* meaning)
{
    inputkey k{name, inputkey_path, value, meaning};
    k.pathfield = field;
    return k;
}

const char* const below_one = "is below 1";

// Every key the file and the command line take. The defaults shown are inputpars()'s; a test
// reads each one back and compares.
const inputkey input_keys[] = {
    key_int("operatingmode", &inputpars::operatingmode, "1",
            "1 write the mesh, 2 print the triangle count, 3 print the area", 1, 3,
            "is not 1, 2 or 3"),
    key_vector("xyz_min", &inputpars::xyz_min, "(-1.2, -1.2, -1.2)",
               "one corner of the sampled box"),
    key_vector("xyz_max", &inputpars::xyz_max, "(1.2, 1.2, 1.2)",
               "the opposite corner (an axis given high to low is swapped)"),
    key_int("Nx", &inputpars::Nx, "32", "grid cells along x", 1, INT_MAX, below_one),
    key_int("Ny", &inputpars::Ny, "32", "grid cells along y", 1, INT_MAX, below_one),
    key_int("Nz", &inputpars::Nz, "32", "grid cells along z", 1, INT_MAX, below_one),
    key_int("fractaliter", &inputpars::fractaliter, "75", "iterations of the field"),
    key_float("scale", &inputpars::scale, "-5", "multiplier of the iteration map"),
    key_bool("isjulia", &inputpars::isjulia, "false",
             "Julia form: the constant juliac instead of the sampled point"),
    key_vector("juliac", &inputpars::juliac, "(0, 0, 0)", "the Julia constant"),
    key_float("threshold", &inputpars::threshold, "0",
              "carried to the field parameters; no effect on the surface"),
    key_float("freezethresh", &inputpars::freezethresh, "0",
              "carried to the field parameters; no effect on the surface"),
    key_float("exponent", &inputpars::exponent, "8", "shown in the listing only"),
    key_int("nthreads", &inputpars::nthreads, "256", "threads per device block, 1 to 1024", 1, 1024,
            "is outside 1 to 1024"),
    key_int("nblockdiv", &inputpars::nblockdiv, "32",
            "about how many cells each device thread walks, at least 1", 1, INT_MAX, below_one),
    key_int("verbosity", &inputpars::verbosity, "0",
            "above 0 the parameter listing and counts, above 1 the launch"),
    key_bool("binarystl", &inputpars::binarystl, "false", "an STL output is binary STL"),
    key_bool("cleanmesh", &inputpars::cleanmesh, "false",
             "remove zero-area facets and double-sided sheets; PLY and OBJ get manifold vertices"),
    key_bool("vertexnormals", &inputpars::vertexnormals, "false",
             "PLY and OBJ carry area-weighted vertex normals"),
    key_bool("closesurface", &inputpars::closesurface, "false",
             "close the surface on the box faces (the field counts as positive outside the box)"),
    key_path("previewfile", &inputpars::previewfile, "(none)",
             "also write an 800 x 600 PNG picture of the mesh"),
    key_int("chunkmb", &inputpars::chunkmb, "0",
            "MiB of working memory for mode 1's streamed mesh; 0: sized from the memory available",
            0, INT_MAX, "is below 0"),
    key_float("isolevel", &inputpars::isolevel, "0",
              "0: the field's zero set; above 0: the smooth surface of the solid where the field "
              "is below it"),
    key_float("printsize", &inputpars::printsize, "0",
              "write millimetres: the box from the origin, its longest side this long; 0: as made"),
    key_float("minpiece", &inputpars::minpiece, "0",
              "drop closed pieces smaller than this share of the largest piece's volume"),
    key_int("keeppieces", &inputpars::keeppieces, "0",
            "keep only this many of the largest closed pieces; 0: all", 0, INT_MAX, "is below 0"),
    key_int("maxtriangles", &inputpars::maxtriangles, "0",
            "simplify to at most this many facets, keeping the surface closed; 0: no limit", 0,
            INT_MAX, "is below 0"),
    key_float("maxerror", &inputpars::maxerror, "0",
              "the simplification's largest deviation, a share of the mesh's extent; 0: 1%"),
    key_bool("printable", &inputpars::printable, "false",
             "a solid ready to print: closesurface, cleanmesh, isolevel 0.005, minpiece 0.001 and "
             "binary STL, each unless set"),
};

constexpr int ninput_keys = int(sizeof(input_keys) / sizeof(input_keys[0]));

// Reads one value of key k into its field of *pars; false after the value's line.
bool take_value(const inputkey& k, const tov::tovstring& key, const tov::tovstring& value,
                inputpars* pars)
{
    switch (k.type) {
        case inputkey_int: return take_int(key, value, &(pars->*k.intfield));
        case inputkey_float: return take_float(key, value, &(pars->*k.floatfield));
        case inputkey_bool: return take_bool(key, value, &(pars->*k.boolfield));
        case inputkey_vector: return take_vector(key, value, &(pars->*k.vectorfield));
        case inputkey_path:
            return take_path(key, value, pars->*k.pathfield, int(sizeof(pars->*k.pathfield)));
    }
    return false;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Edits (insert, delete, replace) between a and b, both already in lower case; any count of
// limit or more may come back as limit, a nearer key being known already.
int distance(const char* a, long na, const char* b, long nb, int limit)
{
    if ((na > nb ? na - nb : nb - na) >= limit) return limit;
    int row[65];
    for (long j = 0; j <= nb; ++j) row[j] = int(j);
    for (long i = 1; i <= na; ++i) {
        int diag = row[0];
        row[0] = int(i);
        int rowmin = row[0];
        const char c = a[i - 1];
        for (long j = 1; j <= nb; ++j) {
            const int up = row[j];
            int best = diag + (c == b[j - 1] ? 0 : 1);
            if (up + 1 < best) best = up + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diag = up;
            if (best < rowmin) rowmin = best;
        }
        // No later row goes below this one's least entry.
        if (rowmin >= limit) return limit;
    }
    return row[nb];
}

// The known key nearest to the n bytes at key (fewest edits, letter case ignored; the first
// in the table of those equally near). Texts beyond 64 bytes are 99 edits from every key.
const char* nearest_key(const char* key, long n)
{
    char a[64], b[64];
    for (long i = 0; i < n && i < 64; ++i) a[i] = lower(key[i]);
    int best = 0, bestd = 1 << 30;
    for (int k = 0; k < ninput_keys; ++k) {
        const char* name = input_keys[k].name;
        const long nb = long(std::strlen(name));
        int d = 99;
        if (n <= 64 && nb <= 64) {
            for (long j = 0; j < nb; ++j) b[j] = lower(name[j]);
            d = distance(a, n, b, nb, bestd);
        }
        if (d < bestd) {
            bestd = d;
            best = k;
        }
    }
    return input_keys[best].name;
}

bool same_nocase(const char* a, long na, const char* b)
{
    if (long(std::strlen(b)) != na) return false;
    for (long i = 0; i < na; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

const inputkey* inputkey_table(int* count)
{
    *count = ninput_keys;
    return input_keys;
}

const char* inputkey_typename(inputkey_type type)
{
    switch (type) {
        case inputkey_int: return "int";
        case inputkey_float: return "float";
        case inputkey_bool: return "bool";
        case inputkey_vector: return "vector";
        case inputkey_path: return "path";
    }
    return "?";
}

const char* inputkey_nearest(const char* key, long length) { return nearest_key(key, length); }

int inputkey_index(const char* key, long length)
{
    for (int i = 0; i < ninput_keys; ++i) {
        const char* name = input_keys[i].name;
        if (long(std::strlen(name)) == length && std::memcmp(key, name, std::size_t(length)) == 0) {
            return i;
        }
    }
    return -1;
}

namespace {

bool key_given(const inputlist& list, const char* name)
{
    const long n = long(std::strlen(name));
    for (long e = 0; e < list.length; ++e) {
        const tov::tovstring& key = list[e][0];
        if (key.length == n && std::memcmp(key.cstring, name, std::size_t(n)) == 0) return true;
    }
    return false;
}

// printable: the keys of a print-ready solid, each only where the job does not set it itself.
void apply_printable(const inputlist& list, inputpars* pars)
{
    if (!key_given(list, "closesurface")) pars->closesurface = true;
    if (!key_given(list, "cleanmesh")) pars->cleanmesh = true;
    if (!key_given(list, "binarystl")) pars->binarystl = true;
    if (!key_given(list, "isolevel")) pars->isolevel = printable_isolevel;
    if (!key_given(list, "minpiece")) pars->minpiece = printable_minpiece;
}

}  // namespace

int inputpars_apply(inputlist* list, inputpars* pars)
{
    if (list == nullptr) return tovcu_success;
    // Keys no entry of the table reads are named once each on standard error; the run goes on.
    std::unordered_set<std::string> named;
    for (long n = 0; n < list->length; ++n) {
        const tov::tovstring& key = (*list)[n][0];
        if (inputkey_index(key.cstring, key.length) >= 0) continue;
        if (!named.insert(std::string(key.cstring, std::size_t(key.length))).second) continue;
        const char* near = nearest_key(key.cstring, key.length);
        report_warning(
            "parse_input warning: unknown key %s (did you mean %s?%s)\n", shown(key).c_str(), near,
            same_nocase(key.cstring, key.length, near) ? " keys are case-sensitive" : "");
    }
    // Every value is read, so every bad one is reported, not only the first.
    bool bad = false;
    for (long n = 0; n < list->length; ++n) {
        tov::tovarray<tov::tovstring>& entry = (*list)[n];
        if (entry.length < 2) continue;
        const int i = inputkey_index(entry[0].cstring, entry[0].length);
        if (i >= 0 && !take_value(input_keys[i], entry[0], entry[1], pars)) bad = true;
    }
    if (pars->printable) apply_printable(*list, pars);
    return bad ? int(tovcu_failure) : int(tovcu_success);
}

unsigned long long inputpars_digest(const inputpars& pars)
{
    unsigned long long h = 1469598103934665603ull;
    auto mix = [&h](const void* p, std::size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (const inputkey& k : input_keys) {
        mix(k.name, std::strlen(k.name) + 1);
        switch (k.type) {
            case inputkey_int: mix(&(pars.*k.intfield), sizeof(int)); break;
            case inputkey_float: mix(&(pars.*k.floatfield), sizeof(float)); break;
            case inputkey_bool: {
                const unsigned char b = pars.*k.boolfield ? 1 : 0;
                mix(&b, 1);
                break;
            }
            case inputkey_vector: {
                const cuvec3f& v = pars.*k.vectorfield;
                mix(&v.x, 4);
                mix(&v.y, 4);
                mix(&v.z, 4);
                break;
            }
            case inputkey_path: mix(pars.*k.pathfield, std::strlen(pars.*k.pathfield)); break;
        }
    }
    return h;
}

}  // namespace fractallevelset
}  // namespace tovcuda

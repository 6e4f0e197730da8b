#include "app/run/tovcufracls_parseinputfile.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcumath.h"
#include "textlib/tovstring4_convenience1.h"

namespace tovcuda {
namespace fractallevelset {

void inputpars::print()
{
    std::printf("inputpars:\n");
    std::printf("\t operatingmode = %d \n", operatingmode);
    std::printf("\t verbosity = %d\n", verbosity);
    std::printf("\t xyz_min = (%1.3g,%1.3g,%1.3g)\n", double(xyz_min.x), double(xyz_min.y),
                double(xyz_min.z));
    std::printf("\t xyz_max = (%1.3g,%1.3g,%1.3g)\n", double(xyz_max.x), double(xyz_max.y),
                double(xyz_max.z));
    std::printf("\t Nx = %d\n", Nx);
    std::printf("\t Ny = %d\n", Ny);
    std::printf("\t Nz = %d\n", Nz);
    std::printf("\t nblockdiv = %d\n", nblockdiv);
    std::printf("\t nthreads = %d\n", nthreads);
    std::printf("\t isjulia = %d\n", isjulia ? 1 : 0);
    std::printf("\t juliac = (%1.3g,%1.3g,%1.3g)\n", double(juliac.x), double(juliac.y),
                double(juliac.z));
    std::printf("\t exponent = %1.3f\n", double(exponent));
    std::printf("\t fractaliter = %d\n", fractaliter);
    std::printf("\t threshold = %1.3f\n", double(threshold));
    std::printf("\t freezethresh = %1.3f\n", double(freezethresh));
    std::printf("\t scale = %1.3f\n", double(scale));
    if (binarystl) std::printf("\t binarystl = 1\n");
    if (cleanmesh) std::printf("\t cleanmesh = 1\n");
    if (vertexnormals) std::printf("\t vertexnormals = 1\n");
    if (closesurface) std::printf("\t closesurface = 1\n");
    if (previewfile[0] != '\0') std::printf("\t previewfile = %s\n", previewfile);
    if (chunkmb != inputpars().chunkmb) std::printf("\t chunkmb = %d\n", chunkmb);
}

namespace {

// Splits a key = value text at its first "=", strips both sides and appends the pair to list;
// false, appending nothing, when either side is empty. The file's lines and the command line's
// overrides are read alike.
bool append_entry(const tov::tovstring& text, inputlist* list)
{
    tov::tovarray<tov::tovstring> kv = tov::splitfirst(text, '=');
    tov::tovstring key = tov::stripwhitespace(kv[0]);
    tov::tovstring value = tov::stripwhitespace(kv[1]);
    if (key.length == 0 || value.length == 0) return false;
    tov::tovarray<tov::tovstring> entry;
    entry.append(key);
    entry.append(value);
    list->append(entry);
    return true;
}

}  // namespace

int load_inputfile(const char* filename, inputlist* list)
{
    if (list == nullptr) {
        report_failure("parse_input error: stringpars is NULL\n");
        return tovcu_failure;
    }
    list->resize(0);
    tov::tovstring text;
    if (tov::readtextfile(tov::tovstring(filename), &text) != 1) {
        report_failure("parse_input error: could not open %s for reading.\n", filename);
        return tovcu_failure;
    }
    // A leading UTF-8 byte-order mark is not part of the first key.
    if (text.length >= 3 && std::memcmp(text.cstring, "\xEF\xBB\xBF", 3) == 0) {
        text = text.substring(3, text.length);
    }
    tov::tovarray<tov::tovstring> lines = tov::splitlines(text);
    for (long n = 0; n < lines.length; ++n) {
        // The content ends at the first comment marker of either kind.
        tov::tovstring content = tov::splitfirst(lines[n], '#')[0];
        content = tov::splitfirst(content, "//")[0];
        if (content.length == 0) continue;
        // Covers lines without "=" too: their value is empty.
        append_entry(content, list);
    }
    return tovcu_success;
}

namespace {

// Calls fn(value text) for every entry of key; -1 when any call failed.
template <typename F>
int for_each_value(const tov::tovstring& key, inputlist* list, F fn)
{
    int result = tovcu_success;
    if (list == nullptr) return result;
    for (long n = 0; n < list->length; ++n) {
        tov::tovarray<tov::tovstring>& entry = (*list)[n];
        if (entry.length < 2 || !(entry[0] == key)) continue;
        if (!fn(entry[1])) result = tovcu_failure;
    }
    return result;
}

void report(const tov::tovstring& key, const tov::tovstring& value, const char* what)
{
    report_failure("parse_input error: %s = %s %s\n", key.cstring, value.cstring, what);
}

}  // namespace

namespace {

// A decimal number and nothing else: an optional sign, digits with an optional point (at least
// one digit), an optional exponent with an optional sign. No blanks, no hexadecimal, no inf or
// nan: a value that is not wholly a number is an error, not a shorter number.
bool read_decimal(const char* s, long n, double* out)
{
    long i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    long digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        long edigits = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++edigits;
        if (edigits == 0) return false;
    }
    if (i != n) return false;
    const std::string text(s, std::size_t(n));
    *out = std::strtod(text.c_str(), nullptr);
    return true;
}

// A float value: a decimal number whose float is finite (1e39 overflows like inf).
bool read_float(const char* s, long n, float* out)
{
    double d = 0.0;
    if (!read_decimal(s, n, &d)) return false;
    const float f = float(d);
    if (!std::isfinite(f)) return false;
    *out = f;
    return true;
}

bool read_float(const tov::tovstring& v, float* out)
{
    return read_float(v.cstring, v.length, out);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

int parsearch_float(tov::tovstring key, inputlist* list, float* out)
{
    return for_each_value(key, list, [&](const tov::tovstring& value) {
        float f = 0.0f;
        if (!read_float(value, &f)) {
            report(key, value, "is not a number");
            return false;
        }
        *out = f;
        return true;
    });
}

int parsearch_int(tov::tovstring key, inputlist* list, int* out)
{
    return for_each_value(key, list, [&](const tov::tovstring& value) {
        double d = 0.0;
        if (!read_decimal(value.cstring, value.length, &d)) {
            report(key, value, "is not a number");
            return false;
        }
        d = std::trunc(d);
        if (!(d >= double(INT_MIN) && d <= double(INT_MAX))) {
            report(key, value, "is outside the 32-bit integer range");
            return false;
        }
        *out = int(d);
        return true;
    });
}

int parsearch_bool(tov::tovstring key, inputlist* list, bool* out)
{
    return for_each_value(key, list, [&](const tov::tovstring& value) {
        static const char* const yes[] = {"true", "yes", "on"};
        static const char* const no[] = {"false", "no", "off"};
        // The whole value is the word: a zero byte does not end it early.
        const bool plain = value.length == tov::tovstring_strlen(value.cstring);
        for (int i = 0; i < 3 && plain; ++i) {
            if (tov::tovstrneq(value.cstring, yes[i], false)) {
                *out = true;
                return true;
            }
            if (tov::tovstrneq(value.cstring, no[i], false)) {
                *out = false;
                return true;
            }
        }
        double d = 0.0;
        if (!read_decimal(value.cstring, value.length, &d)) {
            report(key, value, "is not a number or true/false, yes/no, on/off");
            return false;
        }
        *out = d != 0.0;
        return true;
    });
}

cuvec3f parse_as_cuvec3f(tov::tovstring text)
{
    const float nan = std::nanf("");
    const cuvec3f bad(nan, nan, nan);
    const char* s = text.cstring;
    long b = 0, e = text.length;
    if (s == nullptr) return bad;
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    // One pair of parentheses or brackets may enclose the numbers.
    if (e - b >= 2 && ((s[b] == '(' && s[e - 1] == ')') || (s[b] == '[' && s[e - 1] == ']'))) {
        ++b;
        --e;
    }
    cuvec3f v(0.0f, 0.0f, 0.0f);
    int count = 0;
    long i = b;
    for (;;) {
        while (i < e && is_blank(s[i])) ++i;
        long t = i;
        while (t < e && !is_blank(s[t]) && s[t] != ',') ++t;
        if (t == i || count == 3) return bad;  // an empty part, or a fourth number
        float f = 0.0f;
        if (!read_float(s + i, t - i, &f)) return bad;
        v[count++] = f;
        i = t;
        while (i < e && is_blank(s[i])) ++i;
        if (i == e) break;
        if (s[i] == ',') ++i;  // else blanks alone separated the numbers
    }
    return v;
}

int parsearch_cuvec3f(tov::tovstring key, inputlist* list, cuvec3f* out)
{
    return for_each_value(key, list, [&](const tov::tovstring& value) {
        const cuvec3f v = parse_as_cuvec3f(value);
        if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z)) {
            report(key, value, "is not a vector of up to three numbers");
            return false;
        }
        *out = v;
        return true;
    });
}

int parsearch_path(tov::tovstring key, inputlist* list, char* out, int capacity)
{
    return for_each_value(key, list, [&](const tov::tovstring& value) {
        if (value.length >= capacity) {
            report_failure("parse_input error: %s is longer than %d characters\n", key.cstring,
                           capacity - 1);
            return false;
        }
        std::memcpy(out, value.cstring, std::size_t(value.length) + 1);
        return true;
    });
}

bool is_override(const char* arg)
{
    const char* eq = std::strchr(arg, '=');
    if (eq == nullptr) return false;
    for (const char* c = arg; c < eq; ++c) {
        const bool word = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                          (*c >= '0' && *c <= '9') || *c == '_' || *c == ' ' || *c == '\t';
        if (!word) return false;
    }
    return true;
}

int append_override(const char* arg, inputlist* list)
{
    // A file line like this would be skipped; on the command line it is a typing error.
    if (!append_entry(tov::tovstring(arg), list)) {
        report_failure("parse_input error: argument %s is not key=value\n", arg);
        return tovcu_failure;
    }
    return tovcu_success;
}

namespace {

// The keys of the input file, each with the lookup that reads it into the run parameters. The
// one list every reader of keys uses (the file, and any other source of key = value pairs).
struct inputkey {
    const char* name;
    int (*read)(const char* key, inputlist* list, inputpars* pars);
};

#define TOVCUFRACLS_KEY(name, fn)                                                           \
    {                                                                                       \
#name, [](const char* k, inputlist* l, inputpars* p) { return fn(k, l, &p->name); } \
    }

const inputkey input_keys[] = {
    TOVCUFRACLS_KEY(xyz_min, parsearch_cuvec3f),
    TOVCUFRACLS_KEY(xyz_max, parsearch_cuvec3f),
    TOVCUFRACLS_KEY(Nx, parsearch_int),
    TOVCUFRACLS_KEY(Ny, parsearch_int),
    TOVCUFRACLS_KEY(Nz, parsearch_int),
    TOVCUFRACLS_KEY(nblockdiv, parsearch_int),
    TOVCUFRACLS_KEY(nthreads, parsearch_int),
    TOVCUFRACLS_KEY(operatingmode, parsearch_int),
    TOVCUFRACLS_KEY(verbosity, parsearch_int),
    TOVCUFRACLS_KEY(isjulia, parsearch_bool),
    TOVCUFRACLS_KEY(juliac, parsearch_cuvec3f),
    TOVCUFRACLS_KEY(exponent, parsearch_float),
    TOVCUFRACLS_KEY(fractaliter, parsearch_int),
    TOVCUFRACLS_KEY(threshold, parsearch_float),
    TOVCUFRACLS_KEY(freezethresh, parsearch_float),
    TOVCUFRACLS_KEY(scale, parsearch_float),
    TOVCUFRACLS_KEY(binarystl, parsearch_bool),
    TOVCUFRACLS_KEY(cleanmesh, parsearch_bool),
    TOVCUFRACLS_KEY(vertexnormals, parsearch_bool),
    TOVCUFRACLS_KEY(closesurface, parsearch_bool),
    TOVCUFRACLS_KEY(chunkmb, parsearch_int),
    {"previewfile",
     [](const char* k, inputlist* l, inputpars* p) {
         return parsearch_path(k, l, p->previewfile, int(sizeof(p->previewfile)));
     }},
};

#undef TOVCUFRACLS_KEY

constexpr int ninput_keys = int(sizeof(input_keys) / sizeof(input_keys[0]));

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Edits (insert, delete, replace) between a and b, letter case ignored; capped at 99.
int distance_nocase(const char* a, long na, const char* b)
{
    const long nb = long(std::strlen(b));
    if (na > 64 || nb > 64) return 99;
    int row[65];
    for (long j = 0; j <= nb; ++j) row[j] = int(j);
    for (long i = 1; i <= na; ++i) {
        int diag = row[0];
        row[0] = int(i);
        for (long j = 1; j <= nb; ++j) {
            const int up = row[j];
            const int sub = diag + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
            int best = sub < up + 1 ? sub : up + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diag = up;
        }
    }
    return row[nb];
}

}  // namespace

int inputkey_count() { return ninput_keys; }

const char* inputkey_name(int i)
{
    return i >= 0 && i < ninput_keys ? input_keys[i].name : nullptr;
}

int inputkey_index(const char* key)
{
    for (int i = 0; i < ninput_keys; ++i) {
        if (std::strcmp(key, input_keys[i].name) == 0) return i;
    }
    return -1;
}

const char* inputkey_nearest(const char* key)
{
    const long n = long(std::strlen(key));
    int best = 0, bestd = 1 << 30;
    for (int i = 0; i < ninput_keys; ++i) {
        const int d = distance_nocase(key, n, input_keys[i].name);
        if (d < bestd) {
            bestd = d;
            best = i;
        }
    }
    return input_keys[best].name;
}

int inputpars_apply(inputlist* list, inputpars* pars)
{
    // Keys no lookup reads are named once each on standard error; the run goes on.
    for (long n = 0; list != nullptr && n < list->length; ++n) {
        const tov::tovstring& key = (*list)[n][0];
        if (inputkey_index(key.cstring) >= 0) continue;
        bool seen = false;
        for (long m = 0; m < n && !seen; ++m) seen = (*list)[m][0] == key;
        if (seen) continue;
        const char* near = inputkey_nearest(key.cstring);
        const bool casediff = tov::tovstrneq(key.cstring, near, false);
        report_warning("parse_input warning: unknown key %s (did you mean %s?%s)\n", key.cstring,
                       near, casediff ? " keys are case-sensitive" : "");
    }
    // Every lookup runs, so every bad value is reported, not only the first.
    int bad = 0;
    for (int i = 0; i < ninput_keys; ++i) {
        bad |= input_keys[i].read(input_keys[i].name, list, pars) != tovcu_success;
    }
    return bad ? int(tovcu_failure) : int(tovcu_success);
}

int parse_input(const char* filename, inputpars* pars, const inputlist* overrides)
{
    inputlist list;
    if (load_inputfile(filename, &list) != tovcu_success) return tovcu_failure;
    for (long n = 0; overrides != nullptr && n < overrides->length; ++n) {
        list.append((*overrides)[n]);
    }
    return inputpars_apply(&list, pars);
}

namespace {

bool finite_vec(const cuvec3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

marchingtet_pars inputpars_to_marchingtet_pars(const inputpars& in)
{
    marchingtet_pars p;
    p.xyz_min = in.xyz_min;
    p.xyz_max = in.xyz_max;
    // An axis given high to low is the same box mirrored back: the grid then runs low to high
    // and the normals keep pointing out of the zero region.
    for (int i = 0; i < 3; ++i) {
        if (p.xyz_min[i] > p.xyz_max[i]) {
            const float t = p.xyz_min[i];
            p.xyz_min[i] = p.xyz_max[i];
            p.xyz_max[i] = t;
        }
    }
    // A closed surface walks one more layer of cells on every side of the box. Counts beyond
    // the int range stay as given (below 1), for the checks to refuse.
    p.pad = in.closesurface ? 1 : 0;
    const int grow = 2 * p.pad;
    p.Nx = in.Nx <= INT_MAX - grow ? in.Nx + grow : in.Nx;
    p.Ny = in.Ny <= INT_MAX - grow ? in.Ny + grow : in.Ny;
    p.Nz = in.Nz <= INT_MAX - grow ? in.Nz + grow : in.Nz;
    p.fpars.fractaliter = in.fractaliter;
    p.fpars.threshold = in.threshold;
    p.fpars.freezethresh = in.freezethresh;
    p.fpars.scale = in.scale;
    p.fpars.isjulia = in.isjulia;
    p.fpars.juliac = in.juliac;
    return p;
}

int inputpars_check(const inputpars& pars)
{
    bool ok = true;
    if (pars.operatingmode < 1 || pars.operatingmode > 3) {
        report_failure("inputmain error: operatingmode = %d is not 1, 2 or 3\n",
                       pars.operatingmode);
        ok = false;
    }
    if (pars.nthreads < 1 || pars.nthreads > 1024) {
        report_failure("inputmain error: nthreads = %d is outside 1 to 1024\n", pars.nthreads);
        ok = false;
    }
    if (pars.nblockdiv < 1) {
        report_failure("inputmain error: nblockdiv = %d is below 1\n", pars.nblockdiv);
        ok = false;
    }
    if (pars.chunkmb < 1) {
        report_failure("inputmain error: chunkmb = %d is below 1\n", pars.chunkmb);
        ok = false;
    }
    const char* names[3] = {"Nx", "Ny", "Nz"};
    const int counts[3] = {pars.Nx, pars.Ny, pars.Nz};
    for (int i = 0; i < 3; ++i) {
        if (counts[i] < 1) {
            report_failure("inputmain error: %s = %d is below 1\n", names[i], counts[i]);
            ok = false;
        }
    }
    // A closed surface walks two more cells along every axis, which must fit as well.
    const long grow = pars.closesurface ? 2 : 0;
    const long gx = long(pars.Nx) + grow, gy = long(pars.Ny) + grow, gz = long(pars.Nz) + grow;
    if (pars.Nx >= 1 && pars.Ny >= 1 && long(pars.Nx) * long(pars.Ny) > INT_MAX) {
        report_failure("inputmain error: Nx * Ny = %d * %d is beyond the 32-bit range\n", pars.Nx,
                       pars.Ny);
        ok = false;
    } else if (pars.Nx >= 1 && pars.Ny >= 1 && pars.Nz >= 1 &&
               (gx * gy > INT_MAX || gz > INT_MAX)) {
        report_failure(
            "inputmain error: closesurface = 1 walks (Nx + 2) * (Ny + 2) * (Nz + 2) = "
            "%ld * %ld * %ld cells, beyond the 32-bit range\n",
            gx, gy, gz);
        ok = false;
    }
    const cuvec3f* corners[2] = {&pars.xyz_min, &pars.xyz_max};
    const char* cnames[2] = {"xyz_min", "xyz_max"};
    for (int i = 0; i < 2; ++i) {
        if (!finite_vec(*corners[i])) {
            report_failure("inputmain error: %s = (%g,%g,%g) is not finite\n", cnames[i],
                           double(corners[i]->x), double(corners[i]->y), double(corners[i]->z));
            ok = false;
        }
    }
    // What is left is the launch the counts give: its thread count, and the cells one thread
    // walks, whose triangles must fit the thread's int count.
    if (ok && mt_launch_threads(inputpars_to_marchingtet_pars(pars), pars.nblockdiv,
                                pars.nthreads) == 0) {
        const long cells = gx * gy * gz;
        report_failure(
            "inputmain error: nthreads = %d and nblockdiv = %d cannot launch %ld cells "
            "within the 32-bit thread and triangle counts\n",
            pars.nthreads, pars.nblockdiv, cells);
        ok = false;
    }
    return ok ? int(tovcu_success) : int(tovcu_failure);
}

}  // namespace fractallevelset
}  // namespace tovcuda

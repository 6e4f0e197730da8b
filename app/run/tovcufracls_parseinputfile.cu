#include "app/run/tovcufracls_parseinputfile.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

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
    if (previewfile[0] != '\0') std::printf("\t previewfile = %s\n", previewfile);
    if (chunkmb != inputpars().chunkmb) std::printf("\t chunkmb = %d\n", chunkmb);
}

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
    tov::tovarray<tov::tovstring> lines = tov::splitlines(text);
    for (long n = 0; n < lines.length; ++n) {
        // The content ends at the first comment marker of either kind.
        tov::tovstring content = tov::splitfirst(lines[n], '#')[0];
        content = tov::splitfirst(content, "//")[0];
        if (content.length == 0) continue;
        tov::tovarray<tov::tovstring> kv = tov::splitfirst(content, '=');
        tov::tovstring key = tov::stripwhitespace(kv[0]);
        tov::tovstring value = tov::stripwhitespace(kv[1]);
        // Covers lines without "=" too: their value is empty.
        if (key.length == 0 || value.length == 0) continue;
        tov::tovarray<tov::tovstring> entry;
        entry.append(key);
        entry.append(value);
        list->append(entry);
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

int parsearch_float(tov::tovstring key, inputlist* list, float* out)
{
    return for_each_value(key, list, [&](const tov::tovstring& value) {
        const double d = value.strtonum();
        if (std::isnan(d)) {
            report(key, value, "is not a number");
            return false;
        }
        *out = float(d);
        return true;
    });
}

int parsearch_int(tov::tovstring key, inputlist* list, int* out)
{
    return for_each_value(key, list, [&](const tov::tovstring& value) {
        const double d = std::trunc(value.strtonum());
        if (std::isnan(d)) {
            report(key, value, "is not a number");
            return false;
        }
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
        for (int i = 0; i < 3; ++i) {
            if (tov::tovstrneq(value.cstring, yes[i], false)) {
                *out = true;
                return true;
            }
            if (tov::tovstrneq(value.cstring, no[i], false)) {
                *out = false;
                return true;
            }
        }
        const double d = value.strtonum();
        if (std::isnan(d)) {
            report(key, value, "is not a number or true/false, yes/no, on/off");
            return false;
        }
        *out = d != 0.0;
        return true;
    });
}

cuvec3f parse_as_cuvec3f(tov::tovstring text)
{
    cuvec3f v(0.0f, 0.0f, 0.0f);
    tov::tovarray<tov::tovstring> tokens = tov::splitalphanum(text);
    for (long i = 0; i < tokens.length && i < 3; ++i) v[int(i)] = float(tokens[i].strtonum());
    return v;
}

int parsearch_cuvec3f(tov::tovstring key, inputlist* list, cuvec3f* out)
{
    return for_each_value(key, list, [&](const tov::tovstring& value) {
        const cuvec3f v = parse_as_cuvec3f(value);
        // A value without any number, or with a token such as "e" or "1e" from "1e+3", would
        // silently become 0 or NaN components.
        if (tov::splitalphanum(value).length == 0 || std::isnan(v.x) || std::isnan(v.y) ||
            std::isnan(v.z)) {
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

int parse_input(const char* filename, inputpars* pars)
{
    inputlist list;
    if (load_inputfile(filename, &list) != tovcu_success) return tovcu_failure;
    // Every lookup runs, so every bad value is reported, not only the first.
    int bad = 0;
    bad |= parsearch_cuvec3f("xyz_min", &list, &pars->xyz_min) != tovcu_success;
    bad |= parsearch_cuvec3f("xyz_max", &list, &pars->xyz_max) != tovcu_success;
    bad |= parsearch_int("Nx", &list, &pars->Nx) != tovcu_success;
    bad |= parsearch_int("Ny", &list, &pars->Ny) != tovcu_success;
    bad |= parsearch_int("Nz", &list, &pars->Nz) != tovcu_success;
    bad |= parsearch_int("nblockdiv", &list, &pars->nblockdiv) != tovcu_success;
    bad |= parsearch_int("nthreads", &list, &pars->nthreads) != tovcu_success;
    bad |= parsearch_int("operatingmode", &list, &pars->operatingmode) != tovcu_success;
    bad |= parsearch_int("verbosity", &list, &pars->verbosity) != tovcu_success;
    bad |= parsearch_bool("isjulia", &list, &pars->isjulia) != tovcu_success;
    bad |= parsearch_cuvec3f("juliac", &list, &pars->juliac) != tovcu_success;
    bad |= parsearch_float("exponent", &list, &pars->exponent) != tovcu_success;
    bad |= parsearch_int("fractaliter", &list, &pars->fractaliter) != tovcu_success;
    bad |= parsearch_float("threshold", &list, &pars->threshold) != tovcu_success;
    bad |= parsearch_float("freezethresh", &list, &pars->freezethresh) != tovcu_success;
    bad |= parsearch_float("scale", &list, &pars->scale) != tovcu_success;
    bad |= parsearch_bool("binarystl", &list, &pars->binarystl) != tovcu_success;
    bad |= parsearch_bool("cleanmesh", &list, &pars->cleanmesh) != tovcu_success;
    bad |= parsearch_int("chunkmb", &list, &pars->chunkmb) != tovcu_success;
    bad |= parsearch_path("previewfile", &list, pars->previewfile,
                          int(sizeof(pars->previewfile))) != tovcu_success;
    return bad ? int(tovcu_failure) : int(tovcu_success);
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
    p.Nx = in.Nx;
    p.Ny = in.Ny;
    p.Nz = in.Nz;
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
        report_failure("inputmain error: operatingmode = %d is not 1, 2 or 3\n", pars.operatingmode);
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
    if (pars.Nx >= 1 && pars.Ny >= 1 && long(pars.Nx) * long(pars.Ny) > INT_MAX) {
        report_failure("inputmain error: Nx * Ny = %d * %d is beyond the 32-bit range\n", pars.Nx,
                    pars.Ny);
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
    if (ok && mt_launch_geometry(inputpars_to_marchingtet_pars(pars), pars.nblockdiv,
                                 pars.nthreads, nullptr, nullptr) != tovcu_success) {
        const long cells = long(pars.Nx) * long(pars.Ny) * long(pars.Nz);
        report_failure("inputmain error: nthreads = %d and nblockdiv = %d cannot launch %ld cells "
                    "within the 32-bit thread and triangle counts\n",
                    pars.nthreads, pars.nblockdiv, cells);
        ok = false;
    }
    return ok ? int(tovcu_success) : int(tovcu_failure);
}

}  // namespace fractallevelset
}  // namespace tovcuda

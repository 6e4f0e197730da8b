#include "app/run/tovcufracls_parseinputfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    if (vertexnormals) std::printf("\t vertexnormals = 1\n");
    if (closesurface) std::printf("\t closesurface = 1\n");
    if (previewfile[0] != '\0') std::printf("\t previewfile = %s\n", previewfile);
    if (chunkmb != inputpars().chunkmb) std::printf("\t chunkmb = %d\n", chunkmb);
    if (isolevel != 0.0f) std::printf("\t isolevel = %g\n", double(isolevel));
    if (printsize != 0.0f) std::printf("\t printsize = %g\n", double(printsize));
    if (minpiece != 0.0f) std::printf("\t minpiece = %g\n", double(minpiece));
    if (keeppieces != 0) std::printf("\t keeppieces = %d\n", keeppieces);
    if (maxtriangles != 0) std::printf("\t maxtriangles = %d\n", maxtriangles);
    if (maxerror != 0.0f) std::printf("\t maxerror = %g\n", double(maxerror));
    if (printable) std::printf("\t printable = 1\n");
}

namespace {

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Where the key and the value lie in the first end bytes of text: split at the first "=",
// both sides stripped; false when there is no "=" or either side is empty. The file's lines
// and the command line's overrides are read alike. Bytes are scanned by the stored length: a
// zero byte is text.
bool entry_bounds(const tov::tovstring& text, long end, long bounds[4])
{
    const char* s = text.cstring;
    long eq = 0;
    while (eq < end && s[eq] != '=') ++eq;
    if (eq == end) return false;
    long kb = 0, ke = eq, vb = eq + 1, ve = end;
    while (kb < ke && is_space(s[kb])) ++kb;
    while (ke > kb && is_space(s[ke - 1])) --ke;
    while (vb < ve && is_space(s[vb])) ++vb;
    while (ve > vb && is_space(s[ve - 1])) --ve;
    if (kb == ke || vb == ve) return false;
    bounds[0] = kb, bounds[1] = ke, bounds[2] = vb, bounds[3] = ve;
    return true;
}

bool take_entry(const tov::tovstring& text, const long bounds[4],
                tov::tovarray<tov::tovstring>* entry)
{
    if (entry->resize(2) != tov::tovarray_success) return false;
    text.substring(int(bounds[0]), int(bounds[1]), &(*entry)[0]);
    text.substring(int(bounds[2]), int(bounds[3]), &(*entry)[1]);
    return true;
}

// The bytes of line before its first comment marker of either kind.
long content_end(const tov::tovstring& line)
{
    const char* s = line.cstring;
    long end = 0;
    while (end < line.length && s[end] != '#' &&
           !(s[end] == '/' && end + 1 < line.length && s[end + 1] == '/')) {
        ++end;
    }
    return end;
}

// How long a FIFO given as the input may stay without a writer.
constexpr int fifo_wait_seconds = 10;

// A FIFO without a writer would hold open() forever: opened without waiting, it is given
// fifo_wait_seconds for a writer to send something (or to come and go) and is then read to its
// end. Returns 1 with *text read, 0 when filename is no FIFO (nothing done), or -1 after a
// failure line.
int read_fifo(const char* filename, tov::tovstring* text)
{
    struct stat st;
    if (stat(filename, &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
    const int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report_failure("parse_input error: could not open %s for reading.\n", filename);
        return -1;
    }
    pollfd p = {fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, fifo_wait_seconds * 1000);
    } while (r < 0 && errno == EINTR);
    std::FILE* fp = nullptr;
    const int flags = fcntl(fd, F_GETFL);
    if (r > 0 && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) fp = fdopen(fd, "r");
    if (fp == nullptr) {
        close(fd);
        if (r == 0) {
            report_failure(
                "parse_input error: could not open %s for reading: nothing wrote to the FIFO "
                "within %d s.\n",
                filename, fifo_wait_seconds);
        } else {
            report_failure("parse_input error: could not open %s for reading.\n", filename);
        }
        return -1;
    }
    tov::freadtxtfile(fp, text);
    std::fclose(fp);
    return 1;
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
    const int fifo = read_fifo(filename, &text);
    if (fifo == 0 && tov::readtextfile(tov::tovstring(filename), &text) != 1) {
        report_failure("parse_input error: could not open %s for reading.\n", filename);
        return tovcu_failure;
    }
    if (fifo < 0) return tovcu_failure;
    // A leading UTF-8 byte-order mark is not part of the first key.
    if (text.length >= 3 && std::memcmp(text.cstring, "\xEF\xBB\xBF", 3) == 0) {
        text = text.substring(3, text.length);
    }
    tov::tovarray<tov::tovstring> lines = tov::splitlines(text);
    // The entries are counted first and the list sized once: growing it entry by entry copies
    // it over and over.
    long bounds[4];
    long count = 0;
    for (long n = 0; n < lines.length; ++n) {
        count += entry_bounds(lines[n], content_end(lines[n]), bounds) ? 1 : 0;
    }
    if (list->resize(count) != tov::tovarray_success) {
        report_failure("parse_input error: out of memory for the lines of %s.\n", filename);
        return tovcu_failure;
    }
    for (long n = 0, i = 0; n < lines.length; ++n) {
        if (!entry_bounds(lines[n], content_end(lines[n]), bounds)) continue;
        if (!take_entry(lines[n], bounds, &(*list)[i++])) {
            report_failure("parse_input error: out of memory for the lines of %s.\n", filename);
            return tovcu_failure;
        }
    }
    return tovcu_success;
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
    const tov::tovstring text(arg);
    long bounds[4];
    if (!entry_bounds(text, text.length, bounds)) {
        report_failure("parse_input error: argument %s is not key=value\n", arg);
        return tovcu_failure;
    }
    tov::tovarray<tov::tovstring> entry;
    if (!take_entry(text, bounds, &entry) || list->append(entry) != tov::tovarray_success) {
        report_failure("parse_input error: out of memory for argument %s\n", arg);
        return tovcu_failure;
    }
    return tovcu_success;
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
    p.isolevel = in.isolevel;
    return p;
}

int inputpars_check(const inputpars& pars)
{
    bool ok = true;
    int nkeys = 0;
    const inputkey* keys = inputkey_table(&nkeys);
    for (int i = 0; i < nkeys; ++i) {
        const inputkey& k = keys[i];
        if (k.type != inputkey_int || k.refusal == nullptr) continue;
        const int v = pars.*k.intfield;
        if (v < k.lo || v > k.hi) {
            report_failure("inputmain error: %s = %d %s\n", k.name, v, k.refusal);
            ok = false;
        }
    }
    // The print keys: levels, sizes and shares that mean something.
    struct floatrule {
        const char* name;
        float value, lo, hi;
        const char* refusal;
    };
    const floatrule rules[] = {
        {"isolevel", pars.isolevel, 0.0f, 3.4e38f,
         "must be a level of 0 or above (the field is never negative)"},
        {"printsize", pars.printsize, 0.0f, 3.4e38f,
         "must be 0 (as made) or a size in millimetres"},
        {"minpiece", pars.minpiece, 0.0f, 1.0f, "must be a share from 0 to 1"},
        {"maxerror", pars.maxerror, 0.0f, 1.0f, "must be a share of the extent from 0 to 1"},
    };
    for (const floatrule& r : rules) {
        if (!(r.value >= r.lo && r.value <= r.hi)) {
            report_failure("inputmain error: %s = %g %s\n", r.name, double(r.value), r.refusal);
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
    // The grid is spaced by the box's width: one that overflows a float has no cells to
    // place (every point would be infinite or NaN).
    if (finite_vec(pars.xyz_min) && finite_vec(pars.xyz_max)) {
        const cuvec3f width = pars.xyz_max - pars.xyz_min;
        if (!finite_vec(width)) {
            report_failure(
                "inputmain error: the box from xyz_min to xyz_max is wider than a float holds "
                "(%g,%g,%g); each side must stay below about 3.4e38\n",
                double(width.x), double(width.y), double(width.z));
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

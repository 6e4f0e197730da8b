#include "app/run/tovcufracls_estimate.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/mesh/tovcufracls_meshio.h"
#include "app/pipeline/tovcufracls_launch.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// The sample: one-layer slabs (thicker where a layer has fewer than estimate_min_slab_cells
// cells, which would be all launch overhead) spread evenly over z. The triangles per layer vary
// by a factor of four between neighbouring parts of the box, so 8 slabs miss by up to 15 %
// and 16 by up to 4 % on the shipped jobs; mode 1, whose fill and writing cost several count
// passes, takes 16 (under 2 % of its run from 256^3 on), modes 2 and 3 a share of the layers
// within those bounds. The slabs sit a quarter spacing off the parts' centres: the fields are
// symmetric about the box centre, and centred slabs would sample mirrored layers twice.
constexpr double estimate_layer_share = 0.02;
constexpr int estimate_min_slabs = 8;
constexpr int estimate_max_slabs = 16;
constexpr long estimate_min_slab_cells = 64 * 64;
constexpr double estimate_slab_shift = 0.25;
constexpr int estimate_max_layer_part = 8;

// Output sizes per facet and per welded vertex, measured on the shipped examples at 256^3 and
// 512^3 (default, julia, closed). ASCII STL: 166 to 171 bytes per facet (the digits of the
// coordinates vary). Welded formats: 0.44 (default) to 0.54 (closed) vertices per facet; PLY is
// exact (a uchar and three ints per face, three or six floats per vertex); OBJ's "f" lines and
// "v" lines fit 26 and 30 bytes within 3 %; 3MF's triangle and vertex elements 50 and 65.
constexpr double estimate_ascii_facet_bytes = 168.0;
constexpr double estimate_vertices_per_facet = 0.48;
constexpr double estimate_ply_header_bytes = 250.0;
constexpr double estimate_obj_facet_bytes = 26.0;
constexpr double estimate_obj_vertex_bytes = 30.0;
constexpr double estimate_3mf_facet_bytes = 50.0;
constexpr double estimate_3mf_vertex_bytes = 65.0;

// Wall time. The count pass of the whole grid costs this share of a one-layer slab's time per
// cell: each count starts up in some milliseconds, and a slab samples two corner planes for one
// layer of cells (256^3: 55 ns a cell for the whole grid, 120 to 170 for one-layer slabs). Mode 1
// adds the fill and the writing, which go with the facets, not the cells: seconds per facet
// measured as (mode 1 run - mode 2 run) / facets on default and julia at 256^3 and 512^3 (ASCII STL
// 0.44 to 0.50 us, binary STL 0.14 to 0.23 us, PLY and OBJ 0.41 to 0.55 us). Cleaning and the whole
// mesh held (cleanmesh, vertexnormals, a preview, 3MF) add the weld and the clean per facet
// (closed at 256^3). Mode 3's area pass costs about the count pass per cell.
constexpr double estimate_count_per_slab = 0.45;
constexpr double estimate_ascii_facet_seconds = 0.47e-6;
constexpr double estimate_binary_facet_seconds = 0.19e-6;
constexpr double estimate_welded_facet_seconds = 0.50e-6;
constexpr double estimate_whole_facet_seconds = 0.9e-6;
constexpr double estimate_area_per_count = 1.0;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first layer of slab s of n, `layers` thick, within nz layers: in the s-th of n equal
// parts, estimate_slab_shift of a part past its centre.
int slab_first_layer(int s, int n, int layers, int nz)
{
    const double at = (double(s) + 0.5 + estimate_slab_shift) * double(nz) / double(n);
    int k0 = int(at - 0.5 * double(layers));
    if (k0 > nz - layers) k0 = nz - layers;
    return k0 < 0 ? 0 : k0;
}

double mode1_facet_seconds(const inputpars& pars, meshfileformat format)
{
    const bool whole = pars.cleanmesh || pars.vertexnormals || pars.previewfile[0] != '\0' ||
                       format == meshfile_3mf;
    if (whole) return estimate_whole_facet_seconds;
    if (format != meshfile_stl) return estimate_welded_facet_seconds;
    return pars.binarystl ? estimate_binary_facet_seconds : estimate_ascii_facet_seconds;
}

}  // namespace

double estimate_output_bytes(double t, meshfileformat format, bool binarystl, bool vertexnormals)
{
    const double v = t * estimate_vertices_per_facet;
    switch (format) {
        case meshfile_ply:
            return estimate_ply_header_bytes + v * (vertexnormals ? 24.0 : 12.0) + t * 13.0;
        case meshfile_obj:
            return t * estimate_obj_facet_bytes +
                   v * estimate_obj_vertex_bytes * (vertexnormals ? 2.0 : 1.0);
        case meshfile_3mf: return t * estimate_3mf_facet_bytes + v * estimate_3mf_vertex_bytes;
        case meshfile_stl: break;
    }
    return binarystl ? 84.0 + 50.0 * t : t * estimate_ascii_facet_bytes;
}

double estimate_free_bytes(const char* outpath)
{
    struct stat st;
    std::string where(outpath);
    if (stat(outpath, &st) == 0) {
        if (!S_ISREG(st.st_mode)) return -1.0;
    } else {
        const std::size_t slash = where.find_last_of('/');
        where = slash == std::string::npos
                    ? std::string(".")
                    : (slash == 0 ? std::string("/") : where.substr(0, slash));
    }
    struct statvfs fs;
    if (statvfs(where.c_str(), &fs) != 0) return -1.0;
    return double(fs.f_bavail) * double(fs.f_frsize);
}

int estimate_job(const inputpars& pars, const char* outpath, meshfileformat format, jobestimate* e)
{
    *e = jobestimate();
    const marchingtet_pars mt = inputpars_to_marchingtet_pars(pars);
    e->cells = double(mt_cell_count(mt));
    if (e->cells < estimate_min_cells) return tovcu_success;

    // The box's own cells: a padded grid's outer layers hold only the caps on the box faces.
    marchingtet_pars slab = mt;
    slab.pad = 0;
    slab.Nx = mt.Nx - 2 * mt.pad;
    slab.Ny = mt.Ny - 2 * mt.pad;
    const int nz = mt.Nz - 2 * mt.pad;
    const long nxy = long(slab.Nx) * long(slab.Ny);
    int layers = 1 + int((estimate_min_slab_cells - 1) / nxy);
    if (layers > nz) layers = nz;
    int slabs = estimate_max_slabs;
    if (pars.operatingmode != 1) {
        slabs = int(estimate_layer_share * double(nz));
        if (slabs < estimate_min_slabs) slabs = estimate_min_slabs;
        if (slabs > estimate_max_slabs) slabs = estimate_max_slabs;
    }
    // A grid of few layers: at most an eighth of its cells.
    if (slabs > nz / (estimate_max_layer_part * layers)) {
        slabs = nz / (estimate_max_layer_part * layers);
        if (slabs < 1) slabs = 1;
    }

    const mt_axes ax(mt);
    double tris = 0.0, sampled = 0.0, seconds = 0.0;
    for (int s = 0; s < slabs; ++s) {
        const int k0 = slab_first_layer(s, slabs, layers, nz) + mt.pad;
        slab.xyz_min.z = ax.z(k0);
        slab.xyz_max.z = ax.z(k0 + layers);
        slab.Nz = layers;
        int status = tovcu_failure;
        const auto start = std::chrono::steady_clock::now();
        const long n = marchingtets_tricount_gpu(slab, pars.nblockdiv, pars.nthreads, 0, &status);
        seconds += seconds_since(start);
        if (status != tovcu_success) return tovcu_failure;
        tris += double(n);
        sampled += double(mt_cell_count(slab));
    }
    e->sampled = true;
    e->triangles = tris * e->cells / sampled;
    double run = seconds * e->cells / sampled * estimate_count_per_slab;
    if (pars.operatingmode == 1) {
        e->bytes = estimate_output_bytes(e->triangles, format, pars.binarystl, pars.vertexnormals);
        e->free_bytes = estimate_free_bytes(outpath);
        run += e->triangles * mode1_facet_seconds(pars, format);
    } else if (pars.operatingmode == 3) {
        run *= estimate_area_per_count;
    }
    e->seconds = run;
    return tovcu_success;
}

void estimate_human_count(char* buf, int size, double n)
{
    const char* unit = "";
    if (n >= 1e9) {
        n /= 1e9;
        unit = " G";
    } else if (n >= 1e6) {
        n /= 1e6;
        unit = " M";
    } else if (n >= 1e3) {
        n /= 1e3;
        unit = " K";
    }
    std::snprintf(buf, std::size_t(size), n < 10.0 && unit[0] != '\0' ? "%.1f%s" : "%.0f%s", n,
                  unit);
}

void estimate_human_bytes(char* buf, int size, double bytes)
{
    static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int u = 0;
    while (bytes >= 1000.0 && u < 4) {
        bytes /= 1000.0;
        ++u;
    }
    std::snprintf(buf, std::size_t(size), u > 0 && bytes < 10.0 ? "%.1f %s" : "%.0f %s", bytes,
                  units[u]);
}

void print_estimate(const jobestimate& e)
{
    char a[32], b[32];
    estimate_human_count(a, sizeof(a), e.cells);
    std::string line = std::string("tovcufracls: about ") + a + " cells";
    if (e.sampled) {
        estimate_human_count(a, sizeof(a), e.triangles);
        line += std::string(", ~") + a + " triangles";
        if (e.bytes > 0.0) {
            estimate_human_bytes(a, sizeof(a), e.bytes);
            line += std::string(", ~") + a + " written";
            if (e.free_bytes >= 0.0) {
                estimate_human_bytes(b, sizeof(b), e.free_bytes);
                line += std::string(" (") + b + " free)";
            }
        }
        if (e.seconds > 0.0) {
            std::snprintf(a, sizeof(a), e.seconds < 10.0 ? ", ~%.1f s" : ", ~%.0f s", e.seconds);
            line += a;
        }
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

bool estimate_refuses(const jobestimate& e, const char* outpath)
{
    if (e.free_bytes < 0.0 || !(e.bytes * 0.9 > e.free_bytes)) return false;
    char need[32], have[32];
    estimate_human_bytes(need, sizeof(need), e.bytes);
    estimate_human_bytes(have, sizeof(have), e.free_bytes);
    report_failure(
        "inputmain error: the output would take about %s, but its file system has %s free; "
        "make room or write %s elsewhere\n",
        need, have, outpath);
    return true;
}

bool estimate_refuses_binarystl(const jobestimate& e, bool binary)
{
    const double least = e.triangles * estimate_low_share;
    if (!binary || !e.sampled || !(least > estimate_binarystl_max_facets)) return false;
    char about[32], atleast[32];
    estimate_human_count(about, sizeof(about), e.triangles);
    estimate_human_count(atleast, sizeof(atleast), least);
    // The streamed PLY and OBJ writers number vertices in 32-bit ints; 3MF is written from the
    // whole mesh in memory, whose float count is an int.
    report_failure(
        "inputmain error: binary STL holds at most %.0f facets, and this job makes about %s "
        "(at least %s); write ASCII STL (binarystl = 0), or PLY or OBJ (up to %d "
        "vertices)\n",
        estimate_binarystl_max_facets, about, atleast, INT32_MAX);
    return true;
}

}  // namespace fractallevelset
}  // namespace tovcuda

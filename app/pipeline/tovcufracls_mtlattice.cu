#include "app/pipeline/tovcufracls_mtlattice.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/field/tovcufracls_fieldbatch.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// Points per sampling work item, one batch of the field evaluator: as long as the slab allows
// while every thread the device holds at once still gets sample_items_per_thread items (to
// balance orbits of uneven length). On a GPU that is a point or a few per item; on the CPU
// device, whose workers run one thread at a time, runs of up to sample_item_max points keep
// its SIMD lanes busy (a lane whose orbit ends takes the next point of the batch, so only a
// batch's tail runs short of points).
constexpr long sample_item_max = 4096;
constexpr long sample_items_per_thread = 16;

// Threads the device runs at once; 65536 when the runtime cannot tell.
long mtlattice_resident_threads()
{
    int sms = 0, per = 0;
    if (cudaDeviceGetAttribute(&sms, cudaDevAttrMultiProcessorCount, 0) != cudaSuccess ||
        cudaDeviceGetAttribute(&per, cudaDevAttrMaxThreadsPerMultiProcessor, 0) != cudaSuccess ||
        sms < 1 || per < 1) {
        cudaGetLastError();
        return 65536;
    }
    return long(sms) * long(per);
}

// Small enough that a run's memory hardly grows with the grid (a 64^3 grid is one slab), large
// enough that a slab's launches keep every core busy.
constexpr std::size_t default_budget = std::size_t(8) << 20;
// A slab samples its top layer of corners and z-faces again as the next slab's bottom: 2 of
// every 5 N^2 points of a layer for one-layer slabs, so large grids get slabs of
// default_layers layers (about 2.5% samples again), within default_budget_max.
constexpr long default_layers = 16;
constexpr std::size_t default_budget_max = std::size_t(256) << 20;

std::atomic<bool> lattice_on(true);
std::atomic<std::size_t> lattice_budget(0);

// The five lattices in buffer order, with their row length and rows per layer.
enum { lat_corner, lat_centre, lat_facey, lat_facex, lat_facez, lat_count };

__host__ __device__ inline void mtlattice_shape(const mtlattice& L, int which, long& lx, long& ly,
                                                long& lz, float*& data)
{
    const long nx = L.Nx, ny = L.Ny, nk = L.nk;
    switch (which) {
        case lat_corner:
            lx = nx + 1;
            ly = ny + 1;
            lz = nk + 1;
            data = L.corner;
            break;
        case lat_centre:
            lx = nx;
            ly = ny;
            lz = nk;
            data = L.centre;
            break;
        case lat_facey:
            lx = nx;
            ly = ny + 1;
            lz = nk;
            data = L.facey;
            break;
        case lat_facex:
            lx = nx + 1;
            ly = ny;
            lz = nk;
            data = L.facex;
            break;
        default:
            lx = nx;
            ly = ny;
            lz = nk + 1;
            data = L.facez;
            break;
    }
}

// Which coordinates of lattice `which` lie halfway between grid planes (mx, my, mz: 1) rather
// than on them (x, y, z: 0): corners (x, y, z), centres (mx, my, mz), y faces (mx, y, mz),
// x faces (x, my, mz), z faces (mx, my, z). They are also the odd offsets of its points on the
// doubled grid of mt_outside.
__host__ __device__ inline void mtlattice_halves(int which, int& hx, int& hy, int& hz)
{
    hx = which == lat_centre || which == lat_facey || which == lat_facez;
    hy = which == lat_centre || which == lat_facex || which == lat_facez;
    hz = which == lat_centre || which == lat_facey || which == lat_facex;
}

// The lattice that holds a cell point: the one whose halves are the point's odd offsets.
__host__ __device__ constexpr int mtlattice_of(const mt_cellpoint& o)
{
    return (o.x & o.y & o.z & 1) != 0         ? lat_centre
           : (o.x & 1) == 0 && (o.y & 1) == 0 ? lat_corner
           : (o.y & 1) == 0                   ? lat_facey
           : (o.x & 1) == 0                   ? lat_facex
                                              : lat_facez;
}

__host__ __device__ inline long mtlattice_items(const mtlattice& L, int which)
{
    long lx, ly, lz;
    float* d;
    mtlattice_shape(L, which, lx, ly, lz, d);
    return (lx * ly * lz + L.itempoints - 1) / L.itempoints;
}

// The 15 values of cell (i, j, k0 + kk) in cell point order: point p from its lattice at the
// cell's own position plus the point's whole-step offsets.
__host__ __device__ inline void mtlattice_cell(const mtlattice& L, long i, long j, long kk,
                                               float* f)
{
    const float* at[lat_count];
    long row[lat_count], layer[lat_count];
    for (int w = 0; w < lat_count; ++w) {
        long lz;
        float* d;
        mtlattice_shape(L, w, row[w], layer[w], lz, d);
        layer[w] *= row[w];
        at[w] = d + i + row[w] * j + layer[w] * kk;
    }
    mt_each_cell_point([&](auto p) {
        constexpr mt_cellpoint o = mt_cell_point(decltype(p)::value);
        constexpr int w = mtlattice_of(o);
        f[p] = at[w][o.x / 2 + row[w] * (o.y / 2) + layer[w] * (o.z / 2)];
    });
}

// This thread's first cell of the slab in the stride walk, and the slab's end.
__host__ __device__ inline void mtlattice_range(const mtlattice& L, unsigned int t, unsigned int s,
                                                long& first, long& end)
{
    const long lo = L.clo;
    end = L.chi;
    first = t;
    if (first < lo) first += (lo - first + long(s) - 1) / long(s) * long(s);
}

// True when the 15 values are not all in one sign class (all positive, all negative, or all
// zero or NaN): only such a cell can have a triangle in any of its tetrahedra.
__host__ __device__ inline bool mtlattice_mixed(const float* f)
{
    const int s = isignf(f[0]);
    for (int q = 1; q < 15; ++q) {
        if (isignf(f[q]) != s) return true;
    }
    return false;
}

// Set bits of a word; plain operations, the same on every backend.
__host__ __device__ inline unsigned int mtlattice_popcount(unsigned int v)
{
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

// The bits of word w that stand for cells of [lo, end).
__host__ __device__ inline unsigned int mtlattice_span_mask(long w, long lo, long end)
{
    const long c0 = w * 32;
    unsigned int m = 0xFFFFFFFFu;
    if (lo > c0) m &= 0xFFFFFFFFu << (lo - c0);
    if (end < c0 + 32) m &= end <= c0 ? 0u : 0xFFFFFFFFu >> (c0 + 32 - end);
    return m;
}

// Reads the 15 values of cell c from the lattices, or from the kept values. Returns false for
// a cell of one sign class (from the cell bits when the walk has them), which the walk skips:
// its geometry and its tetrahedra give nothing.
__host__ __device__ inline bool mtlattice_values(const mtlattice& L, long c, mtcube& cube)
{
    if (L.cellbits != nullptr) {
        const unsigned int word = L.cellbits[c >> 5];
        if (((word >> (c & 31)) & 1u) == 0) return false;
        if (L.kept != nullptr) {  // kept values come with the bits that rank them
            const unsigned int below = word & ((1u << (c & 31)) - 1u);
            const float* v = L.kept + 15 * (long(L.keptrank[c >> 5]) + mtlattice_popcount(below));
            for (int q = 0; q < 15; ++q) cube.fvals[q] = v[q];
            return true;
        }
    }
    const long nxy = long(L.Nx) * long(L.Ny);
    const long i = c % L.Nx;
    const long j = (c / L.Nx) % L.Ny;
    const long kk = c / nxy - L.k0;
    mtlattice_cell(L, i, j, kk, cube.fvals);
    return L.cellbits != nullptr || mtlattice_mixed(cube.fvals);
}

// Whether cell (i, j, k0 + kk) of the slab is marked; false outside the slab.
__host__ __device__ inline bool mtlattice_marked(const mtlattice& L, long i, long j, long kk)
{
    if (i < 0 || j < 0 || kk < 0 || i >= L.Nx || j >= L.Ny || kk >= L.nk) return false;
    const long c = i + long(L.Nx) * (j + long(L.Ny) * (L.k0 + kk));
    if ((L.needed & 2) != 0 && (c < L.slo || c >= L.shi)) return false;
    return (L.needed & 1) == 0 || ((L.cellbits[c >> 5] >> (c & 31)) & 1u) != 0;
}

// Whether a needed cell of the slab reads lattice point (i, j, kk): the cells that hold it as
// one of their points, each at the point's whole-step offsets below it.
__host__ __device__ inline bool mtlattice_point_needed(const mtlattice& L, int which, long i,
                                                       long j, long kk)
{
    for (int p = 0; p < mt_cell_points; ++p) {
        const mt_cellpoint o = mt_cell_point(p);
        if (mtlattice_of(o) != which) continue;
        if (mtlattice_marked(L, i - o.x / 2, j - o.y / 2, kk - o.z / 2)) return true;
    }
    return false;
}

}  // namespace

long mtlattice_floats(int Nx, int Ny, int nk)
{
    const long nx = Nx, ny = Ny, k = nk;
    return (nx + 1) * (ny + 1) * (k + 1) + nx * ny * k + nx * (ny + 1) * k + (nx + 1) * ny * k +
           nx * ny * (k + 1);
}

int mtlattice_slab_layers(const marchingtet_pars& pars, std::size_t budget)
{
    const long fixed = mtlattice_floats(pars.Nx, pars.Ny, 0);
    const long perlayer = mtlattice_floats(pars.Nx, pars.Ny, 1) - fixed;
    const long floats = long(budget / sizeof(float));
    long nk = floats > fixed ? (floats - fixed) / perlayer : 1;
    if (nk < 1) nk = 1;
    if (nk > pars.Nz) nk = pars.Nz;
    return int(nk);
}

__global__ void mtlattice_sample_kf(marchingtet_pars pars, mtlattice lat)
{
    const long t = tovcu_thread_index();
    const long s = tovcu_thread_stride();
    long items[lat_count];
    long total = 0;
    for (int w = 0; w < lat_count; ++w) {
        items[w] = mtlattice_items(lat, w);
        total += items[w];
    }
    const mt_axes ax(pars);
    // x(i) at xtab[i] and mx(i) at xtab[xtab_max + i] where a row fits (host batches only: a
    // device thread evaluates a point or a few), formed once per thread by mt_axes itself.
    constexpr long xtab_max = main_function_batch_span > 1 ? 1024 : 1;
    float xtab[2 * xtab_max];
    const bool tab = main_function_batch_span > 1 && long(pars.Nx) + 1 <= xtab_max && t < total;
    if (tab) {
        for (long i = 0; i <= pars.Nx; ++i) xtab[i] = ax.x(i);
        for (long i = 0; i < pars.Nx; ++i) xtab[xtab_max + i] = ax.mx(i);
    }
    // A batch holds points of one item; at[e] is point e's place in the item's run.
    cuvec3f pts[main_function_batch_span];
    int at[main_function_batch_span];
    at[0] = 0;           // read only once a point is gathered; set for the compilers' checks
    int m = 0;           // points gathered for the next batch
    bool packed = true;  // whether they are the consecutive points at[0], at[0] + 1, ...
    float* run = nullptr;
    // The gathered points are evaluated into their places: straight into the lattice when
    // they are consecutive, else through a scratch array.
    auto flush = [&] {
        if (m == 0) return;
        if (packed) {
            main_function_batch(pts, m, pars.fpars, run + at[0]);
        } else {
            float vals[main_function_batch_span];
            main_function_batch(pts, m, pars.fpars, vals);
            for (int e = 0; e < m; ++e) run[at[e]] = vals[e];
        }
        m = 0;
        packed = true;
    };
    for (long r = t; r < total; r += s) {
        int which = 0;
        long rr = r;
        while (rr >= items[which]) rr -= items[which++];
        long lx, ly, lz;
        float* data;
        mtlattice_shape(lat, which, lx, ly, lz, data);
        const long n = lx * ly * lz;
        const long q0 = rr * lat.itempoints;
        const long q1 = n - q0 < lat.itempoints ? n : q0 + lat.itempoints;
        run = data + q0;
        int hx, hy, hz;
        mtlattice_halves(which, hx, hy, hz);
        // Inside the box along x: 2 i + hx within [2 pad, 2 (Nx - pad)] (mt_outside).
        const long xlo = 2 * long(pars.pad), xhi = 2 * (long(pars.Nx) - pars.pad);
        const long ilo = (xlo - hx + 1) / 2, ihi = (xhi - hx) / 2;
        long q = q0;
        long i = q % lx;
        long j = (q / lx) % ly;
        long kk = q / (lx * ly);
        // A row segment [i, iend) of row (j, kk) at a time.
        while (q < q1) {
            const long iend = lx - i < q1 - q ? lx : i + (q1 - q);
            const long k = lat.k0 + kk;
            const bool row_out = mt_outside(pars, xlo, 2 * j + hy, 2 * k + hz);
            const float yv = hy ? ax.my(j) : ax.y(j);
            const float zv = hz ? ax.mz(k) : ax.z(k);
            // Outside [i, a) and [b, iend), inside [a, b).
            long a = row_out ? iend : (i > ilo ? i : ilo);
            if (a > iend) a = iend;
            long b = row_out ? iend : (iend < ihi + 1 ? iend : ihi + 1);
            if (b < a) b = a;
            if (a > i) packed = packed && m == 0;
            // Written directly, never evaluated.
            for (long ii = i; ii < a; ++ii) data[q + (ii - i)] = mt_outside_value;
            for (long ii = b; ii < iend; ++ii) data[q + (ii - i)] = mt_outside_value;
            if (!lat.needed) {
                const float* xs = hx ? xtab + xtab_max : xtab;
                for (long ii = a; ii < b;) {
                    const long c = b - ii < main_function_batch_span - m
                                       ? b - ii
                                       : main_function_batch_span - m;
                    const int off = int(q + (ii - i) - q0);
                    if (tab) {
                        for (long e = 0; e < c; ++e) {
                            pts[m + e] = cuvec3f(xs[ii + e], yv, zv);
                            at[m + e] = off + int(e);
                        }
                    } else {
                        for (long e = 0; e < c; ++e) {
                            pts[m + e] = cuvec3f(hx ? ax.mx(ii + e) : ax.x(ii + e), yv, zv);
                            at[m + e] = off + int(e);
                        }
                    }
                    m += int(c);
                    ii += c;
                    if (m == main_function_batch_span) flush();
                }
            } else {
                // Only the points that a needed cell reads (the others are never read).
                for (long ii = a; ii < b; ++ii) {
                    if (!mtlattice_point_needed(lat, which, ii, j, kk)) {
                        packed = packed && m == 0;
                        continue;
                    }
                    pts[m] = cuvec3f(hx ? ax.mx(ii) : ax.x(ii), yv, zv);
                    at[m++] = int(q + (ii - i) - q0);
                    if (m == main_function_batch_span) flush();
                }
            }
            if (iend > b) packed = packed && m == 0;
            q += iend - i;
            i = iend;
            if (i == lx) {
                i = 0;
                if (++j == ly) {
                    j = 0;
                    ++kk;
                }
            }
        }
        flush();  // the next item may lie in another lattice
    }
}

__global__ void mtlattice_mark_kf(mtlattice lat)
{
    const long t = tovcu_thread_index();
    const long s = tovcu_thread_stride();
    const long nxy = long(lat.Nx) * long(lat.Ny);
    long lo = long(lat.k0) * nxy;
    long end = lo + long(lat.nk) * nxy;
    if ((lat.needed & 2) != 0) {
        lo = lat.slo > lo ? lat.slo : lo;
        end = lat.shi < end ? lat.shi : end;
    }
    float f[15];
    for (long w = lo / 32 + t; w * 32 < end; w += s) {
        unsigned int bits = lat.cellbits[w];
        for (int b = 0; b < 32; ++b) {
            const long c = w * 32 + b;
            if (c < lo || c >= end) continue;
            const long i = c % lat.Nx;
            const long j = (c / lat.Nx) % lat.Ny;
            mtlattice_cell(lat, i, j, c / nxy - lat.k0, f);
            if (mtlattice_mixed(f)) {
                bits |= 1u << b;
            } else {
                bits &= ~(1u << b);
            }
        }
        lat.cellbits[w] = bits;
    }
}

__global__ void mtlattice_clear_kf(unsigned int* bits, long words)
{
    for (long w = tovcu_thread_index(); w < words; w += tovcu_thread_stride()) bits[w] = 0u;
}

namespace {

// Words of cell bits per thread of a keep: its marked cells are counted, then ranked, a run at
// a time.
constexpr long keep_run_words = 64;

__host__ __device__ inline long mtlattice_keep_runs(long lo, long end)
{
    return ((end + 31) / 32 - lo / 32 + keep_run_words - 1) / keep_run_words;
}

}  // namespace

__global__ void mtlattice_keepcount_kf(const unsigned int* bits, long lo, long end,
                                       unsigned int* sums)
{
    const long w0 = lo / 32, wend = (end + 31) / 32;
    const long runs = mtlattice_keep_runs(lo, end);
    for (long g = tovcu_thread_index(); g < runs; g += tovcu_thread_stride()) {
        unsigned int n = 0;
        const long a = w0 + g * keep_run_words;
        const long b = a + keep_run_words < wend ? a + keep_run_words : wend;
        for (long w = a; w < b; ++w)
            n += mtlattice_popcount(bits[w] & mtlattice_span_mask(w, lo, end));
        sums[g] = n;
    }
}

__global__ void mtlattice_keep_kf(mtlattice lat, long lo, long end, const unsigned int* bases,
                                  float* kept, unsigned int* keptrank)
{
    const long w0 = lo / 32, wend = (end + 31) / 32;
    const long runs = mtlattice_keep_runs(lo, end);
    const long nxy = long(lat.Nx) * long(lat.Ny);
    for (long g = tovcu_thread_index(); g < runs; g += tovcu_thread_stride()) {
        unsigned int r = bases[g];
        const long a = w0 + g * keep_run_words;
        const long b = a + keep_run_words < wend ? a + keep_run_words : wend;
        for (long w = a; w < b; ++w) {
            const unsigned int bits = lat.cellbits[w];
            // The marked cells of the word before lo were kept by an earlier part of the count.
            const unsigned int before = lo > w * 32 ? (1u << (lo - w * 32)) - 1u : 0u;
            keptrank[w] = r - mtlattice_popcount(bits & before);
            unsigned int m = bits & mtlattice_span_mask(w, lo, end);
            for (int bit = 0; m != 0u; ++bit, m >>= 1) {
                if ((m & 1u) == 0u) continue;
                const long c = w * 32 + bit;
                mtlattice_cell(lat, c % lat.Nx, (c / lat.Nx) % lat.Ny, c / nxy - lat.k0,
                               kept + 15 * long(r));
                ++r;
            }
        }
    }
}

namespace {

// This launch's thread of the walk, false for the launch's tail beyond the range.
__host__ __device__ inline bool mtlattice_thread(const mtlattice& L, unsigned int& t)
{
    const long i = tovcu_thread_index();
    if (i >= long(L.tcount)) return false;
    t = L.tfirst + (unsigned int)(i);
    if (t >= L.P) t -= L.P;  // tfirst + i < 2P, within 32 bits
    return true;
}

// The walk of every walk kernel: this thread's cells of the slab in order, each one whose
// values say it can have triangles handed to step(c, cube, acc) with the thread's slot value
// acc. With fresh the slot starts at zero in the slab of the thread's first cell (cell t).
template <typename T, typename Step>
__host__ __device__ inline void mtlattice_walk_cells(const mtlattice& L, T* slots, bool fresh,
                                                     Step step)
{
    unsigned int t;
    if (!mtlattice_thread(L, t)) return;
    long c, end;
    mtlattice_range(L, t, L.P, c, end);
    const long lo = long(L.k0) * long(L.Nx) * long(L.Ny);
    T* slot = slots + (t - L.slot0);
    T acc = fresh && L.carry == 0 && long(t) >= lo ? T(0) : *slot;
    mtcube cube;
    for (; c < end; c += L.P) {
        if (mtlattice_values(L, c, cube)) step(c, cube, acc);
    }
    *slot = acc;
}

}  // namespace

void mtlattice_set_threads(mtlattice& lat, long cells, unsigned int P)
{
    const long nxy = long(lat.Nx) * long(lat.Ny);
    const long lo = long(lat.k0) * nxy;
    const long end = lo + long(lat.nk) * nxy;
    lat.P = P;
    lat.clo = lo;
    lat.chi = end;
    lat.slot0 = 0;
    if (end - lo >= long(P)) {
        lat.tfirst = 0;
        lat.tcount = P;
        return;
    }
    lat.tfirst = unsigned(lo % long(P));
    lat.tcount = unsigned(end - lo);
    // Threads beyond the last cell own none; the last slab gives them their zero slots.
    if (end == cells && long(P) > cells) lat.tcount = unsigned(long(P) - lo);
}

__global__ void mtlattice_tricount_kf(marchingtet_pars pars, mtlattice lat, int* counts)
{
    (void)pars;
    // Counting needs the values alone, no geometry.
    mtlattice_walk_cells(lat, counts, true,
                         [](long, mtcube& cube, int& count) { count += cube.count_triangles(); });
}

__global__ void mtlattice_threadcount_kf(mtlattice lat, long lo, long hi, int* counts)
{
    const long a = lo + tovcu_thread_index() * mtlattice_cellrun;
    if (a >= hi) return;
    const long b = a + mtlattice_cellrun < hi ? a + mtlattice_cellrun : hi;
    const long P = lat.P;
    long t = a % P;
    mtcube cube;
    for (long c = a; c < b; ++c) {
        if (mtlattice_values(lat, c, cube)) counts[t] += cube.count_triangles();
        if (++t == P) t = 0;
    }
}

long mtlattice_cellslots(const marchingtet_pars& pars, std::size_t budget)
{
    const long cells = long(mtlattice_slab_layers(pars, budget)) * long(pars.Nx) * long(pars.Ny);
    return (cells + mtlattice_cellrun - 1) / mtlattice_cellrun;
}

__global__ void mtlattice_cellcount_kf(mtlattice lat, long lo, long hi, long* slots)
{
    const long t = tovcu_thread_index();
    const long a = lo + t * mtlattice_cellrun;
    if (a >= hi) return;
    const long b = a + mtlattice_cellrun < hi ? a + mtlattice_cellrun : hi;
    mtcube cube;
    long n = 0;
    for (long c = a; c < b; ++c) {
        if (mtlattice_values(lat, c, cube)) n += cube.count_triangles();
    }
    slots[t] += n;
}

__global__ void mtlattice_areacount_kf(marchingtet_pars pars, mtlattice lat, float* areas)
{
    // A cell skipped for its values would add count_triarea's 0, which changes no sum.
    mtlattice_walk_cells(lat, areas, true, [&](long c, mtcube& cube, float& area) {
        mtgetcube(pars, c, cube);
        area += cube.count_triarea();
    });
}

__global__ void mtlattice_meshfill_kf(marchingtet_pars pars, mtlattice lat, long* positions,
                                      float* mesh)
{
    mtlattice_walk_cells(lat, positions, false, [&](long c, mtcube& cube, long& pos) {
        mtgetcube(pars, c, cube);
        cube.fill_trianglebuffer(mesh, pos);
    });
}

bool mtlattice_walk::begin(const marchingtet_pars& pars, std::size_t budget)
{
    release();
    pars_ = pars;
    resident_ = mtlattice_resident_threads();
    for (int nk = mtlattice_slab_layers(pars, budget); nk >= 1; nk /= 2) {
        const long floats = mtlattice_floats(pars.Nx, pars.Ny, nk);
        if (buf_.allocate(std::size_t(floats)) == tovcu_success) {
            nk_ = nk;
            if (plan_fill_ && (nk < pars.Nz || plan_window_)) {
                const long cells = long(pars.Nx) * long(pars.Ny) * long(pars.Nz);
                const std::size_t words = std::size_t((cells + 31) / 32);
                if (words * sizeof(unsigned int) <= cellbits_max_ &&
                    cellbits_.allocate(words) != tovcu_success) {
                    cudaGetLastError();  // the fill then samples every point again
                }
                if (!cellbits_.empty() && keep_max_ >= 15 * sizeof(float)) begin_keep(words);
            }
            return true;
        }
        cudaGetLastError();  // the failed allocation is handled here, not reported
    }
    return false;
}

void mtlattice_walk::begin_keep(std::size_t words)
{
    // Room for the values of as many cells as the budget holds, never more than the grid's
    // (the memory of a large buffer is taken as it is written).
    const long cells = long(pars_.Nx) * long(pars_.Ny) * long(pars_.Nz);
    long room = long(keep_max_ / (15 * sizeof(float)));
    room = std::min(std::min(room, cells), long(0xFFFFFFFFu));
    const long runs = mtlattice_keep_runs(0, long(nk_) * long(pars_.Nx) * long(pars_.Ny)) + 2;
    bool ok = kept_.allocate(std::size_t(15 * room)) == tovcu_success;
    ok = ok && keptrank_.allocate(words) == tovcu_success;
    ok = ok && keepsums_.allocate(std::size_t(runs)) == tovcu_success;
    ok = ok && keepsums_host_.allocate(std::size_t(runs)) == tovcu_success;
    if (!ok) {
        cudaGetLastError();  // the fill then samples the marked cells' points again
        end_keep();
    }
}

void mtlattice_walk::end_keep()
{
    kept_.release();
    keptrank_.release();
    keepsums_.release();
    keepsums_host_.release();
    keeping_ = false;
    kept_ready_ = false;
    kept_all_ = false;
}

void mtlattice_walk::keep(const mtlattice& L, long lo, long end)
{
    if (!keeping_ || end <= lo) return;
    const long runs = mtlattice_keep_runs(lo, end);
    const unsigned int threads = 128;
    const unsigned int blocks = unsigned(std::min((runs + threads - 1) / threads, 65535L));
    tovcu_launch(mtlattice_keepcount_kf, blocks, threads, cellbits_.data(), lo, end,
                 keepsums_.data());
    const std::size_t bytes = std::size_t(runs) * sizeof(unsigned int);
    if (cudaMemcpy(keepsums_host_.data(), keepsums_.data(), bytes, cudaMemcpyDeviceToHost) !=
        cudaSuccess) {
        end_keep();  // the error stays pending for the slab's check
        return;
    }
    long r = keptcells_;
    for (long g = 0; g < runs; ++g) {
        const unsigned int n = keepsums_host_[std::size_t(g)];
        keepsums_host_[std::size_t(g)] = unsigned(r);
        r += long(n);
    }
    if (r > long(kept_.size() / 15)) {
        keeping_ = false;  // no room: the fill samples the cells from lo on again
        return;
    }
    if (cudaMemcpy(keepsums_.data(), keepsums_host_.data(), bytes, cudaMemcpyHostToDevice) !=
        cudaSuccess) {
        end_keep();
        return;
    }
    tovcu_launch(mtlattice_keep_kf, blocks, threads, L, lo, end, keepsums_.data(), kept_.data(),
                 keptrank_.data());
    keptcells_ = r;
    keptend_ = end;
}

void mtlattice_walk::release()
{
    buf_.release();
    cellbits_.release();
    end_keep();
    nk_ = 0;
    held_k0_ = -1;
    cellbits_ready_ = false;
}

bool mtlattice_walk::drop_cell_bits()
{
    if (cellbits_.empty()) return false;
    cellbits_.release();
    cellbits_ready_ = false;
    end_keep();  // the kept values are found through the bits
    return true;
}

void mtlattice_walk::start_count()
{
    keeping_ = !kept_.empty();
    keptcells_ = 0;
    keptend_ = 0;
    kept_ready_ = false;
    kept_all_ = false;
}

bool mtlattice_walk::release_samples()
{
    if (!kept_all_) return false;
    buf_.release();
    held_k0_ = -1;
    return true;
}

mtlattice mtlattice_walk::kept_slab() const
{
    mtlattice L = slab(0, 0);
    L.cellbits = cellbits_.data();
    L.kept = kept_.data();
    L.keptrank = keptrank_.data();
    return L;
}

mtlattice mtlattice_walk::slab(int k0, int nk) const
{
    mtlattice L{};
    L.Nx = pars_.Nx;
    L.Ny = pars_.Ny;
    L.k0 = k0;
    L.nk = nk;
    L.itempoints = 1;
    if (buf_.empty()) return L;  // a walk of kept values reads no lattice
    L.corner = buf_.data();
    L.centre = L.corner + long(L.Nx + 1) * long(L.Ny + 1) * long(L.nk + 1);
    L.facey = L.centre + long(L.Nx) * long(L.Ny) * long(L.nk);
    L.facex = L.facey + long(L.Nx) * long(L.Ny + 1) * long(L.nk);
    L.facez = L.facex + long(L.Nx + 1) * long(L.Ny) * long(L.nk);
    const long per = mtlattice_floats(L.Nx, L.Ny, L.nk) / (resident_ * sample_items_per_thread);
    L.itempoints = int(std::min(std::max(per, 1L), sample_item_max));
    return L;
}

void mtlattice_walk::sample(mtlattice& L, pass which, long slo, long shi)
{
    const long layer = long(pars_.Nx) * long(pars_.Ny);
    long runs = 0;
    for (int w = 0; w < lat_count; ++w) runs += mtlattice_items(L, w);
    const unsigned int sthreads = 128;
    long sblocks = (runs + sthreads - 1) / sthreads;
    if (sblocks > 65535) sblocks = 65535;
    // A grid held in one slab is sampled once for all the passes of the run (counting,
    // then filling the mesh).
    // A count that keeps cell bits marks the slab's cells for the fill that follows, which
    // then samples only what the marked cells read.
    const bool marking = which == count_pass && !cellbits_.empty();
    const bool marked = which == fill_pass && cellbits_ready_;
    L.cellbits = marking || marked ? cellbits_.data() : nullptr;
    L.needed = (marked ? 1 : 0) | (slo >= 0 ? 2 : 0);
    L.slo = slo;
    L.shi = shi;
    const bool held = held_k0_ == L.k0 && held_nk_ == L.nk;
    held_k0_ = -1;
    if (!held) tovcu_launch(mtlattice_sample_kf, unsigned(sblocks), sthreads, pars_, L);
    if (marking) {
        const long words = (long(L.nk) * layer + 31) / 32 + 1;
        long mblocks = (words + sthreads - 1) / sthreads;
        if (mblocks > 65535) mblocks = 65535;
        tovcu_launch(mtlattice_mark_kf, unsigned(mblocks), sthreads, L);
        const long lo = std::max(long(L.k0) * layer, slo >= 0 ? slo : 0L);
        const long end = std::min(long(L.k0 + L.nk) * layer, slo >= 0 ? shi : LONG_MAX);
        keep(L, lo, end);
    }
}

bool mtlattice_walk::check(const char* label, const mtlattice& L)
{
    // One check covers the slab's launches: an error of any is still pending here.
    const cudaError_t err = tovcu_launch_status();
    if (err != cudaSuccess) {
        report_failure("%s error: %s\n", label, cudaGetErrorString(err));
        cellbits_ready_ = false;
        kept_ready_ = false;
        kept_all_ = false;
        held_k0_ = -1;
        return false;
    }
    // A slab sampled only where marked cells read it is no full sample.
    if (!L.needed && L.kept == nullptr) {
        held_k0_ = L.k0;
        held_nk_ = L.nk;
    }
    return true;
}

template <typename W>
bool mtlattice_walk::walk_slabs(const char* label, const char* stage, pass which, int nthreads,
                                W walk)
{
    const long layer = long(pars_.Nx) * long(pars_.Ny);
    if (which == count_pass) start_count();
    for (int k0 = 0; k0 < pars_.Nz; k0 += nk_) {
        progress_report(stage, layer * k0, layer * pars_.Nz);
        mtlattice L = slab(k0, pars_.Nz - k0 < nk_ ? pars_.Nz - k0 : nk_);
        mtlattice_set_threads(L, layer * long(pars_.Nz), unsigned(walkthreads_));
        sample(L, which);
        walk(L, unsigned((long(L.tcount) + nthreads - 1) / nthreads));
        if (!check(label, L)) return false;
    }
    if (which == count_pass && !cellbits_.empty()) {
        cellbits_ready_ = true;
        kept_ready_ = !kept_.empty() && keptend_ > 0;
        kept_all_ = kept_ready_ && keeping_;
    }
    return true;
}

template <typename W>
bool mtlattice_walk::walk_window(const char* label, pass which, int nblocks, int nthreads,
                                 unsigned int t0, unsigned int t1, W walk)
{
    const long P = long(nblocks) * long(nthreads);
    walkthreads_ = P;
    const long nxy = long(pars_.Nx) * long(pars_.Ny);
    const long cells = nxy * long(pars_.Nz);
    // A fill reuses the samples of a grid the buffer holds whole; the other walks sample each
    // band's own layers.
    const bool whole = nk_ >= pars_.Nz && which == fill_pass && held_k0_ == 0 &&
                       held_nk_ == pars_.Nz;
    // A fill reads the kept values of the cells before keptend_ and samples for the others.
    const bool kept = which == fill_pass && kept_ready_;
    if (which == count_pass) start_count();
    bool marked = false;
    if (which == count_pass && !cellbits_.empty()) {
        // The count marks the window's cells only: the others' bits read as unmarked.
        const long words = (cells + 31) / 32;
        long blocks = (words + 127) / 128;
        if (blocks > 65535) blocks = 65535;
        tovcu_launch(mtlattice_clear_kf, unsigned(blocks), 128u, cellbits_.data(), words);
        cellbits_ready_ = false;
    }
    // One launch of the walk over the cells [lo, hi) of L.
    auto run = [&](mtlattice& L, long lo, long hi) {
        L.clo = lo;
        L.chi = hi;
        L.P = unsigned(P);
        L.tfirst = unsigned(lo % P);
        L.tcount = unsigned(hi - lo);
        L.slot0 = t0;
        L.carry = 1;
        walk(L, unsigned((long(L.tcount) + nthreads - 1) / nthreads));
        return check(label, L);
    };
    if (kept && t1 > t0) {
        // Every cell of the window kept: one launch, each thread walking its cells of all the
        // bands.
        const long last = (cells - 1 - long(t0)) / P * P + long(t0);  // the last band's start
        const long end = std::min(last - long(t0) + long(t1), cells);
        if (end <= keptend_) {
            mtlattice L = kept_slab();
            L.clo = t0;
            L.chi = end;
            L.P = unsigned(P);
            L.tfirst = t0;
            L.tcount = t1 - t0;
            L.slot0 = t0;
            L.carry = 1;
            walk(L, unsigned((long(L.tcount) + nthreads - 1) / nthreads));
            return check(label, L);
        }
    }
    // Band b of the window: the cells t0 + bP .. t1 - 1 + bP, one per thread at most.
    for (long a = t0; a < cells; a += P) {
        const long b = a - long(t0) + long(t1) < cells ? a - long(t0) + long(t1) : cells;
        long from = a;
        if (kept && a < keptend_) {
            // The cells whose values the count kept: one launch, no lattice.
            mtlattice L = kept_slab();
            from = std::min(b, keptend_);
            if (!run(L, a, from)) return false;
            if (from >= b) continue;
        }
        const int la = int(from / nxy), lb = int((b - 1) / nxy) + 1;
        for (int k0 = whole ? 0 : la; k0 < lb; k0 += nk_) {
            mtlattice L = whole ? slab(0, pars_.Nz) : slab(k0, lb - k0 < nk_ ? lb - k0 : nk_);
            const long lo = whole ? from : std::max(from, long(k0) * nxy);
            const long hi = whole ? b : std::min(b, long(k0 + L.nk) * nxy);
            if (hi <= lo) break;  // an empty window: nothing to launch
            // Only the points the band's cells read: a window's band may be a small part of
            // its layers.
            if (!whole) sample(L, which, lo, hi);
            marked = marked || L.cellbits != nullptr;
            if (which == fill_pass) L.cellbits = cellbits_ready_ ? cellbits_.data() : nullptr;
            if (!run(L, lo, hi)) return false;
            if (whole) break;
        }
    }
    if (which == count_pass && marked) {
        cellbits_ready_ = true;
        kept_ready_ = !kept_.empty() && keptend_ > 0;
        kept_all_ = kept_ready_ && keeping_;
    }
    return true;
}

namespace {

// The process of n that counts layer group g: the groups taken n at a time, in turn forwards
// and backwards, so that a cost that grows or falls along z is shared out evenly.
__host__ __device__ inline int mtlattice_group_owner(long g, int n)
{
    const int r = int(g % n);
    return (g / n) % 2 == 0 ? r : n - 1 - r;
}

// The pieces of the cells of threads [t0, t1) in cell order: band by band, cut where the
// groups of G layers meet; f(a, b, owner) for the cells [a, b) of group owner's process.
template <typename F>
void mtlattice_split_pieces(long cells, long P, long nxy, int G, int n, long t0, long t1, F f)
{
    const long gcells = long(G) * nxy;
    for (long a0 = t0; a0 < cells && t1 > t0; a0 += P) {
        const long b0 = std::min(a0 - t0 + t1, cells);
        for (long a = a0; a < b0;) {
            const long g = a / gcells;
            const long b = std::min(b0, (g + 1) * gcells);
            f(a, b, mtlattice_group_owner(g, n));
            a = b;
        }
    }
}

// The first n elements of d.
template <typename T>
bool mtlattice_host_copy(const tovcu_device_buffer<T>& d, std::vector<T>* h, std::size_t n)
{
    h->resize(n);
    return n == 0 ||
           cudaMemcpy(h->data(), d.data(), n * sizeof(T), cudaMemcpyDeviceToHost) == cudaSuccess;
}

template <typename T>
bool mtlattice_device_copy(const std::vector<T>& h, tovcu_device_buffer<T>* d)
{
    if (d->size() < h.size() && d->allocate(h.size()) != tovcu_success) return false;
    return h.empty() || cudaMemcpy(d->data(), h.data(), h.size() * sizeof(T),
                                   cudaMemcpyHostToDevice) == cudaSuccess;
}

}  // namespace

void mtlattice_walk::zero_counts(int* counts) const
{
    // On the device: no host memory for it.
    tovcu_launch(mtlattice_clear_kf, unsigned(std::min((walkthreads_ + 127) / 128, 65535L)), 128u,
                 reinterpret_cast<unsigned int*>(counts), walkthreads_);
}

bool mtlattice_walk::count_groups(int nblocks, int nthreads, int G, int n, int rank, int* counts)
{
    walkthreads_ = long(nblocks) * long(nthreads);
    const long cells = long(pars_.Nx) * long(pars_.Ny) * long(pars_.Nz);
    zero_counts(counts);
    if (!cellbits_.empty()) {
        // Only this process's groups are marked: the others' bits read as unmarked.
        const long words = (cells + 31) / 32;
        tovcu_launch(mtlattice_clear_kf, unsigned(std::min((words + 127) / 128, 65535L)), 128u,
                     cellbits_.data(), words);
    }
    start_count();
    // Counts are sums: the cells in cell order, whatever thread owns them.
    if (!group_slabs(G, n, rank,
                     [&](const mtlattice& L) { threadcount(L, L.clo, L.chi, counts); })) {
        return false;
    }
    if (!cellbits_.empty()) {
        cellbits_ready_ = true;
        kept_ready_ = !kept_.empty() && keeping_;
        kept_all_ = kept_ready_;
        keptend_ = kept_ready_ ? cells : 0;
    }
    return true;
}

bool mtlattice_walk::pack(int G, int n, int rank, long qt0, long qt1, bool values,
                          std::vector<unsigned char>* out)
{
    const long nxy = long(pars_.Nx) * long(pars_.Ny);
    const long cells = nxy * long(pars_.Nz);
    if (!tovcu_device_memory_is_host && host_bits_.size() != cellbits_.size()) {
        // The device's arrays, read here once for all the processes' packs.
        if (!mtlattice_host_copy(cellbits_, &host_bits_, cellbits_.size()) ||
            (values && (!mtlattice_host_copy(keptrank_, &host_rank_, keptrank_.size()) ||
                        !mtlattice_host_copy(kept_, &host_kept_, std::size_t(15 * keptcells_))))) {
            host_bits_.clear();
            return false;
        }
    }
    out->clear();
    bool ok = true;
    // The CPU device's memory is read in place.
    const bool inplace = tovcu_device_memory_is_host;
    const unsigned int* hbits = inplace ? cellbits_.data() : host_bits_.data();
    const unsigned int* hrank = inplace ? keptrank_.data() : host_rank_.data();
    const float* hkept = inplace ? kept_.data() : host_kept_.data();
    const long keptfloats = 15 * keptcells_;
    // Two passes: the size (for one allocation), then the bytes.
    std::size_t size = 0;
    for (int pass = 0; pass < 2 && ok; ++pass) {
        if (pass == 1) out->resize(size);
        std::size_t at = 0;
        mtlattice_split_pieces(
            cells, walkthreads_, nxy, G, n, qt0, qt1, [&](long a, long b, int s) {
                if (s != rank || !ok) return;
                const long w0 = a / 32, w1 = (b - 1) / 32;
                long m = 0;
                for (long w = w0; w <= w1; ++w) {
                    const unsigned int bits = hbits[w] & mtlattice_span_mask(w, a, b);
                    m += mtlattice_popcount(bits);
                    if (pass == 1) std::memcpy(out->data() + at, &bits, sizeof(bits));
                    at += sizeof(bits);
                }
                if (!values || m == 0) return;
                const unsigned int before = a > w0 * 32 ? (1u << (a - w0 * 32)) - 1u : 0u;
                const long r = long(hrank[w0]) + mtlattice_popcount(hbits[w0] & before);
                if (15 * (r + m) > keptfloats) {
                    ok = false;
                    return;
                }
                const std::size_t bytes = std::size_t(15 * m) * sizeof(float);
                if (pass == 1) std::memcpy(out->data() + at, hkept + 15 * r, bytes);
                at += bytes;
            });
        size = at;
    }
    return ok;
}

bool mtlattice_walk::unpack(int G, int n, long t0, long t1, bool values,
                            const std::vector<std::vector<unsigned char>>& from)
{
    const long nxy = long(pars_.Nx) * long(pars_.Ny);
    const long cells = nxy * long(pars_.Nz);
    std::vector<unsigned int> bits(cellbits_.size(), 0u);
    std::vector<float> vals;
    std::size_t all = 0;
    for (const std::vector<unsigned char>& f : from) all += f.size();
    if (values) vals.reserve(all / sizeof(float));  // an upper bound: the bits come along
    std::vector<std::size_t> at(from.size(), 0);
    bool ok = true;
    mtlattice_split_pieces(cells, walkthreads_, nxy, G, n, t0, t1, [&](long a, long b, int s) {
        if (!ok) return;
        const long w0 = a / 32, w1 = (b - 1) / 32;
        const std::vector<unsigned char>& src = from[std::size_t(s)];
        std::size_t& c = at[std::size_t(s)];
        const std::size_t wbytes = std::size_t(w1 - w0 + 1) * sizeof(unsigned int);
        if (c + wbytes > src.size()) {
            ok = false;
            return;
        }
        long m = 0;
        for (long w = w0; w <= w1; ++w) {
            unsigned int v;
            std::memcpy(&v, src.data() + c + std::size_t(w - w0) * sizeof(unsigned int), sizeof(v));
            v &= mtlattice_span_mask(w, a, b);
            m += mtlattice_popcount(v);
            bits[std::size_t(w)] |= v;
        }
        c += wbytes;
        if (!values || m == 0) return;
        const std::size_t vbytes = std::size_t(15 * m) * sizeof(float);
        if (c + vbytes > src.size()) {
            ok = false;
            return;
        }
        const std::size_t v0 = vals.size();
        vals.resize(v0 + std::size_t(15 * m));
        std::memcpy(vals.data() + v0, src.data() + c, vbytes);
        c += vbytes;
    });
    for (std::size_t s = 0; ok && s < from.size(); ++s) ok = at[s] == from[s].size();
    if (!ok) return false;
    // Each word's rank: the marked cells of the words before it (the bits outside this
    // process's threads are clear).
    std::vector<unsigned int> rank;
    if (values) {
        rank.assign(bits.size(), 0u);
        unsigned int running = 0;
        long last = -1;
        for (long a0 = t0; a0 < cells && t1 > t0; a0 += walkthreads_) {
            const long b0 = std::min(a0 - t0 + t1, cells);
            for (long w = std::max(a0 / 32, last + 1); w <= (b0 - 1) / 32; ++w) {
                rank[std::size_t(w)] = running;
                running += mtlattice_popcount(bits[std::size_t(w)]);
                last = w;
            }
        }
    }
    host_bits_.clear();
    host_rank_.clear();
    host_kept_.clear();
    if (!mtlattice_device_copy(bits, &cellbits_)) return false;
    if (values &&
        (!mtlattice_device_copy(rank, &keptrank_) || !mtlattice_device_copy(vals, &kept_))) {
        return false;
    }
    cellbits_ready_ = true;
    kept_ready_ = values;
    kept_all_ = values;
    keptend_ = values ? cells : 0;
    keeping_ = false;
    held_k0_ = -1;
    return true;
}

bool mtlattice_walk::meshfill_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                                     long* positions, float* mesh)
{
    return walk_window("marchingtets_gpu_meshfill", fill_pass, nblocks, nthreads, t0, t1,
                       [&](const mtlattice& L, unsigned int blocks) {
                           tovcu_launch(mtlattice_meshfill_kf, blocks, unsigned(nthreads), pars_, L,
                                        positions, mesh);
                       });
}

bool mtlattice_walk::tricount_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                                     int* counts)
{
    return walk_window("marchingtets_gpu_tricount", count_pass, nblocks, nthreads, t0, t1,
                       [&](const mtlattice& L, unsigned int blocks) {
                           tovcu_launch(mtlattice_tricount_kf, blocks, unsigned(nthreads), pars_, L,
                                        counts);
                       });
}

bool mtlattice_walk::areacount_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                                      float* areas)
{
    return walk_window("marchingtets_gpu_areacount", other_pass, nblocks, nthreads, t0, t1,
                       [&](const mtlattice& L, unsigned int blocks) {
                           tovcu_launch(mtlattice_areacount_kf, blocks, unsigned(nthreads), pars_,
                                        L, areas);
                       });
}

bool mtlattice_walk::tricount(int nblocks, int nthreads, int* counts)
{
    walkthreads_ = long(nblocks) * long(nthreads);
    // Counts are sums: the cells in cell order, whatever thread owns them.
    zero_counts(counts);
    return walk_slabs(
        "marchingtets_gpu_tricount", "counting cells", count_pass, nthreads,
        [&](const mtlattice& L, unsigned int) { threadcount(L, L.clo, L.chi, counts); });
}

void mtlattice_walk::threadcount(const mtlattice& L, long lo, long hi, int* counts) const
{
    // Pieces of at most P cells: no two cells of a launch belong to one thread.
    const unsigned int threads = 128;
    for (long a = lo; a < hi; a += long(L.P)) {
        const long b = std::min(hi, a + long(L.P));
        const long n = (b - a + mtlattice_cellrun - 1) / mtlattice_cellrun;
        tovcu_launch(mtlattice_threadcount_kf, unsigned((n + threads - 1) / threads), threads, L, a,
                     b, counts);
    }
}

template <typename F>
bool mtlattice_walk::group_slabs(int G, int n, int rank, F count)
{
    const long layer = long(pars_.Nx) * long(pars_.Ny);
    const long cells = layer * long(pars_.Nz);
    long done = 0;
    const long mine = (long(pars_.Nz) + long(G) * n - 1) / (long(G) * n) * G;
    for (int g = 0; long(g) * G < pars_.Nz; ++g) {
        if (mtlattice_group_owner(g, n) != rank) continue;
        const int g1 = int(std::min(long(g + 1) * G, long(pars_.Nz)));
        for (int k0 = g * G; k0 < g1; k0 += nk_) {
            progress_report("counting cells", layer * done, layer * mine);
            mtlattice L = slab(k0, std::min(nk_, g1 - k0));
            mtlattice_set_threads(L, cells, unsigned(walkthreads_));
            sample(L, count_pass);
            count(L);
            if (!check("marchingtets_gpu_tricount", L)) return false;
            done += L.nk;
        }
    }
    return true;
}

bool mtlattice_walk::cellcount(long* slots, long* host, long nslots, long* total, int G, int n,
                               int rank)
{
    const long layer = long(pars_.Nx) * long(pars_.Ny);
    assert(nslots * mtlattice_cellrun >= long(nk_) * layer);
    if (G <= 0) G = pars_.Nz;  // the whole grid
    for (long i = 0; i < nslots; ++i) host[i] = 0;
    const std::size_t bytes = std::size_t(nslots) * sizeof(long);
    cudaError_t err = cudaMemcpy(slots, host, bytes, cudaMemcpyHostToDevice);
    const unsigned int threads = 128;
    if (err == cudaSuccess) {
        const bool ran = group_slabs(G, n, rank, [&](const mtlattice& L) {
            const long r = (L.chi - L.clo + mtlattice_cellrun - 1) / mtlattice_cellrun;
            tovcu_launch(mtlattice_cellcount_kf, unsigned((r + threads - 1) / threads), threads, L,
                         L.clo, L.chi, slots);
        });
        if (!ran) return false;
        err = cudaMemcpy(host, slots, bytes, cudaMemcpyDeviceToHost);
    }
    if (err != cudaSuccess) {
        report_failure("marchingtets_gpu_tricount error: %s\n", cudaGetErrorString(err));
        return false;
    }
    long sum = 0;
    for (long i = 0; i < nslots; ++i) sum += host[i];
    *total = sum;
    return true;
}

bool mtlattice_walk::areacount(int nblocks, int nthreads, float* areas)
{
    walkthreads_ = long(nblocks) * long(nthreads);
    return walk_slabs("marchingtets_gpu_areacount", "summing areas", other_pass, nthreads,
                      [&](const mtlattice& L, unsigned int blocks) {
                          tovcu_launch(mtlattice_areacount_kf, blocks, nthreads, pars_, L, areas);
                      });
}

bool mtlattice_walk::meshfill(int nblocks, int nthreads, long* positions, float* mesh)
{
    walkthreads_ = long(nblocks) * long(nthreads);
    return walk_slabs("marchingtets_gpu_meshfill", "filling mesh", fill_pass, nthreads,
                      [&](const mtlattice& L, unsigned int blocks) {
                          tovcu_launch(mtlattice_meshfill_kf, blocks, nthreads, pars_, L, positions,
                                       mesh);
                      });
}

void mtlattice_set_enabled(bool on) { lattice_on.store(on); }

bool mtlattice_enabled() { return lattice_on.load(); }

void mtlattice_set_budget(std::size_t bytes) { lattice_budget.store(bytes); }

std::size_t mtlattice_budget(const marchingtet_pars* pars)
{
    std::size_t b = lattice_budget.load();
    if (b != 0) return b;
    if (pars == nullptr) return default_budget;
    const long floats = mtlattice_floats(pars->Nx, pars->Ny,
                                         int(std::min(long(pars->Nz), default_layers)));
    const std::size_t want = std::size_t(floats) * sizeof(float);
    return std::min(std::max(want, default_budget), default_budget_max);
}

}  // namespace fractallevelset
}  // namespace tovcuda

#include "app/pipeline/tovcufracls_sampler.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/field/tovcufracls_fieldbatch.h"
#include "app/pipeline/tovcufracls_mtlattice.h"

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

}  // namespace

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

int mtlattice_itempoints(int Nx, int Ny, int nk, long resident)
{
    const long per = mtlattice_floats(Nx, Ny, nk) / (resident * sample_items_per_thread);
    return int(std::min(std::max(per, 1L), sample_item_max));
}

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

bool mtlattice_sampler::allocate(const marchingtet_pars& pars, std::size_t budget)
{
    release();
    resident_ = mtlattice_resident_threads();
    for (int nk = mtlattice_slab_layers(pars, budget); nk >= 1; nk /= 2) {
        if (buf_.allocate(std::size_t(mtlattice_floats(pars.Nx, pars.Ny, nk))) == tovcu_success) {
            nk_ = nk;
            return true;
        }
        cudaGetLastError();  // the failed allocation is handled here, not reported
    }
    return false;
}

void mtlattice_sampler::release()
{
    buf_.release();
    nk_ = 0;
    held_k0_ = -1;
}

mtlattice mtlattice_sampler::slab(const marchingtet_pars& pars, int k0, int nk) const
{
    mtlattice L{};
    L.Nx = pars.Nx;
    L.Ny = pars.Ny;
    L.k0 = k0;
    L.nk = nk;
    L.itempoints = 1;
    if (buf_.empty()) return L;  // a walk of kept values reads no lattice
    L.corner = buf_.data();
    L.centre = L.corner + long(L.Nx + 1) * long(L.Ny + 1) * long(L.nk + 1);
    L.facey = L.centre + long(L.Nx) * long(L.Ny) * long(L.nk);
    L.facex = L.facey + long(L.Nx) * long(L.Ny + 1) * long(L.nk);
    L.facez = L.facex + long(L.Nx + 1) * long(L.Ny) * long(L.nk);
    L.itempoints = mtlattice_itempoints(L.Nx, L.Ny, L.nk, resident_);
    return L;
}

void mtlattice_sampler::sample(const marchingtet_pars& pars, const mtlattice& L)
{
    const bool held = holds(L.k0, L.nk);
    held_k0_ = -1;
    if (held) return;
    long runs = 0;
    for (int w = 0; w < lat_count; ++w) runs += mtlattice_items(L, w);
    const unsigned int threads = 128;
    const long blocks = std::min((runs + threads - 1) / threads, 65535L);
    tovcu_launch(mtlattice_sample_kf, unsigned(blocks), threads, pars, L);
}

void mtlattice_sampler::settle(const mtlattice& L)
{
    // A slab sampled only where marked cells read it is no full sample.
    if (L.needed == 0 && L.kept == nullptr) {
        held_k0_ = L.k0;
        held_nk_ = L.nk;
    }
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

#include "app/pipeline/tovcufracls_sampler.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "app/field/tovcufracls_fieldbatch.h"
#include "app/pipeline/tovcufracls_launch.h"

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
// A slab takes its bottom layer over from the slab below, so the height costs no samples: large
// grids get slabs of default_layers layers, within default_budget_max, for fewer and fuller
// launches.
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
    const long per = mtlattice_points(Nx, Ny, nk) / (resident * sample_items_per_thread);
    return int(std::min(std::max(per, 1L), sample_item_max));
}

long mtlattice_points(int Nx, int Ny, int nk)
{
    const long nx = Nx, ny = Ny, k = nk;
    return (nx + 1) * (ny + 1) * (k + 1) + nx * ny * k + nx * (ny + 1) * k + (nx + 1) * ny * k +
           nx * ny * (k + 1);
}

long mtlattice_floats(int Nx, int Ny, int nk)
{
    return mtlattice_points(Nx, Ny, nk) + mtlattice_sign_floats(Nx, Ny, nk);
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

namespace {

// The points gathered for one batch of the field evaluator, all of one work item's run; at[e]
// is point e's place in the run. They are evaluated into their places: straight into the
// lattice when they are consecutive, else through a scratch array.
struct mt_sample_batch {
    main_functionpars& fpars;
    float level = 0.0f;  // the run's isolevel: values are stored shifted by it
    float* run = nullptr;
    cuvec3f pts[main_function_batch_span];
    int at[main_function_batch_span];
    int m = 0;                      // points gathered
    bool packed = true;             // whether they are the consecutive points at[0], at[0] + 1, ...
    unsigned int* tally = nullptr;  // the work item's count of points evaluated, if counted

    __host__ __device__ explicit mt_sample_batch(main_functionpars& f) : fpars(f)
    {
        at[0] = 0;  // read only once a point is gathered; set for the compilers' checks
    }
    // A point of the run is skipped: the next gathered are no longer consecutive.
    __host__ __device__ void gap() { packed = packed && m == 0; }
    __host__ __device__ void add(const cuvec3f& p, int off)
    {
        pts[m] = p;
        at[m++] = off;
        if (m == main_function_batch_span) flush();
    }
    // The points (xs[ii], y, z) for ii in [ii, b), at the run's places from off on.
    __host__ __device__ void add_row(const float* xs, long ii, long b, float y, float z, int off)
    {
        while (ii < b) {
            const long room = main_function_batch_span - m;
            const long c = b - ii < room ? b - ii : room;
            for (long e = 0; e < c; ++e) {
                pts[m + e] = cuvec3f(xs[ii + e], y, z);
                at[m + e] = off + int(e);
            }
            m += int(c);
            ii += c;
            off += int(c);
            if (m == main_function_batch_span) flush();
        }
    }
    __host__ __device__ void flush()
    {
        if (m == 0) return;
        if (tally != nullptr) *tally += unsigned(m);
        if (packed) {
            main_function_batch(pts, m, fpars, run + at[0]);
            mt_level_values(level, run + at[0], m);
        } else {
            float vals[main_function_batch_span];
            main_function_batch(pts, m, fpars, vals);
            mt_level_values(level, vals, m);
            for (int e = 0; e < m; ++e) run[at[e]] = vals[e];
        }
        m = 0;
        packed = true;
    }
};

// One lattice's place in a sampling kernel: its row length and its halves, with the range
// [ilo, ihi] of row positions inside the box along x (2 i + hx within [2 pad, 2 (Nx - pad)],
// mt_outside).
struct mt_sample_rows {
    int which;
    long lx;
    int hx, hy, hz;
    long ilo, ihi;
};

// The row segment [i, iend) of row (j, kk) of a lattice, from data[q] on: the points outside
// the box written directly, never evaluated, the others gathered into the batch (all of them,
// or with lat.needed only those a needed cell reads). xs, when not null, holds the row's x
// coordinates.
__host__ __device__ inline void mt_sample_segment(const marchingtet_pars& pars,
                                                  const mtlattice& lat, const mt_axes& ax,
                                                  const mt_sample_rows& R, const float* xs,
                                                  float* data, long q, long q0, long i, long iend,
                                                  long j, long kk, mt_sample_batch& batch)
{
    const long k = lat.k0 + kk;
    const bool row_out = mt_outside(pars, 2 * long(pars.pad), 2 * j + R.hy, 2 * k + R.hz);
    const float yv = R.hy ? ax.my(j) : ax.y(j);
    const float zv = R.hz ? ax.mz(k) : ax.z(k);
    // Outside [i, a) and [b, iend), inside [a, b).
    long a = row_out ? iend : (i > R.ilo ? i : R.ilo);
    if (a > iend) a = iend;
    long b = row_out ? iend : (iend < R.ihi + 1 ? iend : R.ihi + 1);
    if (b < a) b = a;
    if (a > i) batch.gap();
    for (long ii = i; ii < a; ++ii) data[q + (ii - i)] = mt_outside_value;
    for (long ii = b; ii < iend; ++ii) data[q + (ii - i)] = mt_outside_value;
    const int off = int(q + (a - i) - q0);
    if (!lat.needed && xs != nullptr) {
        batch.add_row(xs, a, b, yv, zv, off);
    } else {
        for (long ii = a; ii < b; ++ii) {
            // Only the points that a needed cell reads (the others are never read).
            if (lat.needed && !mtlattice_point_needed(lat, R.which, ii, j, kk)) {
                batch.gap();
                continue;
            }
            batch.add(cuvec3f(R.hx ? ax.mx(ii) : ax.x(ii), yv, zv), off + int(ii - a));
        }
    }
    if (iend > b) batch.gap();
}

}  // namespace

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
    mt_sample_batch batch(pars.fpars);
    batch.level = pars.isolevel;
    for (long r = t; r < total; r += s) {
        mt_sample_rows R;
        R.which = 0;
        long rr = r;
        while (rr >= items[R.which]) rr -= items[R.which++];
        long ly, lz;
        float* data;
        mtlattice_shape(lat, R.which, R.lx, ly, lz, data);
        // A bottom layer handed over is left as it is: the run's places start above it.
        const long kb = mtlattice_first_layer(lat, R.which);
        data += kb * R.lx * ly;
        lz -= kb;
        mtlattice_halves(R.which, R.hx, R.hy, R.hz);
        const long xlo = 2 * long(pars.pad), xhi = 2 * (long(pars.Nx) - pars.pad);
        R.ilo = (xlo - R.hx + 1) / 2;
        R.ihi = (xhi - R.hx) / 2;
        const float* xs = tab ? (R.hx ? xtab + xtab_max : xtab) : nullptr;
        const long n = R.lx * ly * lz;
        const long q0 = rr * lat.itempoints;
        const long q1 = n - q0 < lat.itempoints ? n : q0 + lat.itempoints;
        batch.run = data + q0;
        batch.tally = lat.tally != nullptr ? lat.tally + r : nullptr;
        long q = q0, i = q % R.lx, j = (q / R.lx) % ly, kk = q / (R.lx * ly);
        // A row segment [i, iend) of row (j, kk) at a time.
        while (q < q1) {
            const long iend = R.lx - i < q1 - q ? R.lx : i + (q1 - q);
            mt_sample_segment(pars, lat, ax, R, xs, data, q, q0, i, iend, j, kk + kb, batch);
            q += iend - i;
            i = iend;
            if (i == R.lx) {
                i = 0;
                if (++j == ly) {
                    j = 0;
                    ++kk;
                }
            }
        }
        batch.flush();  // the next item may lie in another lattice
    }
}

long mtlattice_sign_floats(int Nx, int Ny, int nk)
{
    mtlattice L{};
    L.Nx = Nx;
    L.Ny = Ny;
    L.nk = nk;
    long words = 0;
    for (int w = 0; w < lat_count; ++w) {
        long lx, ly, lz;
        float* d;
        mtlattice_shape(L, w, lx, ly, lz, d);
        words += 2 * mtlattice_sign_words(lx) * ly * lz;
    }
    return words;
}

namespace {

// The sign words of 32 values, bit b for x[b]: pos where x[b] > 0, neg where x[b] < 0.
template <int... B>
__host__ __device__ inline void mt_sign_word(const float* x, unsigned int& pos, unsigned int& neg,
                                             std::integer_sequence<int, B...>)
{
    pos = ((unsigned(x[B] > 0.0f) << B) | ...);
    neg = ((unsigned(x[B] < 0.0f) << B) | ...);
}

}  // namespace

__global__ void mtlattice_signs_kf(mtlattice L)
{
    long rows[lat_count];
    long total = 0;
    for (int w = 0; w < lat_count; ++w) {
        long lx, ly, lz;
        float* d;
        mtlattice_shape(L, w, lx, ly, lz, d);
        rows[w] = ly * lz;
        total += rows[w];
    }
    for (long r = tovcu_thread_index(); r < total; r += tovcu_thread_stride()) {
        int w = 0;
        long rr = r;
        while (rr >= rows[w]) rr -= rows[w++];
        long lx, ly, lz;
        float* data;
        mtlattice_shape(L, w, lx, ly, lz, data);
        const long rw = mtlattice_sign_words(lx);
        const float* v = data + lx * rr;
        unsigned int* out = L.signs[w] + 2 * rw * rr;
        const long full = lx / 32;
        for (long q = 0; q < rw; ++q) {
            unsigned int pos = 0, neg = 0;
            const float* x = v + 32 * q;
            if (q < full) {
                mt_sign_word(x, pos, neg, std::make_integer_sequence<int, 32>());
            } else {
                for (long b = 0; b < lx - 32 * q; ++b) {  // the row's last points, if any
                    pos |= unsigned(x[b] > 0.0f) << b;
                    neg |= unsigned(x[b] < 0.0f) << b;
                }
            }
            out[q] = pos;
            out[rw + q] = neg;
        }
    }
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
    tally_.release();
    nk_ = 0;
    forget();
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
    // Each lattice at its place in a slab of the buffer's layers, whatever nk.
    const long nx = L.Nx, ny = L.Ny, cap = nk_;
    L.corner = buf_.data();
    L.centre = L.corner + (nx + 1) * (ny + 1) * (cap + 1);
    L.facey = L.centre + nx * ny * cap;
    L.facex = L.facey + nx * (ny + 1) * cap;
    L.facez = L.facex + (nx + 1) * ny * cap;
    L.itempoints = mtlattice_itempoints(L.Nx, L.Ny, L.nk, resident_);
    return L;
}

mtlattice_sampler::taken mtlattice_sampler::taken_by(const mtlattice& L)
{
    taken t;
    t.k0 = L.k0;
    t.nk = L.nk;
    t.needed = L.needed;
    t.ahead = L.ahead;
    t.slo = L.slo;
    t.shi = L.shi;
    t.cellbits = L.cellbits;
    return t;
}

bool mtlattice_sampler::hands_to(const mtlattice& L) const
{
    if (top_.k0 < 0 || top_.k0 + top_.nk != L.k0) return false;
    if (top_.needed == 0) return true;  // every point
    // The points of the same needed cells, the layer above included.
    return top_.ahead != 0 && L.needed == top_.needed && L.cellbits == top_.cellbits &&
           ((L.needed & 2) == 0 || (L.slo == top_.slo && L.shi == top_.shi));
}

void mtlattice_sampler::sample(const marchingtet_pars& pars, mtlattice& L, bool signs)
{
    const bool held = holds(L.k0, L.nk);
    held_k0_ = -1;
    signed_ = held ? held_signs_ : signs && L.needed == 0;
    if (signed_ && !buf_.empty()) {
        // The sign words follow the lattices in the buffer (both of 4 bytes), each lattice's
        // at its place in a slab of the buffer's layers.
        mtlattice whole = L;
        whole.nk = nk_;
        unsigned int* at = reinterpret_cast<unsigned int*>(buf_.data() +
                                                           mtlattice_points(L.Nx, L.Ny, nk_));
        for (int w = 0; w < lat_count; ++w) {
            long lx, ly, lz;
            float* d;
            mtlattice_shape(whole, w, lx, ly, lz, d);
            L.signs[w] = at;
            at += 2 * mtlattice_sign_words(lx) * ly * lz;
        }
    }
    if (held) {
        // The buffer's samples are whole: what it hands over is every point.
        last_ = taken_by(L);
        last_.needed = 0;
        return;
    }
    L.handed = hands_to(L) ? 1 : 0;
    if (L.handed != 0) {
        // The slab below ended here: its top layer of corners and z faces is this slab's
        // bottom. The lattices keep their places in the buffer, so a layer's copy never
        // overlaps where it goes.
        const long cl = long(L.Nx + 1) * long(L.Ny + 1), fz = long(L.Nx) * long(L.Ny);
        const long top = top_.nk;
        const bool copied = cudaMemcpy(L.corner, L.corner + cl * top,
                                       std::size_t(cl) * sizeof(float),
                                       cudaMemcpyDeviceToDevice) == cudaSuccess &&
                            cudaMemcpy(L.facez, L.facez + fz * top, std::size_t(fz) * sizeof(float),
                                       cudaMemcpyDeviceToDevice) == cudaSuccess;
        if (!copied) L.handed = 0;  // sampled again; the error stays for the slab's check
    }
    top_.k0 = -1;  // overwritten from here on
    last_ = taken_by(L);
    long runs = 0;
    for (int w = 0; w < lat_count; ++w) runs += mtlattice_items(L, w);
    L.tally = nullptr;
    if (counting_) tally(L, runs);
    const unsigned int threads = 128;
    tovcu_launch(mtlattice_sample_kf, mt_blocks_capped(runs, threads), threads, pars, L);
    if (L.signs[0] != nullptr) {
        long rows = 0;
        for (int w = 0; w < lat_count; ++w) {
            long lx, ly, lz;
            float* d;
            mtlattice_shape(L, w, lx, ly, lz, d);
            rows += ly * lz;
        }
        tovcu_launch(mtlattice_signs_kf, mt_blocks_capped(rows, threads), threads, L);
    }
    if (L.tally != nullptr) {
        // Summed here, the launch being complete when its results are copied.
        std::vector<unsigned int> n(std::size_t(runs), 0u);
        if (cudaMemcpy(n.data(), tally_.data(), n.size() * sizeof(unsigned int),
                       cudaMemcpyDeviceToHost) == cudaSuccess) {
            for (unsigned int v : n) points_ += long(v);
        }
    }
}

void mtlattice_sampler::count_points(bool on)
{
    counting_ = on;
    points_ = 0;
    if (!on) tally_.release();
}

void mtlattice_sampler::tally(mtlattice& L, long items)
{
    L.tally = nullptr;
    if (tally_.size() < std::size_t(items)) {
        tally_.release();
        if (tally_.allocate(std::size_t(items)) != tovcu_success) {
            cudaGetLastError();  // not counted
            return;
        }
    }
    const std::vector<unsigned int> zeros(std::size_t(items), 0u);
    if (cudaMemcpy(tally_.data(), zeros.data(), zeros.size() * sizeof(unsigned int),
                   cudaMemcpyHostToDevice) == cudaSuccess) {
        L.tally = tally_.data();
    }
}

void mtlattice_sampler::settle(const mtlattice& L)
{
    // A slab sampled only where marked cells read it is no full sample.
    if (L.needed == 0 && L.kept == nullptr) {
        held_k0_ = L.k0;
        held_nk_ = L.nk;
        held_signs_ = signed_;
    }
    if (L.kept == nullptr && last_.k0 == L.k0 && last_.nk == L.nk) top_ = last_;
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

#include "app/pipeline/tovcufracls_mtlattice.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <type_traits>
#include <vector>

#include "app/pipeline/tovcufracls_walk.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// One launch of the walk of op over the slab L, or over the kept values of marks when L is
// their walk (kept_slab), in blocks of nthreads.
template <typename Op>
void mt_walk_lattice(const marchingtet_pars& pars, const mtlattice& L, const mtlattice_marks& marks,
                     unsigned int blocks, int nthreads, const Op& op)
{
    if (L.kept != nullptr) {
        tovcu_launch(mt_walk_kf<mt_keptpoint_source, Op>, blocks, unsigned(nthreads),
                     mt_keptpoint_source{pars, marks.view()}, mt_walkrange_of(L), op);
    } else {
        tovcu_launch(mt_walk_kf<mt_lattice_source, Op>, blocks, unsigned(nthreads),
                     mt_lattice_source{pars, L}, mt_walkrange_of(L), op);
    }
}

// The values of a fill in segments: the count's kept values of the marked cells before keptend,
// after them the samples of a grid the buffer holds whole, or the field itself. With cell bits
// (kept.cellbits) the unmarked cells are skipped.
struct mt_window_source {
    marchingtet_pars pars;
    mt_keptview kept;
    long keptend;
    mtlattice L;
    bool lattice;

    __host__ __device__ bool values(long c, mtcube& cube)
    {
        // Kept values are found through the cell bits: without bits nothing was kept.
        if (kept.cellbits != nullptr) {
            if (!mt_kept_marked(kept.cellbits, c)) return false;
            if (c < keptend) {
                mt_kept_cell(kept, c, cube.fvals);
                return true;
            }
        }
        if (lattice) return mtlattice_values(L, c, cube);
        mtgetcube(pars, c, cube);
        mtcube_evaluate(pars, c, cube);
        return true;
    }
    __host__ __device__ void corners(long c, mtcube& cube) const
    {
        if (c < keptend || lattice) mtgetcube(pars, c, cube);  // else set with the values
    }
};

// Segment i of a window in segments: thread t0 + i / nseg of P, its cells from
// seglen (i mod nseg) on, seglen of them, into slot i (a count from zero, a position carried).
template <typename Source, typename Op>
__global__ void mt_segment_walk_kf(Source src, long P, long t0, long nseg, long seglen, long items,
                                   long cells, Op op)
{
    const long i = tovcu_thread_index();
    if (i >= items) return;
    const long t = t0 + i / nseg, s = i % nseg;
    using slot_t =
        typename std::remove_const<typename std::remove_pointer<decltype(op.io.in)>::type>::type;
    slot_t acc = Op::fresh ? slot_t(0) : op.io.in[i];
    mtcube cube;
    const long last = t + P * seglen * (s + 1);
    const long end = last < cells ? last : cells;
    for (long c = t + P * seglen * s; c < end; c += P) {
        if (src.values(c, cube)) op.step(src, c, cube, acc);
    }
    op.io.out[i] = acc;
}

}  // namespace

long mtlattice_cellslots(const marchingtet_pars& pars, std::size_t budget)
{
    const long cells = long(mtlattice_slab_layers(pars, budget)) * long(pars.Nx) * long(pars.Ny);
    return (cells + mt_cellrun - 1) / mt_cellrun;
}

bool mtlattice_walk::begin()
{
    release();
    if (!sampler_.allocate(pars_, plan_.budget.slab)) return false;
    // The bits serve a fill that cannot read the count's samples: a grid of several slabs, or
    // windows.
    const int nk = sampler_.layers();
    if (plan_.fill && (nk < pars_.Nz || plan_.window)) {
        const long layer = long(pars_.Nx) * long(pars_.Ny);
        marks_.allocate(pars_.Nx, pars_.Ny, pars_.Nz, plan_.budget.cellbits, plan_.budget.kept,
                        long(nk) * layer);
    }
    return true;
}

void mtlattice_walk::release()
{
    sampler_.release();
    marks_.release();
}

void mtlattice_walk::end_count()
{
    marks_.finish();
    // The fill reads the kept values alone: the samples go before the count's results are
    // gathered, which then need their memory.
    release_samples();
}

bool mtlattice_walk::release_samples()
{
    if (!marks_.all_kept()) return false;
    sampler_.release_samples();
    return true;
}

void mtlattice_walk::sample(mtlattice& L, pass which, bool ahead, long slo, long shi)
{
    // A count that keeps cell bits marks the slab's cells for the fill that follows, which
    // then samples only what the marked cells read.
    const bool marking = which == count_pass && marks_.has_bits();
    unsigned int* marked = which == fill_pass ? marks_.ready_bits() : nullptr;
    L.cellbits = marking ? marks_.bits() : marked;
    L.needed = (marked != nullptr ? 1 : 0) | (slo >= 0 ? 2 : 0);
    L.slo = slo;
    L.shi = shi;
    L.ahead = ahead && L.k0 + L.nk < pars_.Nz ? 1 : 0;
    // The sign bits serve the cell-run counts of whole slabs alone.
    sampler_.sample(pars_, L, which == count_pass && slo < 0);
    if (!marking) return;
    const long layer = long(pars_.Nx) * long(pars_.Ny);
    const long lo = std::max(long(L.k0) * layer, slo >= 0 ? slo : 0L);
    const long end = std::min(long(L.k0 + L.nk) * layer, slo >= 0 ? shi : LONG_MAX);
    marks_.mark(L, lo, end);
}

bool mtlattice_walk::check(const char* label, const mtlattice& L)
{
    // One check covers the slab's launches: an error of any is still pending here.
    if (!mt_check_launch(label)) {
        marks_.fail();
        sampler_.forget();
        return false;
    }
    sampler_.settle(L);
    return true;
}

template <typename W>
bool mtlattice_walk::walk_slabs(const char* label, const char* stage, pass which, int nthreads,
                                W walk)
{
    const long layer = long(pars_.Nx) * long(pars_.Ny);
    const int nk = sampler_.layers();
    if (which == count_pass) marks_.start(false);
    for (int k0 = 0; k0 < pars_.Nz; k0 += nk) {
        progress_report(stage, layer * k0, layer * pars_.Nz);
        mtlattice L = slab(k0, std::min(pars_.Nz - k0, nk));
        mtlattice_set_threads(L, layer * long(pars_.Nz), unsigned(walkthreads_));
        sample(L, which, true);
        walk(L, mt_blocks(long(L.tcount), nthreads));
        if (!check(label, L)) return false;
    }
    if (which == count_pass && marks_.has_bits()) end_count();
    return true;
}

namespace {

// Sets L's launch to the cells [lo, hi) of a window of threads from t0 of P, one cell per
// thread at most, every slot carrying on from its value.
void mt_window_launch(mtlattice& L, long P, unsigned int t0, long lo, long hi)
{
    L.clo = lo;
    L.chi = hi;
    L.P = unsigned(P);
    L.tfirst = unsigned(lo % P);
    L.tcount = unsigned(hi - lo);
    L.slot0 = t0;
    L.carry = 1;
}

}  // namespace

template <typename W>
bool mtlattice_walk::walk_window_kept(const char* label, int nthreads, unsigned int t0,
                                      unsigned int t1, W& walk, bool* done)
{
    const long P = walkthreads_;
    const long cells = long(pars_.Nx) * long(pars_.Ny) * long(pars_.Nz);
    *done = false;
    if (t1 <= t0) return true;
    const long last = (cells - 1 - long(t0)) / P * P + long(t0);  // the last band's start
    const long end = std::min(last - long(t0) + long(t1), cells);
    if (end > marks_.kept_end()) return true;
    // Every cell of the window kept: one launch, each thread walking its cells of all the
    // bands.
    mtlattice L = marks_.kept_slab(slab(0, 0));
    mt_window_launch(L, P, t0, t0, end);
    L.tfirst = t0;
    L.tcount = t1 - t0;
    walk(L, mt_blocks(long(L.tcount), nthreads));
    *done = true;
    return check(label, L);
}

template <typename W>
bool mtlattice_walk::walk_window(const char* label, pass which, int nblocks, int nthreads,
                                 unsigned int t0, unsigned int t1, W walk)
{
    const long P = long(nblocks) * long(nthreads);
    walkthreads_ = P;
    const long nxy = long(pars_.Nx) * long(pars_.Ny);
    const long cells = nxy * long(pars_.Nz);
    const int nk = sampler_.layers();
    // A fill reuses the samples of a grid the buffer holds whole; the other walks sample each
    // band's own layers. It reads the kept values of the cells before keptend and samples for
    // the others.
    const bool whole = which == fill_pass && sampler_.holds(0, pars_.Nz);
    const long keptend = which == fill_pass ? marks_.kept_end() : 0;
    if (which == count_pass) marks_.start(true);  // the window's cells alone get marked
    bool done = false;
    if (keptend > 0 && !walk_window_kept(label, nthreads, t0, t1, walk, &done)) return false;
    if (done) return true;
    auto run = [&](mtlattice& L, long lo, long hi) {
        mt_window_launch(L, P, t0, lo, hi);
        walk(L, mt_blocks(long(L.tcount), nthreads));
        return check(label, L);
    };
    bool marked = false;
    // Band b of the window: the cells t0 + bP .. t1 - 1 + bP, one per thread at most.
    for (long a = t0; a < cells; a += P) {
        const long b = std::min(a - long(t0) + long(t1), cells);
        long from = a;
        if (a < keptend) {
            // The cells whose values the count kept: one launch, no lattice.
            mtlattice L = marks_.kept_slab(slab(0, 0));
            from = std::min(b, keptend);
            if (!run(L, a, from)) return false;
            if (from >= b) continue;
        }
        const int la = int(from / nxy), lb = int((b - 1) / nxy) + 1;
        for (int k0 = whole ? 0 : la; k0 < lb; k0 += nk) {
            mtlattice L = whole ? slab(0, pars_.Nz) : slab(k0, std::min(lb - k0, nk));
            const long lo = whole ? from : std::max(from, long(k0) * nxy);
            const long hi = whole ? b : std::min(b, long(k0 + L.nk) * nxy);
            if (hi <= lo) break;  // an empty window: nothing to launch
            // Only the points the band's cells read: a window's band may be a small part of
            // its layers. The band's next slab takes this one's top layer over.
            if (!whole) sample(L, which, k0 + L.nk < lb, from, b);
            marked = marked || L.cellbits != nullptr;
            if (which == fill_pass) L.cellbits = marks_.ready_bits();
            if (!run(L, lo, hi)) return false;
            if (whole) break;
        }
    }
    if (which == count_pass && marked) end_count();
    return true;
}

bool mtlattice_walk::meshfill_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                                     long* positions, float* mesh)
{
    return walk_window("marchingtets_gpu_meshfill", fill_pass, nblocks, nthreads, t0, t1,
                       [&](const mtlattice& L, unsigned int blocks) {
                           mt_walk_lattice(pars_, L, marks_, blocks, nthreads,
                                           mt_fill_op{{positions, positions}, mesh});
                       });
}

bool mtlattice_walk::meshfill_segments(long P, int nthreads, unsigned int t0, unsigned int t1,
                                       const mt_window_walk& plan, long* positions, float* mesh)
{
    const char* label = "marchingtets_gpu_meshfill";
    const long n = long(t1) - long(t0), items = n * plan.nseg;
    if (n <= 0) return true;
    const long cells = long(pars_.Nx) * long(pars_.Ny) * long(pars_.Nz);
    const std::size_t k = std::size_t(items);
    bool have = segcounts_.size() >= k || segcounts_.allocate(k) == tovcu_success;
    have = have && (segpos_.size() >= k || segpos_.allocate(k) == tovcu_success);
    if (!have) {
        mt_report_allocation("fill segments");
        return false;
    }
    hostcounts_.resize(k);
    hostpos_.resize(std::max(k, std::size_t(n)));
    mt_window_source src{pars_, marks_.view(), marks_.kept_end(), slab(0, pars_.Nz), false};
    src.kept.cellbits = marks_.ready_bits();
    src.lattice = sampler_.holds(0, pars_.Nz) && sampler_.layers() > 0;
    src.L.cellbits = marks_.ready_bits();
    const unsigned int blocks = mt_blocks(items, nthreads);
    tovcu_launch(mt_segment_walk_kf<mt_window_source, mt_count_op>, blocks, unsigned(nthreads), src,
                 P, long(t0), plan.nseg, plan.seglen, items, cells,
                 mt_count_op{{segcounts_.data(), segcounts_.data()}});
    if (!mt_check_launch(label)) return false;
    cudaError_t err = cudaMemcpy(hostcounts_.data(), segcounts_.data(), k * sizeof(int),
                                 cudaMemcpyDeviceToHost);
    if (err == cudaSuccess) {
        err = cudaMemcpy(hostpos_.data(), positions, std::size_t(n) * sizeof(long),
                         cudaMemcpyDeviceToHost);
    }
    // Each thread's segments from its position on, in cell order.
    std::vector<long> ends(static_cast<std::size_t>(n));
    for (long t = n - 1; t >= 0 && err == cudaSuccess; --t) {
        long pos = hostpos_[std::size_t(t)];
        for (long s = 0; s < plan.nseg; ++s) {
            const std::size_t i = std::size_t(t * plan.nseg + s);
            const long here = pos;
            pos += 9 * long(hostcounts_[i]);
            hostpos_[i] = here;  // i >= t: thread t's own start is read before it is replaced
        }
        ends[std::size_t(t)] = pos;
    }
    if (err == cudaSuccess) {
        err = cudaMemcpy(segpos_.data(), hostpos_.data(), k * sizeof(long), cudaMemcpyHostToDevice);
    }
    if (err != cudaSuccess) {
        mt_report_runtime(label, err);
        return false;
    }
    tovcu_launch(mt_segment_walk_kf<mt_window_source, mt_fill_op>, blocks, unsigned(nthreads), src,
                 P, long(t0), plan.nseg, plan.seglen, items, cells,
                 mt_fill_op{{segpos_.data(), segpos_.data()}, mesh});
    if (!mt_check_launch(label)) return false;
    err = cudaMemcpy(positions, ends.data(), std::size_t(n) * sizeof(long), cudaMemcpyHostToDevice);
    if (err != cudaSuccess) {
        mt_report_runtime(label, err);
        return false;
    }
    return true;
}

bool mtlattice_walk::tricount_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                                     int* counts)
{
    return walk_window("marchingtets_gpu_tricount", count_pass, nblocks, nthreads, t0, t1,
                       [&](const mtlattice& L, unsigned int blocks) {
                           mt_walk_lattice(pars_, L, marks_, blocks, nthreads,
                                           mt_count_into(counts));
                       });
}

bool mtlattice_walk::areacount_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                                      float* areas)
{
    return walk_window("marchingtets_gpu_areacount", other_pass, nblocks, nthreads, t0, t1,
                       [&](const mtlattice& L, unsigned int blocks) {
                           mt_walk_lattice(pars_, L, marks_, blocks, nthreads, mt_area_into(areas));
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
        const long n = (b - a + mt_cellrun - 1) / mt_cellrun;
        tovcu_launch(mt_runcount_kf<mt_lattice_source>, mt_blocks(n, threads), threads,
                     mt_lattice_source{pars_, L}, a, b, long(L.P), counts,
                     static_cast<long*>(nullptr));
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
        for (int k0 = g * G; k0 < g1; k0 += slab_layers()) {
            progress_report("counting cells", layer * done, layer * mine);
            mtlattice L = slab(k0, std::min(slab_layers(), g1 - k0));
            mtlattice_set_threads(L, cells, unsigned(walkthreads_));
            sample(L, count_pass, false);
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
    assert(nslots * mt_cellrun >= long(slab_layers()) * long(pars_.Nx) * long(pars_.Ny));
    if (G <= 0) G = pars_.Nz;  // the whole grid
    for (long i = 0; i < nslots; ++i) host[i] = 0;
    const std::size_t bytes = std::size_t(nslots) * sizeof(long);
    cudaError_t err = cudaMemcpy(slots, host, bytes, cudaMemcpyHostToDevice);
    const unsigned int threads = 128;
    if (err == cudaSuccess) {
        const bool ran = group_slabs(G, n, rank, [&](const mtlattice& L) {
            const long r = (L.chi - L.clo + mt_cellrun - 1) / mt_cellrun;
            tovcu_launch(mt_runcount_kf<mt_lattice_source>, mt_blocks(r, threads), threads,
                         mt_lattice_source{pars_, L}, L.clo, L.chi, 0L, static_cast<int*>(nullptr),
                         slots);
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
                          mt_walk_lattice(pars_, L, marks_, blocks, nthreads, mt_area_into(areas));
                      });
}

bool mtlattice_walk::meshfill(int nblocks, int nthreads, long* positions, float* mesh)
{
    walkthreads_ = long(nblocks) * long(nthreads);
    return walk_slabs("marchingtets_gpu_meshfill", "filling mesh", fill_pass, nthreads,
                      [&](const mtlattice& L, unsigned int blocks) {
                          mt_walk_lattice(pars_, L, marks_, blocks, nthreads,
                                          mt_fill_op{{positions, positions}, mesh});
                      });
}
void mtlattice_walk::zero_counts(int* counts) const
{
    // On the device: no host memory for it.
    tovcu_launch(mtlattice_clear_kf, mt_blocks_capped(walkthreads_, 128), 128u,
                 reinterpret_cast<unsigned int*>(counts), walkthreads_);
}

bool mtlattice_walk::count_groups(int nblocks, int nthreads, int G, int n, int rank, int* counts)
{
    walkthreads_ = long(nblocks) * long(nthreads);
    zero_counts(counts);
    marks_.start(true);  // only this process's groups are marked
    // Counts are sums: the cells in cell order, whatever thread owns them.
    if (!group_slabs(G, n, rank,
                     [&](const mtlattice& L) { threadcount(L, L.clo, L.chi, counts); })) {
        return false;
    }
    if (marks_.has_bits()) marks_.finish(true);
    return true;
}

}  // namespace fractallevelset
}  // namespace tovcuda

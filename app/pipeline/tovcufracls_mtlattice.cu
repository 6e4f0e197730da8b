#include "app/pipeline/tovcufracls_mtlattice.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/pipeline/tovcufracls_walk.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// One launch of the walk of op over the slab (or the kept values) L, in blocks of nthreads.
template <typename Op>
void mt_walk_lattice(const marchingtet_pars& pars, const mtlattice& L, unsigned int blocks,
                     int nthreads, const Op& op)
{
    tovcu_launch(mt_walk_kf<mt_lattice_source, Op>, blocks, unsigned(nthreads),
                 mt_lattice_source{pars, L}, mt_walkrange_of(L), op);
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
    const marchingtet_pars& pars = pars_;
    resident_ = mtlattice_resident_threads();
    for (int nk = mtlattice_slab_layers(pars, plan_.budget.slab); nk >= 1; nk /= 2) {
        const long floats = mtlattice_floats(pars.Nx, pars.Ny, nk);
        if (buf_.allocate(std::size_t(floats)) == tovcu_success) {
            nk_ = nk;
            if (plan_.fill && (nk < pars.Nz || plan_.window)) {
                const long cells = long(pars.Nx) * long(pars.Ny) * long(pars.Nz);
                const std::size_t words = std::size_t((cells + 31) / 32);
                if (words * sizeof(unsigned int) <= plan_.budget.cellbits &&
                    cellbits_.allocate(words) != tovcu_success) {
                    cudaGetLastError();  // the fill then samples every point again
                }
                if (!cellbits_.empty() && plan_.budget.kept >= 15 * sizeof(float))
                    begin_keep(words);
            }
            return true;
        }
        cudaGetLastError();  // the failed allocation is handled here, not reported
    }
    return false;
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
    L.itempoints = mtlattice_itempoints(L.Nx, L.Ny, L.nk, resident_);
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

bool mtlattice_walk::meshfill_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                                     long* positions, float* mesh)
{
    return walk_window(
        "marchingtets_gpu_meshfill", fill_pass, nblocks, nthreads, t0, t1,
        [&](const mtlattice& L, unsigned int blocks) {
            mt_walk_lattice(pars_, L, blocks, nthreads, mt_fill_op{positions, positions, mesh});
        });
}

bool mtlattice_walk::tricount_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                                     int* counts)
{
    return walk_window("marchingtets_gpu_tricount", count_pass, nblocks, nthreads, t0, t1,
                       [&](const mtlattice& L, unsigned int blocks) {
                           mt_walk_lattice(pars_, L, blocks, nthreads, mt_count_op{counts});
                       });
}

bool mtlattice_walk::areacount_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                                      float* areas)
{
    return walk_window("marchingtets_gpu_areacount", other_pass, nblocks, nthreads, t0, t1,
                       [&](const mtlattice& L, unsigned int blocks) {
                           mt_walk_lattice(pars_, L, blocks, nthreads, mt_area_op{areas});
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
        tovcu_launch(mt_runcount_kf<mt_lattice_source>, unsigned((n + threads - 1) / threads),
                     threads, mt_lattice_source{pars_, L}, a, b, long(L.P), counts,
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
    assert(nslots * mt_cellrun >= long(nk_) * layer);
    if (G <= 0) G = pars_.Nz;  // the whole grid
    for (long i = 0; i < nslots; ++i) host[i] = 0;
    const std::size_t bytes = std::size_t(nslots) * sizeof(long);
    cudaError_t err = cudaMemcpy(slots, host, bytes, cudaMemcpyHostToDevice);
    const unsigned int threads = 128;
    if (err == cudaSuccess) {
        const bool ran = group_slabs(G, n, rank, [&](const mtlattice& L) {
            const long r = (L.chi - L.clo + mt_cellrun - 1) / mt_cellrun;
            tovcu_launch(mt_runcount_kf<mt_lattice_source>, unsigned((r + threads - 1) / threads),
                         threads, mt_lattice_source{pars_, L}, L.clo, L.chi, 0L,
                         static_cast<int*>(nullptr), slots);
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
                          mt_walk_lattice(pars_, L, blocks, nthreads, mt_area_op{areas});
                      });
}

bool mtlattice_walk::meshfill(int nblocks, int nthreads, long* positions, float* mesh)
{
    walkthreads_ = long(nblocks) * long(nthreads);
    return walk_slabs(
        "marchingtets_gpu_meshfill", "filling mesh", fill_pass, nthreads,
        [&](const mtlattice& L, unsigned int blocks) {
            mt_walk_lattice(pars_, L, blocks, nthreads, mt_fill_op{positions, positions, mesh});
        });
}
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

}  // namespace fractallevelset
}  // namespace tovcuda

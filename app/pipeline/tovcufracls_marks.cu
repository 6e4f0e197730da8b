#include "app/pipeline/tovcufracls_marks.h"

#include <algorithm>

#include "app/pipeline/tovcufracls_launch.h"

namespace tovcuda {
namespace fractallevelset {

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

void mtlattice_marks::allocate(long cells, std::size_t maxbits, std::size_t keptbytes,
                               long slabcells)
{
    release();
    cells_ = cells;
    const std::size_t words = std::size_t((cells + 31) / 32);
    if (words * sizeof(unsigned int) <= maxbits && bits_.allocate(words) != tovcu_success) {
        cudaGetLastError();  // the fill then samples every point again
    }
    if (bits_.empty() || keptbytes < 15 * sizeof(float)) return;
    // Room for the values of as many cells as the budget holds, never more than the grid's
    // (the memory of a large buffer is taken as it is written).
    long room = long(keptbytes / (15 * sizeof(float)));
    room = std::min(std::min(room, cells), long(0xFFFFFFFFu));
    const long runs = mtlattice_keep_runs(0, slabcells) + 2;
    bool ok = kept_.allocate(std::size_t(15 * room)) == tovcu_success;
    ok = ok && keptrank_.allocate(words) == tovcu_success;
    ok = ok && keepsums_.allocate(std::size_t(runs)) == tovcu_success;
    ok = ok && keepsums_host_.allocate(std::size_t(runs)) == tovcu_success;
    if (!ok) {
        cudaGetLastError();  // the fill then samples the marked cells' points again
        end_keep();
    }
}

void mtlattice_marks::release()
{
    bits_.release();
    end_keep();
    ready_ = false;
}

bool mtlattice_marks::drop()
{
    if (bits_.empty()) return false;
    release();  // the kept values are found through the bits
    return true;
}

void mtlattice_marks::end_keep()
{
    kept_.release();
    keptrank_.release();
    keepsums_.release();
    keepsums_host_.release();
    complete_ = false;
    keptend_ = 0;
}

mtlattice mtlattice_marks::kept_slab(mtlattice L) const
{
    L.cellbits = bits_.data();
    L.kept = kept_.data();
    L.keptrank = keptrank_.data();
    return L;
}

void mtlattice_marks::start(bool clear)
{
    if (clear && !bits_.empty()) {
        const long words = long(bits_.size());
        tovcu_launch(mtlattice_clear_kf, mt_blocks_capped(words, 128), 128u, bits_.data(), words);
    }
    ready_ = false;
    complete_ = !kept_.empty();
    keptcells_ = 0;
    keptend_ = 0;
}

void mtlattice_marks::mark(mtlattice& L, long lo, long end)
{
    const long layer = long(L.Nx) * long(L.Ny);
    const long words = (long(L.nk) * layer + 31) / 32 + 1;
    const unsigned int threads = 128;
    tovcu_launch(mtlattice_mark_kf, mt_blocks_capped(words, threads), threads, L);
    keep(L, lo, end);
}

void mtlattice_marks::finish(bool whole)
{
    ready_ = true;
    if (whole) keptend_ = !kept_.empty() && complete_ ? cells_ : 0;
}

void mtlattice_marks::keep(const mtlattice& L, long lo, long end)
{
    if (!complete_ || kept_.empty() || end <= lo) return;
    const long runs = mtlattice_keep_runs(lo, end);
    const unsigned int threads = 128;
    const unsigned int blocks = mt_blocks_capped(runs, threads);
    tovcu_launch(mtlattice_keepcount_kf, blocks, threads, bits_.data(), lo, end, keepsums_.data());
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
        complete_ = false;  // no room: the fill samples the cells from lo on again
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

}  // namespace fractallevelset
}  // namespace tovcuda

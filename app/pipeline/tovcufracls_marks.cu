#include "app/pipeline/tovcufracls_marks.h"

#include <algorithm>
#include <climits>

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
        // The word's first cell in the span, then cell by cell along the rows.
        const int b0 = lo > w * 32 ? int(lo - w * 32) : 0;
        long c = w * 32 + b0;
        long i = c % lat.Nx, j = (c / lat.Nx) % lat.Ny, kk = c / nxy - lat.k0;
        for (int b = b0; b < 32 && c < end; ++b, ++c) {
            mtlattice_cell(lat, i, j, kk, f);
            if (mtlattice_mixed(f)) {
                bits |= 1u << b;
            } else {
                bits &= ~(1u << b);
            }
            if (++i == lat.Nx) {
                i = 0;
                if (++j == lat.Ny) {
                    j = 0;
                    ++kk;
                }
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
        sums[2 * g] = n;
    }
}

__global__ void mtlattice_keepowned_kf(mtlattice lat, long lo, long end, unsigned int* sums,
                                       unsigned short* keptowned)
{
    const long w0 = lo / 32, wend = (end + 31) / 32;
    const long runs = mtlattice_keep_runs(lo, end);
    for (long g = tovcu_thread_index(); g < runs; g += tovcu_thread_stride()) {
        unsigned int r = sums[2 * g], m = 0;
        const long a = w0 + g * keep_run_words;
        const long b = a + keep_run_words < wend ? a + keep_run_words : wend;
        for (long w = a; w < b; ++w) {
            unsigned int bits = lat.cellbits[w] & mtlattice_span_mask(w, lo, end);
            for (int bit = 0; bits != 0u; ++bit, bits >>= 1) {
                if ((bits & 1u) == 0u) continue;
                const unsigned int owned = mt_kept_owned(lat.cellbits, lat.Nx, lat.Ny,
                                                         w * 32 + bit);
                keptowned[r++] = static_cast<unsigned short>(owned);
                m += mtlattice_popcount(owned);
            }
        }
        sums[2 * g + 1] = m;
    }
}

__global__ void mtlattice_keep_kf(mtlattice lat, long lo, long end, const unsigned int* bases,
                                  float* kept, unsigned int* keptbase,
                                  const unsigned short* keptowned)
{
    const long w0 = lo / 32, wend = (end + 31) / 32;
    const long runs = mtlattice_keep_runs(lo, end);
    const long nxy = long(lat.Nx) * long(lat.Ny);
    float f[mt_cell_points];
    for (long g = tovcu_thread_index(); g < runs; g += tovcu_thread_stride()) {
        unsigned int r = bases[2 * g], v = bases[2 * g + 1];
        const long a = w0 + g * keep_run_words;
        const long b = a + keep_run_words < wend ? a + keep_run_words : wend;
        for (long w = a; w < b; ++w) {
            unsigned int m = lat.cellbits[w] & mtlattice_span_mask(w, lo, end);
            for (int bit = 0; m != 0u; ++bit, m >>= 1) {
                if ((m & 1u) == 0u) continue;
                const long c = w * 32 + bit;
                const unsigned int owned = keptowned[r];
                if (r % mt_base_cells == 0) keptbase[r / mt_base_cells] = v;
                mtlattice_cell(lat, c % lat.Nx, (c / lat.Nx) % lat.Ny, c / nxy - lat.k0, f);
                for (int p = 0; p < mt_cell_points; ++p) {
                    if (((owned >> p) & 1u) != 0u) kept[v++] = f[p];
                }
                ++r;
            }
        }
    }
}

__global__ void mtlattice_rankcount_kf(const unsigned int* bits, long words, unsigned int* sums)
{
    const long runs = (words + keep_run_words - 1) / keep_run_words;
    for (long g = tovcu_thread_index(); g < runs; g += tovcu_thread_stride()) {
        unsigned int n = 0;
        const long a = g * keep_run_words;
        const long b = a + keep_run_words < words ? a + keep_run_words : words;
        for (long w = a; w < b; ++w) n += mtlattice_popcount(bits[w]);
        sums[g] = n;
    }
}

__global__ void mtlattice_rank_kf(const unsigned int* bits, long words, const unsigned int* bases,
                                  unsigned int* keptrank)
{
    const long runs = (words + keep_run_words - 1) / keep_run_words;
    for (long g = tovcu_thread_index(); g < runs; g += tovcu_thread_stride()) {
        unsigned int r = bases[g];
        const long a = g * keep_run_words;
        const long b = a + keep_run_words < words ? a + keep_run_words : words;
        for (long w = a; w < b; ++w) {
            if (w % mt_rank_words == 0) keptrank[w / mt_rank_words] = r;
            r += mtlattice_popcount(bits[w]);
        }
    }
}

mt_kept_room mt_kept_room_of(std::size_t bytes, long cells)
{
    // About five values a cell: its centre, three faces and a corner where its neighbours
    // are marked too; a cell on its own owns all fifteen. In eighths of a byte: the owned
    // points (2 bytes) and an eighth of a first value (4 bytes).
    constexpr long cell_eighths = 8 * 2 + 4, typical_values = 5;
    constexpr long most = long(0xFFFFFFFFu);
    mt_kept_room r;
    const long b = long(std::min(bytes, std::size_t(LONG_MAX / 8)));
    const long per = cell_eighths + 8 * typical_values * long(sizeof(float));
    if (8 * b < cell_eighths + 8 * mt_cell_points * long(sizeof(float)) + 32) return r;
    r.cells = std::min(std::min(8 * b / per, cells), most);
    r.values = std::min((8 * b - cell_eighths * r.cells - 32) / (8 * long(sizeof(float))), most);
    return r;
}

void mtlattice_marks::allocate(int Nx, int Ny, int Nz, std::size_t maxbits, std::size_t keptbytes,
                               long slabcells)
{
    release();
    Nx_ = Nx;
    Ny_ = Ny;
    Nz_ = Nz;
    cells_ = long(Nx) * long(Ny) * long(Nz);
    const std::size_t words = std::size_t((cells_ + 31) / 32);
    if (words * sizeof(unsigned int) <= maxbits && bits_.allocate(words) != tovcu_success) {
        cudaGetLastError();  // the fill then samples every point again
    }
    const mt_kept_room room = mt_kept_room_of(keptbytes, cells_);
    if (bits_.empty() || room.cells == 0) return;
    // The memory of a large buffer is taken as it is written.
    const long runs = mtlattice_keep_runs(0, slabcells) + 2;
    bool ok = kept_.allocate(std::size_t(room.values)) == tovcu_success;
    ok = ok && keptrank_.allocate(words / mt_rank_words + 1) == tovcu_success;
    ok = ok && keptbase_.allocate(std::size_t(room.cells / mt_base_cells + 1)) == tovcu_success;
    ok = ok && keptowned_.allocate(std::size_t(room.cells)) == tovcu_success;
    ok = ok && keepsums_.allocate(std::size_t(2 * runs)) == tovcu_success;
    ok = ok && keepsums_host_.allocate(std::size_t(2 * runs)) == tovcu_success;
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
    keptbase_.release();
    keptowned_.release();
    keepsums_.release();
    keepsums_host_.release();
    complete_ = false;
    keptend_ = 0;
}

mtlattice mtlattice_marks::kept_slab(mtlattice L) const
{
    L.cellbits = bits_.data();
    L.kept = kept_.data();
    return L;
}

mt_keptview mtlattice_marks::view() const
{
    return mt_keptview{
        Nx_,         Ny_, Nz_, bits_.data(), keptrank_.data(), keptbase_.data(), keptowned_.data(),
        kept_.data()};
}

mt_keptview mtlattice_marks::host_view() const
{
    if (tovcu_device_memory_is_host) return view();  // the CPU device's memory is read in place
    return mt_keptview{Nx_,
                       Ny_,
                       Nz_,
                       host_bits_.data(),
                       host_rank_.data(),
                       host_base_.data(),
                       host_owned_.data(),
                       host_kept_.data()};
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
    keptpoints_ = 0;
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
    if (keptend_ > 0 && !rank_words()) end_keep();
}

bool mtlattice_marks::rank_words()
{
    // Every marked cell before keptend is kept, in cell order: a cell's rank is the number of
    // marked cells before it.
    const long words = long(bits_.size());
    const long runs = (words + keep_run_words - 1) / keep_run_words;
    tovcu_device_buffer<unsigned int> sums;
    tovcu_host_buffer<unsigned int> host;
    if (sums.allocate(std::size_t(runs)) != tovcu_success ||
        host.allocate(std::size_t(runs)) != tovcu_success) {
        cudaGetLastError();  // the fill then samples again
        return false;
    }
    const unsigned int threads = 128;
    const unsigned int blocks = mt_blocks_capped(runs, threads);
    tovcu_launch(mtlattice_rankcount_kf, blocks, threads, bits_.data(), words, sums.data());
    const std::size_t bytes = std::size_t(runs) * sizeof(unsigned int);
    if (cudaMemcpy(host.data(), sums.data(), bytes, cudaMemcpyDeviceToHost) != cudaSuccess) {
        return false;  // the error stays pending for the count's check
    }
    long r = 0;
    for (long g = 0; g < runs; ++g) {
        const unsigned int n = host[std::size_t(g)];
        host[std::size_t(g)] = unsigned(r);
        r += long(n);
    }
    if (cudaMemcpy(sums.data(), host.data(), bytes, cudaMemcpyHostToDevice) != cudaSuccess) {
        return false;
    }
    tovcu_launch(mtlattice_rank_kf, blocks, threads, bits_.data(), words, sums.data(),
                 keptrank_.data());
    return true;
}

void mtlattice_marks::keep(const mtlattice& L, long lo, long end)
{
    if (!complete_ || kept_.empty() || end <= lo) return;
    const long runs = mtlattice_keep_runs(lo, end);
    const unsigned int threads = 128;
    const unsigned int blocks = mt_blocks_capped(runs, threads);
    unsigned int* sums = keepsums_host_.data();
    const std::size_t bytes = std::size_t(2 * runs) * sizeof(unsigned int);
    // Three launches: the marked cells of each run, then from their ranks the points each cell
    // owns, then from the points' ranks the values.
    auto exchange = [&](cudaMemcpyKind kind) {
        const bool down = kind == cudaMemcpyDeviceToHost;
        if (cudaMemcpy(down ? static_cast<void*>(sums) : keepsums_.data(),
                       down ? static_cast<const void*>(keepsums_.data()) : sums, bytes,
                       kind) == cudaSuccess) {
            return true;
        }
        end_keep();  // the error stays pending for the slab's check
        return false;
    };
    tovcu_launch(mtlattice_keepcount_kf, blocks, threads, bits_.data(), lo, end, keepsums_.data());
    if (!exchange(cudaMemcpyDeviceToHost)) return;
    long r = keptcells_;
    for (long g = 0; g < runs; ++g) {
        const unsigned int n = sums[2 * g];
        sums[2 * g] = unsigned(r);
        r += long(n);
    }
    if (r > long(keptowned_.size())) {
        complete_ = false;  // no room: the fill samples the cells from lo on again
        return;
    }
    if (!exchange(cudaMemcpyHostToDevice)) return;
    tovcu_launch(mtlattice_keepowned_kf, blocks, threads, L, lo, end, keepsums_.data(),
                 keptowned_.data());
    if (!exchange(cudaMemcpyDeviceToHost)) return;
    long v = keptpoints_;
    for (long g = 0; g < runs; ++g) {
        const unsigned int m = sums[2 * g + 1];
        sums[2 * g + 1] = unsigned(v);
        v += long(m);
    }
    if (v > long(kept_.size())) {
        complete_ = false;
        return;
    }
    if (!exchange(cudaMemcpyHostToDevice)) return;
    tovcu_launch(mtlattice_keep_kf, blocks, threads, L, lo, end, keepsums_.data(), kept_.data(),
                 keptbase_.data(), keptowned_.data());
    keptcells_ = r;
    keptpoints_ = v;
    keptend_ = end;
}

}  // namespace fractallevelset
}  // namespace tovcuda

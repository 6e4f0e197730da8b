#ifndef TOVCUFRACLS_MARKS_H
#define TOVCUFRACLS_MARKS_H

// What a count leaves for the fill that follows: one bit per cell of the grid, set for the
// cells whose 15 values are not all in one sign class (only they can have triangles), and the
// 15 values of the marked cells in cell order as far as they fit. The count builds them slab
// by slab (start, mark, finish); the fill reads them (ready, kept_end) so that it samples only
// what marked cells read, or nothing for the cells whose values were kept.

#include <cstddef>
#include <vector>

#include "app/pipeline/tovcufracls_sampler.h"
#include "gpulib/tovcu_buffer.h"

namespace tovcuda {
namespace fractallevelset {

// Marks the slab's cells in lat.cellbits from the sampled lattices, leaving the bits of other
// slabs' cells as they are.
__global__ void mtlattice_mark_kf(mtlattice lat);

// Clears words of cell bits.
__global__ void mtlattice_clear_kf(unsigned int* bits, long words);

// Keeping the values of the marked cells of [lo, end) of a sampled slab, in runs of words:
// the marked cells of each run (sums), then, from each run's first rank (bases), the values
// in cell order and each word's rank.
__global__ void mtlattice_keepcount_kf(const unsigned int* bits, long lo, long end,
                                       unsigned int* sums);
__global__ void mtlattice_keep_kf(mtlattice lat, long lo, long end, const unsigned int* bases,
                                  float* kept, unsigned int* keptrank);

class mtlattice_marks {
public:
    mtlattice_marks() = default;

    // Allocates the bits of a grid of cells cells when they take at most maxbits bytes, and,
    // with them, room for the values of up to keptbytes / 60 cells and the scratch of a keep
    // over slabs of slabcells cells. Without memory for either the fill samples again; the
    // runtime's allocation error is cleared.
    void allocate(long cells, std::size_t maxbits, std::size_t keptbytes, long slabcells);
    void release();
    // Frees the bits (and the kept values, found through them); false when there were none.
    bool drop();

    bool has_bits() const { return !bits_.empty(); }
    // The bits of a finished count are set (device pointer), null else.
    unsigned int* ready_bits() const { return ready_ ? bits_.data() : nullptr; }
    unsigned int* bits() const { return bits_.data(); }
    // Every marked cell before kept_end() has its values kept (0: none kept).
    long kept_end() const { return ready_ ? keptend_ : 0; }
    // Whether the finished count kept the values of all its marked cells.
    bool all_kept() const { return kept_end() > 0 && complete_; }
    long kept_cells() const { return keptcells_; }
    // The walk of L's cells from the kept values: no lattice read.
    mtlattice kept_slab(mtlattice L) const;

    // A count marks afresh; with clear, every bit is cleared first (a count of part of the
    // grid: the others' bits read as unmarked).
    void start(bool clear);
    // Marks the cells [lo, end) of the sampled slab L and keeps their values after those of
    // the cells before, as long as they fit.
    void mark(mtlattice& L, long lo, long end);
    // The count has ended: the bits are ready for the fill. With whole, the count kept either
    // every marked cell of the grid's cells or none usable (a split count's groups).
    void finish(bool whole = false);
    // A runtime error: nothing is ready.
    void fail() { ready_ = false; }

    // The split of a count over processes (split.cu): the bytes for the process whose threads
    // are [qt0, qt1) of P, and the bits and values of this process's threads from what the
    // others packed (see mt_split_record).
    bool pack(const marchingtet_pars& pars, long P, int G, int n, int rank, long qt0, long qt1,
              bool values, std::vector<unsigned char>* out);
    bool unpack(const marchingtet_pars& pars, long P, int G, int n, long t0, long t1, bool values,
                const std::vector<std::vector<unsigned char>>& from);

    mtlattice_marks(const mtlattice_marks&) = delete;
    mtlattice_marks& operator=(const mtlattice_marks&) = delete;

private:
    void keep(const mtlattice& L, long lo, long end);
    void end_keep();  // keeps nothing from here on

    long cells_ = 0;
    tovcu_device_buffer<unsigned int> bits_;
    tovcu_device_buffer<float> kept_;             // 15 floats per kept cell
    tovcu_device_buffer<unsigned int> keptrank_;  // one per word of bits
    tovcu_device_buffer<unsigned int> keepsums_;  // per run of words of one keep
    tovcu_host_buffer<unsigned int> keepsums_host_;
    std::vector<unsigned int> host_bits_, host_rank_;  // the packs' copies of the device's
    std::vector<float> host_kept_;
    bool ready_ = false;     // a finished count set the bits
    bool complete_ = false;  // every marked cell of the count so far is kept
    long keptcells_ = 0;     // cells kept so far
    long keptend_ = 0;       // every marked cell before this one is kept
};

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

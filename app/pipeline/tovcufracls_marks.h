#ifndef TOVCUFRACLS_MARKS_H
#define TOVCUFRACLS_MARKS_H

// What a count leaves for the fill that follows: one bit per cell of the grid, set for the
// cells whose 15 values are not all in one sign class (only they can have triangles), and the
// values of the lattice points those marked cells read, each point once, as far as they fit.
// The count builds them slab by slab (start, mark, finish); the fill reads them (ready,
// kept_end) so that it samples only what marked cells read, or nothing for the cells whose
// values were kept.

#include <cstddef>
#include <vector>

#include "app/pipeline/tovcufracls_sampler.h"
#include "gpulib/tovcu_buffer.h"

namespace tovcuda {
namespace fractallevelset {

// The kept values as a walk reads them. A lattice point is kept once, by the marked cell of
// lowest index among the cells that read it (its owner); each kept cell stores the values of
// the points it owns in cell point order. Cell c's rank among the kept cells is the number of
// marked cells before it: rank[b] for the cells before word mt_rank_words b, plus the marked
// cells of the words from there. owned[r] are the points kept cell r owns (bit p for point p),
// base[g] the first value of kept cell mt_base_cells g, and each kept cell's first value is
// that of the one before it plus its owned points. Device pointers, or host ones for the packs.
constexpr long mt_rank_words = 8;
constexpr long mt_base_cells = 8;

struct mt_keptview {
    int Nx, Ny, Nz;
    const unsigned int* cellbits;
    const unsigned int* rank;
    const unsigned int* base;
    const unsigned short* owned;
    const float* values;
};

// Whether cell c is marked.
__host__ __device__ inline bool mt_kept_marked(const unsigned int* bits, long c)
{
    return ((bits[c >> 5] >> (c & 31)) & 1u) != 0;
}

// The cell point at doubled offsets (x, y, z) from a cell's lower corner; -1 for none.
__host__ __device__ constexpr int mt_cell_point_at(int x, int y, int z)
{
    for (int p = 0; p < mt_cell_points; ++p) {
        const mt_cellpoint o = mt_cell_point(p);
        if (o.x == x && o.y == y && o.z == z) return p;
    }
    return -1;
}

// The owner of point p of cell (i, j, k) (marked, so some reader is): the marked reader of
// lowest index, its cell into *owner and the point's number in that cell into *q. The
// readers lie a step below the point along each axis on whose grid plane it lies.
template <int p>
__host__ __device__ inline void mt_kept_owner(const unsigned int* bits, int Nx, int Ny, int Nz,
                                              long i, long j, long k, long* owner, int* q)
{
    constexpr mt_cellpoint o = mt_cell_point(p);
    // Along an axis on a grid plane, the plane's index; the readers are plane - 1 and plane.
    const long x = i + o.x / 2, y = j + o.y / 2, z = k + o.z / 2;
    const long nxy = long(Nx) * long(Ny);
    for (long kr = (o.z & 1) != 0 ? k : z - 1; kr <= ((o.z & 1) != 0 ? k : z); ++kr) {
        if (kr < 0 || kr >= Nz) continue;
        for (long jr = (o.y & 1) != 0 ? j : y - 1; jr <= ((o.y & 1) != 0 ? j : y); ++jr) {
            if (jr < 0 || jr >= Ny) continue;
            for (long ir = (o.x & 1) != 0 ? i : x - 1; ir <= ((o.x & 1) != 0 ? i : x); ++ir) {
                if (ir < 0 || ir >= Nx) continue;
                const long c = ir + long(Nx) * jr + nxy * kr;
                if (!mt_kept_marked(bits, c)) continue;
                *owner = c;
                *q = mt_cell_point_at(int(2 * (i - ir)) + o.x, int(2 * (j - jr)) + o.y,
                                      int(2 * (k - kr)) + o.z);
                return;
            }
        }
    }
}

// The points marked cell c owns, bit p for point p.
__host__ __device__ inline unsigned int mt_kept_owned(const unsigned int* bits, int Nx, int Ny,
                                                      int Nz, long c)
{
    const long nxy = long(Nx) * long(Ny);
    const long i = c % Nx, j = (c / Nx) % Ny, k = c / nxy;
    unsigned int m = 0;
    mt_each_cell_point([&](auto pc) {
        constexpr int p = decltype(pc)::value;
        long owner = c;
        int q = p;
        mt_kept_owner<p>(bits, Nx, Ny, Nz, i, j, k, &owner, &q);
        if (owner == c) m |= 1u << p;
    });
    return m;
}

// The marked cells before cell c: a marked cell's rank among the kept cells.
__host__ __device__ inline long mt_kept_rank(const mt_keptview& v, long c)
{
    const long w = c >> 5;
    long r = long(v.rank[w / mt_rank_words]);
    for (long u = w / mt_rank_words * mt_rank_words; u < w; ++u)
        r += mtlattice_popcount(v.cellbits[u]);
    return r + mtlattice_popcount(v.cellbits[w] & ((1u << (c & 31)) - 1u));
}

// The first value of kept cell r.
__host__ __device__ inline long mt_kept_first(const mt_keptview& v, long r)
{
    long first = long(v.base[r / mt_base_cells]);
    for (long g = r / mt_base_cells * mt_base_cells; g < r; ++g) {
        first += mtlattice_popcount(unsigned(v.owned[g]));
    }
    return first;
}

// The 15 values of marked cell c in cell point order, each read from its point's owner.
__host__ __device__ inline void mt_kept_cell(const mt_keptview& v, long c, float* f)
{
    const long nxy = long(v.Nx) * long(v.Ny);
    const long i = c % v.Nx, j = (c / v.Nx) % v.Ny, k = c / nxy;
    const long r = mt_kept_rank(v, c);
    mt_each_cell_point([&](auto pc) {
        constexpr int p = decltype(pc)::value;
        long owner = c;
        int q = p;
        mt_kept_owner<p>(v.cellbits, v.Nx, v.Ny, v.Nz, i, j, k, &owner, &q);
        const long ro = owner == c ? r : mt_kept_rank(v, owner);
        const unsigned int below = unsigned(v.owned[ro]) & ((1u << q) - 1u);
        f[p] = v.values[mt_kept_first(v, ro) + mtlattice_popcount(below)];
    });
}

// Values the count kept for the marked cells; the others are skipped.
struct mt_keptpoint_source {
    marchingtet_pars pars;
    mt_keptview v;

    __host__ __device__ bool values(long c, mtcube& cube) const
    {
        if (!mt_kept_marked(v.cellbits, c)) return false;
        mt_kept_cell(v, c, cube.fvals);
        return true;
    }
    __host__ __device__ void corners(long c, mtcube& cube) const { mtgetcube(pars, c, cube); }
};

// Marks the slab's cells in lat.cellbits from the sampled lattices, leaving the bits of other
// slabs' cells as they are.
__global__ void mtlattice_mark_kf(mtlattice lat);

// Clears words of cell bits.
__global__ void mtlattice_clear_kf(unsigned int* bits, long words);

// Keeping the values of the marked cells of [lo, end) of a sampled slab, in runs of words:
// the marked cells and the points they own of each run (sums, two per run), then, from each
// run's first ranks (bases, two per run), each kept cell's owned points, the first value of
// every mt_base_cells-th and the values of those points. The ranks of the words are set when
// the count ends (mtlattice_rankcount_kf, mtlattice_rank_kf: the marked cells of runs of
// words, then from each run's first rank those of its blocks of mt_rank_words words).
__global__ void mtlattice_keepcount_kf(mtlattice lat, int Nz, long lo, long end,
                                       unsigned int* sums);
__global__ void mtlattice_keep_kf(mtlattice lat, int Nz, long lo, long end,
                                  const unsigned int* bases, float* kept, unsigned int* keptbase,
                                  unsigned short* keptowned);
__global__ void mtlattice_rankcount_kf(const unsigned int* bits, long words, unsigned int* sums);
__global__ void mtlattice_rank_kf(const unsigned int* bits, long words, const unsigned int* bases,
                                  unsigned int* keptrank);

// The room of a keep within bytes for a grid of cells cells: kept cells (2.5 bytes each: the
// owned points and a share of the first values) and values (4 bytes each), sized for about
// five values a cell, each at most what 32-bit ranks address.
struct mt_kept_room {
    long cells = 0;
    long values = 0;
};
mt_kept_room mt_kept_room_of(std::size_t bytes, long cells);

class mtlattice_marks {
public:
    mtlattice_marks() = default;

    // Allocates the bits of an Nx x Ny x Nz grid of cells when they take at most maxbits bytes,
    // and, with them, room within keptbytes for the kept values (mt_kept_room) and the scratch
    // of a keep over slabs of slabcells cells. Without memory for either the fill samples
    // again; the runtime's allocation error is cleared.
    void allocate(int Nx, int Ny, int Nz, std::size_t maxbits, std::size_t keptbytes,
                  long slabcells);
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
    long kept_points() const { return keptpoints_; }
    // The walk of L's cells from the kept values (view()): no lattice read.
    mtlattice kept_slab(mtlattice L) const;
    mt_keptview view() const;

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
    // The words' ranks once the count has ended; false after a runtime error (pending).
    bool rank_words();
    void end_keep();  // keeps nothing from here on

    mt_keptview host_view() const;  // the packs' copies, or the device's own on the CPU device

    int Nx_ = 0, Ny_ = 0, Nz_ = 0;
    long cells_ = 0;
    tovcu_device_buffer<unsigned int> bits_;
    tovcu_device_buffer<float> kept_;                // the owned points' values
    tovcu_device_buffer<unsigned int> keptrank_;     // one per mt_rank_words words of bits
    tovcu_device_buffer<unsigned int> keptbase_;     // one per mt_base_cells kept cells
    tovcu_device_buffer<unsigned short> keptowned_;  // one per kept cell
    tovcu_device_buffer<unsigned int> keepsums_;     // two per run of words of one keep
    tovcu_host_buffer<unsigned int> keepsums_host_;
    std::vector<unsigned int> host_bits_, host_rank_, host_base_;  // the packs' copies
    std::vector<unsigned short> host_owned_;
    std::vector<float> host_kept_;
    bool ready_ = false;     // a finished count set the bits
    bool complete_ = false;  // every marked cell of the count so far is kept
    long keptcells_ = 0;     // cells kept so far
    long keptpoints_ = 0;    // values kept so far
    long keptend_ = 0;       // every marked cell before this one is kept
};

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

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

// The cell point at doubled offsets (x, y, z) (each 0 .. 2) from a cell's lower corner; -1
// for none.
__host__ __device__ constexpr int mt_cell_point_at(int x, int y, int z)
{
    constexpr signed char at[27] = {0,  -1, 1,  -1, 13, -1, 3, -1, 2,  -1, 9, -1, 11, 8,
                                    12, -1, 10, -1, 4,  -1, 5, -1, 14, -1, 7, -1, 6};
    return at[x + 3 * y + 9 * z];
}

// The neighbours of a cell as places (di + 1) + 3 (dj + 1) + 9 (dk + 1) for offsets di, dj,
// dk in -1 .. 1: in rising order of the cells' indices wherever both lie in the grid. The
// cell itself is mt_kept_self.
constexpr int mt_kept_self = 13;

// The places of the cells that read point p of a cell: a step below the point along each axis
// on whose grid plane it lies, the point's own cell along the others.
__host__ __device__ constexpr unsigned int mt_kept_readers(int p)
{
    const mt_cellpoint o = mt_cell_point(p);
    unsigned int m = 0;
    for (int dk = -1; dk <= 1; ++dk) {
        for (int dj = -1; dj <= 1; ++dj) {
            for (int di = -1; di <= 1; ++di) {
                const int x = o.x - 2 * di, y = o.y - 2 * dj, z = o.z - 2 * dk;
                if (x < 0 || x > 2 || y < 0 || y > 2 || z < 0 || z > 2) continue;
                m |= 1u << ((di + 1) + 3 * (dj + 1) + 9 * (dk + 1));
            }
        }
    }
    return m;
}

// The marked cells among the neighbours of cell (i, j, k) of lower index, and the cell itself
// (marked), as bits of their places: every owner of the cell's points is among them.
__host__ __device__ inline unsigned int mt_kept_below(const unsigned int* bits, int Nx, int Ny,
                                                      long i, long j, long k)
{
    const long nxy = long(Nx) * long(Ny);
    const long c = i + long(Nx) * j + nxy * k;
    unsigned int m = 1u << mt_kept_self;
    for (int s = 0; s < mt_kept_self; ++s) {
        const int di = s % 3 - 1, dj = s / 3 % 3 - 1, dk = s / 9 - 1;
        if (i + di < 0 || i + di >= Nx || j + dj < 0 || j + dj >= Ny || k + dk < 0) continue;
        if (mt_kept_marked(bits, c + di + long(Nx) * dj + nxy * dk)) m |= 1u << s;
    }
    return m;
}

// The lowest set bit's place; m is not 0.
__host__ __device__ inline int mt_kept_lowest(unsigned int m)
{
    return int(mtlattice_popcount((m & (0u - m)) - 1u));
}

// The owner of point p of a cell whose marked neighbours below are below (mt_kept_below): the
// marked reader of lowest index, as its place; *q gets the point's number in that cell.
template <int p>
__host__ __device__ inline int mt_kept_owner(unsigned int below, int* q)
{
    constexpr mt_cellpoint o = mt_cell_point(p);
    const int s = mt_kept_lowest(below & mt_kept_readers(p));
    *q = mt_cell_point_at(o.x - 2 * (s % 3 - 1), o.y - 2 * (s / 3 % 3 - 1), o.z - 2 * (s / 9 - 1));
    return s;
}

// The points marked cell c owns, bit p for point p.
__host__ __device__ inline unsigned int mt_kept_owned(const unsigned int* bits, int Nx, int Ny,
                                                      long c)
{
    const long nxy = long(Nx) * long(Ny);
    const unsigned int below = mt_kept_below(bits, Nx, Ny, c % Nx, (c / Nx) % Ny, c / nxy);
    unsigned int m = 0;
    mt_each_cell_point([&](auto pc) {
        constexpr int p = decltype(pc)::value;
        if (mt_kept_lowest(below & mt_kept_readers(p)) == mt_kept_self) m |= 1u << p;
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

// The 15 values of marked cell c in cell point order, each read from its point's owner (each
// owner's first value and owned points found once).
__host__ __device__ inline void mt_kept_cell(const mt_keptview& v, long c, float* f)
{
    const long nxy = long(v.Nx) * long(v.Ny);
    const long i = c % v.Nx, j = (c / v.Nx) % v.Ny, k = c / nxy;
    const unsigned int below = mt_kept_below(v.cellbits, v.Nx, v.Ny, i, j, k);
    long first[mt_kept_self + 1];
    unsigned int owned[mt_kept_self + 1];
    unsigned int known = 0;
    const long r = mt_kept_rank(v, c);
    mt_each_cell_point([&](auto pc) {
        constexpr int p = decltype(pc)::value;
        int q = p;
        const int s = mt_kept_owner<p>(below, &q);
        if (((known >> s) & 1u) == 0u) {
            const int di = s % 3 - 1, dj = s / 3 % 3 - 1, dk = s / 9 - 1;
            // The cell before in the row is the kept cell before.
            const long ro = s == mt_kept_self ? r
                            : s == mt_kept_self - 1
                                ? r - 1
                                : mt_kept_rank(v, c + di + long(v.Nx) * dj + nxy * dk);
            first[s] = mt_kept_first(v, ro);
            owned[s] = unsigned(v.owned[ro]);
            known |= 1u << s;
        }
        f[p] = v.values[first[s] + mtlattice_popcount(owned[s] & ((1u << q) - 1u))];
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

// Keeping the values of the marked cells of [lo, end) of a sampled slab, in runs of words
// with two sums each: the marked cells of each run (sums[2 g]); from each run's first rank
// (there) each kept cell's owned points and the points of each run (sums[2 g + 1]); from
// each run's first ranks of both, the first value of every mt_base_cells-th kept cell and
// the values of the owned points. The ranks of the words are set when the count ends
// (mtlattice_rankcount_kf, mtlattice_rank_kf: the marked cells of runs of words, then from
// each run's first rank those of its blocks of mt_rank_words words).
__global__ void mtlattice_keepcount_kf(const unsigned int* bits, long lo, long end,
                                       unsigned int* sums);
__global__ void mtlattice_keepowned_kf(mtlattice lat, long lo, long end, unsigned int* sums,
                                       unsigned short* keptowned);
__global__ void mtlattice_keep_kf(mtlattice lat, long lo, long end, const unsigned int* bases,
                                  float* kept, unsigned int* keptbase,
                                  const unsigned short* keptowned);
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

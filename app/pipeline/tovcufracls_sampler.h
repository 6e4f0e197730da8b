#ifndef TOVCUFRACLS_SAMPLER_H
#define TOVCUFRACLS_SAMPLER_H

// One field evaluation per distinct grid point. The 15 points of a cell lie on five lattices
// whose coordinates depend only on the cell's integer position along each axis: corners,
// cell centres and the centres of the faces normal to x, y and z. Neighbouring cells share
// them (corners by 8 cells, face centres by 2), so the walk of the cell kernels evaluates
// about 3.6 times more points than exist. Here a sampling kernel fills the five lattices of a
// slab of z-layers, and the walks read each cell's 15 values from them (mtlattice_values), or from
// the values a count kept (marks.h).

#include <cstddef>

#include "app/cell/tovcufracls_celltable.h"
#include "app/cell/tovcufracls_mtcube.h"
#include "app/cell/tovcufracls_mtgrid.h"
#include "gpulib/tovcu_buffer.h"

namespace tovcuda {
namespace fractallevelset {

// The lattices in buffer order.
enum { lat_corner, lat_centre, lat_facey, lat_facex, lat_facez, lat_count };

// The lattices of one slab: cell layers k0 .. k0 + nk - 1 of an Nx x Ny x Nz grid, x fastest
// in every lattice. Device pointers into one allocation.
struct mtlattice {
    int Nx, Ny;
    int k0, nk;
    int itempoints;  // points per work item of the sampling kernel
    float* corner;   // (Nx + 1) x (Ny + 1) x (nk + 1): cell points 0 to 7
    float* centre;   // Nx x Ny x nk: point 8
    float* facey;    // Nx x (Ny + 1) x nk: points 9, 10 (mx, y, mz)
    float* facex;    // (Nx + 1) x Ny x nk: points 11, 12 (x, my, mz)
    float* facez;    // Nx x Ny x (nk + 1): points 13, 14 (mx, my, z)
    // One bit per cell of the whole grid, bit c % 32 of word c / 32 for cell c, set for the
    // cells whose 15 values are not all in one sign class; null when the walk has none.
    unsigned int* cellbits;
    // The count's kept values (mt_keptview), when the walk reads them instead of the
    // lattices; null else.
    const float* kept;
    // Which points the sampling takes: 0 all; else only those that the needed cells read, a
    // cell being needed when (bit 1) it is marked in cellbits and (bit 2) it lies in
    // [slo, shi). A span also limits the marking to its cells.
    int needed;
    long slo, shi;
    // 1: the needed cells include those of the layer above the slab (the next slab's first),
    // so that the top layer of corners and z faces holds every point the next slab reads
    // there.
    int ahead;
    // 1: the bottom layer of corners and z faces holds the slab below's top layer, handed
    // over by the sampler; the sampling kernel leaves it as it is.
    int handed;
    // The points' sign classes of a slab sampled whole (mtlattice_signs_kf), per lattice:
    // row (j, kk) of lattice w at signs[w] + 2 mtlattice_sign_words(lx) (j + ly kk), its
    // positive bits (bit i % 32 of word i / 32 for point i) then its negative bits. Null when
    // the slab has none.
    unsigned int* signs[lat_count];
    // Test and benchmark count: the points the sampling kernel evaluates, per work item;
    // null normally.
    unsigned int* tally;
    // The walk's threads: P in all (the stride); a walk launch over the slab runs the tcount
    // threads that own cells of it (the last slab also the threads that own none), thread
    // i of the launch being thread (tfirst + i) mod P.
    unsigned int P, tfirst, tcount;
    long clo, chi;       // the cells walked: [clo, chi), within the slab
    unsigned int slot0;  // thread t's slot (count, area, position) is slots[t - slot0]
    int carry;           // 1: every slot carries on from its value (a window's walk, whose
                         // caller zeroed the count and area slots)
};

// Sets lat's thread range for its slab (k0, nk) of a grid of cells cells walked by P threads.
void mtlattice_set_threads(mtlattice& lat, long cells, unsigned int P);

// Threads the device runs at once; 65536 when the runtime cannot tell.
long mtlattice_resident_threads();

// Points per work item of the sampling kernel for a slab of nk layers on a device that runs
// resident threads at once: one batch of the field evaluator, as long as the slab allows
// while every resident thread still gets several items (to balance orbits of uneven length).
int mtlattice_itempoints(int Nx, int Ny, int nk, long resident);

// Points of the five lattices of a slab of nk layers.
long mtlattice_points(int Nx, int Ny, int nk);

// Floats (4-byte words) of the buffer of a slab of nk layers: its points and their sign bits
// (mtlattice_sign_floats).
long mtlattice_floats(int Nx, int Ny, int nk);

// Slab height for a grid under a memory budget in bytes: as many layers as fit, at least 1
// and at most Nz.
int mtlattice_slab_layers(const marchingtet_pars& pars, std::size_t budget);

// Sampling kernel: the field at every point of the slab's lattices.
__global__ void mtlattice_sample_kf(marchingtet_pars pars, mtlattice lat);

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

// The first layer of lattice `which` that the sampling takes: 1 for the corners and z faces
// of a slab whose bottom layer was handed over, else 0.
__host__ __device__ inline long mtlattice_first_layer(const mtlattice& L, int which)
{
    return L.handed != 0 && (which == lat_corner || which == lat_facez) ? 1 : 0;
}

// Work items of the sampling kernel over the layers of lattice `which` that it takes.
__host__ __device__ inline long mtlattice_items(const mtlattice& L, int which)
{
    long lx, ly, lz;
    float* d;
    mtlattice_shape(L, which, lx, ly, lz, d);
    lz -= mtlattice_first_layer(L, which);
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
        constexpr int k = decltype(p)::value;
        constexpr mt_cellpoint o = mt_cell_point(k);
        constexpr int w = mtlattice_of(o);
        f[k] = at[w][o.x / 2 + row[w] * (o.y / 2) + layer[w] * (o.z / 2)];
    });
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

// Set bits of a word (the cell layer's count, the same on every backend).
__host__ __device__ inline unsigned int mtlattice_popcount(unsigned int v)
{
    return unsigned(mt_bitcount(v));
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

// Words of one row of sign bits for a lattice row of lx points: the points' bits, and room
// for a run of 32 cells to read one word past its last point.
__host__ __device__ inline long mtlattice_sign_words(long lx) { return lx / 32 + 2; }

// Sign words of the five lattices of a slab of nk layers.
long mtlattice_sign_floats(int Nx, int Ny, int nk);

// Sampled slab: the sign bits of every point of its lattices into L.signs.
__global__ void mtlattice_signs_kf(mtlattice L);

// The 32 bits of a row of sign bits from point s on.
__host__ __device__ inline unsigned int mtlattice_bits32(const unsigned int* row, long s)
{
    const long q = s >> 5;
    const int sh = int(s & 31);
    return sh == 0 ? row[q] : (row[q] >> sh) | (row[q + 1] << (32 - sh));
}

// Bit b set when cell (i0 + b, j, k0 + kk) is not of one sign class (mtlattice_mixed), for
// the run of 32 cells from i0 (a multiple of 32) of a slab with sign bits; the bits past the
// row's last cell are undefined.
__host__ __device__ inline unsigned int mtlattice_mixed_run(const mtlattice& L, long i0, long j,
                                                            long kk)
{
    unsigned int allpos = 0xFFFFFFFFu, allneg = 0xFFFFFFFFu, allnone = 0xFFFFFFFFu;
    mt_each_cell_point([&](auto p) {
        constexpr mt_cellpoint o = mt_cell_point(decltype(p)::value);
        constexpr int w = mtlattice_of(o);
        long lx, ly, lz;
        float* d;
        mtlattice_shape(L, w, lx, ly, lz, d);
        const long rw = mtlattice_sign_words(lx);
        const unsigned int* row = L.signs[w] + 2 * rw * (j + o.y / 2 + ly * (kk + o.z / 2));
        const unsigned int pos = mtlattice_bits32(row, i0 + o.x / 2);
        const unsigned int neg = mtlattice_bits32(row + rw, i0 + o.x / 2);
        allpos &= pos;
        allneg &= neg;
        allnone &= ~(pos | neg);
    });
    return ~(allpos | allneg | allnone);
}

// Reads the 15 values of cell c from the slab's lattices. Returns false for a cell of one
// sign class (from the cell bits when the walk has them), which the walk skips: its geometry
// and its tetrahedra give nothing.
__host__ __device__ inline bool mtlattice_values(const mtlattice& L, long c, mtcube& cube)
{
    if (L.cellbits != nullptr && ((L.cellbits[c >> 5] >> (c & 31)) & 1u) == 0) return false;
    const long q = c / L.Nx;
    const long r = q / L.Ny;
    mtlattice_cell(L, c - q * L.Nx, q - r * L.Ny, r - L.k0, cube.fvals);
    return L.cellbits != nullptr || mtlattice_mixed(cube.fvals);
}

// A strided walk's cell c at (i, j, k0 + kk) of the slab, with the steps of the stride P
// along each axis, so that the next cell's place is carried on (mtlattice_advance) instead of
// divided out of c + P.
struct mtlattice_place {
    long c, i, j, kk;
    long di, dj, dk;
};

__host__ __device__ inline mtlattice_place mtlattice_place_of(const mtlattice& L, long c, long P)
{
    mtlattice_place a;
    long q = c / L.Nx, r = q / L.Ny;
    a.c = c;
    a.i = c - q * L.Nx;
    a.j = q - r * L.Ny;
    a.kk = r - L.k0;
    q = P / L.Nx;
    r = q / L.Ny;
    a.di = P - q * L.Nx;
    a.dj = q - r * L.Ny;
    a.dk = r;
    return a;
}

// The place of cell c + P.
__host__ __device__ inline void mtlattice_advance(const mtlattice& L, mtlattice_place& a, long P)
{
    a.c += P;
    a.i += a.di;
    long carry = a.i >= L.Nx ? 1 : 0;
    a.i -= carry * L.Nx;
    a.j += a.dj + carry;
    carry = a.j >= L.Ny ? 1 : 0;
    a.j -= carry * L.Ny;
    a.kk += a.dk + carry;
}

// mtlattice_values at a place.
__host__ __device__ inline bool mtlattice_values(const mtlattice& L, const mtlattice_place& a,
                                                 mtcube& cube)
{
    if (L.cellbits != nullptr && ((L.cellbits[a.c >> 5] >> (a.c & 31)) & 1u) == 0) return false;
    mtlattice_cell(L, a.i, a.j, a.kk, cube.fvals);
    return L.cellbits != nullptr || mtlattice_mixed(cube.fvals);
}

// Calls each(c) for every cell c of [a, b) of the slab that the walk does not skip (see
// mtlattice_values), in cell order, with its 15 values in f. The cells are taken a row's run
// of up to 32 at a time, their place carried along instead of divided out of each c: with
// cell bits or sign bits a run's skipped cells cost nothing, their values not read.
template <typename F>
__host__ __device__ inline void mtlattice_each_cell(const mtlattice& L, long a, long b, float* f,
                                                    F&& each)
{
    const long q = a / L.Nx;
    const long r = q / L.Ny;
    long i = a - q * L.Nx, j = q - r * L.Ny, kk = r - L.k0;
    for (long c = a; c < b;) {
        // The run: cells c .. c + n - 1, all in row (j, kk) and in one run of 32 along it.
        long n = L.Nx - i < 32 - (i & 31) ? L.Nx - i : 32 - (i & 31);
        if (b - c < n) n = b - c;
        const unsigned int low = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
        unsigned int m;
        if (L.cellbits != nullptr) {
            const long w = c >> 5;
            const long sh = c & 31;
            m = L.cellbits[w] >> sh;
            if (sh + n > 32) m |= L.cellbits[w + 1] << (32 - sh);  // within the grid's words
            m &= low;
        } else if (L.signs[0] != nullptr) {
            m = (mtlattice_mixed_run(L, i & ~31L, j, kk) >> (i & 31)) & low;
        } else {
            m = low;  // each cell's values tell
        }
        while (m != 0u) {
            const unsigned int e = mtlattice_popcount((m & (0u - m)) - 1u);  // lowest set bit
            m &= m - 1u;
            mtlattice_cell(L, i + e, j, kk, f);
            if (L.cellbits != nullptr || L.signs[0] != nullptr || mtlattice_mixed(f)) each(c + e);
        }
        c += n;
        i += n;
        if (i == L.Nx) {
            i = 0;
            if (++j == L.Ny) {
                j = 0;
                ++kk;
            }
        }
    }
}

// Whether cell (i, j, k0 + kk) of the slab is needed; false outside the slab (and, with ahead,
// the layer above it).
__host__ __device__ inline bool mtlattice_marked(const mtlattice& L, long i, long j, long kk)
{
    if (i < 0 || j < 0 || kk < 0 || i >= L.Nx || j >= L.Ny || kk >= L.nk + L.ahead) return false;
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

// The slab buffer of a run and what it holds: the five lattices of up to layers() layers, and
// the full samples of the last slab sampled whole, which a later walk of the same slab reads
// again instead of sampling it (a grid held in one slab is sampled once for the count and the
// fill). A slab that starts where the last one sampled ended takes that slab's top layer of
// corners and z faces as its own bottom layer instead of sampling it again, so a walk of
// consecutive slabs samples every point once. Every slab has the buffer's one layout, that of
// layers() layers, so that the top layer's copy never overlaps the place it goes to.
class mtlattice_sampler {
public:
    mtlattice_sampler() = default;

    // Allocates the buffer for as many layers as budget bytes hold, halving until the
    // allocation succeeds; false when not even one layer can be had. The runtime's allocation
    // error is cleared either way.
    [[nodiscard]] bool allocate(const marchingtet_pars& pars, std::size_t budget);
    void release();
    // Frees the buffer alone, for a walk that reads kept values only; the walk keeps its
    // slab height.
    void release_samples()
    {
        buf_.release();
        forget();
    }
    int layers() const { return nk_; }

    // The lattices of layers k0 .. k0 + nk - 1 in the buffer; no lattice without a buffer.
    mtlattice slab(const marchingtet_pars& pars, int k0, int nk) const;
    // Samples L's points (with L.needed only those its needed cells read) unless the buffer
    // holds the slab's full samples, taking the bottom layer over from the slab before when
    // that one ended at L.k0 and sampled every point L reads there (L.handed). With signs, a
    // slab sampled whole gets its sign bits (L.signs).
    void sample(const marchingtet_pars& pars, mtlattice& L, bool signs = true);
    // After L's launches succeeded: a slab sampled whole is held for the walks after, and its
    // top layer can be handed to the next slab.
    void settle(const mtlattice& L);
    // The buffer's samples are not to be read again.
    void forget()
    {
        held_k0_ = -1;
        top_.k0 = -1;
    }
    bool holds(int k0, int nk) const { return held_k0_ == k0 && held_nk_ == nk; }

    // Test and benchmark count of the points the sampling evaluates (points_sampled), from
    // the call with on on; off stops it.
    void count_points(bool on);
    long points_sampled() const { return points_; }

    mtlattice_sampler(const mtlattice_sampler&) = delete;
    mtlattice_sampler& operator=(const mtlattice_sampler&) = delete;

private:
    // What a sampling took, for the handing over of its top layer.
    struct taken {
        int k0 = -1, nk = 0;  // k0 -1: nothing to hand over
        int needed = 0, ahead = 0;
        long slo = 0, shi = 0;
        const unsigned int* cellbits = nullptr;
    };
    static taken taken_by(const mtlattice& L);
    // Whether the top layer of top_ holds every point of L's bottom layer that L samples.
    bool hands_to(const mtlattice& L) const;
    // Sets L.tally to zeroed counts of its items when the points are counted.
    void tally(mtlattice& L, long items);

    tovcu_device_buffer<float> buf_;  // the lattices, then their sign words
    int nk_ = 0;
    long resident_ = 1;        // threads the device runs at once, for the sampling work items
    int held_k0_ = -1;         // first layer of the slab whose samples the buffer holds, -1: none
    int held_nk_ = 0;          // and its layers
    bool held_signs_ = false;  // whether the held samples have their sign bits
    bool signed_ = false;      // whether the last sampling made sign bits
    taken last_;               // the last sampling launched
    taken top_;                // the last that succeeded, whose top layer the buffer holds
    bool counting_ = false;
    tovcu_device_buffer<unsigned int> tally_;
    long points_ = 0;
};

// Test and benchmark controls: whether the pipeline entry points walk on the lattices (the
// default) or with the cell kernels, and the lattice memory budget (0: the default, 8 MiB, or
// for a given grid enough for 16 layers within 256 MiB).
void mtlattice_set_enabled(bool on);
bool mtlattice_enabled();
void mtlattice_set_budget(std::size_t bytes);
std::size_t mtlattice_budget(const marchingtet_pars* pars = nullptr);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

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

// Floats of the five lattices of a slab of nk layers.
long mtlattice_floats(int Nx, int Ny, int nk);

// Slab height for a grid under a memory budget in bytes: as many layers as fit, at least 1
// and at most Nz.
int mtlattice_slab_layers(const marchingtet_pars& pars, std::size_t budget);

// Sampling kernel: the field at every point of the slab's lattices.
__global__ void mtlattice_sample_kf(marchingtet_pars pars, mtlattice lat);

// The lattices in buffer order.
enum { lat_corner, lat_centre, lat_facey, lat_facex, lat_facez, lat_count };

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

__host__ __device__ inline long mtlattice_items(const mtlattice& L, int which)
{
    long lx, ly, lz;
    float* d;
    mtlattice_shape(L, which, lx, ly, lz, d);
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

// Set bits of a word; plain operations, the same on every backend.
__host__ __device__ inline unsigned int mtlattice_popcount(unsigned int v)
{
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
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

// Reads the 15 values of cell c from the slab's lattices. Returns false for a cell of one
// sign class (from the cell bits when the walk has them), which the walk skips: its geometry
// and its tetrahedra give nothing.
__host__ __device__ inline bool mtlattice_values(const mtlattice& L, long c, mtcube& cube)
{
    if (L.cellbits != nullptr && ((L.cellbits[c >> 5] >> (c & 31)) & 1u) == 0) return false;
    const long nxy = long(L.Nx) * long(L.Ny);
    const long i = c % L.Nx;
    const long j = (c / L.Nx) % L.Ny;
    const long kk = c / nxy - L.k0;
    mtlattice_cell(L, i, j, kk, cube.fvals);
    return L.cellbits != nullptr || mtlattice_mixed(cube.fvals);
}

// Whether cell (i, j, k0 + kk) of the slab is marked; false outside the slab.
__host__ __device__ inline bool mtlattice_marked(const mtlattice& L, long i, long j, long kk)
{
    if (i < 0 || j < 0 || kk < 0 || i >= L.Nx || j >= L.Ny || kk >= L.nk) return false;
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
// fill).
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
        held_k0_ = -1;
    }
    int layers() const { return nk_; }

    // The lattices of layers k0 .. k0 + nk - 1 in the buffer; no lattice without a buffer.
    mtlattice slab(const marchingtet_pars& pars, int k0, int nk) const;
    // Samples L's points (with L.needed only those its needed cells read) unless the buffer
    // holds the slab's full samples.
    void sample(const marchingtet_pars& pars, const mtlattice& L);
    // After L's launches succeeded: a slab sampled whole is held for the walks after.
    void settle(const mtlattice& L);
    // The buffer's samples are not to be read again.
    void forget() { held_k0_ = -1; }
    bool holds(int k0, int nk) const { return held_k0_ == k0 && held_nk_ == nk; }

    mtlattice_sampler(const mtlattice_sampler&) = delete;
    mtlattice_sampler& operator=(const mtlattice_sampler&) = delete;

private:
    tovcu_device_buffer<float> buf_;
    int nk_ = 0;
    long resident_ = 1;  // threads the device runs at once, for the sampling work items
    int held_k0_ = -1;   // first layer of the slab whose samples the buffer holds, -1: none
    int held_nk_ = 0;    // and its layers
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

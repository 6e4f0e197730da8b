#ifndef TOVCUFRACLS_MTGRID_H
#define TOVCUFRACLS_MTGRID_H

#include "app/cell/tovcufracls_celltable.h"
#include "app/cell/tovcufracls_mtcube.h"
#include "app/field/tovcufracls_function.h"
#include "gpulib/cuvec3f.h"

namespace tovcuda {
namespace fractallevelset {

// The grid and field parameters every kernel receives by value: the box from xyz_min to
// xyz_max cut into Nx - 2 pad by Ny - 2 pad by Nz - 2 pad cells, and the field. With pad = 1
// the walked grid of Nx x Ny x Nz cells has one more layer of cells on every side, and the
// field counts as positive at every point outside the box, so the surface closes on the box
// faces; cell i of the walked grid then sits at box cell i - 1.
struct marchingtet_pars {
    // An empty grid and every field parameter zero until the run's parameters are copied in.
    cuvec3f xyz_min;
    cuvec3f xyz_max;
    int Nx = 0;
    int Ny = 0;
    int Nz = 0;
    int pad = 0;  // 0 or 1: layers of outside cells around the box on every side
    main_functionpars fpars = {0, 0.0f, 0.0f, 0.0f, false, cuvec3f()};
    // 0: the surface is the field's zero set, classified by the values' own signs. Above 0:
    // every value is stored as value - isolevel (mt_level_values), so the surface is the
    // boundary of the solid where the field is below the level.
    float isolevel = 0.0f;
};

// The stored values for a level above 0: v - level, where a value at the level counts as
// outside (the smallest positive float, so that no value is zero and no tetrahedron face is
// ever a triangle of its own), and a NaN as outside too. Leaves the values as they are for
// level 0. The same operations on every backend and in every path.
__host__ __device__ inline void mt_level_values(float level, float* v, int n)
{
    if (!(level > 0.0f)) return;
    for (int e = 0; e < n; ++e) {
        const float d = v[e] - level;
        v[e] = d < 0.0f ? d : (d > 0.0f ? d : 1.17549435e-38f);
    }
}

// The field value at every point outside the box when the grid is padded; any positive value
// closes the zero region.
constexpr float mt_outside_value = 1.0f;

// Whether the point at doubled lattice coordinates (X, Y, Z) of the walked grid (2i for the
// corner plane i, 2i + 1 for the middle of cell i) lies strictly outside the box. Decided on
// integers alone, so every path agrees on it bit for bit; always false without padding.
__host__ __device__ inline bool mt_outside(const marchingtet_pars& pars, long X, long Y, long Z)
{
    if (pars.pad == 0) return false;
    const long lo = 2 * long(pars.pad);
    return X < lo || Y < lo || Z < lo || X > 2 * (long(pars.Nx) - pars.pad) ||
           Y > 2 * (long(pars.Ny) - pars.pad) || Z > 2 * (long(pars.Nz) - pars.pad);
}

// The grid planes of the walked grid: plane i along x at xyz_min.x + (i - pad) dx, and the
// same along y and z. Every path forms its coordinates here (from xyz_min and the integer
// position within the box, never lower plane plus a step), so neighbouring cells share
// bit-identical faces, a padded grid's inner cells are the unpadded grid's cells bit for bit,
// and a point sampled once for several cells is the point each of them would evaluate.
struct mt_axes {
    cuvec3f lo;
    float dx, dy, dz;
    long pad;

    __host__ __device__ explicit mt_axes(const marchingtet_pars& p)
        : lo(p.xyz_min), dx((p.xyz_max.x - p.xyz_min.x) / float(p.Nx - 2 * p.pad)),
          dy((p.xyz_max.y - p.xyz_min.y) / float(p.Ny - 2 * p.pad)),
          dz((p.xyz_max.z - p.xyz_min.z) / float(p.Nz - 2 * p.pad)), pad(p.pad)
    {
    }
    __host__ __device__ float x(long i) const { return lo.x + float(i - pad) * dx; }
    __host__ __device__ float y(long j) const { return lo.y + float(j - pad) * dy; }
    __host__ __device__ float z(long k) const { return lo.z + float(k - pad) * dz; }
    // Halfway between planes i and i + 1, as mt_cell_coord forms a cell's midpoints.
    __host__ __device__ float mx(long i) const { return mt_cell_coord(1, x(i), x(i + 1)); }
    __host__ __device__ float my(long j) const { return mt_cell_coord(1, y(j), y(j + 1)); }
    __host__ __device__ float mz(long k) const { return mt_cell_coord(1, z(k), z(k + 1)); }
};

// Sets the corners of cell c = i + Nx (j + Ny k), x fastest, on the planes of mt_axes.
// Requires Nx, Ny, Nz >= 1 + 2 pad and Nx * Ny within int.
__host__ __device__ inline void mtgetcube(const marchingtet_pars& pars, long c, mtcube& cube)
{
    const int nxy = pars.Nx * pars.Ny;
    const long i = c % pars.Nx;
    const long j = (c / pars.Nx) % pars.Ny;
    const long k = (c / nxy) % pars.Nz;
    const mt_axes ax(pars);
    cube.levelled = pars.isolevel > 0.0f;
    cube.pmin = cuvec3f(ax.x(i), ax.y(j), ax.z(k));
    cube.pmax = cuvec3f(ax.x(i + 1), ax.y(j + 1), ax.z(k + 1));
}

// Doubled lattice offsets of the 15 cell points from the cell's lower corner (mt_cell_point).
__host__ __device__ inline void mtcube_point_offset(int p, int& x, int& y, int& z)
{
    const mt_cellpoint o = mt_cell_point(p);
    x = o.x;
    y = o.y;
    z = o.z;
}

// The field at the 15 points of cell c (whose corners mtgetcube set), the points outside the
// box of a padded grid taking mt_outside_value.
__host__ __device__ inline void mtcube_evaluate(marchingtet_pars& pars, long c, mtcube& cube)
{
    cube.eval_function(pars.fpars);
    mt_level_values(pars.isolevel, cube.fvals, mt_cell_points);
    if (pars.pad == 0) return;
    const int nxy = pars.Nx * pars.Ny;
    const long X = 2 * (c % pars.Nx), Y = 2 * ((c / pars.Nx) % pars.Ny);
    const long Z = 2 * ((c / nxy) % pars.Nz);
    for (int p = 0; p < mt_cell_points; ++p) {
        const mt_cellpoint o = mt_cell_point(p);
        if (mt_outside(pars, X + o.x, Y + o.y, Z + o.z)) cube.fvals[p] = mt_outside_value;
    }
}

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

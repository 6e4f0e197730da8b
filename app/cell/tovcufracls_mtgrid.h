#ifndef TOVCUFRACLS_MTGRID_H
#define TOVCUFRACLS_MTGRID_H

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
};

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

// Sets the corners of cell c = i + Nx (j + Ny k), x fastest. Both corners are formed from
// xyz_min and the integer position within the box (never lower corner plus size), so
// neighbouring cells share bit-identical faces and a padded grid's inner cells are the
// unpadded grid's cells bit for bit. Requires Nx, Ny, Nz >= 1 + 2 pad and Nx * Ny within int.
__host__ __device__ inline void mtgetcube(const marchingtet_pars& pars, long c, mtcube& cube)
{
    const int nxy = pars.Nx * pars.Ny;
    const long i = c % pars.Nx - pars.pad;
    const long j = (c / pars.Nx) % pars.Ny - pars.pad;
    const long k = (c / nxy) % pars.Nz - pars.pad;
    const float dx = (pars.xyz_max.x - pars.xyz_min.x) / float(pars.Nx - 2 * pars.pad);
    const float dy = (pars.xyz_max.y - pars.xyz_min.y) / float(pars.Ny - 2 * pars.pad);
    const float dz = (pars.xyz_max.z - pars.xyz_min.z) / float(pars.Nz - 2 * pars.pad);
    cube.pmin = cuvec3f(pars.xyz_min.x + float(i) * dx, pars.xyz_min.y + float(j) * dy,
                        pars.xyz_min.z + float(k) * dz);
    cube.pmax = cuvec3f(pars.xyz_min.x + float(i + 1) * dx, pars.xyz_min.y + float(j + 1) * dy,
                        pars.xyz_min.z + float(k + 1) * dz);
}

// Doubled lattice offsets of the 15 cell points from the cell's lower corner, in cell point
// order (see mtcube::get_point).
__host__ __device__ inline void mtcube_point_offset(int p, int& x, int& y, int& z)
{
    const unsigned char off[15][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2},
                                      {2, 0, 2}, {2, 2, 2}, {0, 2, 2}, {1, 1, 1}, {1, 0, 1},
                                      {1, 2, 1}, {0, 1, 1}, {2, 1, 1}, {1, 1, 0}, {1, 1, 2}};
    x = off[p][0];
    y = off[p][1];
    z = off[p][2];
}

// The field at the 15 points of cell c (whose corners mtgetcube set), the points outside the
// box of a padded grid taking mt_outside_value.
__host__ __device__ inline void mtcube_evaluate(marchingtet_pars& pars, long c, mtcube& cube)
{
    cube.eval_function(pars.fpars);
    if (pars.pad == 0) return;
    const int nxy = pars.Nx * pars.Ny;
    const long X = 2 * (c % pars.Nx), Y = 2 * ((c / pars.Nx) % pars.Ny);
    const long Z = 2 * ((c / nxy) % pars.Nz);
    for (int p = 0; p < 15; ++p) {
        int x, y, z;
        mtcube_point_offset(p, x, y, z);
        if (mt_outside(pars, X + x, Y + y, Z + z)) cube.fvals[p] = mt_outside_value;
    }
}

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

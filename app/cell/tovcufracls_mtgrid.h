#ifndef TOVCUFRACLS_MTGRID_H
#define TOVCUFRACLS_MTGRID_H

#include "app/cell/tovcufracls_mtcube.h"
#include "app/field/tovcufracls_function.h"
#include "gpulib/cuvec3f.h"

namespace tovcuda {
namespace fractallevelset {

// The grid and field parameters every kernel receives by value: the box from xyz_min to
// xyz_max cut into Nx x Ny x Nz cells, and the field.
struct marchingtet_pars {
    // An empty grid and every field parameter zero until the run's parameters are copied in.
    cuvec3f xyz_min;
    cuvec3f xyz_max;
    int Nx = 0;
    int Ny = 0;
    int Nz = 0;
    main_functionpars fpars = {0, 0.0f, 0.0f, 0.0f, false, cuvec3f()};
};

// Sets the corners of cell c = i + Nx (j + Ny k), x fastest. Both corners are formed from
// xyz_min and the integer position (never lower corner plus size), so neighbouring cells share
// bit-identical faces. Requires Nx, Ny, Nz >= 1 and Nx * Ny within int.
__host__ __device__ inline void mtgetcube(const marchingtet_pars& pars, long c, mtcube& cube)
{
    const int nxy = pars.Nx * pars.Ny;
    const long i = c % pars.Nx;
    const long j = (c / pars.Nx) % pars.Ny;
    const long k = (c / nxy) % pars.Nz;
    const float dx = (pars.xyz_max.x - pars.xyz_min.x) / float(pars.Nx);
    const float dy = (pars.xyz_max.y - pars.xyz_min.y) / float(pars.Ny);
    const float dz = (pars.xyz_max.z - pars.xyz_min.z) / float(pars.Nz);
    cube.pmin = cuvec3f(pars.xyz_min.x + float(i) * dx, pars.xyz_min.y + float(j) * dy,
                        pars.xyz_min.z + float(k) * dz);
    cube.pmax = cuvec3f(pars.xyz_min.x + float(i + 1) * dx, pars.xyz_min.y + float(j + 1) * dy,
                        pars.xyz_min.z + float(k + 1) * dz);
}

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

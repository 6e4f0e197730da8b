#ifndef TOVCUFRACLS_MARCHINGTETS_H
#define TOVCUFRACLS_MARCHINGTETS_H

#include "app/tovcufracls_bagoftriangles.h"
#include "app/tovcufracls_function.h"
#include "app/tovcufracls_mtcube.h"
#include "gpulib/cuvec3f.h"

namespace tovcuda {
namespace fractallevelset {

// The grid and field parameters every kernel receives by value: the box from xyz_min to
// xyz_max cut into Nx x Ny x Nz cells, and the field.
struct marchingtet_pars {
    cuvec3f xyz_min;
    cuvec3f xyz_max;
    int Nx;
    int Ny;
    int Nz;
    main_functionpars fpars;

    __host__ __device__ marchingtet_pars() : Nx(0), Ny(0), Nz(0)
    {
        fpars.fractaliter = 0;
        fpars.threshold = 0.0f;
        fpars.freezethresh = 0.0f;
        fpars.scale = 0.0f;
        fpars.isjulia = false;
    }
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

// Kernels. Thread t of the launch walks the cells t, t + s, t + 2s, ... (s threads launched)
// and writes only its own slot t, or for the mesh only its own run from offsets[t] on.
__global__ void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts);
__global__ void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets,
                                          float* mesh);
__global__ void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas);
// Diagnostics: the 15 field values of each thread's last cell (15 floats per thread), and the
// field at the cell centres of the layer k = Nz / 2 (Nx * Ny floats, j * Nx + i).
__global__ void marchingtets_gpu_debug(marchingtet_pars pars, float* values);
__global__ void marchingtets_gpu_debug2(marchingtet_pars pars, float* slice);

// Launch geometry of every kernel of a run: nblocks = ((cells / nthreads) + 1) / nblockdiv + 1
// blocks of nthreads threads, P = nblocks * nthreads threads in all. Returns tovcu_failure,
// printing nothing, when the parameters cannot be launched: nthreads outside 1..1024,
// nblockdiv below 1, a cell count below 1, Nx * Ny beyond int, P beyond int, or so many cells
// per thread that its triangle count could pass int.
int mt_launch_geometry(const marchingtet_pars& pars, int nblockdiv, int nthreads, int* nblocks,
                       int* nthreadstotal);

// Mode 1: replaces the mesh's floats by the triangles of the level set, 9 floats each, ordered
// by thread and then by cell. Returns tovcu_success, or tovcu_failure after printing the reason
// (buffers that cannot be allocated, a runtime error, a mesh beyond the int float count); on
// failure before the fill the mesh is left as it was, after a failed fill it is emptied.
int marchingtets_gpu(marchingtet_pars pars, bagoftriangles* mesh, int nblockdiv, int nthreads,
                     int verbosity);

// Mode 2: the number of triangles. On failure prints the reason, returns 0 and sets *status
// (when given) to tovcu_failure; tovcu_success otherwise.
long marchingtets_tricount_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity,
                               int* status = nullptr);

// Mode 3: the total area, summed per thread on the device and then over the threads in index
// order in single precision. On failure prints the reason, returns 0 and sets *status.
// verbosity has no effect.
float marchingtets_area_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity,
                            int* status = nullptr);

// Fetches the nblocks * nthreads counts, writes the exclusive prefix offsets in floats
// (9 per triangle) to both offset buffers and returns the total triangle count; -1 after
// printing the runtime's error when a copy fails.
long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets,
                                    long* devoffsets, int nblocks, int nthreads);

// Release whatever is not null and set it to null.
void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devmesh,
                              long** devoffsets, long** hostoffsets);
void marchingtets_area_gpu_cleanup(float** hostareas, float** devareas);

// Diagnostic: copies nblocks * nthreads floats from dev to host and prints each.
void mt_debug1(float* host, float* dev, int nblocks, int nthreads);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

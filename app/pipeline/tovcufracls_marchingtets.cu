#include "app/pipeline/tovcufracls_marchingtets.h"

#include <climits>
#include <cstdio>
#include <new>

#include "app/pipeline/tovcufracls_mtlattice.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcu_buffer.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// The cell walk shared by the kernels: this thread's first cell and the stride, both in the
// 32-bit unsigned arithmetic of the launch built-ins.
__host__ __device__ inline unsigned int mt_thread_index()
{
    return blockIdx.x * blockDim.x + threadIdx.x;
}

__host__ __device__ inline unsigned int mt_thread_stride()
{
    return blockDim.x * gridDim.x;
}

__host__ __device__ inline long mt_cell_count(const marchingtet_pars& pars)
{
    return long(pars.Nx) * long(pars.Ny) * long(pars.Nz);
}

// Largest per-thread triangle count the int slots can hold, at 48 triangles per cell.
constexpr long mt_max_cells_per_thread = INT_MAX / 48;

// Runs the launch's pending error check; prints "<label> error: <text>" and returns false when
// the runtime reports one.
bool mt_check_launch(const char* label)
{
    cudaDeviceSynchronize();
    cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return true;
    report_failure("%s error: %s\n", label, cudaGetErrorString(err));
    return false;
}

// The allocation failure line, then the runtime's reason when a device allocation failed
// (no device, out of memory), which also clears it.
void mt_report_allocation(const char* what)
{
    report_failure("marchingtets_gpu error: failed to allocate %s\n", what);
    cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) report_failure("marchingtets_gpu error: %s\n", cudaGetErrorString(err));
}

void mt_set_status(int* status, int value)
{
    if (status != nullptr) *status = value;
}

}  // namespace

// The walk of every cell kernel: thread t takes cells t, t + s, t + 2s, ... (s threads in all)
// with one cube reused for all of them, sets its corners, evaluates the field at its 15 points
// and hands it to the kernel's own step. The field takes its parameters by reference, so the
// walk gets the kernel's own copy of the record.
template <typename Step>
__host__ __device__ inline void mt_walk_cells(marchingtet_pars& pars, Step step)
{
    const long n = mt_cell_count(pars);
    const unsigned int s = mt_thread_stride();
    mtcube cube;
    for (long c = mt_thread_index(); c < n; c += s) {
        mtgetcube(pars, c, cube);
        cube.eval_function(pars.fpars);
        step(cube);
    }
}

__global__ void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts)
{
    int count = 0;
    mt_walk_cells(pars, [&](mtcube& cube) { count += cube.count_triangles(); });
    counts[mt_thread_index()] = count;
}

__global__ void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets,
                                          float* mesh)
{
    long pos = offsets[mt_thread_index()];
    mt_walk_cells(pars, [&](mtcube& cube) { cube.fill_trianglebuffer(mesh, pos); });
}

__global__ void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas)
{
    float area = 0.0f;
    mt_walk_cells(pars, [&](mtcube& cube) { area += cube.count_triarea(); });
    areas[mt_thread_index()] = area;
}

__global__ void marchingtets_gpu_debug(marchingtet_pars pars, float* values)
{
    float* out = values + 15l * mt_thread_index();
    for (int i = 0; i < 15; ++i) out[i] = 0.0f;
    mt_walk_cells(pars, [&](mtcube& cube) {
        for (int i = 0; i < 15; ++i) out[i] = cube.fvals[i];
    });
}

__global__ void marchingtets_gpu_debug2(marchingtet_pars pars, float* slice)
{
    const long n = mt_cell_count(pars);
    const unsigned int t = mt_thread_index();
    const unsigned int s = mt_thread_stride();
    const int nxy = pars.Nx * pars.Ny;
    const long layer = pars.Nz / 2;
    mtcube cube;
    for (long c = t; c < n; c += s) {
        if ((c / nxy) % pars.Nz != layer) continue;
        mtgetcube(pars, c, cube);
        cube.eval_function(pars.fpars);
        const long i = c % pars.Nx;
        const long j = (c / pars.Nx) % pars.Ny;
        slice[j * pars.Nx + i] = cube.fvals[8];
    }
}

int mt_launch_geometry(const marchingtet_pars& pars, int nblockdiv, int nthreads, int* nblocks,
                       int* nthreadstotal)
{
    if (nthreads < 1 || nthreads > 1024 || nblockdiv < 1) return tovcu_failure;
    if (pars.Nx < 1 || pars.Ny < 1 || pars.Nz < 1) return tovcu_failure;
    if (long(pars.Nx) * long(pars.Ny) > INT_MAX) return tovcu_failure;
    const long cells = mt_cell_count(pars);
    const long nb = ((cells / nthreads) + 1) / nblockdiv + 1;
    if (nb > INT_MAX / nthreads) return tovcu_failure;
    const long p = nb * nthreads;
    if ((cells + p - 1) / p > mt_max_cells_per_thread) return tovcu_failure;
    if (nblocks != nullptr) *nblocks = int(nb);
    if (nthreadstotal != nullptr) *nthreadstotal = int(p);
    return tovcu_success;
}

long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets,
                                    long* devoffsets, int nblocks, int nthreads)
{
    const long p = long(nblocks) * long(nthreads);
    cudaError_t err = cudaMemcpy(hostcounts, devcounts, std::size_t(p) * sizeof(int),
                                 cudaMemcpyDeviceToHost);
    if (err != cudaSuccess) {
        report_failure("mt_count_tris_and_accum_offset error: %s\n", cudaGetErrorString(err));
        return -1;
    }
    long running = 0;
    for (long j = 0; j < p; ++j) {
        hostoffsets[j] = 9 * running;
        running += hostcounts[j];
    }
    err = cudaMemcpy(devoffsets, hostoffsets, std::size_t(p) * sizeof(long),
                     cudaMemcpyHostToDevice);
    if (err != cudaSuccess) {
        report_failure("mt_count_tris_and_accum_offset error: %s\n", cudaGetErrorString(err));
        return -1;
    }
    return running;
}

// Thin wrappers over the buffers' own release, for callers holding raw pointers.
void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devmesh,
                              long** devoffsets, long** hostoffsets)
{
    tovcu_device_release(devcounts);
    tovcu_host_release(hostcounts);
    tovcu_device_release(devoffsets);
    tovcu_host_release(hostoffsets);
    tovcu_device_release(devmesh);
}

void marchingtets_area_gpu_cleanup(float** hostareas, float** devareas)
{
    tovcu_device_release(devareas);
    tovcu_host_release(hostareas);
}

namespace {

// Sets up the lattice walk of a run when it is on; without it (or without memory for even one
// slab) the run walks with the cell kernels, with the same results.
bool mt_begin_lattice(const marchingtet_pars& pars, mtlattice_walk* lat)
{
    return marchingtets_lattice() && lat->begin(pars, marchingtets_lattice_budget());
}

// The scratch buffers of a counting pass; released on every exit by going out of scope.
struct mt_count_buffers {
    tovcu_device_buffer<int> devcounts;
    tovcu_host_buffer<int> hostcounts;
    tovcu_device_buffer<long> devoffsets;
    tovcu_host_buffer<long> hostoffsets;
};

// The counting pass shared by modes 1 and 2: allocates the count buffers and, with offsets
// (mode 2 needs only the total), the offset buffers, then the lattice slab, counts and forms
// the offsets. Returns the total, or -1 after printing the reason.
long mt_count_pass(const marchingtet_pars& pars, int nblocks, int nthreads, int verbosity,
                   bool launchmessage, bool offsets, mt_count_buffers& b, mtlattice_walk* lat)
{
    const std::size_t p = std::size_t(nblocks) * std::size_t(nthreads);
    // Every allocation is tried, in the documented order, before the one check.
    bool ok = b.devcounts.allocate(p) == tovcu_success;
    ok = b.hostcounts.allocate(p) == tovcu_success && ok;
    if (offsets) {
        ok = b.devoffsets.allocate(p) == tovcu_success && ok;
        ok = b.hostoffsets.allocate(p) == tovcu_success && ok;
    }
    if (!ok) {
        mt_report_allocation("counting buffers");
        return -1;
    }
    if (launchmessage && verbosity > 1) {
        std::printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", nblocks,
                    nthreads);
    }
    const long cells = mt_cell_count(pars);
    progress_report("counting cells", 0, cells);
    if (mt_begin_lattice(pars, lat)) {
        if (!lat->tricount(nblocks, nthreads, b.devcounts.data())) return -1;
    } else {
        tovcu_launch(marchingtets_gpu_tricount, nblocks, nthreads, pars, b.devcounts.data());
        if (!mt_check_launch("marchingtets_gpu_tricount")) return -1;
    }
    progress_report("counting cells", cells, cells);
    if (!offsets) {
        cudaError_t err = cudaMemcpy(b.hostcounts.data(), b.devcounts.data(), b.hostcounts.bytes(),
                                     cudaMemcpyDeviceToHost);
        if (err != cudaSuccess) {
            report_failure("mt_count_tris_and_accum_offset error: %s\n", cudaGetErrorString(err));
            return -1;
        }
        long running = 0;
        for (std::size_t j = 0; j < p; ++j) running += b.hostcounts[j];
        return running;
    }
    return mt_count_tris_and_accum_offset(b.hostcounts.data(), b.devcounts.data(),
                                          b.hostoffsets.data(), b.devoffsets.data(), nblocks,
                                          nthreads);
}

}  // namespace

int marchingtets_gpu(marchingtet_pars pars, bagoftriangles* mesh, int nblockdiv, int nthreads,
                     int verbosity)
{
    int nblocks = 0, p = 0;
    if (mt_launch_geometry(pars, nblockdiv, nthreads, &nblocks, &p) != tovcu_success) {
        report_failure("marchingtets_gpu error: grid or launch parameters out of range\n");
        return tovcu_failure;
    }
    mt_count_buffers b;
    mtlattice_walk lat;
    lat.plan_meshfill();

    const long total = mt_count_pass(pars, nblocks, nthreads, verbosity, true, true, b, &lat);
    if (total < 0) return tovcu_failure;
    if (verbosity > 0) {
        progress_hide();
        std::printf("marchingtets_gpu: triangle count = %ld\n", total);
    }

    // The mesh length is an int count of floats.
    if (total > INT_MAX / 9) {
        report_failure("marchingtets_gpu error: %ld triangles exceed the mesh limit of %d\n", total,
                       INT_MAX / 9);
        return tovcu_failure;
    }
    // The device mesh first: if either allocation fails the caller's mesh is left as it was.
    // A mesh of 0 triangles is a null device buffer, not a failed allocation.
    const int length = int(9 * total);
    tovcu_device_buffer<float> devmesh;
    bool have = devmesh.allocate(std::size_t(length)) == tovcu_success;
    if (!have && lat.drop_cell_bits()) {
        // The mesh comes first: without the count's cell bits the fill samples every point.
        cudaGetLastError();
        have = devmesh.allocate(std::size_t(length)) == tovcu_success;
    }
    if (!have || mesh->trianglebuffer.resize(length) != tovcu_success) {
        mt_report_allocation("mesh buffers");
        return tovcu_failure;
    }

    bool ok;
    const long cells = mt_cell_count(pars);
    progress_report("filling mesh", 0, cells);
    if (lat.slab_layers() > 0) {
        // The offsets become the threads' running write positions.
        ok = lat.meshfill(nblocks, nthreads, b.devoffsets.data(), devmesh.data());
    } else {
        tovcu_launch(marchingtets_gpu_meshfill, nblocks, nthreads, pars, b.devoffsets.data(),
                     devmesh.data());
        ok = mt_check_launch("marchingtets_gpu_meshfill");
    }
    progress_report("filling mesh", cells, cells);
    if (ok) {
        cudaError_t err = cudaMemcpy(mesh->trianglebuffer.data, devmesh.data(), devmesh.bytes(),
                                     cudaMemcpyDeviceToHost);
        if (err != cudaSuccess) {
            report_failure("marchingtets_gpu error: %s\n", cudaGetErrorString(err));
            ok = false;
        }
    }
    if (!ok) mesh->trianglebuffer.resize(0);  // its contents are undefined
    return ok ? int(tovcu_success) : int(tovcu_failure);
}

long marchingtets_tricount_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity,
                               int* status)
{
    mt_set_status(status, tovcu_failure);
    int nblocks = 0, p = 0;
    if (mt_launch_geometry(pars, nblockdiv, nthreads, &nblocks, &p) != tovcu_success) {
        report_failure("marchingtets_gpu error: grid or launch parameters out of range\n");
        return 0;
    }
    mt_count_buffers b;
    mtlattice_walk lat;
    const long total = mt_count_pass(pars, nblocks, nthreads, verbosity, false, false, b, &lat);
    if (total < 0) return 0;
    if (verbosity > 0) {
        progress_hide();
        std::printf("marchingtets_gpu_tricount: triangle count = %ld\n", total);
    }
    mt_set_status(status, tovcu_success);
    return total;
}

float marchingtets_area_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity,
                            int* status)
{
    (void)verbosity;
    mt_set_status(status, tovcu_failure);
    int nblocks = 0, p = 0;
    if (mt_launch_geometry(pars, nblockdiv, nthreads, &nblocks, &p) != tovcu_success) {
        report_failure("marchingtets_gpu error: grid or launch parameters out of range\n");
        return 0.0f;
    }
    tovcu_device_buffer<float> devareas;
    tovcu_host_buffer<float> hostareas;
    bool have = devareas.allocate(std::size_t(p)) == tovcu_success;
    have = hostareas.allocate(std::size_t(p)) == tovcu_success && have;
    if (!have) {
        mt_report_allocation("counting buffers");
        return 0.0f;
    }
    bool ran;
    const long cells = mt_cell_count(pars);
    progress_report("summing areas", 0, cells);
    {
        mtlattice_walk lat;
        if (mt_begin_lattice(pars, &lat)) {
            ran = lat.areacount(nblocks, nthreads, devareas.data());
        } else {
            tovcu_launch(marchingtets_gpu_areacount, nblocks, nthreads, pars, devareas.data());
            ran = mt_check_launch("marchingtets_gpu_areacount");
        }
    }
    progress_report("summing areas", cells, cells);
    if (!ran) return 0.0f;
    cudaError_t err = cudaMemcpy(hostareas.data(), devareas.data(), devareas.bytes(),
                                 cudaMemcpyDeviceToHost);
    if (err != cudaSuccess) {
        report_failure("marchingtets_area_gpu error: %s\n", cudaGetErrorString(err));
        return 0.0f;
    }
    float sum = 0.0f;
    for (int j = 0; j < p; ++j) sum += hostareas[std::size_t(j)];
    mt_set_status(status, tovcu_success);
    return sum;
}

void mt_debug1(float* host, float* dev, int nblocks, int nthreads)
{
    const long n = long(nblocks) * long(nthreads);
    cudaMemcpy(host, dev, std::size_t(n) * sizeof(float), cudaMemcpyDeviceToHost);
    for (long i = 0; i < n; ++i) std::printf("debug buffer [%d]: %1.3f\n", int(i), host[i]);
}

}  // namespace fractallevelset
}  // namespace tovcuda

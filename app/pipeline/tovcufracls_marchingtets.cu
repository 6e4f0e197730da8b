#include "app/pipeline/tovcufracls_marchingtets.h"

#include <climits>
#include <cstdio>
#include <new>

#include "app/pipeline/tovcufracls_mtlattice.h"
#include "app/util/tovcufracls_memory.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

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
    cudaError_t err = tovcu_launch_status();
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
    const long s = tovcu_thread_stride();
    mtcube cube;
    for (long c = tovcu_thread_index(); c < n; c += s) {
        mtgetcube(pars, c, cube);
        cube.eval_function(pars.fpars);
        step(cube);
    }
}

__global__ void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts)
{
    int count = 0;
    mt_walk_cells(pars, [&](mtcube& cube) { count += cube.count_triangles(); });
    counts[tovcu_thread_index()] = count;
}

__global__ void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets,
                                          float* mesh)
{
    long pos = offsets[tovcu_thread_index()];
    mt_walk_cells(pars, [&](mtcube& cube) { cube.fill_trianglebuffer(mesh, pos); });
}

__global__ void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas)
{
    float area = 0.0f;
    mt_walk_cells(pars, [&](mtcube& cube) { area += cube.count_triarea(); });
    areas[tovcu_thread_index()] = area;
}

__global__ void marchingtets_gpu_debug(marchingtet_pars pars, float* values)
{
    float* out = values + 15l * tovcu_thread_index();
    for (int i = 0; i < 15; ++i) out[i] = 0.0f;
    mt_walk_cells(pars, [&](mtcube& cube) {
        for (int i = 0; i < 15; ++i) out[i] = cube.fvals[i];
    });
}

__global__ void marchingtets_gpu_debug2(marchingtet_pars pars, float* slice)
{
    const long n = mt_cell_count(pars);
    const long t = tovcu_thread_index();
    const long s = tovcu_thread_stride();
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

void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devmesh,
                              long** devoffsets, long** hostoffsets)
{
    if (*devcounts != nullptr) {
        cudaFree(*devcounts);
        *devcounts = nullptr;
    }
    if (*hostcounts != nullptr) {
        delete[] *hostcounts;
        *hostcounts = nullptr;
    }
    if (*devoffsets != nullptr) {
        cudaFree(*devoffsets);
        *devoffsets = nullptr;
    }
    if (*hostoffsets != nullptr) {
        delete[] *hostoffsets;
        *hostoffsets = nullptr;
    }
    if (*devmesh != nullptr) {
        cudaFree(*devmesh);
        *devmesh = nullptr;
    }
}

void marchingtets_area_gpu_cleanup(float** hostareas, float** devareas)
{
    if (*devareas != nullptr) {
        cudaFree(*devareas);
        *devareas = nullptr;
    }
    if (*hostareas != nullptr) {
        delete[] *hostareas;
        *hostareas = nullptr;
    }
}

namespace {

// Sets up the lattice walk of a run when it is on; without it (or without memory for even one
// slab) the run walks with the cell kernels, with the same results.
bool mt_begin_lattice(const marchingtet_pars& pars, mtlattice_walk* lat)
{
    return mtlattice_enabled() && lat->begin(pars, mtlattice_budget());
}

// The counting pass shared by modes 1 and 2: allocates the count buffers and, unless
// devoffsets is null (mode 2 needs only the total), the offset buffers, then the lattice
// slab, counts and forms the offsets. Returns the total, or -1 after
// printing the reason; the buffers are left for the caller's cleanup either way.
long mt_count_pass(const marchingtet_pars& pars, int nblocks, int nthreads, int verbosity,
                   bool launchmessage, int** devcounts, int** hostcounts, long** devoffsets,
                   long** hostoffsets, mtlattice_walk* lat)
{
    const long p = long(nblocks) * long(nthreads);
    // Without offset buffers (a count alone) only the total is formed.
    const bool offsets = devoffsets != nullptr;
    cudaMalloc(devcounts, std::size_t(p) * sizeof(int));
    *hostcounts = new (std::nothrow) int[p];
    if (offsets) {
        cudaMalloc(devoffsets, std::size_t(p) * sizeof(long));
        *hostoffsets = new (std::nothrow) long[p];
    }
    if (*devcounts == nullptr || *hostcounts == nullptr ||
        (devoffsets != nullptr && (*devoffsets == nullptr || *hostoffsets == nullptr))) {
        mt_report_allocation("counting buffers");
        return -1;
    }
    if (launchmessage && verbosity > 1) {
        std::printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", nblocks,
                    nthreads);
    }
    const long cells = long(pars.Nx) * long(pars.Ny) * long(pars.Nz);
    progress_report("counting cells", 0, cells);
    if (mt_begin_lattice(pars, lat)) {
        if (!lat->tricount(nblocks, nthreads, *devcounts)) return -1;
    } else {
        tovcu_launch(marchingtets_gpu_tricount, nblocks, nthreads, pars, *devcounts);
        if (!mt_check_launch("marchingtets_gpu_tricount")) return -1;
    }
    progress_report("counting cells", cells, cells);
    if (!offsets) {
        cudaError_t err = cudaMemcpy(*hostcounts, *devcounts, std::size_t(p) * sizeof(int),
                                     cudaMemcpyDeviceToHost);
        if (err != cudaSuccess) {
            report_failure("mt_count_tris_and_accum_offset error: %s\n", cudaGetErrorString(err));
            return -1;
        }
        long running = 0;
        for (long j = 0; j < p; ++j) running += (*hostcounts)[j];
        return running;
    }
    return mt_count_tris_and_accum_offset(*hostcounts, *devcounts, *hostoffsets, *devoffsets,
                                          nblocks, nthreads);
}

// Before the mesh is allocated (its size known only now): the device mesh and its host copy,
// 36 bytes a triangle each, both in RAM on the CPU device. A mesh that cannot fit is refused
// now, with the estimate, rather than part way through filling or copying it.
int mt_mesh_memory_check(long total)
{
#if defined(__CUDACC__)
    const double bytes = 36.0 * double(total);  // the device's copy is in the GPU's memory
#else
    const double bytes = 72.0 * double(total);
#endif
    const double available = memory_available_bytes();
    if (available < 0.0 || bytes <= available) return tovcu_success;
    const double mib = 1024.0 * 1024.0;
    report_failure("marchingtets_gpu error: the mesh of %ld triangles needs about %.0f MiB of "
                   "memory; %.0f MiB are available\n",
                   total, bytes / mib, available / mib);
    return tovcu_failure;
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
    int* devcounts = nullptr;
    int* hostcounts = nullptr;
    long* devoffsets = nullptr;
    long* hostoffsets = nullptr;
    float* devmesh = nullptr;
    mtlattice_walk lat;
    lat.plan_meshfill();

    const long total = mt_count_pass(pars, nblocks, nthreads, verbosity, true, &devcounts,
                                     &hostcounts, &devoffsets, &hostoffsets, &lat);
    if (total < 0) {
        marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devmesh, &devoffsets, &hostoffsets);
        return tovcu_failure;
    }
    if (verbosity > 0) {
        progress_hide();
        std::printf("marchingtets_gpu: triangle count = %ld\n", total);
    }

    // The mesh length is an int count of floats.
    if (total > INT_MAX / 9) {
        report_failure("marchingtets_gpu error: %ld triangles exceed the mesh limit of %d\n", total,
                    INT_MAX / 9);
        marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devmesh, &devoffsets, &hostoffsets);
        return tovcu_failure;
    }
    if (mt_mesh_memory_check(total) != tovcu_success) {
        marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devmesh, &devoffsets, &hostoffsets);
        return tovcu_failure;
    }
    // The device mesh first: if either allocation fails the caller's mesh is left as it was.
    // A mesh of 0 triangles is a null device buffer, not a failed allocation.
    const int length = int(9 * total);
    cudaMalloc(&devmesh, std::size_t(36) * std::size_t(total));
    if (total > 0 && devmesh == nullptr && lat.drop_cell_bits()) {
        // The mesh comes first: without the count's cell bits the fill samples every point.
        cudaGetLastError();
        cudaMalloc(&devmesh, std::size_t(36) * std::size_t(total));
    }
    if ((total > 0 && devmesh == nullptr) ||
        mesh->trianglebuffer.resize(length) != tovcu_success) {
        mt_report_allocation("mesh buffers");
        marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devmesh, &devoffsets, &hostoffsets);
        return tovcu_failure;
    }

    bool ok;
    const long cells = long(pars.Nx) * long(pars.Ny) * long(pars.Nz);
    progress_report("filling mesh", 0, cells);
    if (lat.slab_layers() > 0) {
        // The offsets become the threads' running write positions.
        ok = lat.meshfill(nblocks, nthreads, devoffsets, devmesh);
    } else {
        tovcu_launch(marchingtets_gpu_meshfill, nblocks, nthreads, pars, devoffsets, devmesh);
        ok = mt_check_launch("marchingtets_gpu_meshfill");
    }
    progress_report("filling mesh", cells, cells);
    if (ok) {
        cudaError_t err = cudaMemcpy(mesh->trianglebuffer.data, devmesh,
                                     std::size_t(36) * std::size_t(total),
                                     cudaMemcpyDeviceToHost);
        if (err != cudaSuccess) {
            report_failure("marchingtets_gpu error: %s\n", cudaGetErrorString(err));
            ok = false;
        }
    }
    if (!ok) mesh->trianglebuffer.resize(0);  // its contents are undefined
    marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devmesh, &devoffsets, &hostoffsets);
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
    int* devcounts = nullptr;
    int* hostcounts = nullptr;
    long* devoffsets = nullptr;
    long* hostoffsets = nullptr;
    float* devmesh = nullptr;
    mtlattice_walk lat;
    const long total = mt_count_pass(pars, nblocks, nthreads, verbosity, false, &devcounts,
                                     &hostcounts, nullptr, &hostoffsets, &lat);
    lat.release();
    marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devmesh, &devoffsets, &hostoffsets);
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
    float* devareas = nullptr;
    float* hostareas = nullptr;
    cudaMalloc(&devareas, std::size_t(p) * sizeof(float));
    hostareas = new (std::nothrow) float[p];
    if (devareas == nullptr || hostareas == nullptr) {
        mt_report_allocation("counting buffers");
        marchingtets_area_gpu_cleanup(&hostareas, &devareas);
        return 0.0f;
    }
    mtlattice_walk lat;
    bool ran;
    const long cells = long(pars.Nx) * long(pars.Ny) * long(pars.Nz);
    progress_report("summing areas", 0, cells);
    if (mt_begin_lattice(pars, &lat)) {
        ran = lat.areacount(nblocks, nthreads, devareas);
    } else {
        tovcu_launch(marchingtets_gpu_areacount, nblocks, nthreads, pars, devareas);
        ran = mt_check_launch("marchingtets_gpu_areacount");
    }
    lat.release();
    progress_report("summing areas", cells, cells);
    if (!ran) {
        marchingtets_area_gpu_cleanup(&hostareas, &devareas);
        return 0.0f;
    }
    cudaError_t err = cudaMemcpy(hostareas, devareas, std::size_t(p) * sizeof(float),
                                 cudaMemcpyDeviceToHost);
    if (err != cudaSuccess) {
        report_failure("marchingtets_area_gpu error: %s\n", cudaGetErrorString(err));
        marchingtets_area_gpu_cleanup(&hostareas, &devareas);
        return 0.0f;
    }
    float sum = 0.0f;
    for (int j = 0; j < p; ++j) sum += hostareas[j];
    marchingtets_area_gpu_cleanup(&hostareas, &devareas);
    mt_set_status(status, tovcu_success);
    return sum;
}

}  // namespace fractallevelset
}  // namespace tovcuda

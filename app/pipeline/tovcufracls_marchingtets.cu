// The kernels of the cell walk straight from the field and the three entry points: each sizes
// its launch once (mt_launch_plan), counts, turns the counts into offsets and fills, or sums.

#include "app/pipeline/tovcufracls_marchingtets.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "app/pipeline/tovcufracls_count.h"
#include "app/pipeline/tovcufracls_walk.h"
#include "app/util/tovcufracls_memory.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcu_buffer.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

void mt_set_status(int* status, int value)
{
    if (status != nullptr) *status = value;
}

// The walk of every cell kernel: all threads of the launch over the whole grid, straight
// from the field. The field takes its parameters by reference, so the walk gets the kernel's
// own copy of the record.
template <typename Op>
__host__ __device__ inline void mt_field_walk(const marchingtet_pars& pars, const Op& op)
{
    mt_field_source src{pars};
    mt_walk(src, mt_walkrange_all(mt_cell_count(pars), tovcu_thread_stride()), op);
}

// Thread t's cells t, t + s, ... straight from the field, each handed to step(cube).
template <typename Step>
__host__ __device__ inline void mt_walk_cells(marchingtet_pars& pars, Step step)
{
    mt_field_source src{pars};
    mtcube cube;
    for (long c = tovcu_thread_index(); c < mt_cell_count(pars); c += tovcu_thread_stride()) {
        src.values(c, cube);
        step(cube);
    }
}

// Before the mesh is allocated (its size known only now): the device mesh and its host copy,
// 36 bytes a triangle each, both in RAM on the CPU device. A mesh that cannot fit is refused
// now, with the estimate, rather than part way through filling or copying it.
double mt_mesh_bytes(long total)
{
#if defined(__CUDACC__)
    return 36.0 * double(total);  // the device's copy is in the GPU's memory
#else
    return 72.0 * double(total);
#endif
}

}  // namespace

int mt_mesh_memory_check(long total, double bytes)
{
    const double available = memory_available_bytes();
    if (available < 0.0 || bytes <= available) return tovcu_success;
    const double mib = 1024.0 * 1024.0;
    report_failure(
        "marchingtets_gpu error: the mesh of %ld triangles needs about %.0f MiB of "
        "memory; %.0f MiB are available\n",
        total, bytes / mib, available / mib);
    return tovcu_failure;
}

__global__ void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts)
{
    mt_field_walk(pars, mt_count_into(counts));
}

__global__ void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* mesh)
{
    mt_field_walk(pars, mt_fill_op{{offsets, nullptr}, mesh});
}

__global__ void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas)
{
    mt_field_walk(pars, mt_area_into(areas));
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
        mtcube_evaluate(pars, c, cube);
        const long i = c % pars.Nx;
        const long j = (c / pars.Nx) % pars.Ny;
        slice[j * pars.Nx + i] = cube.fvals[8];
    }
}

// Thin wrappers over the buffers' own release, for callers holding raw pointers.
void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devmesh, long** devoffsets,
                              long** hostoffsets)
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

// The fill of a whole launch into devmesh, from the count's offsets; false after printing the
// reason.
bool mt_fill_whole(const marchingtet_pars& pars, const mt_launch& launch, mtlattice_walk* lat,
                   long* offsets, float* devmesh)
{
    progress_report("filling mesh", 0, launch.cells);
    bool ok;
    if (lat->slab_layers() > 0) {
        // The offsets become the threads' running write positions.
        ok = lat->meshfill(launch.nblocks, launch.nthreads, offsets, devmesh);
    } else {
        tovcu_launch(marchingtets_gpu_meshfill, launch.nblocks, launch.nthreads, pars, offsets,
                     devmesh);
        ok = mt_check_launch("marchingtets_gpu_meshfill");
    }
    progress_report("filling mesh", launch.cells, launch.cells);
    return ok;
}

// The area of the launch's threads [t0, t1) into devareas (slot t - t0; zeroed before for a
// part of the launch); false after printing the reason.
bool mt_area_walk(const marchingtet_pars& pars, const mt_launch& launch, float* devareas)
{
    progress_report("summing areas", 0, launch.cells);
    mtlattice_plan plan;
    plan.budget = mt_budget_whole(pars);
    bool ran = true;
    {
        mtlattice_walk lat(pars, plan);
        if (mt_begin_lattice(&lat)) {
            ran = launch.whole()
                      ? lat.areacount(launch.nblocks, launch.nthreads, devareas)
                      : lat.areacount_window(launch.nblocks, launch.nthreads, unsigned(launch.t0),
                                             unsigned(launch.t1), devareas);
        } else if (launch.whole()) {
            tovcu_launch(marchingtets_gpu_areacount, launch.nblocks, launch.nthreads, pars,
                         devareas);
            ran = mt_check_launch("marchingtets_gpu_areacount");
        } else if (launch.threads() > 0) {
            const long n = launch.threads();
            tovcu_launch(mt_walk_kf<mt_field_source, mt_area_op>, mt_blocks(n, launch.nthreads),
                         unsigned(launch.nthreads), mt_field_source{pars},
                         mt_walkrange_window(launch.cells, launch.P, launch.t0, n),
                         mt_area_into(devareas));
            ran = mt_check_launch("marchingtets_gpu_areacount");
        }
    }
    progress_report("summing areas", launch.cells, launch.cells);
    return ran;
}

// The device's n areas copied to host; false after printing the reason.
bool mt_fetch_areas(float* host, const float* dev, std::size_t n)
{
    if (n == 0) return true;
    const cudaError_t err = cudaMemcpy(host, dev, n * sizeof(float), cudaMemcpyDeviceToHost);
    if (err == cudaSuccess) return true;
    mt_report_runtime("marchingtets_area_gpu", err);
    return false;
}

}  // namespace

int marchingtets_gpu(marchingtet_pars pars, bagoftriangles* mesh, int nblockdiv, int nthreads,
                     int verbosity)
{
    mt_launch launch;
    if (mt_launch_plan(pars, nblockdiv, nthreads, mt_threadrange(), &launch) != tovcu_success) {
        return tovcu_failure;
    }
    mtlattice_plan plan;
    plan.budget = mt_budget_whole(pars);
    plan.fill = true;
    mt_count_buffers b;
    mtlattice_walk lat(pars, plan);
    const long total = mt_count_pass(pars, launch, verbosity, true, true, b, &lat);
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
    if (mt_mesh_memory_check(total, mt_mesh_bytes(total)) != tovcu_success) return tovcu_failure;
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
    bool ok = mt_fill_whole(pars, launch, &lat, b.devoffsets.data(), devmesh.data());
    if (ok) {
        const cudaError_t err = cudaMemcpy(mesh->trianglebuffer.data, devmesh.data(),
                                           devmesh.bytes(), cudaMemcpyDeviceToHost);
        if (err != cudaSuccess) {
            mt_report_runtime("marchingtets_gpu", err);
            ok = false;
        }
    }
    if (!ok) mesh->trianglebuffer.resize(0);  // its contents are undefined
    return ok ? int(tovcu_success) : int(tovcu_failure);
}

long marchingtets_tricount_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity,
                               int* status, mt_threadrange range, mt_split* split)
{
    mt_set_status(status, tovcu_failure);
    mt_launch launch;
    if (mt_launch_plan(pars, nblockdiv, nthreads, range, &launch) != tovcu_success) return 0;
    long total = mt_total_count(pars, launch, verbosity, split);
    if (total == -1) return 0;
    if (total >= 0 && split != nullptr && split->processes() > 1) {
        mt_set_status(status, tovcu_success);
        return total;  // this process's layer groups: the caller sums and prints
    }
    if (total == -2) {
        // Per thread: a range of the launch, or without the lattice.
        mtlattice_plan plan;
        plan.budget = mt_budget_whole(pars);
        plan.window = !launch.whole();
        mt_count_buffers b;
        mtlattice_walk lat(pars, plan);
        total = mt_count_pass(pars, launch, verbosity, false, false, b, &lat);
    }
    if (total < 0) return 0;
    if (verbosity > 0 && launch.whole()) {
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
    mt_launch launch;
    if (mt_launch_plan(pars, nblockdiv, nthreads, mt_threadrange(), &launch) != tovcu_success) {
        return 0.0f;
    }
    tovcu_device_buffer<float> devareas;
    tovcu_host_buffer<float> hostareas;
    bool have = devareas.allocate(std::size_t(launch.P)) == tovcu_success;
    have = hostareas.allocate(std::size_t(launch.P)) == tovcu_success && have;
    if (!have) {
        mt_report_allocation("counting buffers");
        return 0.0f;
    }
    if (!mt_area_walk(pars, launch, devareas.data())) return 0.0f;
    if (!mt_fetch_areas(hostareas.data(), devareas.data(), std::size_t(launch.P))) return 0.0f;
    float sum = 0.0f;
    for (long j = 0; j < launch.P; ++j) sum += hostareas[std::size_t(j)];
    mt_set_status(status, tovcu_success);
    return sum;
}

int marchingtets_areas_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, mt_threadrange range,
                           std::vector<float>* areas)
{
    mt_launch launch;
    if (mt_launch_plan(pars, nblockdiv, nthreads, range, &launch) != tovcu_success) {
        return tovcu_failure;
    }
    const std::size_t n = std::size_t(launch.threads());
    tovcu_device_buffer<float> devareas;
    bool have = devareas.allocate(n) == tovcu_success;
    try {
        areas->assign(n, 0.0f);
    } catch (...) {
        have = false;  // out of memory: a status from here on
    }
    if (!have) {
        mt_report_allocation("counting buffers");
        return tovcu_failure;
    }
    if (!mt_zero_slots(devareas.data(), n, "marchingtets_gpu_areacount")) return tovcu_failure;
    if (!mt_area_walk(pars, launch, devareas.data())) return tovcu_failure;
    return mt_fetch_areas(areas->data(), devareas.data(), n) ? int(tovcu_success)
                                                             : int(tovcu_failure);
}

}  // namespace fractallevelset
}  // namespace tovcuda

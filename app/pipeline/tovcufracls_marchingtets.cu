#include "app/pipeline/tovcufracls_marchingtets.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "app/pipeline/tovcufracls_mtlattice.h"
#include "app/util/tovcufracls_memory.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcu_buffer.h"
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

// The range's bounds within a launch of p threads; false when it is not within it.
bool mt_range_bounds(const mt_threadrange& r, long p, long* t0, long* t1)
{
    *t0 = r.t0;
    *t1 = r.t1 < 0 ? p : r.t1;
    return *t0 >= 0 && *t0 <= *t1 && *t1 <= p;
}

// Zeroes n device slots (the window walks accumulate into them).
template <typename T>
bool mt_zero_slots(T* dev, std::size_t n, const char* label)
{
    if (n == 0) return true;
    tovcu_host_buffer<T> zeros;
    if (zeros.allocate(n) != tovcu_success) {
        mt_report_allocation("counting buffers");
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) zeros[i] = T(0);
    const cudaError_t err = cudaMemcpy(dev, zeros.data(), n * sizeof(T), cudaMemcpyHostToDevice);
    if (err == cudaSuccess) return true;
    report_failure("%s error: %s\n", label, cudaGetErrorString(err));
    return false;
}

}  // namespace

// Thread t of s: cells t, t + s, t + 2s, ...
template <typename Step>
__host__ __device__ inline void mt_walk_cells_of(marchingtet_pars& pars, long t, long s, Step step)
{
    const long n = mt_cell_count(pars);
    mtcube cube;
    for (long c = t; c < n; c += s) {
        mtgetcube(pars, c, cube);
        mtcube_evaluate(pars, c, cube);
        step(cube);
    }
}

// The walk of every cell kernel: thread t takes cells t, t + s, t + 2s, ... (s threads in all)
// with one cube reused for all of them, sets its corners, evaluates the field at its 15 points
// and hands it to the kernel's own step. The field takes its parameters by reference, so the
// walk gets the kernel's own copy of the record.
template <typename Step>
__host__ __device__ inline void mt_walk_cells(marchingtet_pars& pars, Step step)
{
    mt_walk_cells_of(pars, tovcu_thread_index(), tovcu_thread_stride(), step);
}

__global__ void marchingtets_gpu_meshfill_window(marchingtet_pars pars, unsigned int p,
                                                 unsigned int t0, unsigned int n,
                                                 const long* positions, float* mesh)
{
    const long i = tovcu_thread_index();
    if (i >= long(n)) return;
    long pos = positions[i];
    mt_walk_cells_of(pars, long(t0) + long(i), p,
                     [&](mtcube& cube) { cube.fill_trianglebuffer(mesh, pos); });
}

// The cell kernels of a window of threads t0 .. t0 + n - 1 of p: slot i is thread t0 + i's.
__global__ void marchingtets_gpu_tricount_window(marchingtet_pars pars, unsigned int p,
                                                 unsigned int t0, unsigned int n, int* counts)
{
    const long i = tovcu_thread_index();
    if (i >= long(n)) return;
    int count = 0;
    mt_walk_cells_of(pars, long(t0) + i, p, [&](mtcube& cube) { count += cube.count_triangles(); });
    counts[i] = count;
}

__global__ void marchingtets_gpu_areacount_window(marchingtet_pars pars, unsigned int p,
                                                  unsigned int t0, unsigned int n, float* areas)
{
    const long i = tovcu_thread_index();
    if (i >= long(n)) return;
    float area = 0.0f;
    mt_walk_cells_of(pars, long(t0) + i, p, [&](mtcube& cube) { area += cube.count_triarea(); });
    areas[i] = area;
}

__global__ void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts)
{
    int count = 0;
    mt_walk_cells(pars, [&](mtcube& cube) { count += cube.count_triangles(); });
    counts[tovcu_thread_index()] = count;
}

__global__ void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* mesh)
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
        mtcube_evaluate(pars, c, cube);
        const long i = c % pars.Nx;
        const long j = (c / pars.Nx) % pars.Ny;
        slice[j * pars.Nx + i] = cube.fvals[8];
    }
}

int mt_launch_geometry(const marchingtet_pars& pars, int nblockdiv, int nthreads, int* nblocks,
                       int* nthreadstotal)
{
    if (nthreads < 1 || nthreads > 1024 || nblockdiv < 1) return tovcu_failure;
    if (pars.pad < 0 || pars.pad > 1) return tovcu_failure;
    const int least = 1 + 2 * pars.pad;
    if (pars.Nx < least || pars.Ny < least || pars.Nz < least) return tovcu_failure;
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

// Sets up the lattice walk of a run when it is on; without it (or without memory for even one
// slab) the run walks with the cell kernels, with the same results.
bool mt_begin_lattice(const marchingtet_pars& pars, mtlattice_walk* lat, std::size_t budget)
{
    return mtlattice_enabled() && lat->begin(pars, budget);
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
// the offsets. Returns the total, or -1 after printing the reason. With a thread range
// t0 .. t1 - 1 short of the launch (no offsets then) only its threads are counted, slot
// t - t0 for thread t.
long mt_count_pass(const marchingtet_pars& pars, int nblocks, int nthreads, int verbosity,
                   bool launchmessage, bool offsets, mt_count_buffers& b, mtlattice_walk* lat,
                   std::size_t budget = 0, long t0 = 0, long t1 = -1)
{
    if (budget == 0) budget = mtlattice_budget(&pars);
    const long whole = long(nblocks) * long(nthreads);
    if (t1 < 0) t1 = whole;
    const bool part = t0 != 0 || t1 != whole;
    assert(!(part && offsets));
    const std::size_t p = std::size_t(t1 - t0);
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
        std::printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", nblocks, nthreads);
    }
    const long cells = mt_cell_count(pars);
    progress_report("counting cells", 0, cells);
    if (part) {
        if (!mt_zero_slots(b.devcounts.data(), p, "marchingtets_gpu_tricount")) return -1;
        lat->plan_window();
        if (mt_begin_lattice(pars, lat, budget)) {
            if (!lat->tricount_window(nblocks, nthreads, unsigned(t0), unsigned(t1),
                                      b.devcounts.data())) {
                return -1;
            }
        } else if (p > 0) {
            tovcu_launch(marchingtets_gpu_tricount_window,
                         unsigned((long(p) + nthreads - 1) / nthreads), unsigned(nthreads), pars,
                         unsigned(whole), unsigned(t0), unsigned(p), b.devcounts.data());
            if (!mt_check_launch("marchingtets_gpu_tricount")) return -1;
        }
    } else if (mt_begin_lattice(pars, lat, budget)) {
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
    report_failure(
        "marchingtets_gpu error: the mesh of %ld triangles needs about %.0f MiB of "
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
    if (mt_mesh_memory_check(total) != tovcu_success) return tovcu_failure;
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

namespace {

double mt_seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Hands filled windows to the sink on a thread of its own, one at a time, so that the next
// window is filled meanwhile. Without a thread the windows go to the sink in line.
class mt_handoff {
public:
    explicit mt_handoff(trianglesink* sink) : sink_(sink)
    {
        try {
            thread_ = std::thread([this] { loop(); });
            threaded_ = true;
        } catch (...) {
            threaded_ = false;  // no thread to be had: the same bytes, without the overlap
        }
    }
    ~mt_handoff() { finish(); }

    // Queues a window once the one before has been taken (so the buffer given before that is
    // free again). False once the sink has failed.
    bool give(const float* tris, long n)
    {
        if (!threaded_) {
            ok_ = ok_ && sink_->put(tris, n);
            return ok_;
        }
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return !pending_; });
        if (!ok_) return false;
        data_ = tris;
        n_ = n;
        pending_ = true;
        cv_.notify_all();
        return true;
    }
    // Waits for the last window; false when the sink failed on any.
    bool finish()
    {
        if (threaded_) {
            {
                std::lock_guard<std::mutex> l(m_);
                stop_ = true;
            }
            cv_.notify_all();
            thread_.join();
            threaded_ = false;
        }
        return ok_;
    }

    mt_handoff(const mt_handoff&) = delete;
    mt_handoff& operator=(const mt_handoff&) = delete;

private:
    void loop()
    {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            cv_.wait(l, [this] { return pending_ || stop_; });
            if (!pending_) return;
            const float* d = data_;
            const long n = n_;
            l.unlock();
            const bool r = sink_->put(d, n);
            l.lock();
            ok_ = ok_ && r;
            pending_ = false;
            cv_.notify_all();
        }
    }

    trianglesink* sink_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    const float* data_ = nullptr;
    long n_ = 0;
    bool pending_ = false;
    bool stop_ = false;
    bool ok_ = true;
    bool threaded_ = false;
};

// The end of the window that starts at thread t0, within the threads base .. p - 1 whose
// counts are counts[t - base]: as many threads as keep its triangles within maxtris and its
// threads within maxthreads, at least one. *ntris gets its triangles.
long mt_window_end(const int* counts, long base, long p, long t0, long maxtris, long maxthreads,
                   long* ntris)
{
    long t = t0, n = 0;
    while (t < p && t - t0 < maxthreads && (t == t0 || n + counts[t - base] <= maxtris)) {
        n += counts[t - base];
        ++t;
    }
    *ntris = n;
    return t;
}

}  // namespace

namespace {

// Layers per group of a split count: about eight groups per process balance the field's uneven
// cost over the grid, at about 2 / (5 G) of the samples again; within a slab.
int mt_split_layers(const marchingtet_pars& pars, int n, int slablayers)
{
    return int(std::max(1L, std::min(long(pars.Nz) / (8L * n), long(slablayers))));
}

// Mode 2 of a split run: the triangles of this process's layer groups, whose sum over the
// processes is the count, counted cell by cell; -1 after a failure (agreed by every process),
// -2 when the processes agree that the split cannot be had.
long mt_split_tricount(const marchingtet_pars& pars, mt_split* split)
{
    const std::size_t budget = mtlattice_budget(&pars);
    mtlattice_walk lat;
    if (!split->all(mt_begin_lattice(pars, &lat, budget))) return -2;
    const long nslots = mtlattice_cellslots(pars, budget);
    tovcu_device_buffer<long> slots;
    tovcu_host_buffer<long> host;
    bool ok = slots.allocate(std::size_t(nslots)) == tovcu_success;
    ok = host.allocate(std::size_t(nslots)) == tovcu_success && ok;
    if (!ok) mt_report_allocation("counting buffers");
    const int n = split->processes();
    long total = 0;
    progress_report("counting cells", 0, 1);
    ok = ok && lat.cellcount(slots.data(), host.data(), nslots, &total,
                             mt_split_layers(pars, n, lat.slab_layers()), n, split->rank());
    if (!split->agree(ok)) return -1;
    return total;
}

// The count of a split run (see mt_split): this process's share [r0, p) of the P threads gets
// its threads' counts in b.hostcounts and, in lat, the cell bits and kept values of their cells.
// Returns the share's triangles, -1 after a failure (agreed by every process), or -2 when the
// processes agree that the split cannot be had (the threads' own count then runs).
long mt_split_count(const marchingtet_pars& pars, int nblocks, int nthreads,
                    std::size_t chunkbytes, long r0, long p, mt_count_buffers& b,
                    mtlattice_walk* lat, mt_split* split)
{
    const int n = split->processes(), me = split->rank();
    const long P = long(nblocks) * long(nthreads);
    std::vector<long> cuts(std::size_t(n) + 1);
    for (int q = 0; q <= n; ++q) cuts[std::size_t(q)] = P * q / n;
    // The bits even for a grid held in one slab: they go to the other processes.
    lat->plan_window();
    const bool can = r0 == cuts[std::size_t(me)] && p == cuts[std::size_t(me) + 1] &&
                     mt_begin_lattice(pars, lat, chunkbytes / 4) && lat->has_cell_bits();
    if (!split->all(can)) return -2;
    tovcu_device_buffer<int> devall;
    tovcu_host_buffer<int> hostall;  // the CPU device's counts are read in place
    bool ok = devall.allocate(std::size_t(P)) == tovcu_success;
    if (!tovcu_device_memory_is_host) {
        ok = hostall.allocate(std::size_t(P)) == tovcu_success && ok;
    }
    ok = b.hostcounts.allocate(std::size_t(p - r0)) == tovcu_success && ok;
    if (!ok) mt_report_allocation("counting buffers");
    const int G = mt_split_layers(pars, n, lat->slab_layers());
    ok = ok && lat->count_groups(nblocks, nthreads, G, n, me, devall.data());
    if (ok && !tovcu_device_memory_is_host) {
        const cudaError_t err = cudaMemcpy(hostall.data(), devall.data(), hostall.bytes(),
                                           cudaMemcpyDeviceToHost);
        if (err != cudaSuccess) {
            report_failure("mt_count_tris_and_accum_offset error: %s\n", cudaGetErrorString(err));
            ok = false;
        }
    }
    if (!split->agree(ok)) return -1;
    // The values go along when every process kept all of its own.
    const bool values = split->all(lat->kept());
    ok = split->sum_counts(tovcu_device_memory_is_host ? devall.data() : hostall.data(),
                           b.hostcounts.data(), cuts);
    devall.release();
    hostall.release();
    try {
        std::vector<std::vector<unsigned char>> to(static_cast<std::size_t>(n)), from;
        for (int q = 0; ok && q < n; ++q) {
            ok = lat->pack(G, n, me, cuts[std::size_t(q)], cuts[std::size_t(q) + 1], values,
                           &to[std::size_t(q)]);
        }
        ok = ok && split->exchange(to, &from);
        to.clear();
        ok = ok && lat->unpack(G, n, r0, p, values, from);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) mt_report_allocation("buffers of the count's cells");
    if (!split->agree(ok)) return -1;
    long total = 0;
    for (long t = 0; t < p - r0; ++t) total += b.hostcounts[std::size_t(t)];
    return total;
}

}  // namespace

int marchingtets_stream(marchingtet_pars pars, trianglesink* sink, int nblockdiv, int nthreads,
                        int verbosity, std::size_t chunkbytes, mt_threadrange range,
                        mt_streamstats* stats, mt_split* split)
{
    int nblocks = 0, pint = 0;
    long r0 = 0, p = 0;
    if (mt_launch_geometry(pars, nblockdiv, nthreads, &nblocks, &pint) != tovcu_success ||
        !mt_range_bounds(range, pint, &r0, &p)) {
        report_failure("marchingtets_gpu error: grid or launch parameters out of range\n");
        return tovcu_failure;
    }
    // From here on the threads walked are r0 .. p - 1, the whole launch by default.
    const long ptotal = pint;
    const bool part = r0 != 0 || p != ptotal;
    mt_count_buffers b;
    mtlattice_walk lat;
    lat.plan_meshfill(chunkbytes);
    // The budget: the count's slab a quarter (given up when every marked cell's values are
    // kept), the kept values a half, the fill's two windows a quarter.
    lat.plan_keep(chunkbytes / 2);
    const auto clock0 = std::chrono::steady_clock::now();
    long total = -2;
    if (split != nullptr && split->processes() > 1) {
        total = mt_split_count(pars, nblocks, nthreads, chunkbytes, r0, p, b, &lat, split);
    }
    if (total == -2) {
        total = mt_count_pass(pars, nblocks, nthreads, verbosity, true, false, b, &lat,
                              chunkbytes / 4, r0, p);
    }
    if (total < 0) return tovcu_failure;
    lat.release_samples();
    const auto clock1 = std::chrono::steady_clock::now();
    double waiting = 0.0;
    if (verbosity > 0 && !part) {
        progress_hide();
        std::printf("marchingtets_gpu: triangle count = %ld\n", total);
    }
    b.devcounts.release();  // the host copy serves from here on
    if (!sink->begin(total)) return tovcu_failure;

    // The windows' largest sizes, for buffers allocated once. A mesh comes in at least about
    // eight windows (of 1 MiB or more), so that the sink's writing overlaps the filling.
    const long share = std::max(36L * (total / 8), long(1) << 20);
    const long windowbytes = std::max(std::min(long(chunkbytes / 8), share), 36L);
    const long maxtris = windowbytes / 36;
    const long maxthreads = windowbytes / 32 > 1 ? windowbytes / 32 : 1;  // positions: an eighth
    const int* counts = b.hostcounts.data();
    long bigtris = 0, bigthreads = 0;
    for (long t0 = r0, n = 0; t0 < p;) {
        const long t1 = mt_window_end(counts, r0, p, t0, maxtris, maxthreads, &n);
        bigtris = n > bigtris ? n : bigtris;
        bigthreads = t1 - t0 > bigthreads ? t1 - t0 : bigthreads;
        t0 = t1;
    }
    tovcu_host_buffer<long> hostpos;
    tovcu_device_buffer<long> devpos;
    tovcu_device_buffer<float> devmesh[2];
    tovcu_host_buffer<float> hostmesh[2];
    bool have = hostpos.allocate(std::size_t(bigthreads)) == tovcu_success;
    have = devpos.allocate(std::size_t(bigthreads)) == tovcu_success && have;
    for (int i = 0; i < 2; ++i) {
        have = devmesh[i].allocate(std::size_t(9 * bigtris)) == tovcu_success && have;
        if (!tovcu_device_memory_is_host) {
            have = hostmesh[i].allocate(std::size_t(9 * bigtris)) == tovcu_success && have;
        }
    }
    if (!have) {
        mt_report_allocation("mesh buffers");
        return tovcu_failure;
    }

    const long cells = mt_cell_count(pars);
    mt_handoff handoff(sink);
    bool ok = true;
    int cur = 0;
    for (long t0 = r0, n = 0; ok && t0 < p;) {
        progress_report("filling mesh",
                        long(double(cells) * double(t0 - r0) / double(p - r0 > 0 ? p - r0 : 1)),
                        cells);
        const long t1 = mt_window_end(counts, r0, p, t0, maxtris, maxthreads, &n);
        if (n > 0) {
            long running = 0;
            for (long t = t0; t < t1; ++t) {
                hostpos[std::size_t(t - t0)] = 9 * running;
                running += counts[t - r0];
            }
            cudaError_t err = cudaMemcpy(devpos.data(), hostpos.data(),
                                         std::size_t(t1 - t0) * sizeof(long),
                                         cudaMemcpyHostToDevice);
            if (err != cudaSuccess) {
                report_failure("marchingtets_gpu error: %s\n", cudaGetErrorString(err));
                ok = false;
                break;
            }
            if (lat.slab_layers() > 0) {
                ok = lat.meshfill_window(nblocks, nthreads, unsigned(t0), unsigned(t1),
                                         devpos.data(), devmesh[cur].data());
            } else {
                // Without the lattice the cell kernel walks the window's threads alone.
                const long w = t1 - t0;
                tovcu_launch(marchingtets_gpu_meshfill_window,
                             unsigned((w + nthreads - 1) / nthreads), unsigned(nthreads), pars,
                             unsigned(ptotal), unsigned(t0), unsigned(w), devpos.data(),
                             devmesh[cur].data());
                ok = mt_check_launch("marchingtets_gpu_meshfill");
            }
            if (!ok) break;
            const float* out = devmesh[cur].data();
            if (!tovcu_device_memory_is_host) {
                err = cudaMemcpy(hostmesh[cur].data(), devmesh[cur].data(),
                                 std::size_t(36) * std::size_t(n), cudaMemcpyDeviceToHost);
                if (err != cudaSuccess) {
                    report_failure("marchingtets_gpu error: %s\n", cudaGetErrorString(err));
                    ok = false;
                    break;
                }
                out = hostmesh[cur].data();
            }
            const auto given = std::chrono::steady_clock::now();
            ok = handoff.give(out, n);
            waiting += mt_seconds_since(given);
            cur = 1 - cur;
        }
        t0 = t1;
    }
    ok = handoff.finish() && ok;
    if (stats != nullptr) {
        stats->counting = std::chrono::duration<double>(clock1 - clock0).count();
        stats->filling = mt_seconds_since(clock1);
        stats->waiting = waiting;
        stats->kept = lat.kept();
    }
    if (ok) progress_report("filling mesh", cells, cells);
    return ok ? int(tovcu_success) : int(tovcu_failure);
}

long marchingtets_tricount_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity,
                               int* status, mt_threadrange range, mt_split* split)
{
    mt_set_status(status, tovcu_failure);
    int nblocks = 0, p = 0;
    long t0 = 0, t1 = 0;
    if (mt_launch_geometry(pars, nblockdiv, nthreads, &nblocks, &p) != tovcu_success ||
        !mt_range_bounds(range, p, &t0, &t1)) {
        report_failure("marchingtets_gpu error: grid or launch parameters out of range\n");
        return 0;
    }
    if (split != nullptr && split->processes() > 1) {
        const long mine = mt_split_tricount(pars, split);
        if (mine == -1) return 0;
        if (mine >= 0) {
            mt_set_status(status, tovcu_success);
            return mine;
        }
    }
    mt_count_buffers b;
    mtlattice_walk lat;
    long total = -1;
    const std::size_t budget = mtlattice_budget(&pars);
    if (t0 == 0 && t1 == p && mtlattice_enabled()) {
        // The whole launch's total alone: counted cell by cell, whatever the threads. Its
        // slots are the counting buffers, allocated before the slab as the other counts do.
        const long nslots = mtlattice_cellslots(pars, budget);
        tovcu_device_buffer<long> slots;
        tovcu_host_buffer<long> host;
        bool ok = slots.allocate(std::size_t(nslots)) == tovcu_success;
        ok = host.allocate(std::size_t(nslots)) == tovcu_success && ok;
        if (!ok) {
            mt_report_allocation("counting buffers");
            return 0;
        }
        const long cells = mt_cell_count(pars);
        progress_report("counting cells", 0, cells);
        if (lat.begin(pars, budget)) {
            if (!lat.cellcount(slots.data(), host.data(), nslots, &total)) return 0;
        } else {
            // Not one layer to be had: the cell kernels' count, in their own buffers.
            total = mt_count_pass(pars, nblocks, nthreads, verbosity, false, false, b, &lat,
                                  budget, t0, t1);
        }
        progress_report("counting cells", cells, cells);
    } else {
        total = mt_count_pass(pars, nblocks, nthreads, verbosity, false, false, b, &lat, budget,
                              t0, t1);
    }
    if (total < 0) return 0;
    if (verbosity > 0 && t0 == 0 && t1 == p) {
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
        if (mt_begin_lattice(pars, &lat, mtlattice_budget(&pars))) {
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

int marchingtets_areas_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, mt_threadrange range,
                           std::vector<float>* areas)
{
    int nblocks = 0, p = 0;
    long t0 = 0, t1 = 0;
    if (mt_launch_geometry(pars, nblockdiv, nthreads, &nblocks, &p) != tovcu_success ||
        !mt_range_bounds(range, p, &t0, &t1)) {
        report_failure("marchingtets_gpu error: grid or launch parameters out of range\n");
        return tovcu_failure;
    }
    const std::size_t n = std::size_t(t1 - t0);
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
    bool ran = true;
    const long cells = mt_cell_count(pars);
    progress_report("summing areas", 0, cells);
    {
        mtlattice_walk lat;
        if (mt_begin_lattice(pars, &lat, mtlattice_budget(&pars))) {
            ran = lat.areacount_window(nblocks, nthreads, unsigned(t0), unsigned(t1),
                                       devareas.data());
        } else if (n > 0) {
            tovcu_launch(marchingtets_gpu_areacount_window,
                         unsigned((long(n) + nthreads - 1) / nthreads), unsigned(nthreads), pars,
                         unsigned(p), unsigned(t0), unsigned(n), devareas.data());
            ran = mt_check_launch("marchingtets_gpu_areacount");
        }
    }
    progress_report("summing areas", cells, cells);
    if (!ran) return tovcu_failure;
    if (n == 0) return tovcu_success;
    const cudaError_t err = cudaMemcpy(areas->data(), devareas.data(), n * sizeof(float),
                                       cudaMemcpyDeviceToHost);
    if (err != cudaSuccess) {
        report_failure("marchingtets_area_gpu error: %s\n", cudaGetErrorString(err));
        return tovcu_failure;
    }
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

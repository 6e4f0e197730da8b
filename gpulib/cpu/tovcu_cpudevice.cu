// The CPU device: the runtime operations of the cpu backend. It keeps the contract a GPU keeps
// where a caller can tell: device memory is recorded and checked, launches outside the device's
// limits are refused, errors are the runtime's codes and texts, and there is one device, 0.

#include "gpulib/cpu/tovcu_cpudevice.h"
#include "gpulib/tovcu_cputhreading.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#endif

thread_local uint3 threadIdx = {0, 0, 0};
thread_local uint3 blockIdx = {0, 0, 0};
thread_local dim3 blockDim = dim3(1, 1, 1);
thread_local dim3 gridDim = dim3(1, 1, 1);

namespace {

// The runtime keeps its last error per host thread.
thread_local cudaError_t last_error = cudaSuccess;

cudaError_t fail(cudaError_t e)
{
    last_error = e;
    return e;
}

constexpr std::size_t device_alignment = 256;
// Large blocks are aligned to huge pages and asked for them: their first touch by every worker
// at once then takes a page fault per 2 MiB instead of per 4 KiB (the faults of one process
// serialise on its memory map).
constexpr std::size_t huge_page = std::size_t(2) << 20;
constexpr unsigned int max_threads_per_block = 1024;
constexpr unsigned int max_block_y = 1024;
constexpr unsigned int max_block_z = 64;
constexpr unsigned int max_grid_x = 2147483647u;
constexpr unsigned int max_grid_yz = 65535u;

struct memory_registry {
    std::mutex lock;
    std::map<std::uintptr_t, std::size_t> blocks;  // base address -> size in bytes
    std::size_t in_use = 0;
    std::size_t limit = 0;
    long countdown = -1;

    // True when [p, p + n) lies inside one live allocation.
    bool contains(const void* p, std::size_t n)
    {
        std::lock_guard<std::mutex> g(lock);
        std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
        auto it = blocks.upper_bound(a);
        if (it == blocks.begin()) return false;
        --it;
        std::uintptr_t end = it->first + it->second;
        return a >= it->first && a < end && n <= end - a;
    }

    bool is_device(const void* p)
    {
        std::lock_guard<std::mutex> g(lock);
        std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
        auto it = blocks.upper_bound(a);
        if (it == blocks.begin()) return false;
        --it;
        return a >= it->first && a < it->first + std::max<std::size_t>(it->second, 1);
    }
};

memory_registry& registry()
{
    static memory_registry r;
    return r;
}

// A pool of worker threads that share a launch's flat thread range in small chunks, so a grid
// of few large blocks still keeps every core busy until the last chunk is done.
class worker_pool {
public:
    static worker_pool& get()
    {
        static worker_pool pool;
        return pool;
    }

    int workers()
    {
        std::lock_guard<std::mutex> g(launch_lock_);
        return nworkers_;
    }

    void set_workers(int n)
    {
        std::lock_guard<std::mutex> g(launch_lock_);
        stop_threads();
        nworkers_ = n > 0 ? n : default_workers();
        start_threads();
    }

    void run(dim3 grid, dim3 block, tovcuda::cpudevice::grid_body body, void* ctx)
    {
        std::lock_guard<std::mutex> g(launch_lock_);
        const std::uint64_t nthreads = std::uint64_t(block.x) * block.y * block.z;
        const std::uint64_t total = std::uint64_t(grid.x) * grid.y * grid.z * nthreads;
        // Several chunks per worker balance uneven threads; one chunk is at least one thread.
        std::uint64_t chunk = total / (std::uint64_t(nworkers_) * 16);
        if (chunk < 1) chunk = 1;
        bool wake;
        {
            std::lock_guard<std::mutex> jl(job_lock_);
            job_ = job{grid, block, body, ctx, total, chunk};
            next_.store(0);
            busy_.store(int(threads_.size()));
            generation_.fetch_add(1, std::memory_order_release);
            wake = sleepers_ > 0;
        }
        // Workers still spinning from the last launch take this one without a wake-up.
        if (wake) job_cv_.notify_all();
        work(job_);
        if (spin_until([this] { return busy_.load(std::memory_order_acquire) == 0; })) return;
        std::unique_lock<std::mutex> jl(job_lock_);
        done_cv_.wait(jl, [this] { return busy_.load(std::memory_order_acquire) == 0; });
    }

    ~worker_pool()
    {
        std::lock_guard<std::mutex> g(launch_lock_);
        stop_threads();
    }

private:
    struct job {
        dim3 grid, block;
        tovcuda::cpudevice::grid_body body;
        void* ctx;
        std::uint64_t total;
        std::uint64_t chunk;
    };

    worker_pool()
    {
        nworkers_ = default_workers();
        start_threads();
    }

    // The cores the process was given (affinity, cgroup quota, TOVCU_CPU_WORKERS), not the
    // machine's: more workers than cores only take turns on them.
    static int default_workers() { return tovcuda::util::tovcpu_usable_cores(); }

    // Under an address-space limit (ulimit -v) each worker's stack reservation takes room that
    // the launching thread's own stack must still grow into (a kernel run on it may go deep) and
    // the device memory needs: a worker starts only while a margin stays free beside its stack.
    static bool room_for_a_stack()
    {
#if defined(__linux__)
        rlimit r;
        if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return true;
        unsigned long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        pthread_attr_t a;
        std::size_t stack = std::size_t(8) << 20;
        if (pthread_attr_init(&a) == 0) {
            pthread_attr_getstacksize(&a, &stack);
            pthread_attr_destroy(&a);
        }
        const std::size_t used = std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE));
        const std::size_t margin = std::size_t(16) << 20;
        return used + stack + margin <= std::size_t(r.rlim_cur);
#else
        return true;
#endif
    }

    void start_threads()
    {
        quit_.store(false);
        // A worker starts from the current generation, so it cannot miss the next launch.
        const std::uint64_t start = generation_.load();
        for (int i = 1; i < nworkers_; ++i) {
            // A thread the system will not start (a process or memory limit) leaves the pool
            // with the workers it has, down to the calling thread alone: launches still run.
            bool started = false;
            if (thread_countdown_.load() != 0 && room_for_a_stack()) {
                try {
                    threads_.emplace_back([this, start] { loop(start); });
                    started = true;
                } catch (...) {
                }
            }
            if (thread_countdown_.load() > 0) --thread_countdown_;
            if (!started) break;
        }
        nworkers_ = int(threads_.size()) + 1;
    }

    void stop_threads()
    {
        {
            std::lock_guard<std::mutex> jl(job_lock_);
            quit_.store(true);
            generation_.fetch_add(1, std::memory_order_release);
        }
        job_cv_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    // Polls ready for a short while (the gap between the launches of a pipeline pass, so a
    // launch costs no wake-up); true when it became true, false to go to sleep instead.
    template <typename Ready>
    static bool spin_until(Ready ready)
    {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(spin_us.load());
        for (;;) {
            for (int i = 0; i < 64; ++i) {
                if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            if (std::chrono::steady_clock::now() >= until) return ready();
            // On a loaded machine another thread (the launcher, a late worker) may need the
            // core more than this poll.
            std::this_thread::yield();
        }
    }

    void loop(std::uint64_t seen)
    {
        for (;;) {
            auto fresh = [&] { return generation_.load(std::memory_order_acquire) != seen; };
            if (!spin_until(fresh)) {
                std::unique_lock<std::mutex> jl(job_lock_);
                ++sleepers_;
                job_cv_.wait(jl, fresh);
                --sleepers_;
            }
            seen = generation_.load(std::memory_order_acquire);
            if (quit_.load()) return;
            // The launcher changes job_ only after every worker has left the job below.
            job j;
            {
                std::lock_guard<std::mutex> jl(job_lock_);
                j = job_;
            }
            work(j);
            if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                // The launcher may be asleep on the last worker.
                std::lock_guard<std::mutex> jl(job_lock_);
                done_cv_.notify_one();
            }
        }
    }

    void work(const job& j)
    {
        gridDim = j.grid;
        blockDim = j.block;
        for (;;) {
            std::uint64_t first = next_.fetch_add(j.chunk);
            if (first >= j.total) break;
            std::uint64_t last = std::min(first + j.chunk, j.total);
            j.body(j.ctx, first, last);
        }
    }

    std::mutex launch_lock_;  // one launch at a time, as on the default stream
    std::mutex job_lock_;
    std::condition_variable job_cv_;
    std::condition_variable done_cv_;
    std::vector<std::thread> threads_;
    job job_{};
    std::atomic<std::uint64_t> next_{0};
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> busy_{0};
    int sleepers_ = 0;  // workers waiting on job_cv_, under job_lock_
    int nworkers_ = 1;
    std::atomic<bool> quit_{false};

public:
    // Test control: thread starts left before one is refused; -1 none is.
    std::atomic<long> thread_countdown_{-1};
    // How long an idle worker (and the launcher, for the last workers) polls before sleeping.
    static std::atomic<int> spin_us;
};

std::atomic<int> worker_pool::spin_us{100};

}  // namespace

cudaError_t cudaMalloc(void** devptr, std::size_t size)
{
    if (devptr == nullptr) return fail(cudaErrorInvalidValue);
    *devptr = nullptr;
    if (size == 0) return cudaSuccess;
    memory_registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.countdown == 0) {
        r.countdown = -1;
        return fail(cudaErrorMemoryAllocation);
    }
    if (r.countdown > 0) --r.countdown;
    if (size > std::size_t(-1) - device_alignment ||
        (r.limit != 0 && (size > r.limit || r.in_use > r.limit - size))) {
        return fail(cudaErrorMemoryAllocation);
    }
    const std::size_t align = size >= huge_page ? huge_page : device_alignment;
    std::size_t rounded = (size + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded);
    if (p == nullptr) return fail(cudaErrorMemoryAllocation);
#if defined(MADV_HUGEPAGE)
    if (align == huge_page) madvise(p, rounded, MADV_HUGEPAGE);  // a hint: refusal is harmless
#endif
    r.blocks[reinterpret_cast<std::uintptr_t>(p)] = size;
    r.in_use += size;
    *devptr = p;
    return cudaSuccess;
}

cudaError_t cudaFree(void* devptr)
{
    if (devptr == nullptr) return cudaSuccess;
    memory_registry& r = registry();
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.blocks.find(reinterpret_cast<std::uintptr_t>(devptr));
        if (it == r.blocks.end()) return fail(cudaErrorInvalidValue);
        r.in_use -= it->second;
        r.blocks.erase(it);
    }
    std::free(devptr);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind)
{
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
    memory_registry& r = registry();
    if (kind == cudaMemcpyDefault) {
        bool sd = r.is_device(src), dd = r.is_device(dst);
        kind = sd ? (dd ? cudaMemcpyDeviceToDevice : cudaMemcpyDeviceToHost)
                  : (dd ? cudaMemcpyHostToDevice : cudaMemcpyHostToHost);
    }
    bool ok = true;
    switch (kind) {
        case cudaMemcpyHostToHost: ok = !r.is_device(dst) && !r.is_device(src); break;
        case cudaMemcpyHostToDevice: ok = r.contains(dst, count) && !r.is_device(src); break;
        case cudaMemcpyDeviceToHost: ok = r.contains(src, count) && !r.is_device(dst); break;
        case cudaMemcpyDeviceToDevice: ok = r.contains(src, count) && r.contains(dst, count); break;
        default: return fail(cudaErrorInvalidMemcpyDirection);
    }
    if (!ok) return fail(cudaErrorInvalidValue);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }

cudaError_t cudaGetLastError()
{
    cudaError_t e = last_error;
    last_error = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError() { return last_error; }

const char* cudaGetErrorString(cudaError_t error)
{
    switch (error) {
        case cudaSuccess: return "no error";
        case cudaErrorInvalidValue: return "invalid argument";
        case cudaErrorMemoryAllocation: return "out of memory";
        case cudaErrorInitializationError: return "initialization error";
        case cudaErrorInvalidConfiguration: return "invalid configuration argument";
        case cudaErrorInvalidDevicePointer: return "invalid device pointer";
        case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
        case cudaErrorNoDevice: return "no CUDA-capable device is detected";
        case cudaErrorInvalidDevice: return "invalid device ordinal";
        case cudaErrorLaunchFailure: return "unspecified launch failure";
    }
    return "unrecognized error code";
}

cudaError_t cudaGetDevice(int* device)
{
    if (device == nullptr) return fail(cudaErrorInvalidValue);
    *device = 0;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device)
{
    if (device != 0) return fail(cudaErrorInvalidDevice);
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count)
{
    if (count == nullptr) return fail(cudaErrorInvalidValue);
    *count = 1;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device)
{
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    if (device != 0) return fail(cudaErrorInvalidDevice);
    switch (attr) {
        case cudaDevAttrMultiProcessorCount:
            *value = worker_pool::get().workers();
            return cudaSuccess;
        case cudaDevAttrMaxThreadsPerMultiProcessor: *value = 1; return cudaSuccess;
    }
    return fail(cudaErrorInvalidValue);
}

namespace tovcuda {
namespace cpudevice {

void set_memory_limit(std::size_t bytes)
{
    memory_registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.limit = bytes;
}

void fail_allocation_after(long n)
{
    memory_registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.countdown = n < 0 ? -1 : n;
}

std::size_t memory_in_use()
{
    memory_registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.in_use;
}

std::size_t allocations_in_use()
{
    memory_registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.blocks.size();
}

void set_workers(int n) { worker_pool::get().set_workers(n); }

void fail_thread_start_after(long n) { worker_pool::get().thread_countdown_.store(n < 0 ? -1 : n); }

int workers() { return worker_pool::get().workers(); }

bool launch_check(dim3 grid, dim3 block)
{
    std::uint64_t per_block = std::uint64_t(block.x) * block.y * block.z;
    bool ok = per_block >= 1 && per_block <= max_threads_per_block && block.y <= max_block_y &&
              block.z <= max_block_z && grid.x >= 1 && grid.y >= 1 && grid.z >= 1 &&
              grid.x <= max_grid_x && grid.y <= max_grid_yz && grid.z <= max_grid_yz;
    if (!ok) fail(cudaErrorInvalidConfiguration);
    return ok;
}

void set_launch_spin(int microseconds)
{
    worker_pool::spin_us.store(microseconds < 0 ? 100 : microseconds);
}

void launch_run(dim3 grid, dim3 block, grid_body body, void* ctx)
{
    worker_pool::get().run(grid, block, body, ctx);
}

void set_thread_index(std::uint64_t flat)
{
    // One-dimensional launches, the usual kind, need one division.
    if (blockDim.y == 1 && blockDim.z == 1 && gridDim.y == 1 && gridDim.z == 1) {
        const std::uint64_t b = flat / blockDim.x;
        threadIdx = uint3{unsigned(flat - b * blockDim.x), 0, 0};
        blockIdx = uint3{unsigned(b), 0, 0};
        return;
    }
    const std::uint64_t per_block = std::uint64_t(blockDim.x) * blockDim.y * blockDim.z;
    std::uint64_t b = flat / per_block;
    std::uint64_t t = flat - b * per_block;
    threadIdx.x = unsigned(t % blockDim.x);
    threadIdx.y = unsigned((t / blockDim.x) % blockDim.y);
    threadIdx.z = unsigned(t / (std::uint64_t(blockDim.x) * blockDim.y));
    blockIdx.x = unsigned(b % gridDim.x);
    blockIdx.y = unsigned((b / gridDim.x) % gridDim.y);
    blockIdx.z = unsigned(b / (std::uint64_t(gridDim.x) * gridDim.y));
}

}  // namespace cpudevice
}  // namespace tovcuda

#ifndef TOVCU_PORTABILITY_H
#define TOVCU_PORTABILITY_H

// The one place that knows which backend the code is built for. Everything else uses the
// qualifiers, the runtime operations and tovcu_launch from here, and TOVCU_DEVICE_CODE to tell
// device code from host code.
//
// cuda backend: nvcc, the real runtime, tovcu_launch is kernel<<<blocks, threads>>>(args).
// cpu backend: the CPU device, our own runtime of the same operations (tovcu_cpudevice.cu).
// A launch runs every (block, thread) of the grid on a pool of worker threads, in any order;
// no kernel of this system synchronises the threads of a block or uses shared memory, so no
// order is promised or needed. The launch returns when the grid has finished, which callers
// cannot tell from an asynchronous launch followed by cudaDeviceSynchronize.

#include <cstddef>
#include <cstdlib>

#if defined(__CUDACC__)

#include <cuda_runtime.h>

#if defined(__CUDA_ARCH__)
#define TOVCU_DEVICE_CODE 1
#else
#define TOVCU_DEVICE_CODE 0
#endif

template <typename... KArgs, typename... Args>
inline void tovcu_launch(void (*kernel)(KArgs...), unsigned int nblocks, unsigned int nthreads,
                         Args&&... args)
{
    kernel<<<nblocks, nthreads>>>(static_cast<KArgs>(args)...);
}

#else  // cpu backend

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#define TOVCU_DEVICE_CODE 0
#define __host__
#define __device__
#define __global__
#define __constant__
#define __forceinline__ inline

struct uint3 {
    unsigned int x, y, z;
};

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
        : x(vx), y(vy), z(vz) {}
};

// Built-ins of the thread that runs a kernel body; set by the launch for each GPU thread.
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

enum cudaError_t {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorLaunchFailure = 719
};
typedef cudaError_t cudaError;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

cudaError_t cudaMalloc(void** devptr, std::size_t size);
template <typename T>
inline cudaError_t cudaMalloc(T** devptr, std::size_t size)
{
    return cudaMalloc(reinterpret_cast<void**>(devptr), size);
}
cudaError_t cudaFree(void* devptr);
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);

// The device's shape, for sizing work: a multiprocessor is a worker thread of the CPU device,
// which runs one GPU thread at a time.
enum cudaDeviceAttr {
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrMaxThreadsPerMultiProcessor = 39
};
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);

namespace tovcuda {
namespace cpudevice {

// Test and benchmark controls of the CPU device; a GPU build has no counterpart.

// Caps the bytes of device memory that may be allocated at once; 0 removes the cap.
void set_memory_limit(std::size_t bytes);
// Makes the allocation after the next n succeed-able ones fail (n = 0: the very next one);
// a negative n turns the countdown off.
void fail_allocation_after(long n);
// Bytes of device memory allocated now.
std::size_t memory_in_use();
// Number of live device allocations.
std::size_t allocations_in_use();
// Worker threads that run a launch (the calling thread is one of them); 0 means every core.
void set_workers(int n);
int workers();
// How long idle workers poll for the next launch before they sleep, in microseconds (0: sleep
// at once; negative: the default, 100).
void set_launch_spin(int microseconds);

// Internals of tovcu_launch.
typedef void (*grid_body)(void* ctx, std::uint64_t first, std::uint64_t last);
bool launch_check(dim3 grid, dim3 block);
void launch_run(dim3 grid, dim3 block, grid_body body, void* ctx);
void set_thread_index(std::uint64_t flat);

}  // namespace cpudevice
}  // namespace tovcuda

template <typename... KArgs, typename... Args>
inline void tovcu_launch(void (*kernel)(KArgs...), dim3 nblocks, dim3 nthreads, Args&&... args)
{
    if (!tovcuda::cpudevice::launch_check(nblocks, nthreads)) return;
    // The arguments are converted once, as a launch copies them into parameter space; every
    // thread then gets its own copy of each by-value parameter.
    struct context {
        void (*kernel)(KArgs...);
        std::tuple<std::decay_t<KArgs>...> params;
    } ctx{kernel, std::tuple<std::decay_t<KArgs>...>(static_cast<KArgs>(args)...)};
    auto body = [](void* p, std::uint64_t first, std::uint64_t last) {
        context* c = static_cast<context*>(p);
        for (std::uint64_t t = first; t < last; ++t) {
            tovcuda::cpudevice::set_thread_index(t);
            std::apply(c->kernel, c->params);
        }
    };
    tovcuda::cpudevice::launch_run(nblocks, nthreads, body, &ctx);
}

#endif  // backend

#endif

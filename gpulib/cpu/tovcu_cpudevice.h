#ifndef TOVCU_CPUDEVICE_H
#define TOVCU_CPUDEVICE_H

// The CPU device (tovcu_cpudevice.cu): the runtime of the cpu backend. It declares the
// built-ins, types and runtime operations that nvcc's runtime provides on the cuda backend,
// the internals of tovcu_launch, and the device's test and benchmark controls. Code that is
// built for both backends includes gpulib/tovcu_portability.h instead; only tests and
// benchmarks of the cpu backend include this header for its controls.

#if defined(__CUDACC__)
#error "gpulib/cpu/tovcu_cpudevice.h is the runtime of the cpu backend only"
#endif

#include <cstddef>
#include <cstdint>

struct uint3 {
    unsigned int x, y, z;
};

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
        : x(vx), y(vy), z(vz)
    {
    }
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
// Makes the worker pool's thread starts after the next n fail as a refused thread would
// (n = 0: the very next one); negative turns it off. Takes effect at the next set_workers;
// the pool then runs with the workers it got, workers() tells how many.
void fail_thread_start_after(long n);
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

#endif

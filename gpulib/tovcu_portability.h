#ifndef TOVCU_PORTABILITY_H
#define TOVCU_PORTABILITY_H

// The one place that knows which backend the code is built for. Everything else uses the
// qualifiers, the runtime operations, tovcu_launch, the thread index and stride and the launch
// status from here, and TOVCU_DEVICE_CODE to tell device code from host code.
//
// cuda backend: nvcc, the real runtime, tovcu_launch is kernel<<<blocks, threads>>>(args).
// cpu backend: the CPU device, our own runtime of the same operations (gpulib/cpu/).
// A launch runs every (block, thread) of the grid on a pool of worker threads, in any order;
// no kernel of this system synchronises the threads of a block or uses shared memory, so no
// order is promised or needed. The launch returns when the grid has finished, which callers
// cannot tell from an asynchronous launch followed by cudaDeviceSynchronize.

#include <cstddef>
#include <cstdlib>

// Every output byte must be the same on every build: no compiler may reorder, fuse or flush
// float operations, and float expressions must be evaluated in float.
#if defined(__FAST_MATH__)
#error \
    "tovcufracls: fast-math builds are not supported: float results would differ between builds (remove -ffast-math)"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error \
    "tovcufracls: float expressions must be evaluated in float (FLT_EVAL_METHOD 0): build for SSE/NEON, not the x87 unit"
#endif

// Around header code whose float operations must each round on their own whatever the
// includer's flags: no multiply-add is contracted in between. GCC honours this against
// -ffp-contract=fast; clang only against on (its -ffp-contract=fast disregards pragmas, so
// the build passes off). nvcc knows neither pragma: its device code relies on --fmad=false and
// its host code on -ffp-contract=off, both of which the build sets.
#if defined(__CUDACC__)
#define TOVCU_FP_STRICT_BEGIN
#define TOVCU_FP_STRICT_END
#elif defined(__clang__)
#define TOVCU_FP_STRICT_BEGIN _Pragma("float_control(push)") _Pragma("clang fp contract(off)")
#define TOVCU_FP_STRICT_END _Pragma("float_control(pop)")
#elif defined(__GNUC__)
#define TOVCU_FP_STRICT_BEGIN \
    _Pragma("GCC push_options") _Pragma("GCC optimize(\"fp-contract=off\")")
#define TOVCU_FP_STRICT_END _Pragma("GCC pop_options")
#else
#define TOVCU_FP_STRICT_BEGIN
#define TOVCU_FP_STRICT_END
#endif

#if defined(__CUDACC__)

#include <cuda_runtime.h>

// The backend by name, for a program's report of its build.
constexpr const char* tovcu_backend_name = "cuda";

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

#include <tuple>
#include <type_traits>
#include <utility>

constexpr const char* tovcu_backend_name = "cpu";

#define TOVCU_DEVICE_CODE 0
#define __host__
#define __device__
#define __global__
#define __constant__
#define __forceinline__ inline

#include "gpulib/cpu/tovcu_cpudevice.h"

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

// The grid-stride walk every kernel uses: this thread's first index and the number of threads
// in the grid. Both are formed in long so that no product of the built-ins wraps.
__host__ __device__ inline long tovcu_thread_index()
{
    return long(blockIdx.x) * long(blockDim.x) + long(threadIdx.x);
}

__host__ __device__ inline long tovcu_thread_stride() { return long(gridDim.x) * long(blockDim.x); }

// The check after a launch: waits for the device, then reads and clears the first pending
// error (cudaSuccess when there is none). It prints nothing; the caller says what failed.
inline cudaError_t tovcu_launch_status()
{
    cudaDeviceSynchronize();
    return cudaGetLastError();
}

#endif

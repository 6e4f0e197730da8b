// Scaling of the CPU device: the same compute-bound launch on one worker and on every core.
// Prints the speedup as a ratio measured in this run.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "gpulib/tovcu_portability.h"

namespace {

// Uneven work per thread, as escape-time cells are: thread t iterates 2000 + (t % 7) * 500 times.
__global__ void spin_kf(float* out, int base)
{
    unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    float x = 0.5f + 1e-6f * float(t);
    int n = base + int(t % 7u) * (base / 4);
    for (int i = 0; i < n; ++i) x = sinf(x) * 1.5f + 0.25f;
    out[t] = x;
}

double run_ms(int workers, unsigned int nblocks, unsigned int nthreads, float* dev, int base)
{
    tovcuda::cpudevice::set_workers(workers);
    tovcu_launch(spin_kf, nblocks, nthreads, dev, base);  // warm-up
    double best = 1e300;
    for (int rep = 0; rep < 3; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        tovcu_launch(spin_kf, nblocks, nthreads, dev, base);
        cudaDeviceSynchronize();
        auto t1 = std::chrono::steady_clock::now();
        double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (ms < best) best = ms;
    }
    return best;
}

}  // namespace

int main()
{
    const unsigned int nblocks = 5, nthreads = 256;  // the mesher's default launch: few blocks
    const int base = 2000;
    float* dev = nullptr;
    if (cudaMalloc(&dev, nblocks * nthreads * sizeof(float)) != cudaSuccess) return 1;
    unsigned int cores = std::thread::hardware_concurrency();
    double one = run_ms(1, nblocks, nthreads, dev, base);
    double all = run_ms(0, nblocks, nthreads, dev, base);
    std::printf("cpu device scaling: %u hardware threads, grid <%u,%u>\n", cores, nblocks, nthreads);
    std::printf("  1 worker   %9.2f ms\n", one);
    std::printf("  all cores  %9.2f ms\n", all);
    std::printf("  speedup    %9.2fx  (%.2f of ideal)\n", one / all, one / all / cores);
    cudaFree(dev);
    return cudaGetLastError() == cudaSuccess ? 0 : 1;
}

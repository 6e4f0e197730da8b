// Scaling of the CPU device: the same compute-bound launch on one worker and on every core.
// Prints the speedup as a ratio measured in this run. First, the fixed cost of a launch: an
// empty kernel launched back to back, and with a pause between launches as the pipeline's host
// code leaves between the launches of a slab. `bench_cpudevice launch` runs only that part.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "app/pipeline/tovcufracls_mtlattice.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "gpulib/cpu/tovcu_cpudevice.h"
#include "gpulib/tovcu_portability.h"

namespace {

// Uneven work per thread, as escape-time cells are: thread t iterates base + (t % 7) * base / 4
// times.
__global__ void spin_kf(float* out, int base)
{
    unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    float x = 0.5f + 1e-6f * float(t);
    int n = base + int(t % 7u) * (base / 4);
    for (int i = 0; i < n; ++i) x = sinf(x) * 1.5f + 0.25f;
    out[t] = x;
}

__global__ void empty_kf(int* out) { (void)out; }

// Mean microseconds per launch of an empty <nblocks, nthreads> grid over reps launches, with a
// host pause of gap_us between launches (not counted).
double empty_launch_us(unsigned int nblocks, unsigned int nthreads, int reps, int gap_us)
{
    tovcu_launch(empty_kf, nblocks, nthreads, nullptr);
    double total = 0.0;
    for (int r = 0; r < reps; ++r) {
        if (gap_us > 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(gap_us);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        auto t0 = std::chrono::steady_clock::now();
        tovcu_launch(empty_kf, nblocks, nthreads, nullptr);
        cudaDeviceSynchronize();
        total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                     .count();
    }
    return total / reps;
}

void launch_cost()
{
    // Polling workers against workers that sleep at once (the launch of old), interleaved so
    // both see the same load.
    for (int w : {4, 0}) {
        tovcuda::cpudevice::set_workers(w);
        std::printf(
            "empty launch, %d workers, mean us of 2000 (sleeping workers / polling "
            "workers):\n",
            tovcuda::cpudevice::workers());
        for (int gap : {0, 20, 200}) {
            double us[2][2];
            for (int spin = 0; spin < 2; ++spin) {
                tovcuda::cpudevice::set_launch_spin(spin ? -1 : 0);
                us[spin][0] = empty_launch_us(5, 256, 2000, gap);
                us[spin][1] = empty_launch_us(2048, 256, 2000, gap);
            }
            std::printf(
                "  %3d us apart: <5,256> %8.2f / %8.2f (%.2fx)   <2048,256> %8.2f / "
                "%8.2f (%.2fx)\n",
                gap, us[0][0], us[1][0], us[0][0] / us[1][0], us[0][1], us[1][1],
                us[0][1] / us[1][1]);
        }
    }
    tovcuda::cpudevice::set_launch_spin(-1);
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

double pipeline_s(int workers, int n)
{
    using namespace tovcuda::fractallevelset;
    inputpars in;  // the default job on an n^3 grid
    in.Nx = in.Ny = in.Nz = n;
    const marchingtet_pars p = inputpars_to_marchingtet_pars(in);
    tovcuda::cpudevice::set_workers(workers);
    double best = 1e300;
    for (int rep = 0; rep < 2; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        marchingtets_tricount_gpu(p, 32, 256, 0);
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    launch_cost();
    if (argc > 1 && std::strcmp(argv[1], "launch") == 0) return 0;
    const unsigned int nblocks = 5, nthreads = 256;  // the mesher's default launch: few blocks
    float* dev = nullptr;
    if (cudaMalloc(&dev, nblocks * nthreads * sizeof(float)) != cudaSuccess) return 1;
    const int cores = int(std::thread::hardware_concurrency());
    std::printf("cpu device scaling: %d hardware threads, grid <%u,%u>\n", cores, nblocks,
                nthreads);
    // A compute-bound launch (about a second on one worker, as a pass of the mesher at 128^3)
    // and a short one (a tenth of that), where waking the workers starts to count.
    for (int base : {20000, 2000}) {
        const double one = run_ms(1, nblocks, nthreads, dev, base);
        std::printf(" %s launch:\n   1 worker  %9.2f ms\n",
                    base == 20000 ? "compute-bound" : "short", one);
        for (int w = 2; w < 2 * cores; w *= 2) {
            const int k = w < cores ? w : cores;
            const double ms = run_ms(k, nblocks, nthreads, dev, base);
            std::printf("  %2d workers %9.2f ms  speedup %6.2fx  (%.2f of ideal)\n", k, ms,
                        one / ms, one / ms / k);
            if (k == cores) break;
        }
    }
    cudaFree(dev);
    // The real pipeline: a count of the default field at 128^3 on the lattice walk.
    const double p1 = pipeline_s(1, 128);
    const double pall = pipeline_s(0, 128);
    std::printf(
        "mode 2 at 128^3:  1 worker %7.3f s, %d workers %7.3f s  speedup %6.2fx  (%.2f of ideal)\n",
        p1, cores, pall, p1 / pall, p1 / pall / cores);
    tovcuda::cpudevice::set_workers(0);
    return cudaGetLastError() == cudaSuccess ? 0 : 1;
}

// Cells per second of modes 2 and 1 on the default field, with the cell kernels (15 field
// evaluations per cell) and with the lattice walk (each grid point once per slab), in one run
// on the CPU device with every core.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/pipeline/tovcufracls_mtlattice.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "gpulib/cpu/tovcu_cpudevice.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

// The default job (the input's defaults) on an n^3 grid.
marchingtet_pars default_field(int n)
{
    inputpars in;
    in.Nx = in.Ny = in.Nz = n;
    return inputpars_to_marchingtet_pars(in);
}

// Best of three: a busy machine slows single runs, rarely all of them.
template <typename F>
double seconds(F f)
{
    double best = 1e300;
    for (int rep = 0; rep < 3; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

// Optional argument: the number of workers (default every core).
int main(int argc, char** argv)
{
    const int workers = argc > 1 ? std::atoi(argv[1]) : 0;
    cpudevice::set_workers(workers);
    std::printf("pipeline on the CPU device: %u hardware threads, %d workers, SIMD field %s\n",
                std::thread::hardware_concurrency(), cpudevice::workers(),
                fieldbatch_simd_active() ? "on" : "off");
    for (int n : {64, 128}) {
        marchingtet_pars p = default_field(n);
        const double cells = double(n) * n * n;
        const double walk_points = 15.0 * cells;
        const double lattice_points = double(mtlattice_points(n, n, n));
        long c1 = 0, c2 = 0;
        mtlattice_set_enabled(false);
        double t_walk2 = seconds([&] { c1 = marchingtets_tricount_gpu(p, 32, 256, 0); });
        double t_walk1 = seconds([&] {
            bagoftriangles m1;
            marchingtets_gpu(p, &m1, 32, 256, 0);
        });
        mtlattice_set_enabled(true);
        double t_lat2 = seconds([&] { c2 = marchingtets_tricount_gpu(p, 32, 256, 0); });
        double t_lat1 = seconds([&] {
            bagoftriangles m2;
            marchingtets_gpu(p, &m2, 32, 256, 0);
        });
        std::printf("%d^3 (%ld triangles%s):\n", n, c2, c1 == c2 ? "" : ", COUNTS DIFFER");
        std::printf("  field points per pass: lattice/walk = %.3f\n", lattice_points / walk_points);
        std::printf(
            "  mode 2  walk %8.3f s %7.2f Mcells/s | lattice %8.3f s %7.2f Mcells/s | %.2fx\n",
            t_walk2, cells / t_walk2 / 1e6, t_lat2, cells / t_lat2 / 1e6, t_walk2 / t_lat2);
        std::printf(
            "  mode 1  walk %8.3f s %7.2f Mcells/s | lattice %8.3f s %7.2f Mcells/s | %.2fx\n",
            t_walk1, cells / t_walk1 / 1e6, t_lat1, cells / t_lat1 / 1e6, t_walk1 / t_lat1);
    }
    return 0;
}

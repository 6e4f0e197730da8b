#ifndef TOVCUFRACLS_COUNT_H
#define TOVCUFRACLS_COUNT_H

// The count of a run, shared by the entry points: per-thread counts (with offsets for a fill),
// the whole grid's total cell by cell, and the split count over several processes. Internal
// to the pipeline layer.

#include <cstddef>

#include "app/pipeline/tovcufracls_launch.h"
#include "app/pipeline/tovcufracls_mtlattice.h"
#include "gpulib/tovcu_buffer.h"

namespace tovcuda {
namespace fractallevelset {

// Sets up the lattice walk of a run when it is on; without it (or without memory for even one
// slab) the run walks with the cell kernels, with the same results.
[[nodiscard]] bool mt_begin_lattice(mtlattice_walk* lat);

// Zeroes n device slots (the window walks accumulate into them); false after printing the
// reason, the runtime's error under label.
template <typename T>
[[nodiscard]] bool mt_zero_slots(T* dev, std::size_t n, const char* label)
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
    mt_report_runtime(label, err);
    return false;
}

// The scratch buffers of a counting pass; released on every exit by going out of scope.
struct mt_count_buffers {
    tovcu_device_buffer<int> devcounts;
    tovcu_host_buffer<int> hostcounts;
    tovcu_device_buffer<long> devoffsets;
    tovcu_host_buffer<long> hostoffsets;
};

// The per-thread count of the launch's threads [t0, t1): allocates the count buffers and, with
// offsets (whole launches only), the offset buffers, then the lattice slab, counts and forms
// the offsets. Thread t's count is slot t - t0. Returns the total, or -1 after printing the
// reason. launchmessage prints the launch at verbosity > 1.
long mt_count_pass(const marchingtet_pars& pars, const mt_launch& launch, int verbosity,
                   bool launchmessage, bool offsets, mt_count_buffers& b, mtlattice_walk* lat);

// The whole grid's triangles alone, counted cell by cell whatever the threads; with a split
// of several processes those of this process's layer groups. -1 after a failure (reported,
// and agreed by the split's processes), -2 when the split's processes agree that the split
// cannot be had.
long mt_total_count(const marchingtet_pars& pars, const mt_launch& launch, int verbosity,
                    mt_split* split);

// The count of a split run (see mt_split): this process's share of the threads gets its
// threads' counts in b.hostcounts and, in lat, the cell bits and kept values of their cells.
// Returns the share's triangles, -1 after a failure (agreed by every process), or -2 when the
// processes agree that the split cannot be had (the threads' own count then runs).
long mt_split_count(const marchingtet_pars& pars, const mt_launch& launch, mt_count_buffers& b,
                    mtlattice_walk* lat, mt_split* split);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

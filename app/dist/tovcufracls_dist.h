#ifndef TOVCUFRACLS_DIST_H
#define TOVCUFRACLS_DIST_H

// Layer dist: the processes of one run. Built with MPI (TOVCU_MPI) a run may be started as
// several processes (mpirun, srun); each takes a contiguous range of the device threads of the
// single-process launch, so that their results joined in rank order are the single process's
// bytes. Without MPI this layer is one process and every call is trivial. No other layer knows
// of MPI.
//
// The processes meet at the boundaries of a run's phases (dist_agree): there a failure of any
// process stops all of them, and process 0 prints the first failing process's line. Processes
// other than 0 write nothing to standard output; their failure lines are kept for that.

#include <cstddef>
#include <vector>

#include "app/cell/tovcufracls_mtgrid.h"
#include "app/dist/tovcufracls_dist_gather.h"
#include "app/pipeline/tovcufracls_marchingtets.h"

namespace tovcuda {
namespace fractallevelset {

// Starts the processes (before anything is printed): gives each its share of the node's cores
// on the CPU device, or a GPU of its node on the cuda backend. Returns tovcu_success, or
// tovcu_failure after one line.
int dist_begin(int* argc, char*** argv);
// After the run, on every path.
void dist_end();

int dist_rank();       // 0 .. dist_processes() - 1
int dist_processes();  // 1 without MPI

// This process's contiguous share of the p device threads of a launch: process r of n takes
// [p r / n, p (r + 1) / n).
mt_threadrange dist_range(long p);

// The processes for a count split by layers (the pipeline's mt_split); null for one process.
mt_split* dist_split();

// A phase boundary: true when ok holds on every process; otherwise false on all, after process
// 0 printed the first failing process's failure line (its own, already printed, when it failed).
bool dist_agree(bool ok);

// Whether every process runs the same job: digest (of the parsed job, the output and the
// build) is compared across them before any work. False on all when any differs, after
// process 0 printed one line.
bool dist_same(unsigned long long digest);

// The sum over the processes.
long dist_sum(long value);

// Each process's per-thread values summed in single precision in rank order, thread after
// thread, as one process sums them all: the same float for every process count.
float dist_fold(const std::vector<float>& values);

// Mode 1 in STL by all processes at once: each meshes its thread range and all write one file
// through a temporary beside path, renamed by process 0 once every process has written its
// part, removed otherwise. *facets gets the whole count. Returns tovcu_success, or
// tovcu_failure after the one line (process 0).
int dist_stream_stl(const marchingtet_pars& pars, const char* path, bool binarystl, int nblockdiv,
                    int nthreads, int verbosity, std::size_t chunkbytes, long* facets);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

// The dist layer with MPI: the processes of MPI_COMM_WORLD share the device threads of one
// launch and write one file with MPI-IO.

#include "app/dist/tovcufracls_dist.h"
#include "app/dist/tovcufracls_dist_mpiwrite.h"

#include <mpi.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcu_cputhreading.h"
#include "gpulib/tovcu_portability.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

int g_rank = 0;
int g_size = 1;
int g_nodes = 1;  // the nodes of the run (processes that share memory count as one)
bool g_started = false;
std::string g_line;  // this process's first failure line, for process 0 to print

void keep_line(const char* text)
{
    if (g_line.empty()) g_line = text;
}

#if !defined(__CUDACC__)
// This process's workers on the CPU device: the cores it may run on (its affinity mask, which
// the launcher may have narrowed to its own cores) shared with the node's processes that have
// the same mask (all of them when the launcher binds none).
int cores_for(MPI_Comm local, int localsize)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        const unsigned int node = std::thread::hardware_concurrency();
        return std::max(1, int(node) / std::max(1, localsize));
    }
    std::vector<cpu_set_t> all(static_cast<std::size_t>(localsize));
    MPI_Allgather(&set, int(sizeof(set)), MPI_BYTE, all.data(), int(sizeof(set)), MPI_BYTE, local);
    int sharing = 0;
    for (const cpu_set_t& other : all) sharing += CPU_EQUAL(&other, &set) ? 1 : 0;
    return std::max(1, CPU_COUNT(&set) / std::max(1, sharing));
}
#endif

void share_device()
{
    MPI_Comm local;
    if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, g_rank, MPI_INFO_NULL, &local) !=
        MPI_SUCCESS) {
        return;  // the device as a single process would have it
    }
    int lrank = 0, lsize = 1;
    MPI_Comm_rank(local, &lrank);
    MPI_Comm_size(local, &lsize);
    const int leader = lrank == 0 ? 1 : 0;
    MPI_Allreduce(&leader, &g_nodes, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
#if defined(__CUDACC__)
    int devices = 0;
    if (cudaGetDeviceCount(&devices) == cudaSuccess && devices > 0) cudaSetDevice(lrank % devices);
    cudaGetLastError();  // no device: the first allocation reports it
#else
    cpudevice::set_workers(cores_for(local, lsize));
#endif
    MPI_Comm_free(&local);
}

}  // namespace

int dist_begin(int* argc, char*** argv)
{
    // Open MPI's own MPI-IO component makes files beside the output at every open (a lock test
    // per process and, across nodes, a shared-file-pointer lock file); its ROMIO component makes
    // none while no shared file pointer is used, and this program uses none (explicit offsets
    // only). ROMIO is preferred where it is built, unless the environment chose already; other
    // MPI libraries do not read the setting.
    setenv("OMPI_MCA_io_ompio_priority", "1", 0);
    int provided = 0;
    if (MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS) {
        report_failure("dist_begin error: MPI could not be started\n");
        return tovcu_failure;
    }
    g_started = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &g_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &g_size);
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    MPI_File_set_errhandler(MPI_FILE_NULL, MPI_ERRORS_RETURN);
    if (g_size > 1 && g_rank != 0) {
        // One voice: the others' output would repeat process 0's; their failures are kept.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::fclose(stdout);
        report_set_capture(keep_line);
        // Every process reads the same job and would warn alike: process 0 warns for all.
        report_set_warnings(false);
    }
    // The writer hands facets to MPI-IO on a thread of its own, one thread at a time.
    if (provided < MPI_THREAD_SERIALIZED) {
        report_failure(
            "dist_begin error: the MPI library does not allow calls from more than "
            "one thread (MPI_THREAD_SERIALIZED)\n");
        return tovcu_failure;
    }
    share_device();
    return tovcu_success;
}

void dist_end()
{
    if (!g_started) return;
    std::fflush(stdout);
    MPI_Finalize();
    g_started = false;
}

int dist_rank() { return g_rank; }

int dist_nodes() { return g_nodes; }

int dist_processes() { return g_size; }

mt_threadrange dist_range(long p)
{
    mt_threadrange r;
    r.t0 = p * g_rank / g_size;
    r.t1 = p * (g_rank + 1) / g_size;
    return r;
}

bool dist_same(unsigned long long digest)
{
    if (g_size == 1) return true;
    unsigned long long lo = 0, hi = 0;
    MPI_Allreduce(&digest, &lo, 1, MPI_UNSIGNED_LONG_LONG, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(&digest, &hi, 1, MPI_UNSIGNED_LONG_LONG, MPI_MAX, MPI_COMM_WORLD);
    if (lo == hi) return true;
    if (g_rank == 0) {
        report_failure(
            "dist_begin error: the processes were started with different jobs, outputs or "
            "builds; start every process with the same program and arguments\n");
    }
    return false;
}

bool dist_agree(bool ok)
{
    // One process (MPI not started, or a run of one) has no one to agree with: the collectives
    // below would need MPI_Init, and a caller of the pipeline need not have started MPI.
    if (g_size == 1) {
        g_line.clear();
        return ok;
    }
    int mine = ok ? 1 : 0, all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    // A line is for the boundary that follows it, printed or not.
    std::string kept;
    kept.swap(g_line);
    if (all == 1) return true;
    int who = ok ? g_size : g_rank, first = 0;
    MPI_Allreduce(&who, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == 0) return false;  // process 0's own line is out already
    if (g_rank == first) {
        MPI_Send(kept.c_str(), int(kept.size()) + 1, MPI_CHAR, 0, 1, MPI_COMM_WORLD);
    } else if (g_rank == 0) {
        MPI_Status st;
        int n = 0;
        MPI_Probe(first, 1, MPI_COMM_WORLD, &st);
        MPI_Get_count(&st, MPI_CHAR, &n);
        std::string line(std::size_t(n > 0 ? n : 1), '\0');
        MPI_Recv(&line[0], n, MPI_CHAR, first, 1, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        line.resize(std::strlen(line.c_str()));
        if (line.empty()) {
            report_failure("dist error: process %d of %d failed\n", first, g_size);
        } else {
            report_failure("%s", line.c_str());
        }
    }
    return false;
}

long dist_sum(long value)
{
    if (g_size == 1) return value;
    long sum = 0;
    MPI_Allreduce(&value, &sum, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    return sum;
}

float dist_fold(const std::vector<float>& values)
{
    // A chain: each process continues the sum of the ones before it.
    float sum = 0.0f;
    if (g_size == 1) {
        for (float v : values) sum += v;
        return sum;
    }
    if (g_rank > 0) MPI_Recv(&sum, 1, MPI_FLOAT, g_rank - 1, 2, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    for (float v : values) sum += v;
    if (g_rank < g_size - 1) MPI_Send(&sum, 1, MPI_FLOAT, g_rank + 1, 2, MPI_COMM_WORLD);
    MPI_Bcast(&sum, 1, MPI_FLOAT, g_size - 1, MPI_COMM_WORLD);
    return sum;
}

namespace {

// The pipeline's split count over MPI_COMM_WORLD.
class mpisplit : public mt_split {
public:
    int processes() const override { return g_size; }
    int rank() const override { return g_rank; }
    bool agree(bool ok) override { return dist_agree(ok); }
    bool all(bool v) override
    {
        int mine = v ? 1 : 0, every = 0;
        MPI_Allreduce(&mine, &every, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        return every == 1;
    }
    bool sum_counts(const int* all, int* mine, const std::vector<long>& cuts) override
    {
        // The cuts come from a launch of at most INT_MAX threads.
        std::vector<int> sizes(static_cast<std::size_t>(g_size));
        for (int q = 0; q < g_size; ++q) {
            sizes[std::size_t(q)] = int(cuts[std::size_t(q) + 1] - cuts[std::size_t(q)]);
        }
        return MPI_Reduce_scatter(all, mine, sizes.data(), MPI_INT, MPI_SUM, MPI_COMM_WORLD) ==
               MPI_SUCCESS;
    }
    bool exchange(const std::vector<std::vector<unsigned char>>& to,
                  std::vector<std::vector<unsigned char>>* from) override
    {
        const std::size_t n = std::size_t(g_size);
        std::vector<long> sendbytes(n), recvbytes(n);
        for (std::size_t q = 0; q < n; ++q) sendbytes[q] = long(to[q].size());
        if (MPI_Alltoall(sendbytes.data(), 1, MPI_LONG, recvbytes.data(), 1, MPI_LONG,
                         MPI_COMM_WORLD) != MPI_SUCCESS) {
            return false;
        }
        from->assign(n, std::vector<unsigned char>());
        for (std::size_t q = 0; q < n; ++q) (*from)[q].resize(std::size_t(recvbytes[q]));
        // In turn with each other process: send to rank + k, receive from rank - k, in pieces
        // that MPI's int counts hold.
        for (int k = 0; k < g_size; ++k) {
            const int dst = (g_rank + k) % g_size, src = (g_rank - k + g_size) % g_size;
            const std::vector<unsigned char>& out = to[std::size_t(dst)];
            std::vector<unsigned char>& in = (*from)[std::size_t(src)];
            if (k == 0) {
                in = out;
                continue;
            }
            // Each side posts its pieces; a pair's pieces match in order.
            std::vector<MPI_Request> reqs;
            for (std::size_t at = 0; at < in.size(); at += dist_max_piece) {
                reqs.emplace_back();
                MPI_Irecv(in.data() + at, int(std::min(in.size() - at, dist_max_piece)), MPI_BYTE,
                          src, 3, MPI_COMM_WORLD, &reqs.back());
            }
            for (std::size_t at = 0; at < out.size(); at += dist_max_piece) {
                reqs.emplace_back();
                MPI_Isend(out.data() + at, int(std::min(out.size() - at, dist_max_piece)), MPI_BYTE,
                          dst, 3, MPI_COMM_WORLD, &reqs.back());
            }
            if (!reqs.empty() &&
                MPI_Waitall(int(reqs.size()), reqs.data(), MPI_STATUSES_IGNORE) != MPI_SUCCESS) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

mt_split* dist_split()
{
    static mpisplit split;
    return g_size > 1 ? &split : nullptr;
}

}  // namespace fractallevelset
}  // namespace tovcuda

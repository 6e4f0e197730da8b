// The whole mesh of several processes on process 0: each process streams the triangles of its
// thread range into memory (its share; process 0's straight into the mesh), and the shares are
// gathered into the mesh in rank order, which is thread order.

#include "app/dist/tovcufracls_dist_gather.h"

#include <mpi.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "app/dist/tovcufracls_dist.h"
#include "app/pipeline/tovcufracls_launch.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// Gatherv counts and displacements are ints: 2^28 floats (1 GiB) a process per call.
constexpr long gather_piece = long(1) << 28;

// What process 0 asks of the others: a grid's mesh, or the end of the run with its status.
struct meshorder {
    int fill = 0;
    int status = 0;
    marchingtet_pars pars;
};
static_assert(std::is_trivially_copyable<meshorder>::value, "sent as bytes");

bool send_order(meshorder* o)
{
    return MPI_Bcast(o, int(sizeof(*o)), MPI_BYTE, 0, MPI_COMM_WORLD) == MPI_SUCCESS;
}

// One process's share of a mesh, filled by the stream in thread order. On process 0 the share
// is the start of the mesh: the whole mesh, which it sizes once every count is known, or a
// writer (next), which it hands its own triangles and then the others' as they arrive. The
// others keep theirs in a buffer of their own until it is sent.
class meshshare : public trianglesink {
public:
    // forward: process 0 hands the mesh to next (its writer) instead of gathering it into mesh;
    // the same on every process.
    meshshare(bagoftriangles* mesh, trianglesink* next, bool forward, int verbosity,
              std::size_t chunkbytes)
        : mesh_(mesh), next_(next), forward_(forward),
          fn_(forward ? "dist_stream_to0" : "dist_gather_mesh"), verbosity_(verbosity),
          step_(std::min(std::max(1L, long(chunkbytes / 4 / (9 * sizeof(float)))) * 9,
                         gather_piece / 9 * 9))
    {
        assert(dist_rank() != 0 || (forward ? next != nullptr : mesh != nullptr));
    }

    bool begin(long ntris) override { return counted(true, ntris); }
    bool put(const float* tris, long n) override
    {
        if (next_ != nullptr) return next_->put(tris, n);
        assert(at_ + 9 * n <= floats_);
        if (n > 0) std::memcpy(dst_ + at_, tris, sizeof(float) * 9 * std::size_t(n));
        at_ += 9 * n;
        return true;
    }

    // After the stream (ran: it succeeded on this process), on every process: the shares to
    // process 0. They meet at the count (when the stream failed before it) and after the fill.
    bool close(bool ran)
    {
        if (!begun_) counted(false, 0);
        if (!ready_) return false;
        assert(!ran || next_ != nullptr || at_ == floats_);
        if (!dist_agree(ran)) return false;
        return forward_ ? send_in_turn() : dist_gather_floats(dst_, floats_, dst_, gather_piece);
    }

private:
    // The count's boundary: every count to process 0, which sizes the mesh or begins its
    // writer; the others make room for their own share.
    bool counted(bool ok, long ntris)
    {
        begun_ = true;
        if (!dist_agree(ok)) return false;
        const bool root = dist_rank() == 0;
        counts_.assign(root ? std::size_t(dist_processes()) : 0, 0);
        ok = MPI_Gather(&ntris, 1, MPI_LONG, counts_.data(), 1, MPI_LONG, 0, MPI_COMM_WORLD) ==
             MPI_SUCCESS;
        if (!ok) report_failure("%s error: the counts did not reach process 0\n", fn_);
        floats_ = 9 * ntris;
        if (ok && root) {
            for (long c : counts_) total_ += c;
            if (verbosity_ > 0) {
                progress_hide();
                std::printf("marchingtets_gpu: triangle count = %ld\n", total_);
            }
            ok = forward_ ? next_->begin(total_) && room_to_receive() : size_mesh(total_);
            if (!forward_) dst_ = mesh_->trianglebuffer.data;
        } else if (ok && ntris > 0) {
            own_.reset(new (std::nothrow) float[std::size_t(floats_)]);
            ok = own_ != nullptr;
            if (!ok) mt_report_allocation("mesh buffers");
            dst_ = own_.get();
        }
        ready_ = dist_agree(ok);
        return ready_;
    }

    // Process 0: the mesh of total triangles, refused as one process refuses it.
    bool size_mesh(long total)
    {
        if (total > INT_MAX / 9) {
            report_failure("marchingtets_gpu error: %ld triangles exceed the mesh limit of %d\n",
                           total, INT_MAX / 9);
            return false;
        }
        // The whole mesh on the host; the device's part is this process's windows only.
        if (mt_mesh_memory_check(total, 36.0 * double(total)) != tovcu_success) return false;
        // The old mesh goes first: it is replaced, not kept beside the new one.
        if (mesh_->trianglebuffer.resize(0) != tovcu_success ||
            mesh_->trianglebuffer.resize(int(9 * total)) != tovcu_success) {
            mt_report_allocation("mesh buffers");
            return false;
        }
        return true;
    }

    // Process 0, forwarding: a piece's room, when another process has triangles.
    bool room_to_receive()
    {
        bool others = false;
        for (std::size_t q = 1; q < counts_.size(); ++q) others = others || counts_[q] > 0;
        if (!others) return true;
        buf_.reset(new (std::nothrow) float[std::size_t(step_)]);
        if (buf_ == nullptr) mt_report_allocation("mesh buffers");
        return buf_ != nullptr;
    }

    // Each other process's share to process 0's writer, in rank order, in pieces of whole
    // triangles (a quarter of chunkbytes, as the stream's windows). After a failed write
    // process 0 still takes every piece (the senders do not wait for a verdict) and drops them.
    bool send_in_turn()
    {
        const long step = step_;
        bool ok = true;
        if (dist_rank() != 0) {
            for (long at = 0; ok && at < floats_; at += step) {
                const long n = floats_ - at < step ? floats_ - at : step;
                ok = MPI_Send(dst_ + at, int(n), MPI_FLOAT, 0, 4, MPI_COMM_WORLD) == MPI_SUCCESS;
            }
            if (!ok) report_failure("%s error: the mesh did not reach process 0\n", fn_);
            return dist_agree(ok);
        }
        bool wrote = true;
        for (std::size_t q = 1; ok && q < counts_.size(); ++q) {
            const long floats = 9 * counts_[q];
            for (long at = 0; ok && at < floats; at += step) {
                const long n = floats - at < step ? floats - at : step;
                ok = MPI_Recv(buf_.get(), int(n), MPI_FLOAT, int(q), 4, MPI_COMM_WORLD,
                              MPI_STATUS_IGNORE) == MPI_SUCCESS;
                if (ok && wrote) wrote = next_->put(buf_.get(), n / 9);
            }
        }
        if (!ok) report_failure("%s error: the mesh did not reach process 0\n", fn_);
        return dist_agree(ok && wrote);
    }

    bagoftriangles* mesh_;  // process 0's, when it gathers the mesh
    trianglesink* next_;    // process 0's, when it hands the mesh on
    bool forward_;
    const char* fn_;  // the entry point, for failure lines
    int verbosity_;
    long step_;                     // floats a process sends to a writer at a time
    std::unique_ptr<float[]> buf_;  // process 0: one piece as it arrives
    bool begun_ = false;
    bool ready_ = false;        // the count's boundary passed and every share has its room
    std::vector<long> counts_;  // process 0: every process's triangles
    long total_ = 0;
    std::unique_ptr<float[]> own_;
    float* dst_ = nullptr;
    long floats_ = 0;  // this process's share
    long at_ = 0;      // floats put so far
};

int make_mesh(const marchingtet_pars& pars, bagoftriangles* mesh, trianglesink* next,
              bool forwarding, int nblockdiv, int nthreads, int verbosity, std::size_t chunkbytes)
{
    const long p = mt_launch_threads(pars, nblockdiv, nthreads);  // 0: the stream reports it
    meshshare share(mesh, next, forwarding, verbosity, chunkbytes);
    const int status = marchingtets_stream(pars, &share, nblockdiv, nthreads, verbosity, chunkbytes,
                                           dist_range(p), nullptr, dist_split());
    const bool ok = share.close(status == tovcu_success);
    if (!ok && mesh != nullptr) mesh->trianglebuffer.resize(0);  // its contents are undefined
    return ok ? int(tovcu_success) : int(tovcu_failure);
}

}  // namespace

bool dist_gather_floats(const float* mine, long n, float* all, long piece)
{
    const bool root = dist_rank() == 0;
    const int size = dist_processes();
    assert(piece > 0 && (!root || mine == all));
    std::vector<long> counts(root ? std::size_t(size) : 0);
    long most = 0;
    bool ok = MPI_Gather(&n, 1, MPI_LONG, counts.data(), 1, MPI_LONG, 0, MPI_COMM_WORLD) ==
                  MPI_SUCCESS &&
              MPI_Allreduce(&n, &most, 1, MPI_LONG, MPI_MAX, MPI_COMM_WORLD) == MPI_SUCCESS;
    std::vector<long> offsets(counts.size(), 0);
    for (std::size_t q = 1; q < counts.size(); ++q) offsets[q] = offsets[q - 1] + counts[q - 1];
    assert(!root || counts.empty() || offsets.back() + counts.back() <= long(INT_MAX));
    std::vector<int> got(counts.size()), at(counts.size());
    // Round k takes the floats [k piece, (k + 1) piece) of every share; a share that has none
    // left sends nothing.
    for (long from = 0; ok && from < most; from += piece) {
        auto part = [&](long have) {
            const long left = have - from;
            return int(left <= 0 ? 0 : (left < piece ? left : piece));
        };
        for (std::size_t q = 0; q < counts.size(); ++q) {
            got[q] = part(counts[q]);
            at[q] = got[q] > 0 ? int(offsets[q] + from) : 0;
        }
        // Process 0's own floats are in place already.
        const int sending = root ? 0 : part(n);
        const void* send = root ? MPI_IN_PLACE : sending > 0 ? mine + from : nullptr;
        ok = MPI_Gatherv(send, sending, MPI_FLOAT, all, got.data(), at.data(), MPI_FLOAT, 0,
                         MPI_COMM_WORLD) == MPI_SUCCESS;
    }
    if (!ok) report_failure("dist_gather_floats error: the floats did not reach process 0\n");
    return dist_agree(ok);
}

int dist_gather_mesh(const marchingtet_pars& pars, bagoftriangles* mesh, int nblockdiv,
                     int nthreads, int verbosity, std::size_t chunkbytes)
{
    assert(dist_rank() == 0 && mesh != nullptr);
    meshorder o;
    o.fill = 1;
    o.pars = pars;
    if (!send_order(&o)) {
        report_failure("dist_gather_mesh error: the processes could not be reached\n");
        mesh->trianglebuffer.resize(0);
        return tovcu_failure;
    }
    return make_mesh(pars, mesh, nullptr, false, nblockdiv, nthreads, verbosity, chunkbytes);
}

int dist_mesh_serve(int nblockdiv, int nthreads, int verbosity, std::size_t chunkbytes)
{
    assert(dist_rank() != 0);
    for (;;) {
        meshorder o;
        if (!send_order(&o)) return 1;
        if (o.fill == 0) return o.status;
        // Its failures reach process 0 through the agreements of the fill.
        (void)make_mesh(o.pars, nullptr, nullptr, false, nblockdiv, nthreads, verbosity,
                        chunkbytes);
    }
}

void dist_mesh_done(int status)
{
    assert(dist_rank() == 0);
    meshorder o;
    o.status = status;
    (void)send_order(&o);  // a process that cannot be reached has ended already
}

int dist_stream_to0(const marchingtet_pars& pars, trianglesink* sink, int nblockdiv, int nthreads,
                    int verbosity, std::size_t chunkbytes)
{
    return make_mesh(pars, nullptr, dist_rank() == 0 ? sink : nullptr, true, nblockdiv, nthreads,
                     verbosity, chunkbytes);
}

}  // namespace fractallevelset
}  // namespace tovcuda

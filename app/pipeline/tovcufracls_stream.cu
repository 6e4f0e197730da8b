// The streamed mesh: the count, then windows of device threads filled in order, each handed to
// the sink while the next is filled.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/pipeline/tovcufracls_count.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/pipeline/tovcufracls_walk.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

double mt_seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Hands filled windows to the sink on a thread of its own, one at a time, so that the next
// window is filled meanwhile. Without a thread the windows go to the sink in line.
class mt_handoff {
public:
    explicit mt_handoff(trianglesink* sink) : sink_(sink)
    {
        try {
            thread_ = std::thread([this] { loop(); });
            threaded_ = true;
        } catch (...) {
            threaded_ = false;  // no thread to be had: the same bytes, without the overlap
        }
    }
    ~mt_handoff() { finish(); }

    // Queues a window once the one before has been taken (so the buffer given before that is
    // free again). False once the sink has failed.
    bool give(const float* tris, long n)
    {
        if (!threaded_) {
            ok_ = ok_ && sink_->put(tris, n);
            return ok_;
        }
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return !pending_; });
        if (!ok_) return false;
        data_ = tris;
        n_ = n;
        pending_ = true;
        cv_.notify_all();
        return true;
    }
    // Waits for the last window; false when the sink failed on any.
    bool finish()
    {
        if (threaded_) {
            {
                std::lock_guard<std::mutex> l(m_);
                stop_ = true;
            }
            cv_.notify_all();
            thread_.join();
            threaded_ = false;
        }
        return ok_;
    }

    mt_handoff(const mt_handoff&) = delete;
    mt_handoff& operator=(const mt_handoff&) = delete;

private:
    void loop()
    {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            cv_.wait(l, [this] { return pending_ || stop_; });
            if (!pending_) return;
            const float* d = data_;
            const long n = n_;
            l.unlock();
            const bool r = sink_->put(d, n);
            l.lock();
            ok_ = ok_ && r;
            pending_ = false;
            cv_.notify_all();
        }
    }

    trianglesink* sink_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    const float* data_ = nullptr;
    long n_ = 0;
    bool pending_ = false;
    bool stop_ = false;
    bool ok_ = true;
    bool threaded_ = false;
};

// The end of the window that starts at thread t0, within the threads base .. p - 1 whose
// counts are counts[t - base]: as many threads as keep its triangles within maxtris and its
// threads within maxthreads, at least one. *ntris gets its triangles.
long mt_window_end(const int* counts, long base, long p, long t0, long maxtris, long maxthreads,
                   long* ntris)
{
    long t = t0, n = 0;
    while (t < p && t - t0 < maxthreads && (t == t0 || n + counts[t - base] <= maxtris)) {
        n += counts[t - base];
        ++t;
    }
    *ntris = n;
    return t;
}

// The window buffers of a streamed fill, allocated once at their largest: the positions of its
// threads and two meshes (one filled while the sink takes the other), with host copies where
// the device's memory is not the host's.
struct mt_windows {
    const int* counts;  // counts[t - base] for the threads base .. end - 1
    long base, end;
    mt_window_limits limits;
    long resident = 1;  // threads the device runs at once
    long maxitems = 1;  // segments of a window walked in segments (mt_window_walk_plan)
    tovcu_host_buffer<long> hostpos;
    tovcu_device_buffer<long> devpos;
    tovcu_device_buffer<float> devmesh[2];
    tovcu_host_buffer<float> hostmesh[2];

    // The end of the window from t0 (mt_window_end); *n gets its triangles.
    long next(long t0, long* n) const
    {
        return mt_window_end(counts, base, end, t0, limits.maxtris, limits.maxthreads, n);
    }

    // False after printing the reason.
    bool allocate()
    {
        long bigtris = 0, bigthreads = 0;
        for (long t0 = base, n = 0; t0 < end;) {
            const long t1 = next(t0, &n);
            bigtris = std::max(bigtris, n);
            bigthreads = std::max(bigthreads, t1 - t0);
            t0 = t1;
        }
        bool have = hostpos.allocate(std::size_t(bigthreads)) == tovcu_success;
        have = devpos.allocate(std::size_t(bigthreads)) == tovcu_success && have;
        for (int i = 0; i < 2; ++i) {
            have = devmesh[i].allocate(std::size_t(9 * bigtris)) == tovcu_success && have;
            if (!tovcu_device_memory_is_host) {
                have = hostmesh[i].allocate(std::size_t(9 * bigtris)) == tovcu_success && have;
            }
        }
        if (!have) mt_report_allocation("mesh buffers");
        return have;
    }
};

// Fills window [t0, t1) of n triangles into w.devmesh[cur] and sets *out to the host's view of
// it. False after printing the reason.
bool mt_fill_window(const marchingtet_pars& pars, const mt_launch& launch, mtlattice_walk* lat,
                    mt_windows& w, long t0, long t1, long n, int cur, const float** out)
{
    long running = 0;
    for (long t = t0; t < t1; ++t) {
        w.hostpos[std::size_t(t - t0)] = 9 * running;
        running += w.counts[t - w.base];
    }
    cudaError_t err = cudaMemcpy(w.devpos.data(), w.hostpos.data(),
                                 std::size_t(t1 - t0) * sizeof(long), cudaMemcpyHostToDevice);
    if (err != cudaSuccess) {
        mt_report_runtime("marchingtets_gpu", err);
        return false;
    }
    float* mesh = w.devmesh[cur].data();
    // Without the lattice a window's bands sample nothing (the cell kernel's walk).
    const bool sampling = lat->slab_layers() > 0 && !lat->kept();
    const mt_window_walk walk = mt_window_walk_plan(t1 - t0, launch, long(pars.Nx) * long(pars.Ny),
                                                    w.resident, sampling, w.maxitems);
    if (walk.segments) {
        if (!lat->meshfill_segments(launch.P, launch.nthreads, unsigned(t0), unsigned(t1), walk,
                                    w.devpos.data(), mesh)) {
            return false;
        }
    } else if (lat->slab_layers() > 0) {
        if (!lat->meshfill_window(launch.nblocks, launch.nthreads, unsigned(t0), unsigned(t1),
                                  w.devpos.data(), mesh)) {
            return false;
        }
    } else {
        // Without the lattice the cell kernel walks the window's threads alone.
        const long k = t1 - t0;
        tovcu_launch(mt_walk_kf<mt_field_source, mt_fill_op>, mt_blocks(k, launch.nthreads),
                     unsigned(launch.nthreads), mt_field_source{pars},
                     mt_walkrange_window(launch.cells, launch.P, t0, k),
                     mt_fill_op{{w.devpos.data(), nullptr}, mesh});
        if (!mt_check_launch("marchingtets_gpu_meshfill")) return false;
    }
    *out = mesh;
    if (tovcu_device_memory_is_host) return true;
    err = cudaMemcpy(w.hostmesh[cur].data(), mesh, std::size_t(mt_triangle_bytes) * std::size_t(n),
                     cudaMemcpyDeviceToHost);
    if (err != cudaSuccess) {
        mt_report_runtime("marchingtets_gpu", err);
        return false;
    }
    *out = w.hostmesh[cur].data();
    return true;
}

// The fill of every window in order, each handed to the sink while the next is filled; adds
// the time spent waiting for the sink to *waiting.
bool mt_fill_windows(const marchingtet_pars& pars, const mt_launch& launch, mtlattice_walk* lat,
                     mt_windows& w, trianglesink* sink, double* waiting)
{
    const long cells = launch.cells;
    const long span = launch.threads() > 0 ? launch.threads() : 1;
    mt_handoff handoff(sink);
    bool ok = true;
    int cur = 0;
    for (long t0 = w.base, n = 0; ok && t0 < w.end;) {
        progress_report("filling mesh", long(double(cells) * double(t0 - w.base) / double(span)),
                        cells);
        const long t1 = w.next(t0, &n);
        if (n > 0) {
            const float* out = nullptr;
            ok = mt_fill_window(pars, launch, lat, w, t0, t1, n, cur, &out);
            if (!ok) break;
            const auto given = std::chrono::steady_clock::now();
            ok = handoff.give(out, n);
            *waiting += mt_seconds_since(given);
            cur = 1 - cur;
        }
        t0 = t1;
    }
    ok = handoff.finish() && ok;
    if (ok) progress_report("filling mesh", cells, cells);
    return ok;
}

}  // namespace

int marchingtets_stream(marchingtet_pars pars, trianglesink* sink, int nblockdiv, int nthreads,
                        int verbosity, std::size_t chunkbytes, mt_threadrange range,
                        mt_streamstats* stats, mt_split* split)
{
    mt_launch launch;
    if (mt_launch_plan(pars, nblockdiv, nthreads, range, &launch) != tovcu_success) {
        return tovcu_failure;
    }
    const bool several = split != nullptr && split->processes() > 1;
    mtlattice_plan plan;
    plan.budget = mt_budget_stream(chunkbytes);
    plan.fill = true;
    plan.window = !launch.whole() || several;  // a split sends its bits to the other processes
    mt_count_buffers b;
    mtlattice_walk lat(pars, plan);
    const auto clock0 = std::chrono::steady_clock::now();
    long total = several ? mt_split_count(pars, launch, b, &lat, split) : -2;
    if (total == -2) total = mt_count_pass(pars, launch, verbosity, true, false, b, &lat);
    if (total < 0) return tovcu_failure;
    lat.release_samples();
    const auto clock1 = std::chrono::steady_clock::now();
    if (verbosity > 0 && launch.whole()) {
        progress_hide();
        std::printf("marchingtets_gpu: triangle count = %ld\n", total);
    }
    b.devcounts.release();  // the host copy serves from here on
    if (!sink->begin(total)) return tovcu_failure;
    mt_windows w;
    w.counts = b.hostcounts.data();
    w.base = launch.t0;
    w.end = launch.t1;
    w.limits = mt_window_size(plan.budget, total);
    w.resident = mtlattice_resident_threads();
    // A count and an offset per segment, within a window's share.
    w.maxitems = long(plan.budget.window) / long(sizeof(int) + sizeof(long));
    if (!w.allocate()) return tovcu_failure;
    double waiting = 0.0;
    const bool ok = mt_fill_windows(pars, launch, &lat, w, sink, &waiting);
    if (stats != nullptr) {
        stats->counting = std::chrono::duration<double>(clock1 - clock0).count();
        stats->filling = mt_seconds_since(clock1);
        stats->waiting = waiting;
        stats->kept = lat.kept();
    }
    return ok ? int(tovcu_success) : int(tovcu_failure);
}

}  // namespace fractallevelset
}  // namespace tovcuda

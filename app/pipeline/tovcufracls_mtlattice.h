#ifndef TOVCUFRACLS_MTLATTICE_H
#define TOVCUFRACLS_MTLATTICE_H

// The walk of one run on the lattices: slab by slab, the sampler (sampler.h) fills a slab's
// lattices, the count marks its cells and keeps their values (marks.h), and one launch of the
// walk template (walk.h) per slab reads each cell's 15 values. The walk keeps the cell
// kernels' thread-to-cell assignment and order: thread t owns cells t, t + P, ...; its count
// and area slots accumulate over the slabs in cell order and its write position carries from
// slab to slab, so every result is the cell kernels' own, bit for bit.

#include <cstddef>
#include <vector>

#include "app/pipeline/tovcufracls_launch.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/pipeline/tovcufracls_marks.h"
#include "app/pipeline/tovcufracls_sampler.h"
#include "gpulib/tovcu_buffer.h"

namespace tovcuda {
namespace fractallevelset {

// Slots of the cell-major count of a grid walked in slabs of at most mtlattice_slab_layers.
long mtlattice_cellslots(const marchingtet_pars& pars, std::size_t budget);

// The process of n that counts layer group g: the groups taken n at a time, in turn forwards
// and backwards, so that a cost that grows or falls along z is shared out evenly.
inline int mtlattice_group_owner(long g, int n)
{
    const int r = int(g % n);
    return (g / n) % 2 == 0 ? r : n - 1 - r;
}

// What a run's lattice walk is for, fixed when it is made: its memory (mt_budget: the slab,
// the most the cell bits and the kept values may take) and the passes that follow the count.
struct mtlattice_plan {
    mt_budget budget;
    // A mesh fill follows the count: a grid of several slabs then keeps one bit per cell from
    // the count (when there is memory for it), so that the fill samples only the points of
    // cells with triangles, and with budget.kept also the values of the lattice points the
    // marked cells read, each once, so that the fill samples only for the cells that did not
    // fit (none when all did).
    bool fill = false;
    // The count and the fill are window walks (a range of threads, or a split count): the
    // cell bits are then kept even for a grid held in one slab, whose samples the windows
    // cannot share.
    bool window = false;
};

// The walk of one run on the lattices: owns the slab buffer from begin to end.
class mtlattice_walk {
public:
    mtlattice_walk(const marchingtet_pars& pars, const mtlattice_plan& plan)
        : pars_(pars), plan_(plan)
    {
    }
    ~mtlattice_walk() { release(); }

    // Allocates the slab buffer within the plan's slab budget, halving the slab until the
    // allocation succeeds. Returns false when not even one layer can be had (the caller then
    // walks with the cell kernels); the runtime's allocation error is cleared either way.
    [[nodiscard]] bool begin();
    void release();
    // Frees the cell bits for memory that is needed more; returns false when there were none.
    bool drop_cell_bits() { return marks_.drop(); }
    // After a count that kept every marked cell's values: frees the slab buffer, which the
    // fill then no longer reads (a count of the whole grid or of a window does so itself).
    // Returns whether the count kept them.
    bool release_samples();
    // Whether the last whole count kept the values of all its marked cells.
    bool kept() const { return marks_.all_kept(); }

    // Runs sampling and one walk kernel slab by slab, with nblocks x nthreads for the walk.
    // Returns false after printing "<label> error: <text>" when the runtime reports an error.
    // Each slab's walk launches only its thread range (mtlattice_set_threads) in blocks of
    // nthreads.
    bool tricount(int nblocks, int nthreads, int* counts);
    // The grid's triangles alone, into *total: each thread of a slab's launch counts a run of
    // its cells, so the cost does not depend on the launch's P. slots (device) and host hold
    // nslots >= mtlattice_cellslots(pars, budget) longs each. With G > 0, only the layer
    // groups of process rank of n (as count_groups deals them). Prints the reason and returns
    // false on a failure.
    bool cellcount(long* slots, long* host, long nslots, long* total, int G = 0, int n = 1,
                   int rank = 0);
    bool areacount(int nblocks, int nthreads, float* areas);
    bool meshfill(int nblocks, int nthreads, long* positions, float* mesh);
    // The mesh of the threads t0 .. t1 - 1 alone (t1 - t0 <= P, after a whole count pass):
    // positions[t - t0] starts as thread t's offset into mesh and is left after its last
    // triangle. Their cells lie in one band of the grid per P cells; the walk samples each
    // band's layers (only what marked cells read, when the count kept cell bits), or, when the
    // buffer holds the whole grid, reads the count's samples.
    bool meshfill_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                         long* positions, float* mesh);
    // The same mesh walked in segments (mt_window_walk) of P threads: each thread's cells cut
    // into plan.nseg runs, counted, then filled from their offsets. A cell reads the count's
    // kept values, the buffer's samples of a grid held whole, or else the field itself; with
    // the count's cell bits only the marked cells. Works without a slab buffer (the cell
    // kernels' walk). False after printing the reason.
    bool meshfill_segments(long P, int nthreads, unsigned int t0, unsigned int t1,
                           const mt_window_walk& plan, long* positions, float* mesh);
    // The count and the area of the threads t0 .. t1 - 1 alone, the same walk by bands:
    // counts[t - t0] (areas[t - t0]) must be zero before and get thread t's whole result.
    // A count with cell bits marks every cell of the bands' layers, so the windows of a fill
    // within t0 .. t1 that follows sample only what marked cells read.
    bool tricount_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1, int* counts);
    bool areacount_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                          float* areas);

    int slab_layers() const { return sampler_.layers(); }
    // Test and benchmark count of the field points the walks sample (mtlattice_sampler).
    void count_points(bool on) { sampler_.count_points(on); }
    long points_sampled() const { return sampler_.points_sampled(); }

    // A count split over n processes by groups of G layers, the groups taken n at a time and
    // dealt in turn forwards and backwards (this process being rank): every thread's count over
    // this process's groups into counts (P slots, zeroed here), marking and keeping as a whole
    // count does.
    bool count_groups(int nblocks, int nthreads, int G, int n, int rank, int* counts);
    bool has_cell_bits() const { return marks_.has_bits(); }
    // The bytes for the process whose threads are [qt0, qt1): for each of their cells' pieces
    // within this process's groups, in cell order, the pieces' words of cell bits and, with
    // values, the kept values of their marked cells.
    bool pack(int G, int n, int rank, long qt0, long qt1, bool values,
              std::vector<unsigned char>* out)
    {
        return marks_.pack(pars_, walkthreads_, G, n, rank, qt0, qt1, values, out);
    }
    // Takes from[s], what process s packed for this process's threads [t0, t1): the cell bits
    // of their cells and, with values, the kept values, for a fill of those threads. The
    // buffer's samples are no longer the grid's then.
    bool unpack(int G, int n, long t0, long t1, bool values,
                const std::vector<std::vector<unsigned char>>& from)
    {
        sampler_.forget();
        return marks_.unpack(pars_, walkthreads_, G, n, t0, t1, values, from);
    }

    mtlattice_walk(const mtlattice_walk&) = delete;
    mtlattice_walk& operator=(const mtlattice_walk&) = delete;

private:
    // What a walk does with the marks: a count builds them, a fill reads them, an area walk
    // neither.
    enum pass { count_pass, fill_pass, other_pass };
    template <typename W>
    bool walk_window(const char* label, pass which, int nblocks, int nthreads, unsigned int t0,
                     unsigned int t1, W walk);
    // The window's cells whose values the count kept, in one launch when they are all of
    // them; *done when nothing is left to walk.
    template <typename W>
    bool walk_window_kept(const char* label, int nthreads, unsigned int t0, unsigned int t1,
                          W& walk, bool* done);
    template <typename W>
    bool walk_slabs(const char* label, const char* stage, pass which, int nthreads, W walk);
    mtlattice slab(int k0, int nk) const { return sampler_.slab(pars_, k0, nk); }
    // Samples process rank's layer groups slab by slab (the whole grid for G = Nz, n = 1) and
    // runs count(L) on each; false after a runtime error (reported).
    template <typename F>
    bool group_slabs(int G, int n, int rank, F count);
    void zero_counts(int* counts) const;  // the P count slots
    // Samples (unless the buffer holds this slab's samples) and, in a count with cell bits,
    // marks the slab. A window's walk gives the span of its cells [slo, shi) (slo < 0: none).
    // ahead: the walk's next slab starts above this one and needs the same cells, so a
    // sampling of needed points also takes what that slab's cells read of this top layer.
    void sample(mtlattice& L, pass which, bool ahead, long slo = -1, long shi = -1);
    // Adds the triangles of the cells [lo, hi) of the sampled slab L to their threads' counts.
    void threadcount(const mtlattice& L, long lo, long hi, int* counts) const;
    // A whole count's end: the bits are ready, and the samples are freed when every marked
    // cell's values were kept.
    void end_count();
    // The slab's launches' error check; records what the buffer holds.
    bool check(const char* label, const mtlattice& L);

    // The scratch of a fill in segments: a count and an offset each, device and host.
    tovcu_device_buffer<int> segcounts_;
    tovcu_device_buffer<long> segpos_;
    std::vector<int> hostcounts_;
    std::vector<long> hostpos_;

    marchingtet_pars pars_;
    mtlattice_plan plan_;
    mtlattice_sampler sampler_;
    mtlattice_marks marks_;
    long walkthreads_ = 1;  // P of the walk being run
};

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

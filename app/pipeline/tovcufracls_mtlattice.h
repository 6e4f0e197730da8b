#ifndef TOVCUFRACLS_MTLATTICE_H
#define TOVCUFRACLS_MTLATTICE_H

// One field evaluation per distinct grid point. The 15 points of a cell lie on five lattices
// whose coordinates depend only on the cell's integer position along each axis: corners,
// cell centres and the centres of the faces normal to x, y and z. Neighbouring cells share
// them (corners by 8 cells, face centres by 2), so the walk of the cell kernels evaluates
// about 3.6 times more points than exist. Here a sampling kernel fills the five lattices of a
// slab of z-layers, then walk kernels read each cell's 15 values from them. The walk keeps
// the cell kernels' thread-to-cell assignment and order: thread t owns cells t, t + P, ...;
// its count and area slots accumulate over the slabs in cell order and its write position
// carries from slab to slab, so every result is the cell kernels' own, bit for bit.

#include <cstddef>
#include <vector>

#include "app/pipeline/tovcufracls_marchingtets.h"
#include "gpulib/tovcu_buffer.h"

namespace tovcuda {
namespace fractallevelset {

// The lattices of one slab: cell layers k0 .. k0 + nk - 1 of an Nx x Ny x Nz grid, x fastest
// in every lattice. Device pointers into one allocation.
struct mtlattice {
    int Nx, Ny;
    int k0, nk;
    int itempoints;  // points per work item of the sampling kernel
    float* corner;   // (Nx + 1) x (Ny + 1) x (nk + 1): cell points 0 to 7
    float* centre;   // Nx x Ny x nk: point 8
    float* facey;    // Nx x (Ny + 1) x nk: points 9, 10 (mx, y, mz)
    float* facex;    // (Nx + 1) x Ny x nk: points 11, 12 (x, my, mz)
    float* facez;    // Nx x Ny x (nk + 1): points 13, 14 (mx, my, z)
    // One bit per cell of the whole grid, bit c % 32 of word c / 32 for cell c, set for the
    // cells whose 15 values are not all in one sign class; null when the walk has none.
    unsigned int* cellbits;
    // The count's kept values, when the walk reads them instead of the lattices: the 15 values
    // of every marked cell in cell order, cell c's at 15 * (keptrank[c / 32] + the marked cells
    // of its word before it); keptrank[w] counts the kept cells before cell 32 w. Null else.
    const float* kept;
    const unsigned int* keptrank;
    // Which points the sampling takes: 0 all; else only those that the needed cells read, a
    // cell being needed when (bit 1) it is marked in cellbits and (bit 2) it lies in
    // [slo, shi). A span also limits the marking to its cells.
    int needed;
    long slo, shi;
    // The walk's threads: P in all (the stride); a walk launch over the slab runs the tcount
    // threads that own cells of it (the last slab also the threads that own none), thread
    // i of the launch being thread (tfirst + i) mod P.
    unsigned int P, tfirst, tcount;
    long clo, chi;       // the cells walked: [clo, chi), within the slab
    unsigned int slot0;  // thread t's slot (count, area, position) is slots[t - slot0]
    int carry;           // 1: every slot carries on from its value (a window's walk, whose
                         // caller zeroed the count and area slots)
};

// Sets lat's thread range for its slab (k0, nk) of a grid of cells cells walked by P threads.
void mtlattice_set_threads(mtlattice& lat, long cells, unsigned int P);

// Floats of the five lattices of a slab of nk layers.
long mtlattice_floats(int Nx, int Ny, int nk);

// Slab height for a grid under a memory budget in bytes: as many layers as fit, at least 1
// and at most Nz.
int mtlattice_slab_layers(const marchingtet_pars& pars, std::size_t budget);

// Sampling kernel: the field at every point of the slab's lattices.
__global__ void mtlattice_sample_kf(marchingtet_pars pars, mtlattice lat);

// Marks the slab's cells in lat.cellbits from the sampled lattices, leaving the bits of other
// slabs' cells as they are.
__global__ void mtlattice_mark_kf(mtlattice lat);

// Clears words of cell bits.
__global__ void mtlattice_clear_kf(unsigned int* bits, long words);

// Keeping the values of the marked cells of [lo, end) of a sampled slab, in runs of words:
// the marked cells of each run (sums), then, from each run's first rank (bases), the values
// in cell order and each word's rank.
__global__ void mtlattice_keepcount_kf(const unsigned int* bits, long lo, long end,
                                       unsigned int* sums);
__global__ void mtlattice_keep_kf(mtlattice lat, long lo, long end, const unsigned int* bases,
                                  float* kept, unsigned int* keptrank);

// Walk kernels over the cells of one slab, with the cell kernels' results per thread,
// launched over lat's thread range. A thread's slot starts at 0 in the slab of its first cell
// and accumulates over the later slabs.
__global__ void mtlattice_tricount_kf(marchingtet_pars pars, mtlattice lat, int* counts);
// The cell-major count per thread: thread i of the launch adds the triangles of the cells
// [lo + i r, lo + (i + 1) r) (r = mtlattice_cellrun, within [lo, hi), hi - lo <= lat.P) to
// counts[c mod lat.P] for cell c.
__global__ void mtlattice_threadcount_kf(mtlattice lat, long lo, long hi, int* counts);
// The cell-major count: thread i of the launch adds the triangles of the slab's cells
// [lo + i r, lo + (i + 1) r) (r = mtlattice_cellrun, within [lo, hi)) to slots[i].
__global__ void mtlattice_cellcount_kf(mtlattice lat, long lo, long hi, long* slots);
constexpr long mtlattice_cellrun = 64;
// Slots of the cell-major count of a grid walked in slabs of at most mtlattice_slab_layers.
long mtlattice_cellslots(const marchingtet_pars& pars, std::size_t budget);
__global__ void mtlattice_areacount_kf(marchingtet_pars pars, mtlattice lat, float* areas);
// positions[t] starts as thread t's offset and is left after its last triangle of the slab.
__global__ void mtlattice_meshfill_kf(marchingtet_pars pars, mtlattice lat, long* positions,
                                      float* mesh);

// The walk of one run on the lattices: owns the slab buffer from begin to end.
class mtlattice_walk {
public:
    mtlattice_walk() = default;
    ~mtlattice_walk() { release(); }

    // Allocates the slab buffer, halving the slab until the allocation succeeds. Returns false
    // when not even one layer can be had (the caller then walks with the cell kernels); the
    // runtime's allocation error is cleared either way.
    bool begin(const marchingtet_pars& pars, std::size_t budget);
    void release();
    // Call before begin when a mesh fill follows the count: a grid of several slabs then
    // keeps one bit per cell from the count (when there is memory for it), so that the fill
    // samples only the points of cells with triangles.
    // The bits take cells / 8 bytes; a grid whose bits pass maxbytes keeps none.
    void plan_meshfill(std::size_t maxbytes = std::size_t(-1))
    {
        plan_fill_ = true;
        cellbits_max_ = maxbytes;
    }
    // Call before begin when the count and the fill are window walks (a range of threads):
    // the cell bits are then kept even for a grid held in one slab, whose samples the
    // windows cannot share.
    void plan_window() { plan_window_ = true; }
    // Call before begin, with plan_meshfill: the count then also keeps the 15 values of each
    // marked cell in cell order, in up to maxbytes, so that the fill samples only for the cells
    // that did not fit (none when all did).
    void plan_keep(std::size_t maxbytes) { keep_max_ = maxbytes; }
    // Frees the cell bits for memory that is needed more; returns false when there were none.
    bool drop_cell_bits();
    // After a count that kept every marked cell's values: frees the slab buffer, which the
    // fill then no longer reads. Returns whether it did.
    bool release_samples();
    // Whether the last whole count kept the values of all its marked cells.
    bool kept() const { return kept_all_; }
    long keptcells() const { return keptcells_; }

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
    // The count and the area of the threads t0 .. t1 - 1 alone, the same walk by bands:
    // counts[t - t0] (areas[t - t0]) must be zero before and get thread t's whole result.
    // A count with cell bits marks every cell of the bands' layers, so the windows of a fill
    // within t0 .. t1 that follows sample only what marked cells read.
    bool tricount_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1, int* counts);
    bool areacount_window(int nblocks, int nthreads, unsigned int t0, unsigned int t1,
                          float* areas);

    int slab_layers() const { return nk_; }

    // A count split over n processes by groups of G layers, the groups taken n at a time and
    // dealt in turn forwards and backwards (this process being rank): every thread's count over
    // this process's groups into counts (P slots, zeroed here), marking and keeping as a whole
    // count does.
    bool count_groups(int nblocks, int nthreads, int G, int n, int rank, int* counts);
    bool has_cell_bits() const { return !cellbits_.empty(); }
    // The bytes for the process whose threads are [qt0, qt1): for each of their cells' pieces
    // within this process's groups, in cell order, the pieces' words of cell bits and, with
    // values, the kept values of their marked cells.
    bool pack(int G, int n, int rank, long qt0, long qt1, bool values,
              std::vector<unsigned char>* out);
    // Takes from[s], what process s packed for this process's threads [t0, t1): the cell bits
    // of their cells and, with values, the kept values, for a fill of those threads.
    bool unpack(int G, int n, long t0, long t1, bool values,
                const std::vector<std::vector<unsigned char>>& from);

    mtlattice_walk(const mtlattice_walk&) = delete;
    mtlattice_walk& operator=(const mtlattice_walk&) = delete;

private:
    // stage names the walk in the progress line, reported slab by slab.
    enum pass { count_pass, fill_pass, other_pass };
    template <typename W>
    bool walk_window(const char* label, pass which, int nblocks, int nthreads, unsigned int t0,
                     unsigned int t1, W walk);
    template <typename W>
    bool walk_slabs(const char* label, const char* stage, pass which, int nthreads, W walk);
    mtlattice slab(int k0, int nk) const;
    mtlattice kept_slab() const;  // a walk of the kept values: no lattice read
    // Samples process rank's layer groups slab by slab (the whole grid for G = Nz, n = 1) and
    // runs count(L) on each; false after a runtime error (reported).
    template <typename F>
    bool group_slabs(int G, int n, int rank, F count);
    void zero_counts(int* counts) const;  // the P count slots
    // Samples (unless the buffer holds this slab's samples) and, in a count with cell bits,
    // marks the slab.
    // A window's walk gives the span of its cells [slo, shi) (slo < 0: none).
    void sample(mtlattice& L, pass which, long slo = -1, long shi = -1);
    // Adds the triangles of the cells [lo, hi) of the sampled slab L to their threads' counts.
    void threadcount(const mtlattice& L, long lo, long hi, int* counts) const;
    // Keeps the values of the marked cells of [lo, end) of the sampled slab L, after the
    // kept ones of the cells before; stops keeping where they do not fit.
    void keep(const mtlattice& L, long lo, long end);
    void begin_keep(std::size_t words);  // allocates what keeping needs, or keeps nothing
    void end_keep();                     // keeps nothing from here on
    void start_count();                  // a count keeps afresh
    // The slab's launches' error check; records what the buffer holds.
    bool check(const char* label, const mtlattice& L);

    marchingtet_pars pars_;
    tovcu_device_buffer<float> buf_;
    int nk_ = 0;
    long resident_ = 1;  // threads the device runs at once, for the sampling work items
    int held_k0_ = -1;   // first layer of the slab whose samples the buffer holds, -1: none
    int held_nk_ = 0;    // and its layers
    tovcu_device_buffer<unsigned int> cellbits_;  // the cell bits, when planned and allocated
    bool cellbits_ready_ = false;                 // a whole count pass has set them
    bool plan_fill_ = false;
    bool plan_window_ = false;
    std::size_t cellbits_max_ = std::size_t(-1);
    std::size_t keep_max_ = 0;                   // 0: the count keeps no values
    tovcu_device_buffer<float> kept_;            // 15 floats per kept cell
    tovcu_device_buffer<unsigned int> keptrank_;  // one per word of cell bits
    tovcu_device_buffer<unsigned int> keepsums_;  // per run of words of one keep
    tovcu_host_buffer<unsigned int> keepsums_host_;
    std::vector<unsigned int> host_bits_, host_rank_;  // the packs' copies of the device's
    std::vector<float> host_kept_;
    long keptcells_ = 0;       // cells kept so far in this count
    long keptend_ = 0;         // every marked cell before this one is kept
    bool keeping_ = false;     // this count keeps (every marked cell so far is kept)
    bool kept_ready_ = false;  // a whole count kept the marked cells before keptend_
    bool kept_all_ = false;    // and every one
    long walkthreads_ = 1;  // P of the walk being run
};

// Test and benchmark controls: whether the pipeline entry points walk on the lattices (the
// default) or with the cell kernels, and the lattice memory budget (0: the default, 8 MiB, or
// for a given grid enough for 16 layers within 256 MiB).
void mtlattice_set_enabled(bool on);
bool mtlattice_enabled();
void mtlattice_set_budget(std::size_t bytes);
std::size_t mtlattice_budget(const marchingtet_pars* pars = nullptr);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

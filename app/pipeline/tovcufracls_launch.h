#ifndef TOVCUFRACLS_LAUNCH_H
#define TOVCUFRACLS_LAUNCH_H

// The launch of a run, decided once: its geometry (blocks, threads, the thread range a process
// walks), the one check that refuses what cannot be launched, and the memory budget of a
// streamed run with its named shares. Every entry point starts from one mt_launch and hands it
// down; nothing below recomputes it.

#include <cstddef>

#include "app/cell/tovcufracls_mtgrid.h"

namespace tovcuda {
namespace fractallevelset {

// A contiguous range [t0, t1) of a launch's P device threads; the whole launch by default.
// Each thread's results do not depend on which range runs it, so ranges run apart (by
// several processes) and joined in order give the whole launch's results. The entry points
// print their triangle count line (verbosity > 0) only for the whole launch.
struct mt_threadrange {
    long t0 = 0;
    long t1 = -1;  // -1: P
};

// Launch geometry of every kernel of a run: nblocks = ((cells / nthreads) + 1) / nblockdiv + 1
// blocks of nthreads threads, P = nblocks * nthreads threads in all. Returns tovcu_failure,
// printing nothing, when the parameters cannot be launched: nthreads outside 1..1024,
// nblockdiv below 1, a cell count below 1, Nx * Ny beyond int, P beyond int, or so many cells
// per thread that its triangle count could pass int.
[[nodiscard]] int mt_launch_geometry(const marchingtet_pars& pars, int nblockdiv, int nthreads,
                                     int* nblocks, int* nthreadstotal);

// P of the launch mt_launch_geometry gives, or 0 when it refuses the parameters (for callers
// that only cut the threads into ranges; the entry point they then call reports it).
long mt_launch_threads(const marchingtet_pars& pars, int nblockdiv, int nthreads);

// The nblockdiv a run launches with: nblockdiv itself whenever mt_launch_geometry accepts it
// (P, which decides the output order, stays as it was), else the smallest larger one whose P
// fits an int: a grid of more cells than nblockdiv * INT_MAX threads walk. nblockdiv when
// raising it cannot help (bad nthreads, an empty grid).
int mt_launch_nblockdiv(const marchingtet_pars& pars, int nblockdiv, int nthreads);

// One run's launch: its geometry and the threads [t0, t1) of P that this process walks.
struct mt_launch {
    int nblocks = 0;
    int nthreads = 0;
    long P = 0;
    long t0 = 0;
    long t1 = 0;
    long cells = 0;

    bool whole() const { return t0 == 0 && t1 == P; }
    long threads() const { return t1 - t0; }
};

// The launch of a run over pars with the given range. Returns tovcu_failure after printing
// "marchingtets_gpu error: grid or launch parameters out of range" when mt_launch_geometry
// refuses the parameters or the range does not lie within the launch.
[[nodiscard]] int mt_launch_plan(const marchingtet_pars& pars, int nblockdiv, int nthreads,
                                 mt_threadrange range, mt_launch* out);

// Blocks of nthreads threads for n threads' work (the walks' launches, one thread per slot).
inline unsigned int mt_blocks(long n, long nthreads)
{
    return unsigned((n + nthreads - 1) / nthreads);
}
// The same for the helper kernels, at most 65535 blocks: they walk on by the stride.
inline unsigned int mt_blocks_capped(long n, long nthreads)
{
    const long b = (n + nthreads - 1) / nthreads;
    return unsigned(b < 65535 ? b : 65535);
}

// Cells of the walked grid.
__host__ __device__ inline long mt_cell_count(const marchingtet_pars& pars)
{
    return long(pars.Nx) * long(pars.Ny) * long(pars.Nz);
}

// Bytes of a triangle in every mesh buffer: 9 floats.
constexpr long mt_triangle_bytes = 9 * long(sizeof(float));

// The memory of a run's lattice walk and, streamed, of its windows, in bytes. A streamed run
// divides its chunk: the count's slab a quarter (given up when every marked cell's values are
// kept), the kept values a half, the fill's two windows an eighth each; the count's cell bits
// (one per cell) are kept when they fit the whole chunk.
struct mt_budget {
    std::size_t slab = 0;                    // the lattice slab
    std::size_t cellbits = std::size_t(-1);  // the most the cell bits may take
    std::size_t kept = 0;                    // the kept values; 0: none kept
    std::size_t window = 0;                  // one fill window's mesh, 0: no windows
};

// The budget of a run that holds its mesh: the lattice's own slab budget for pars, cell bits
// without a bound, no kept values.
mt_budget mt_budget_whole(const marchingtet_pars& pars);
// The budget of a streamed run within chunkbytes; 0: sized from the memory available
// (mt_budget_room of memory_available_bytes).
mt_budget mt_budget_stream(std::size_t chunkbytes);
// The budget of a streamed run that no chunk bounds, with room bytes available (negative:
// unknown): the default chunk of 1 GiB (shrunk to a quarter of the room, at least 4 MiB, as
// a given chunk is) with a slab of at most 128 MiB and fill windows of at most 32 MiB, and
// for the cell bits and the kept values
// half of the room less the chunk's slab and windows when that is more than the chunk gives them;
// the other half is left to the rest of the run (the bits' ranks, the counts, the writer).
mt_budget mt_budget_room(double room);

// The largest window of a streamed fill of total triangles: at most maxtris triangles and
// maxthreads threads (whose write positions take a quarter of its bytes).
struct mt_window_limits {
    long maxtris = 1;
    long maxthreads = 1;
};
// A mesh comes in at least about eight windows (of 1 MiB or more), so that the sink's writing
// overlaps the filling, and never in windows larger than the budget's.
mt_window_limits mt_window_size(const mt_budget& budget, long total);

// How a fill window of n threads is walked. By threads: one device thread per walk thread,
// band by band (the walk template's order), each band sampling the points its cells read. In
// segments: each thread's cells cut into nseg runs of seglen cells, one device thread each,
// counted and then filled from their offsets. Segments serve a window too narrow to occupy
// the device (fewer threads than it runs at once) or, when its bands would sample (sampling:
// not every value was kept), too narrow for them (fewer threads than an eighth of a layer's
// cells, so that the bands' sampling would scan far more than their cells read): such a
// window's cost then follows its cells, not the grid's. A window walks in at least a device's worth
// of segments (eight per thread the device runs at once) where its threads have the cells, and in
// no more than maxitems (the scratch of one count and one offset each), nor fewer than one per
// thread.
struct mt_window_walk {
    bool segments = false;
    long nseg = 1;
    long seglen = 0;
};
mt_window_walk mt_window_walk_plan(long n, const mt_launch& launch, long layer, long resident,
                                   bool sampling, long maxitems);

// Runs the launch's pending error check; prints "<label> error: <text>" and returns false when
// the runtime reports one.
[[nodiscard]] bool mt_check_launch(const char* label);

// Prints "<label> error: <the runtime's text for err>".
void mt_report_runtime(const char* label, cudaError_t err);

// The allocation failure line, then the runtime's reason when a device allocation failed
// (no device, out of memory), which also clears it.
void mt_report_allocation(const char* what);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

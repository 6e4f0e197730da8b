#include "app/pipeline/tovcufracls_launch.h"

#include <algorithm>
#include <climits>

#include "app/pipeline/tovcufracls_mtlattice.h"
#include "app/util/tovcufracls_memory.h"
#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// Largest per-thread triangle count the int slots can hold, at 48 triangles per cell.
constexpr long mt_max_cells_per_thread = INT_MAX / 48;

// A streamed run's shares of its chunk (mt_budget).
constexpr std::size_t slab_share = 4;    // the count's slab: a quarter
constexpr std::size_t kept_share = 2;    // the kept values: a half
constexpr std::size_t window_share = 8;  // each of the fill's two windows: an eighth
// The chunk of a streamed run that no chunk bounds, and the least it shrinks to.
constexpr std::size_t default_chunk = std::size_t(1) << 30;
constexpr std::size_t least_chunk = std::size_t(4) << 20;
// Its slab's and fill windows' most: a slab of several layers of a large grid, windows enough
// for the writer to overlap the fill, and the memory left to the kept values (the slab is
// held beside all of them at the count's end).
constexpr std::size_t room_slab = std::size_t(128) << 20;
constexpr std::size_t room_window = std::size_t(32) << 20;
// A window walked in segments has this many per thread the device runs at once.
constexpr long segments_per_resident = 8;
// A window's write positions (one long per thread) take a quarter of its bytes.
constexpr long position_share = 4;
// A mesh comes in at least this many windows, each of at least window_floor bytes.
constexpr long windows_per_mesh = 8;
constexpr long window_floor = long(1) << 20;

}  // namespace

int mt_launch_geometry(const marchingtet_pars& pars, int nblockdiv, int nthreads, int* nblocks,
                       int* nthreadstotal)
{
    if (nthreads < 1 || nthreads > 1024 || nblockdiv < 1) return tovcu_failure;
    if (pars.pad < 0 || pars.pad > 1) return tovcu_failure;
    const int least = 1 + 2 * pars.pad;
    if (pars.Nx < least || pars.Ny < least || pars.Nz < least) return tovcu_failure;
    if (long(pars.Nx) * long(pars.Ny) > INT_MAX) return tovcu_failure;
    const long cells = mt_cell_count(pars);
    const long nb = ((cells / nthreads) + 1) / nblockdiv + 1;
    if (nb > INT_MAX / nthreads) return tovcu_failure;
    const long p = nb * nthreads;
    if ((cells + p - 1) / p > mt_max_cells_per_thread) return tovcu_failure;
    if (nblocks != nullptr) *nblocks = int(nb);
    if (nthreadstotal != nullptr) *nthreadstotal = int(p);
    return tovcu_success;
}

long mt_launch_threads(const marchingtet_pars& pars, int nblockdiv, int nthreads)
{
    int p = 0;
    return mt_launch_geometry(pars, nblockdiv, nthreads, nullptr, &p) == tovcu_success ? p : 0;
}

int mt_launch_nblockdiv(const marchingtet_pars& pars, int nblockdiv, int nthreads)
{
    if (mt_launch_geometry(pars, nblockdiv, nthreads, nullptr, nullptr) == tovcu_success ||
        nthreads < 1 || nthreads > 1024 || nblockdiv < 1)
        return nblockdiv;
    // nblocks = (cells / nthreads + 1) / d + 1 must stay within INT_MAX / nthreads blocks: the
    // least such d, then the geometry's own check (it also bounds the cells per thread).
    const long most = INT_MAX / nthreads;
    const long d = (mt_cell_count(pars) / nthreads + 1) / most + 1;
    if (d <= nblockdiv || d > INT_MAX) return nblockdiv;
    return mt_launch_geometry(pars, int(d), nthreads, nullptr, nullptr) == tovcu_success
               ? int(d)
               : nblockdiv;
}

int mt_launch_plan(const marchingtet_pars& pars, int nblockdiv, int nthreads, mt_threadrange range,
                   mt_launch* out)
{
    int nblocks = 0, p = 0;
    const bool fits = mt_launch_geometry(pars, nblockdiv, nthreads, &nblocks, &p) == tovcu_success;
    const long t1 = range.t1 < 0 ? p : range.t1;
    if (!fits || range.t0 < 0 || range.t0 > t1 || t1 > p) {
        report_failure("marchingtets_gpu error: grid or launch parameters out of range\n");
        return tovcu_failure;
    }
    out->nblocks = nblocks;
    out->nthreads = nthreads;
    out->P = p;
    out->t0 = range.t0;
    out->t1 = t1;
    out->cells = mt_cell_count(pars);
    return tovcu_success;
}

mt_budget mt_budget_whole(const marchingtet_pars& pars)
{
    mt_budget b;
    b.slab = mtlattice_budget(&pars);
    return b;
}

mt_budget mt_budget_stream(std::size_t chunkbytes)
{
    if (chunkbytes == 0) return mt_budget_room(memory_available_bytes());
    mt_budget b;
    b.slab = chunkbytes / slab_share;
    b.cellbits = chunkbytes;
    b.kept = chunkbytes / kept_share;
    b.window = chunkbytes / window_share;
    return b;
}

mt_budget mt_budget_room(double room)
{
    std::size_t chunk = default_chunk;
    if (room >= 0.0 && double(chunk) > room / 4.0) {
        chunk = std::max(std::size_t(room / 4.0), least_chunk);
    }
    mt_budget b = mt_budget_stream(chunk);
    b.slab = std::min(b.slab, room_slab);
    b.window = std::min(b.window, room_window);
    const double spare = room / 2.0 - double(b.slab + 2 * b.window);
    if (spare > double(b.kept)) {
        b.kept = std::size_t(spare);
        b.cellbits = std::max(b.cellbits, b.kept);
    }
    return b;
}

mt_window_limits mt_window_size(const mt_budget& budget, long total)
{
    const long share = std::max(mt_triangle_bytes * (total / windows_per_mesh), window_floor);
    const long bytes = std::max(std::min(long(budget.window), share), mt_triangle_bytes);
    mt_window_limits w;
    w.maxtris = bytes / mt_triangle_bytes;
    w.maxthreads = std::max(bytes / (position_share * long(sizeof(long))), 1L);
    return w;
}

mt_window_walk mt_window_walk_plan(long n, const mt_launch& launch, long layer, long resident,
                                   bool sampling, long maxitems)
{
    mt_window_walk w;
    const bool narrow = n < resident || (sampling && n < layer / 8);
    if (n < 1 || !narrow) return w;
    const long cellsper = (launch.cells + launch.P - 1) / launch.P;
    const long want = (segments_per_resident * resident + n - 1) / n;
    const long most = std::max(maxitems / n, 1L);
    const long target = std::max(std::min(std::min(want, most), cellsper), 1L);
    // Segments of equal length and none empty: at least target of them unless the scratch
    // holds no more.
    w.segments = true;
    w.seglen = cellsper / target;
    if ((cellsper + w.seglen - 1) / w.seglen > most) w.seglen = (cellsper + target - 1) / target;
    w.nseg = (cellsper + w.seglen - 1) / w.seglen;
    return w;
}

void mt_report_runtime(const char* label, cudaError_t err)
{
    report_failure("%s error: %s\n", label, cudaGetErrorString(err));
}

bool mt_check_launch(const char* label)
{
    const cudaError_t err = tovcu_launch_status();
    if (err == cudaSuccess) return true;
    mt_report_runtime(label, err);
    return false;
}

void mt_report_allocation(const char* what)
{
    report_failure("marchingtets_gpu error: failed to allocate %s\n", what);
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) report_failure("marchingtets_gpu error: %s\n", cudaGetErrorString(err));
}

}  // namespace fractallevelset
}  // namespace tovcuda

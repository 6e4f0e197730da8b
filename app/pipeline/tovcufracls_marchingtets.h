#ifndef TOVCUFRACLS_MARCHINGTETS_H
#define TOVCUFRACLS_MARCHINGTETS_H

// Layer pipeline: the device passes over the whole grid. The kernels, the lattice path that
// samples each lattice point once, and the three entry points (mesh, count, area) that size the
// launch, count, turn counts into offsets, fill and collect. It uses the cell layer for the
// geometry, the mesh layer's triangle bag as the result, and util for progress and failures.
//
// Fixed names used here and below:
// - bagoftriangles: the host mesh, 9 floats per triangle (mesh layer).
// - feinds: "field and indices" of a tetrahedron, its 4 corners' cell-point numbers and field
//   values (tetrahedron_feinds, cell layer).
// - nblockdiv: the block-count divisor, about how many cells each device thread walks; it
//   sizes the launch (mt_launch_geometry), not the cells.
// - P: the threads of a launch, nblocks * nthreads; every per-thread buffer has P slots.

#include "app/cell/tovcufracls_mtcube.h"
#include "app/cell/tovcufracls_mtgrid.h"
#include "app/field/tovcufracls_function.h"
#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/pipeline/tovcufracls_launch.h"
#include "gpulib/cuvec3f.h"

#include <cstddef>
#include <vector>

namespace tovcuda {
namespace fractallevelset {

// Kernels. Thread t of the launch walks the cells t, t + s, t + 2s, ... (s threads launched)
// and writes only its own slot t, or for the mesh only its own run from offsets[t] on.
__global__ void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts);
__global__ void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* mesh);
__global__ void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas);
// Diagnostics: the 15 field values of each thread's last cell (15 floats per thread), and the
// field at the cell centres of the layer k = Nz / 2 (Nx * Ny floats, j * Nx + i).
__global__ void marchingtets_gpu_debug(marchingtet_pars pars, float* values);
__global__ void marchingtets_gpu_debug2(marchingtet_pars pars, float* slice);

// Mode 1: replaces the mesh's floats by the triangles of the level set, 9 floats each, ordered
// by thread and then by cell. Returns tovcu_success, or tovcu_failure after printing the reason
// (buffers that cannot be allocated, a runtime error, a mesh beyond the int float count); on
// failure before the fill the mesh is left as it was, after a failed fill it is emptied.
int marchingtets_gpu(marchingtet_pars pars, bagoftriangles* mesh, int nblockdiv, int nthreads,
                     int verbosity);

// Mode 1 streamed: the same triangles in the same order, handed to sink a window of device
// threads at a time instead of collected. After the count pass (whose per-thread counts stay
// on the host) the thread range is cut into contiguous windows whose meshes fit a quarter of
// chunkbytes each; a window is filled while the sink takes the one before (two buffers).
// The lattice slab gets half of chunkbytes (at least one layer), the count's cell bits (one
// per cell, so the fill samples only what cells with triangles read) are kept when they fit
// chunkbytes. The count also keeps the values of the lattice points that cells with triangles
// read, each once, in up to half of chunkbytes; when they all fit, the slab is freed and the
// fill samples nothing. chunkbytes 0 sizes the budget from the memory available
// (mt_budget_stream). Besides, the host
// keeps one int count per device thread. Returns tovcu_success, or tovcu_failure after the reason
// was printed (by the pipeline or the sink). With a range, only its threads are counted
// (sink->begin gets their triangles) and filled. The processes of a run whose count is split by
// layers of the grid rather than by threads; the dist layer implements it over its processes, the
// pipeline knows no more of them. Each process counts the layer groups it owns for every thread,
// the counts are summed to their threads' processes, and each process's cells with triangles (their
// bits and 15 values) go to the processes whose threads own them, for the fill.
class mt_split {
public:
    virtual ~mt_split() = default;
    virtual int processes() const = 0;
    virtual int rank() const = 0;
    // A phase boundary: true when ok on every process (after the first failing process's line).
    virtual bool agree(bool ok) = 0;
    // Whether v holds on every process (no failure).
    virtual bool all(bool v) = 0;
    // all: this process's count of every one of the P threads; mine gets the sums over the
    // processes of the counts of its threads [cuts[rank], cuts[rank + 1]).
    virtual bool sum_counts(const int* all, int* mine, const std::vector<long>& cuts) = 0;
    // Sends to[q] to each process q and receives from[q] from each.
    virtual bool exchange(const std::vector<std::vector<unsigned char>>& to,
                          std::vector<std::vector<unsigned char>>* from) = 0;
};

// stats, when given, gets where the time went. split, when given (with the range its
// process's share, [P rank / n, P (rank + 1) / n)), splits the count by layers.
struct mt_streamstats {
    double counting = 0.0;  // the count pass, seconds
    double filling = 0.0;   // the fill and the sink's writing after it
    double waiting = 0.0;   // of which the fill waited for the sink
    bool kept = false;      // the fill read every cell's values from the count
};
int marchingtets_stream(marchingtet_pars pars, trianglesink* sink, int nblockdiv, int nthreads,
                        int verbosity, std::size_t chunkbytes,
                        mt_threadrange range = mt_threadrange(), mt_streamstats* stats = nullptr,
                        mt_split* split = nullptr);

// Mode 2: the number of triangles. On failure prints the reason, returns 0 and sets *status
// (when given) to tovcu_failure; tovcu_success otherwise.
// With a range, the triangles of its threads; with a split of several processes instead the
// triangles of this process's layer groups (the range is then ignored): either way their sum
// over the processes is the count.
long marchingtets_tricount_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity,
                               int* status = nullptr, mt_threadrange range = mt_threadrange(),
                               mt_split* split = nullptr);

// Mode 3: the total area, summed per thread on the device and then over the threads in index
// order in single precision. On failure prints the reason, returns 0 and sets *status.
// verbosity has no effect.
float marchingtets_area_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity,
                            int* status = nullptr);

// Mode 3 by parts: the area of each thread of the range, areas[t - t0] for thread t, for a sum
// in index order elsewhere. Returns tovcu_success, or tovcu_failure after printing the reason.
int marchingtets_areas_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, mt_threadrange range,
                           std::vector<float>* areas);

// Fetches the nblocks * nthreads counts, writes the exclusive prefix offsets in floats
// (9 per triangle) to both offset buffers and returns the total triangle count; -1 after
// printing the runtime's error when a copy fails.
long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets,
                                    long* devoffsets, int nblocks, int nthreads);

// Whether a mesh of total triangles that takes bytes of memory fits what is available: returns
// tovcu_success when it does or nothing is known, else tovcu_failure after one line.
[[nodiscard]] int mt_mesh_memory_check(long total, double bytes);

// Release whatever is not null and set it to null.
void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devmesh, long** devoffsets,
                              long** hostoffsets);
void marchingtets_area_gpu_cleanup(float** hostareas, float** devareas);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

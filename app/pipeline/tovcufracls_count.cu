#include "app/pipeline/tovcufracls_count.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "app/pipeline/tovcufracls_walk.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// The count's copies between host and device fail under this label.
const char* const copy_label = "mt_count_tris_and_accum_offset";

// The cell kernels' count of the threads [t0, t1) into counts (slot t - t0), for a run
// without the lattice.
bool mt_field_count(const marchingtet_pars& pars, const mt_launch& launch, int* counts)
{
    const long n = launch.threads();
    if (n <= 0) return true;
    const mt_walkrange r = launch.whole()
                               ? mt_walkrange_all(launch.cells, launch.P)
                               : mt_walkrange_window(launch.cells, launch.P, launch.t0, n);
    const unsigned int blocks = launch.whole() ? unsigned(launch.nblocks)
                                               : mt_blocks(n, launch.nthreads);
    tovcu_launch(mt_walk_kf<mt_field_source, mt_count_op>, blocks, unsigned(launch.nthreads),
                 mt_field_source{pars}, r, mt_count_into(counts));
    return mt_check_launch("marchingtets_gpu_tricount");
}

// Layers per group of a split count: about eight groups per process balance the field's uneven
// cost over the grid, at about 2 / (5 G) of the samples again; within a slab.
int mt_split_layers(const marchingtet_pars& pars, int n, int slablayers)
{
    return int(std::max(1L, std::min(long(pars.Nz) / (8L * n), long(slablayers))));
}

// The slots of a cell-by-cell count, on the device and on the host.
struct mt_cellslots {
    tovcu_device_buffer<long> dev;
    tovcu_host_buffer<long> host;
    long n = 0;

    // False after printing the reason.
    bool allocate(const marchingtet_pars& pars)
    {
        n = mtlattice_cellslots(pars, mtlattice_budget(&pars));
        bool ok = dev.allocate(std::size_t(n)) == tovcu_success;
        ok = host.allocate(std::size_t(n)) == tovcu_success && ok;
        if (!ok) mt_report_allocation("counting buffers");
        return ok;
    }
};

}  // namespace

bool mt_begin_lattice(mtlattice_walk* lat) { return mtlattice_enabled() && lat->begin(); }

long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets,
                                    long* devoffsets, int nblocks, int nthreads)
{
    const long p = long(nblocks) * long(nthreads);
    cudaError_t err = cudaMemcpy(hostcounts, devcounts, std::size_t(p) * sizeof(int),
                                 cudaMemcpyDeviceToHost);
    if (err != cudaSuccess) {
        mt_report_runtime(copy_label, err);
        return -1;
    }
    long running = 0;
    for (long j = 0; j < p; ++j) {
        hostoffsets[j] = 9 * running;
        running += hostcounts[j];
    }
    err = cudaMemcpy(devoffsets, hostoffsets, std::size_t(p) * sizeof(long),
                     cudaMemcpyHostToDevice);
    if (err != cudaSuccess) {
        mt_report_runtime(copy_label, err);
        return -1;
    }
    return running;
}

long mt_count_pass(const marchingtet_pars& pars, const mt_launch& launch, int verbosity,
                   bool launchmessage, bool offsets, mt_count_buffers& b, mtlattice_walk* lat)
{
    const bool part = !launch.whole();
    assert(!(part && offsets));
    const std::size_t p = std::size_t(launch.threads());
    // Every allocation is tried, in the documented order, before the one check.
    bool ok = b.devcounts.allocate(p) == tovcu_success;
    ok = b.hostcounts.allocate(p) == tovcu_success && ok;
    if (offsets) {
        ok = b.devoffsets.allocate(p) == tovcu_success && ok;
        ok = b.hostoffsets.allocate(p) == tovcu_success && ok;
    }
    if (!ok) {
        mt_report_allocation("counting buffers");
        return -1;
    }
    if (launchmessage && verbosity > 1) {
        std::printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", launch.nblocks,
                    launch.nthreads);
    }
    progress_report("counting cells", 0, launch.cells);
    int* counts = b.devcounts.data();
    if (part && !mt_zero_slots(counts, p, "marchingtets_gpu_tricount")) return -1;
    if (mt_begin_lattice(lat)) {
        ok = part ? lat->tricount_window(launch.nblocks, launch.nthreads, unsigned(launch.t0),
                                         unsigned(launch.t1), counts)
                  : lat->tricount(launch.nblocks, launch.nthreads, counts);
    } else {
        ok = mt_field_count(pars, launch, counts);
    }
    if (!ok) return -1;
    progress_report("counting cells", launch.cells, launch.cells);
    if (offsets) {
        return mt_count_tris_and_accum_offset(b.hostcounts.data(), counts, b.hostoffsets.data(),
                                              b.devoffsets.data(), launch.nblocks, launch.nthreads);
    }
    const cudaError_t err = cudaMemcpy(b.hostcounts.data(), counts, b.hostcounts.bytes(),
                                       cudaMemcpyDeviceToHost);
    if (err != cudaSuccess) {
        mt_report_runtime(copy_label, err);
        return -1;
    }
    long running = 0;
    for (std::size_t j = 0; j < p; ++j) running += b.hostcounts[j];
    return running;
}

long mt_total_count(const marchingtet_pars& pars, const mt_launch& launch, int verbosity,
                    mt_split* split)
{
    mtlattice_plan plan;
    plan.budget = mt_budget_whole(pars);
    if (split != nullptr && split->processes() > 1) {
        // The triangles of this process's layer groups; their sum over the processes is the
        // count.
        mtlattice_walk lat(pars, plan);
        if (!split->all(mt_begin_lattice(&lat))) return -2;
        mt_cellslots slots;
        bool ok = slots.allocate(pars);
        const int n = split->processes();
        long total = 0;
        progress_report("counting cells", 0, 1);
        ok = ok && lat.cellcount(slots.dev.data(), slots.host.data(), slots.n, &total,
                                 mt_split_layers(pars, n, lat.slab_layers()), n, split->rank());
        return split->agree(ok) ? total : -1;
    }
    if (!launch.whole() || !mtlattice_enabled()) return -2;
    // The whole launch's total alone: counted cell by cell, whatever the threads. Its slots
    // are the counting buffers, allocated before the slab as the other counts do.
    mt_cellslots slots;
    if (!slots.allocate(pars)) return -1;
    mtlattice_walk lat(pars, plan);
    long total = -1;
    progress_report("counting cells", 0, launch.cells);
    if (lat.begin()) {
        if (!lat.cellcount(slots.dev.data(), slots.host.data(), slots.n, &total)) return -1;
    } else {
        // Not one layer to be had: the cell kernels' count, in their own buffers.
        mt_count_buffers b;
        total = mt_count_pass(pars, launch, verbosity, false, false, b, &lat);
    }
    progress_report("counting cells", launch.cells, launch.cells);
    return total;
}

long mt_split_count(const marchingtet_pars& pars, const mt_launch& launch, mt_count_buffers& b,
                    mtlattice_walk* lat, mt_split* split)
{
    const int n = split->processes(), me = split->rank();
    const long P = launch.P;
    std::vector<long> cuts(std::size_t(n) + 1);
    for (int q = 0; q <= n; ++q) cuts[std::size_t(q)] = P * q / n;
    const bool can = launch.t0 == cuts[std::size_t(me)] && launch.t1 == cuts[std::size_t(me) + 1] &&
                     mt_begin_lattice(lat) && lat->has_cell_bits();
    if (!split->all(can)) return -2;
    tovcu_device_buffer<int> devall;
    tovcu_host_buffer<int> hostall;  // the CPU device's counts are read in place
    bool ok = devall.allocate(std::size_t(P)) == tovcu_success;
    if (!tovcu_device_memory_is_host) {
        ok = hostall.allocate(std::size_t(P)) == tovcu_success && ok;
    }
    ok = b.hostcounts.allocate(std::size_t(launch.threads())) == tovcu_success && ok;
    if (!ok) mt_report_allocation("counting buffers");
    const int G = mt_split_layers(pars, n, lat->slab_layers());
    ok = ok && lat->count_groups(launch.nblocks, launch.nthreads, G, n, me, devall.data());
    if (ok && !tovcu_device_memory_is_host) {
        const cudaError_t err = cudaMemcpy(hostall.data(), devall.data(), hostall.bytes(),
                                           cudaMemcpyDeviceToHost);
        if (err != cudaSuccess) {
            mt_report_runtime(copy_label, err);
            ok = false;
        }
    }
    if (!split->agree(ok)) return -1;
    // The values go along when every process kept all of its own.
    const bool values = split->all(lat->kept());
    ok = split->sum_counts(tovcu_device_memory_is_host ? devall.data() : hostall.data(),
                           b.hostcounts.data(), cuts);
    devall.release();
    hostall.release();
    std::vector<std::vector<unsigned char>> to, from;
    try {
        to.resize(static_cast<std::size_t>(n));
        for (int q = 0; ok && q < n; ++q) {
            ok = lat->pack(G, n, me, cuts[std::size_t(q)], cuts[std::size_t(q) + 1], values,
                           &to[std::size_t(q)]);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // The exchange is collective: a process whose packs failed must not leave the others
    // waiting in it, so all go in or none.
    const bool every = split->all(ok);
    try {
        if (every) ok = split->exchange(to, &from);
        to.clear();
        if (every && ok) ok = lat->unpack(G, n, launch.t0, launch.t1, values, from);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) mt_report_allocation("buffers of the count's cells");
    if (!split->agree(ok)) return -1;
    long total = 0;
    for (long t = 0; t < launch.threads(); ++t) total += b.hostcounts[std::size_t(t)];
    return total;
}

}  // namespace fractallevelset
}  // namespace tovcuda

// The run shapes: the streamed mesh, the whole mesh with the print steps, and the results of
// several processes; their summary line and statistics.

#include "app/run/tovcufracls_runjob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/dist/tovcufracls_dist.h"
#include "app/field/tovcufracls_fieldbatch.h"
#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/mesh/tovcufracls_manifold.h"
#include "app/mesh/tovcufracls_meshio.h"
#include "app/mesh/tovcufracls_meshoutput.h"
#include "app/mesh/tovcufracls_meshrefine.h"
#include "app/mesh/tovcufracls_meshscale.h"
#include "app/mesh/tovcufracls_meshstream.h"
#include "app/mesh/tovcufracls_outputfile.h"
#include "app/mesh/tovcufracls_preview.h"
#include "app/mesh/tovcufracls_simplify.h"
#include "app/mesh/tovcufracls_weld.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/run/tovcufracls_commandline.h"
#include "app/run/tovcufracls_help.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "app/run/tovcufracls_stats.h"
#include "app/util/tovcufracls_memory.h"
#include "app/util/tovcufracls_nearest.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcu_cputhreading.h"
#include "gpulib/tovcu_portability.h"
#include "gpulib/tovcumath.h"
#include "textlib/tovstring4_class.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

const char* format_name(meshfileformat format, bool binarystl)
{
    switch (format) {
        case meshfile_ply: return "binary PLY";
        case meshfile_obj: return "OBJ";
        case meshfile_3mf: return "3MF";
        default: break;
    }
    return binarystl ? "binary STL" : "ASCII STL";
}

// The closing line of a mode 1 run, on standard error so that standard output stays what it
// always was. The size is left out for an output that is not a regular file (a device, a pipe).
void print_summary(const char* path, meshfileformat format, bool binarystl, long facets,
                   long vertices, double seconds, const summarynotes& notes)
{
    std::string extra;
    char buf[160];
    if (vertices >= 0) {
        std::snprintf(buf, sizeof(buf), ", %ld vertices", vertices);
        extra += buf;
    }
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        std::snprintf(buf, sizeof(buf), ", %lld bytes", (long long)st.st_size);
        extra += buf;
    }
    if (notes.scale.on) {
        std::snprintf(buf, sizeof(buf), ", %.4g x %.4g x %.4g mm", double(notes.scale.size.x),
                      double(notes.scale.size.y), double(notes.scale.size.z));
        extra += buf;
    }
    if (notes.refine != nullptr) {
        const refineresult& r = *notes.refine;
        if (r.pieces.kept + r.pieces.dropped > 0) {
            std::snprintf(buf, sizeof(buf), ", %ld piece%s kept, %ld dropped (%ld facets)",
                          r.pieces.kept, r.pieces.kept == 1 ? "" : "s", r.pieces.dropped,
                          r.pieces.dropped_facets);
            extra += buf;
        }
        if (r.simplify_ran && r.simplified.facets < r.simplified.facets_before) {
            std::snprintf(buf, sizeof(buf), ", simplified from %ld facets (deviation %.3g%s)",
                          r.simplified.facets_before, r.simplified.error,
                          r.simplified.pieces_dropped > 0 ? ", smallest pieces dropped" : "");
            extra += buf;
        }
    }
    if (notes.coarsened) {
        std::snprintf(buf, sizeof(buf), ", grid coarsened to %d x %d x %d for maxtriangles",
                      notes.grid[0], notes.grid[1], notes.grid[2]);
        extra += buf;
    }
    if (notes.dropped_degenerate > 0) {
        std::snprintf(buf, sizeof(buf), ", %ld zero-area facets left out",
                      notes.dropped_degenerate);
        extra += buf;
    }
    std::fprintf(stderr, "tovcufracls: wrote %s (%s, %ld facets%s) in %.2f s%s\n",
                 commandline_stdout_taken() ? "standard output" : path,
                 format_name(format, binarystl), facets, extra.c_str(), seconds,
                 notes.zeroset_stl && facets > 0
                     ? "; the zero-set surface has edges of four facets in STL: PLY, OBJ or 3MF "
                       "with cleanmesh = 1 keep it manifold, isolevel above 0 gives a smooth "
                       "closed surface"
                     : "");
}

// The output of a streamed run: opened once the count pass has succeeded, written through an
// outputfile (a temporary renamed over the final name when complete, or a device or pipe
// written directly), so a run that fails at any point leaves an existing file as it was.
class streamoutput : public trianglesink {
public:
    streamoutput(const char* path, meshfileformat format, bool binarystl)
        : path_(path), format_(format), binary_(binarystl)
    {
    }
    bool begin(long ntris) override
    {
        fn_ = save_mesh_writer(format_, binary_);
        if (!file_.open(path_)) {
            outputfile_report_open(fn_, path_, file_.error());
            return false;
        }
        facets_ = ntris;
        writer_ = meshstream_make(format_, binary_, file_.file(), path_,
                                  tovcuda::util::tovcpu_usable_cores());
        return writer_ != nullptr && writer_->begin(ntris);
    }
    bool put(const float* tris, long n) override { return writer_->put(tris, n); }
    // Finishes and commits the file after a whole run (ran), or drops it after a failed one.
    int close(bool ran)
    {
        if (!file_.is_open()) return tovcu_failure;
        int status = ran && writer_ != nullptr ? writer_->finish() : int(tovcu_failure);
        if (writer_ != nullptr) vertices_ = writer_->vertices();
        writer_.reset();
        if (status != tovcu_success) {
            file_.abort();
            return status;
        }
        if (!file_.commit()) {
            outputfile_report_write(fn_, path_, file_.error());
            return tovcu_failure;
        }
        return tovcu_success;
    }
    long facets() const { return facets_; }
    long vertices() const { return vertices_; }

private:
    const char* path_;
    meshfileformat format_;
    bool binary_;
    const char* fn_ = "";
    outputfile file_;
    std::unique_ptr<meshstream> writer_;
    long facets_ = 0;
    long vertices_ = -1;
};

// The streamed run's buffers (lattice slab, windows, cell bits) stay within the chunk budget;
// where less memory is available than that, the budget shrinks to a quarter of what is (at
// least 4 MiB; the device's workers and the writer take their share later), so a grid streams in
// smaller windows instead of failing for the lack of memory it did not need.
}  // namespace

std::size_t stream_budget(int chunkmb)
{
    if (chunkmb == 0) return 0;  // the pipeline sizes it from the memory available
    std::size_t budget = std::size_t(chunkmb) << 20;
    const double available = memory_available_bytes();
    if (available >= 0.0 && double(budget) > available / 4.0) {
        const double part = available / 4.0;
        budget = part > double(4u << 20) ? std::size_t(part) : std::size_t(4u << 20);
    }
    return budget;
}

refineopts refine_of(const inputpars& pars)
{
    refineopts r;
    r.minpiece = pars.minpiece;
    r.keeppieces = pars.keeppieces;
    r.maxtriangles = pars.maxtriangles;
    r.maxerror = pars.maxerror;
    return r;
}

// --stats: the run's figures as one JSON object, on standard output (which then carries
// nothing else) or in the file named.
static int write_stats(const runjob& job, runstats st)
{
    if (!job.cl.stats) return tovcu_success;
    st.version = tovcufracls_version;
    st.backend = tovcu_backend_name;
    st.simd = fieldbatch_isa_name(fieldbatch_active_isa());
    st.processes = dist_processes();
    st.seconds = job.seconds();
    if (job.pars.operatingmode == 1) {
        st.output = commandline_stdout_taken() ? "-" : job.outpath;
        st.format = format_name(job.format, job.pars.binarystl);
    }
    if (dist_rank() != 0) return tovcu_success;
    const std::string& to = job.cl.statsfile;
    if (!commandline_stats_to_stdout(job.cl)) {
        outputfile f;
        if (!f.open(to.c_str())) {
            outputfile_report_open("--stats", to.c_str(), f.error());
            return tovcu_failure;
        }
        if (runstats_write_json(f.file(), st) != tovcu_success || !f.commit()) {
            outputfile_report_write("--stats", to.c_str(), f.error());
            return tovcu_failure;
        }
        return tovcu_success;
    }
    std::FILE* out = commandline_stdout_stream();
    if (out == nullptr || runstats_write_json(out, st) != tovcu_success) {
        report_failure("inputmain error: could not write the statistics.\n");
        return tovcu_failure;
    }
    return tovcu_success;
}

static void summary(const runjob& job, long facets, long vertices, const summarynotes& notes)
{
    if (!job.cl.quiet && dist_rank() == 0)
        print_summary(job.outpath, job.format, job.pars.binarystl, facets, vertices, job.seconds(),
                      notes);
}

int run_several_stream(const runjob& job)
{
    const inputpars& pars = job.pars;
    long facets = 0;
    const int status = dist_stream_stl(job.mt, job.outpath, pars.binarystl, pars.nblockdiv,
                                       pars.nthreads, pars.verbosity, stream_budget(pars.chunkmb),
                                       &facets);
    progress_end();
    if (status != tovcu_success) return 1;
    summary(job, facets, -1, job.notes());
    return 0;
}

// Mode 1 of several processes through process 0's writer (PLY, OBJ, or an STL scaled to the
// print size): every process's triangles in thread order, never held whole.
int run_several_onewriter(const runjob& job)
{
    const inputpars& pars = job.pars;
    streamoutput out(job.outpath, job.format, pars.binarystl);
    scaledsink scaled(job.scale(), &out);
    int status = dist_stream_to0(job.mt, &scaled, pars.nblockdiv, pars.nthreads, pars.verbosity,
                                 stream_budget(pars.chunkmb));
    if (dist_rank() == 0 && out.close(status == tovcu_success) != tovcu_success)
        status = tovcu_failure;
    // Process 0's finish and rename are the last steps that can fail.
    const bool ok = dist_agree(status == tovcu_success);
    progress_end();
    if (!ok) return 1;
    summary(job, out.facets(), out.vertices(), job.notes());
    return 0;
}

// Modes 2 and 3: each process its range of threads, the results joined in order.
int run_several_result(const runjob& job)
{
    const inputpars& pars = job.pars;
    const long p = mt_launch_threads(job.mt, pars.nblockdiv, pars.nthreads);  // 0: reported
    int status = tovcu_success;
    runstats st;
    if (pars.operatingmode == 2) {
        const long count = marchingtets_tricount_gpu(job.mt, pars.nblockdiv, pars.nthreads,
                                                     pars.verbosity, &status, dist_range(p),
                                                     dist_split());
        if (!dist_agree(status == tovcu_success)) return 1;
        const long total = dist_sum(count);
        progress_hide();
        if (pars.verbosity > 0)
            std::printf("marchingtets_gpu_tricount: triangle count = %ld\n", total);
        std::printf("triangle count = %ld\n", total);
        st.triangles = total;
    } else {
        std::vector<float> areas;
        status = marchingtets_areas_gpu(job.mt, pars.nblockdiv, pars.nthreads, dist_range(p),
                                        &areas);
        if (!dist_agree(status == tovcu_success)) return 1;
        const float area = dist_fold(areas);
        progress_hide();
        std::printf("area = %1.5g\n", double(area));
        st.area = area;
    }
    progress_end();
    if (finish_stdout("inputmain") != tovcu_success) return 1;
    return write_stats(job, st) == tovcu_success ? 0 : 1;
}

int run_stream(const runjob& job)
{
    const inputpars& pars = job.pars;
    streamoutput out(job.outpath, job.format, pars.binarystl);
    scaledsink scaled(job.scale(), &out);
    mt_streamstats stats;
    int status = marchingtets_stream(job.mt, &scaled, pars.nblockdiv, pars.nthreads, pars.verbosity,
                                     stream_budget(pars.chunkmb), mt_threadrange(), &stats);
    if (out.close(status == tovcu_success) != tovcu_success) status = tovcu_failure;
    progress_end();
    if (status != tovcu_success) return 1;
    if (pars.verbosity > 1) {
        // Timings vary from run to run: standard error, beside the summary.
        std::fprintf(stderr,
                     "debug: counting %.3f s, filling %.3f s (%.3f s of it waiting for the "
                     "writer), %s\n",
                     stats.counting, stats.filling, stats.waiting,
                     stats.kept ? "every value kept by the count"
                                : "values sampled again where the count kept none");
    }
    summary(job, out.facets(), out.vertices(), job.notes());
    return 0;
}

// Mode 2 or 3's result, from the cleaned mesh or from its own pass, into st.
static int measure_result(const runjob& job, const bagoftriangles& mesh, runstats* st)
{
    const inputpars& pars = job.pars;
    int status = tovcu_success;
    if (pars.operatingmode == 2) {
        long count = mesh.trianglebuffer.length / 9;
        if (!pars.cleanmesh) {
            count = marchingtets_tricount_gpu(job.mt, pars.nblockdiv, pars.nthreads, pars.verbosity,
                                              &status);
        }
        if (status != tovcu_success) return status;
        st->triangles = count;
    } else if (pars.operatingmode == 3) {
        const float area = pars.cleanmesh
                               ? mesh_area(mesh)
                               : marchingtets_area_gpu(job.mt, pars.nblockdiv, pars.nthreads,
                                                       pars.verbosity, &status);
        if (status != tovcu_success) return status;
        st->area = area;
    }
    return status;
}

// The bounding box of the mesh's vertices, for the picture to frame; the box for an empty mesh.
static void mesh_bounds(const bagoftriangles& mesh, const runjob& job, cuvec3f* lo, cuvec3f* hi)
{
    const meshscale sc = job.scale();
    *lo = sc.on ? cuvec3f(0.0f, 0.0f, 0.0f) : job.mt.xyz_min;
    *hi = sc.on ? sc.size : job.mt.xyz_max;
    const float* d = mesh.trianglebuffer.data;
    const long n = mesh.trianglebuffer.length / 3;
    if (n == 0) return;
    *lo = *hi = cuvec3f(d[0], d[1], d[2]);
    for (long v = 1; v < n; ++v) {
        const cuvec3f p(d[3 * v], d[3 * v + 1], d[3 * v + 2]);
        lo->x = p.x < lo->x ? p.x : lo->x;
        lo->y = p.y < lo->y ? p.y : lo->y;
        lo->z = p.z < lo->z ? p.z : lo->z;
        hi->x = p.x > hi->x ? p.x : hi->x;
        hi->y = p.y > hi->y ? p.y : hi->y;
        hi->z = p.z > hi->z ? p.z : hi->z;
    }
}

// The figures of the mesh as written, for --stats: welded as the welded writers weld it (and
// split where they split it), or as a reader welds an STL.
static int mesh_figures(const bagoftriangles& mesh, const runjob& job, const weldedwrite& wopts,
                        runstats* st)
{
    weldedmesh wm;
    const bool split = wopts.manifold && job.format != meshfile_stl;
    if (wm.weld(mesh.trianglebuffer.data, mesh.trianglebuffer.length) != tovcu_success ||
        (split && split_nonmanifold(&wm, nullptr) != tovcu_success) ||
        meshstats_compute(wm, &st->mesh) != tovcu_success) {
        report_failure("inputmain error: out of memory for the statistics of the mesh.\n");
        return tovcu_failure;
    }
    st->topology = true;
    return tovcu_success;
}

// The whole mesh of a grid: counted and filled, cleaned, scaled, and refined (pieces, budget).
static int build_grid_mesh(const runjob& job, const marchingtet_pars& mt, bagoftriangles* mesh,
                           summarynotes* notes, refineresult* refined, bool simplify = true)
{
    const inputpars& pars = job.pars;
    // Several processes make it together, for process 0 (which runs these steps).
    int status = dist_processes() > 1
                     ? dist_gather_mesh(mt, mesh, pars.nblockdiv, pars.nthreads, pars.verbosity,
                                        stream_budget(pars.chunkmb))
                     : marchingtets_gpu(mt, mesh, pars.nblockdiv, pars.nthreads, pars.verbosity);
    if (status == tovcu_success && pars.cleanmesh) status = clean_mesh(mesh, pars.verbosity);
    meshscale_apply(notes->scale, mesh->trianglebuffer.data, mesh->trianglebuffer.length);
    refineopts opts = refine_of(pars);
    if (!simplify) opts.maxtriangles = 0;
    if (status == tovcu_success && pars.operatingmode == 1 && opts.any()) {
        status = refine_mesh(mesh, opts, refined);
        notes->refine = refined;
    }
    return status;
}

// The mesh for the run. Under a triangle budget that the collapses cannot meet without
// pinching the surface (they keep its borders and orientation, not its manifoldness where thin
// walls of the fractal squeeze together), the grid is coarsened and the mesh made again: the
// facets grow with the square of the cells, and a coarser level surface is closed and manifold
// by construction.
static int build_mesh(const runjob& job, bagoftriangles* mesh, summarynotes* notes,
                      refineresult* refined)
{
    const inputpars& pars = job.pars;
    marchingtet_pars mt = job.mt;
    const int inner0[3] = {mt.Nx - 2 * mt.pad, mt.Ny - 2 * mt.pad, mt.Nz - 2 * mt.pad};
    const int longest = std::max(inner0[0], std::max(inner0[1], inner0[2]));
    auto set_grid = [&](int cells) {
        int* a[3] = {&mt.Nx, &mt.Ny, &mt.Nz};
        for (int d = 0; d < 3; ++d)
            *a[d] = std::max(4, int(double(inner0[d]) * double(cells) / double(longest))) +
                    2 * mt.pad;
    };
    const long budget = pars.maxtriangles;
    int n = longest;
    bool simplify = true;
    // A grid whose sampled count is far over the budget is not made at all: the first grid
    // tried is the one the estimate points to, and the collapses (which rarely get far on
    // a fractal's thin walls) are left to grids near the budget.
    if (pars.operatingmode == 1 && budget > 0) {
        // The sampled count the run began with.
        const double estimated = job.estimated_triangles;
        if (estimated > 2.0 * double(budget)) {
            n = std::max(
                4, int(double(longest) * std::pow(0.9 * double(budget) / estimated, 1.0 / 2.2)));
            set_grid(n);
            simplify = false;
        }
    }
    int status = build_grid_mesh(job, mt, mesh, notes, refined, simplify);
    if (status != tovcu_success || pars.operatingmode != 1 || budget <= 0) return status;
    // The facets grow about as the cells' count to the power k (2 for a smooth surface, more
    // for a fractal one): k is measured from the grids tried, the next grid aimed a little
    // under the budget, and the finest grid that met it is the one made last.
    // Collapses that could not shrink this grid's mesh will not shrink a coarser one's either.
    simplify = simplify && !(refined->simplify_ran &&
                             refined->simplified.facets >= refined->simplified.facets_before);
    double k = 2.0, prev_n = 0.0, prev_facets = 0.0;
    int best = 0;  // inner cells along the longest axis of the best grid that met the budget
    for (int round = 0; round < 6; ++round) {
        const long made = mesh->trianglebuffer.length / 9;
        const double facets = double(made);
        if (facets <= double(budget)) best = std::max(best, n);
        if (facets <= double(budget) && facets >= 0.8 * double(budget)) break;
        if (prev_n > 0.0 && facets > 0.0 && prev_facets > 0.0 && prev_n != double(n)) {
            const double m = std::log(prev_facets / facets) / std::log(prev_n / double(n));
            if (m > 1.0 && m < 4.0) k = m;
        }
        prev_n = double(n);
        prev_facets = facets;
        const int next = std::max(
            4, int(double(n) * std::pow(0.9 * double(budget) / facets, 1.0 / k)));
        if (next == n || (best > 0 && next <= best)) break;
        n = next;
        set_grid(n);
        status = build_grid_mesh(job, mt, mesh, notes, refined, simplify);
        if (status != tovcu_success) return status;
    }
    if (mesh->trianglebuffer.length / 9 > budget || (best > 0 && n != best)) {
        if (best == 0) best = 4;
        n = best;
        set_grid(n);
        status = build_grid_mesh(job, mt, mesh, notes, refined, simplify);
    }
    if (n != longest) {
        notes->coarsened = true;
        notes->grid[0] = mt.Nx - 2 * mt.pad;
        notes->grid[1] = mt.Ny - 2 * mt.pad;
        notes->grid[2] = mt.Nz - 2 * mt.pad;
    }
    return status;
}

// The mesh held whole: built when needed (cleaned, scaled, refined), then written, counted or
// measured, and pictured; the mesh file and the picture are finished first and put in place
// together, so a failure of either leaves both old files.
int run_whole(const runjob& job, const runplan& plan)
{
    const inputpars& pars = job.pars;
    bagoftriangles mesh;
    // With the double-sided sheets gone, the welded outputs are made manifold too.
    weldedwrite wopts;
    wopts.manifold = pars.cleanmesh;
    wopts.vertexnormals = pars.vertexnormals;
    wopts.nvertices = -1;
    summarynotes notes = job.notes();
    refineresult refined;
    runstats st;
    int status = tovcu_success;
    if (plan.needmesh) status = build_mesh(job, &mesh, &notes, &refined);
    outputfile meshfile, picture;
    if (status == tovcu_success && pars.operatingmode == 1) {
        progress_report("writing mesh", 0, 1);
        status = save_mesh(job.outpath, job.format, &mesh, pars.binarystl, &wopts, &meshfile);
        notes.dropped_degenerate = wopts.dropped;
    } else if (status == tovcu_success) {
        status = measure_result(job, mesh, &st);
    }
    if (plan.needmesh && plan.preview && status == tovcu_success) {
        progress_report("drawing preview", 0, 1);
        cuvec3f lo, hi;
        mesh_bounds(mesh, job, &lo, &hi);
        status = save_preview(pars.previewfile, mesh.trianglebuffer.data,
                              mesh.trianglebuffer.length, lo, hi, &picture);
    }
    if (status == tovcu_success && job.cl.stats && pars.operatingmode == 1)
        status = mesh_figures(mesh, job, wopts, &st);
    if (status == tovcu_success && pars.operatingmode == 1) {
        status = outputfile_publish(&meshfile, save_mesh_writer(job.format, pars.binarystl),
                                    job.outpath);
    }
    if (status == tovcu_success && plan.preview && plan.needmesh)
        status = outputfile_publish(&picture, "save_preview", pars.previewfile);
    progress_end();
    if (status != tovcu_success) return 1;
    // The result line only once every output is in place: a run that failed printed none.
    if (pars.operatingmode == 2) std::printf("triangle count = %ld\n", st.triangles);
    if (pars.operatingmode == 3) std::printf("area = %1.5g\n", st.area);
    if (pars.operatingmode == 1) {
        summary(job, mesh.trianglebuffer.length / 9, wopts.nvertices, notes);
        st.triangles = mesh.trianglebuffer.length / 9;
    }
    // A printed result that did not reach standard output (a full disk, a closed pipe) is no
    // result.
    if (pars.operatingmode != 1 && finish_stdout("inputmain") != tovcu_success) return 1;
    return write_stats(job, st) == tovcu_success ? 0 : 1;
}

// The whole mesh under several processes: process 0 runs the one process's steps, and the
// others make their share of each mesh it asks for until it tells them its status.
int run_several_whole(const runjob& job, const runplan& plan)
{
    const inputpars& pars = job.pars;
    if (dist_rank() != 0) {
        const int status = dist_mesh_serve(pars.nblockdiv, pars.nthreads, pars.verbosity,
                                           stream_budget(pars.chunkmb));
        progress_end();
        return status;
    }
    const int status = run_whole(job, plan);
    dist_mesh_done(status);
    return status;
}

}  // namespace fractallevelset
}  // namespace tovcuda

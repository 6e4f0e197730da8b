#include "app/run/tovcufracls_inputmain.h"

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
#include "app/run/tovcufracls_estimate.h"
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

const char* format_name(const char* path, bool binarystl)
{
    switch (meshfileformat_from_path(path)) {
        case meshfile_ply: return "binary PLY";
        case meshfile_obj: return "OBJ";
        case meshfile_3mf: return "3MF";
        default: break;
    }
    return binarystl ? "binary STL" : "ASCII STL";
}

// What the closing line reports beyond the file: the print size, the pieces and the
// simplification, and for an STL of the zero set that its edges may be shared by four facets.
struct summarynotes {
    meshscale scale;
    const refineresult* refine = nullptr;
    long dropped_degenerate = 0;  // zero-area facets a 3MF file leaves out
    bool coarsened = false;       // the grid made coarser for the triangle budget
    int grid[3] = {0, 0, 0};
    bool zeroset_stl = false;
};

// The closing line of a mode 1 run, on standard error so that standard output stays what it
// always was. The size is left out for an output that is not a regular file (a device, a pipe).
void print_summary(const char* path, bool binarystl, long facets, long vertices, double seconds,
                   const summarynotes& notes)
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
                 format_name(path, binarystl), facets, extra.c_str(), seconds,
                 notes.zeroset_stl && facets > 0
                     ? "; the zero-set surface has edges of four facets in STL: PLY, OBJ or 3MF "
                       "with cleanmesh = 1 keep it manifold, isolevel above 0 gives a smooth "
                       "closed surface"
                     : "");
}

// True, after one line naming both, when the run is to write path a (if used) over path b.
bool refuse_same(bool used, const char* what_a, const char* a, const char* what_b, const char* b)
{
    if (!used || !outputfile_same(a, b)) return false;
    report_failure("inputmain error: %s %s and %s %s are the same file\n", what_a, a, what_b, b);
    return true;
}

// The output of a streamed run: opened once the count pass has succeeded, written through an
// outputfile (a temporary renamed over the final name when complete, or a device or pipe
// written directly), so a run that fails at any point leaves an existing file as it was.
class streamoutput : public trianglesink {
public:
    streamoutput(const char* path, bool binarystl) : path_(path), binary_(binarystl) {}
    bool begin(long ntris) override
    {
        const meshfileformat format = meshfileformat_from_path(path_);
        fn_ = save_mesh_writer(path_, binary_);
        if (!file_.open(path_)) {
            outputfile_report_open(fn_, path_, file_.error());
            return false;
        }
        facets_ = ntris;
        writer_ = meshstream_make(format, binary_, file_.file(), path_,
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
std::size_t stream_budget(int chunkmb)
{
    std::size_t budget = std::size_t(chunkmb) << 20;
    const double available = memory_available_bytes();
    if (available >= 0.0 && double(budget) > available / 4.0) {
        const double part = available / 4.0;
        budget = part > double(4u << 20) ? std::size_t(part) : std::size_t(4u << 20);
    }
    return budget;
}

// The command line's overrides as entries of the input list. A key no table entry reads is
// refused here, unlike in a file (which may carry keys of other versions): on the command
// line it is a typing slip that would otherwise run another job than the one asked for.
bool take_overrides(const commandline& cl, inputlist* list)
{
    int n = 0;
    const inputkey* keys = inputkey_table(&n);
    std::vector<const char*> names;
    names.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) names.push_back(keys[i].name);
    bool ok = true;
    for (const std::string& o : cl.overrides) {
        std::string key = o.substr(0, o.find('='));
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.erase(0, 1);
        // An empty key is append_override's to refuse.
        if (!key.empty() && inputkey_index(key.c_str(), long(key.size())) < 0) {
            report_failure(
                "inputmain error: unknown key %s on the command line; did you mean %s? (--help "
                "lists the keys)\n",
                key.c_str(), nearest_choice(key.c_str(), names.data(), n));
            ok = false;
            continue;
        }
        ok = append_override(o.c_str(), list) == tovcu_success && ok;
    }
    return ok;
}

// What the run is asked for: the command line read, the overrides taken.
struct runargs {
    commandline cl;
    std::string outpath;
    inputlist overrides;
    bool bad = false;
    const char* input() const { return cl.input.c_str(); }
    const char* out() const { return outpath.c_str(); }
};

refineopts refine_of(const inputpars& pars)
{
    refineopts r;
    r.minpiece = pars.minpiece;
    r.keeppieces = pars.keeppieces;
    r.maxtriangles = pars.maxtriangles;
    r.maxerror = pars.maxerror;
    return r;
}

// What needs the whole mesh in one place and so one process: every step after the count
// that reads more than a window of it.
bool whole_mesh_steps(const inputpars& pars, const char* out, const commandline& cl)
{
    return pars.cleanmesh || pars.vertexnormals || pars.previewfile[0] != '\0' ||
           refine_of(pars).any() || meshfileformat_from_path(out) == meshfile_3mf || cl.stats;
}

// Everything before the work, on every process: the input read and checked, what several
// processes cannot do refused, and every file the run would write tried, so that an output
// that would replace the input or another output, or a folder that takes no file, fails now,
// not after the meshing.
bool prepare_run(runargs& a, bool several, inputpars* pars)
{
    // Every bad value is reported, the file's and the command line's alike.
    if (parse_input(a.input(), pars, &a.overrides) != tovcu_success || a.bad) return false;
    pars->verbosity += a.cl.verbose;
    if (inputpars_check(*pars) != tovcu_success) return false;
    const char* out = a.out();
    const bool preview = pars->previewfile[0] != '\0';
    const bool meshfile = pars->operatingmode == 1;
    if (!meshfile) commandline_give_back_stdout();
    // Several processes write STL only: the welded formats number vertices over the whole
    // mesh, and cleaning, vertex normals, pieces, simplification and the picture need the
    // whole mesh in one place.
    if (several && meshfile && meshfileformat_from_path(out) != meshfile_stl) {
        report_failure(
            "inputmain error: PLY, OBJ and 3MF outputs need a single process; write "
            "STL under MPI\n");
        return false;
    }
    if (several && (whole_mesh_steps(*pars, out, a.cl) || pars->printsize > 0.0f)) {
        report_failure(
            "inputmain error: cleanmesh, vertexnormals, previewfile, printsize, minpiece, "
            "keeppieces, maxtriangles and --stats need a single process\n");
        return false;
    }
    // The zero set's double-sided sheets face both ways at once: their vertices would get zero
    // normals. Cleaning removes the sheets; a level surface has none.
    if (pars->vertexnormals && !pars->cleanmesh && pars->isolevel == 0.0f) {
        report_failure(
            "inputmain error: vertexnormals needs cleanmesh = 1 on the zero-set surface (its "
            "double-sided sheets have no normal), or an isolevel above 0\n");
        return false;
    }
    if (pars->maxtriangles > 0 && !mesh_simplify_available()) {
        report_failure(
            "inputmain error: maxtriangles needs a build with meshoptimizer (Debian: "
            "libmeshoptimizer-dev), and this one has none\n");
        return false;
    }
    if (refuse_same(meshfile, "output", out, "input", a.input()) ||
        refuse_same(preview, "previewfile", pars->previewfile, "input", a.input()) ||
        refuse_same(preview && meshfile, "previewfile", pars->previewfile, "output", out)) {
        return false;
    }
    if (meshfile && !commandline_known_output(out)) return false;
    if (meshfile && meshfileformat_from_path(out) != meshfile_stl && !commandline_stdout_taken() &&
        commandline_mesh_to_stdout(a.cl)) {
        report_failure(
            "inputmain error: %s is standard output, which takes STL (- or /dev/stdout); write "
            "PLY, OBJ and 3MF to a file\n",
            out);
        return false;
    }
    if (meshfile && check_mesh_output(out, pars->binarystl) != tovcu_success) return false;
    return !preview || check_preview_output(pars->previewfile) == tovcu_success;
}

// The processes agree that they run one job: the parsed values, the output and the build.
unsigned long long job_digest(const inputpars& pars, const char* out)
{
    unsigned long long h = inputpars_digest(pars);
    const std::string rest = std::string(out) + '\0' + tovcufracls_version + '\0' +
                             tovcu_backend_name;
    for (unsigned char c : rest) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The four shapes a run takes, chosen once. Mode 1 streams the mesh to the file, never
// holding it whole, unless a step needs the whole mesh; with several processes mode 1 streams
// one STL file from all of them, and modes 2 and 3 join their processes' results.
enum class runshape { several_stream, several_result, stream, whole };

struct runplan {
    runshape shape = runshape::whole;
    bool preview = false;
    // Modes 2 and 3 build the mesh too when it is to be cleaned (they then count and measure
    // the cleaned mesh) or pictured; a picture alone leaves their results to their own passes.
    bool needmesh = false;
};

runplan plan_run(const inputpars& pars, const runargs& a, bool several)
{
    runplan r;
    r.preview = pars.previewfile[0] != '\0';
    const bool mode1 = pars.operatingmode == 1;
    r.needmesh = mode1 || pars.cleanmesh || r.preview;
    if (several) {
        r.shape = mode1 ? runshape::several_stream : runshape::several_result;
    } else if (mode1 && !whole_mesh_steps(pars, a.out(), a.cl)) {
        r.shape = runshape::stream;
    }
    return r;
}

// One run: its parameters, the grid record, the command line's switches and the clock of its
// summary line.
struct runjob {
    const inputpars& pars;
    marchingtet_pars mt;
    const char* outpath;
    const commandline& cl;
    std::chrono::steady_clock::time_point start;

    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    meshscale scale() const
    {
        return meshscale_for(mt.xyz_min, mt.xyz_max, double(pars.printsize));
    }
    summarynotes notes() const
    {
        summarynotes n;
        n.scale = scale();
        n.zeroset_stl = pars.isolevel == 0.0f && meshfileformat_from_path(outpath) == meshfile_stl;
        return n;
    }
};

// --stats: the run's figures as one JSON object, on standard output, or standard error when
// the mesh is there, or in the file named.
int write_stats(const runjob& job, runstats st)
{
    if (!job.cl.stats) return tovcu_success;
    st.version = tovcufracls_version;
    st.backend = tovcu_backend_name;
    st.simd = fieldbatch_isa_name(fieldbatch_active_isa());
    st.processes = dist_processes();
    st.seconds = job.seconds();
    if (job.pars.operatingmode == 1) {
        st.output = commandline_stdout_taken() ? "-" : job.outpath;
        st.format = format_name(job.outpath, job.pars.binarystl);
    }
    if (dist_rank() != 0) return tovcu_success;
    const std::string& to = job.cl.statsfile;
    if (!to.empty() && to != "-") {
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
    std::FILE* out = commandline_stdout_taken() ? stderr : stdout;
    if (runstats_write_json(out, st) != tovcu_success) {
        report_failure("inputmain error: could not write the statistics.\n");
        return tovcu_failure;
    }
    return tovcu_success;
}

void summary(const runjob& job, long facets, long vertices, const summarynotes& notes)
{
    if (!job.cl.quiet && dist_rank() == 0)
        print_summary(job.outpath, job.pars.binarystl, facets, vertices, job.seconds(), notes);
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
    streamoutput out(job.outpath, pars.binarystl);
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

// Mode 2 or 3's result line, from the cleaned mesh or from its own pass.
int print_result(const runjob& job, const bagoftriangles& mesh, runstats* st)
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
        progress_hide();
        std::printf("triangle count = %ld\n", count);
        st->triangles = count;
    } else if (pars.operatingmode == 3) {
        const float area = pars.cleanmesh
                               ? mesh_area(mesh)
                               : marchingtets_area_gpu(job.mt, pars.nblockdiv, pars.nthreads,
                                                       pars.verbosity, &status);
        if (status != tovcu_success) return status;
        progress_hide();
        std::printf("area = %1.5g\n", double(area));
        st->area = area;
    }
    return status;
}

// The bounding box of the mesh's vertices, for the picture to frame; the box for an empty mesh.
void mesh_bounds(const bagoftriangles& mesh, const runjob& job, cuvec3f* lo, cuvec3f* hi)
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
int mesh_figures(const bagoftriangles& mesh, const runjob& job, const weldedwrite& wopts,
                 runstats* st)
{
    weldedmesh wm;
    const bool split = wopts.manifold && meshfileformat_from_path(job.outpath) != meshfile_stl;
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
int build_grid_mesh(const runjob& job, const marchingtet_pars& mt, bagoftriangles* mesh,
                    summarynotes* notes, refineresult* refined, bool simplify = true)
{
    const inputpars& pars = job.pars;
    int status = marchingtets_gpu(mt, mesh, pars.nblockdiv, pars.nthreads, pars.verbosity);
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
int build_mesh(const runjob& job, bagoftriangles* mesh, summarynotes* notes, refineresult* refined)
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
        jobestimate e;
        if (estimate_job(pars, job.outpath, &e) == tovcu_success && e.sampled &&
            e.triangles > 2.0 * double(budget)) {
            n = std::max(
                4, int(double(longest) * std::pow(0.9 * double(budget) / e.triangles, 1.0 / 2.2)));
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
        status = save_mesh(job.outpath, &mesh, pars.binarystl, &wopts, &meshfile);
        notes.dropped_degenerate = wopts.dropped;
    } else if (status == tovcu_success) {
        status = print_result(job, mesh, &st);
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
        status = outputfile_publish(&meshfile, save_mesh_writer(job.outpath, pars.binarystl),
                                    job.outpath);
    }
    if (status == tovcu_success && plan.preview && plan.needmesh)
        status = outputfile_publish(&picture, "save_preview", pars.previewfile);
    progress_end();
    if (status != tovcu_success) return 1;
    if (pars.operatingmode == 1)
        summary(job, mesh.trianglebuffer.length / 9, wopts.nvertices, notes);
    // A printed result that did not reach standard output (a full disk, a closed pipe) is no
    // result.
    if (pars.operatingmode != 1 && finish_stdout("inputmain") != tovcu_success) return 1;
    st.triangles = mesh.trianglebuffer.length / 9;
    return write_stats(job, st) == tovcu_success ? 0 : 1;
}

}  // namespace

int inputmain(int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    runargs args;
    commandline_parse(argc, argv, &args.cl);
    switch (args.cl.what) {
        case commandline::help: print_help(stdout); return 0;
        case commandline::version: print_version(stdout); return 0;
        case commandline::usage:
            std::printf("useage: (execname) [inputfile.inp] [optional outputfile.stl]\n");
            return 1;
        case commandline::refused: return 1;
        case commandline::run: break;
    }
    args.outpath = args.cl.output.empty()  ? std::string("./output.stl")
                   : args.cl.output == "-" ? std::string("/dev/stdout")
                                           : args.cl.output;
    // A reader that leaves a pipe early makes a write fail with a message, not end the run.
    outputfile_ignore_sigpipe();
    args.bad = !take_overrides(args.cl, &args.overrides);
    const bool several = dist_processes() > 1;
    inputpars pars;
    // All processes go on, or all stop; and they must all run the same job.
    if (!dist_agree(prepare_run(args, several, &pars))) return 1;
    if (!dist_same(job_digest(pars, args.out()))) return 1;
    const runjob job{pars, inputpars_to_marchingtet_pars(pars), args.out(), args.cl, start};
    if (pars.verbosity > 0) pars.print();
    const runplan plan = plan_run(pars, args, several);
    // A long job says how big it is (always on a terminal), and one whose output cannot fit on
    // its disk stops now rather than after the count.
    if (!several) {
        jobestimate e;
        if (estimate_job(pars, args.out(), &e) != tovcu_success) return 1;
        if (e.sampled && !args.cl.quiet && (pars.verbosity >= 1 || isatty(STDERR_FILENO)))
            print_estimate(e);
        if (estimate_refuses(e, args.out())) return 1;
    }
    progress_begin();
    switch (plan.shape) {
        case runshape::several_stream: return run_several_stream(job);
        case runshape::several_result: return run_several_result(job);
        case runshape::stream: return run_stream(job);
        case runshape::whole: break;
    }
    return run_whole(job, plan);
}

}  // namespace fractallevelset
}  // namespace tovcuda

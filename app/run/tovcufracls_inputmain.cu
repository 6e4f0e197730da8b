#include "app/run/tovcufracls_inputmain.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/dist/tovcufracls_dist.h"
#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/mesh/tovcufracls_meshio.h"
#include "app/mesh/tovcufracls_meshoutput.h"
#include "app/mesh/tovcufracls_meshstream.h"
#include "app/mesh/tovcufracls_outputfile.h"
#include "app/mesh/tovcufracls_preview.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/run/tovcufracls_help.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "app/util/tovcufracls_memory.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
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
        default: break;
    }
    return binarystl ? "binary STL" : "ASCII STL";
}

// The closing line of a mode 1 run, on standard error so that standard output stays what it
// always was. The size is left out for an output that is not a regular file (a device, a pipe).
void print_summary(const char* path, bool binarystl, long facets, long vertices, double seconds)
{
    char size[64] = "";
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        std::snprintf(size, sizeof(size), ", %lld bytes", (long long)st.st_size);
    }
    char welded[64] = "";
    if (vertices >= 0) std::snprintf(welded, sizeof(welded), ", %ld vertices", vertices);
    std::fprintf(stderr, "tovcufracls: wrote %s (%s, %ld facets%s%s) in %.2f s\n", path,
                 format_name(path, binarystl), facets, welded, size, seconds);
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
            report_failure("%s error: could not open %s for writing.\n", fn_, path_);
            return false;
        }
        facets_ = ntris;
        const unsigned int cores = std::thread::hardware_concurrency();
        writer_ = meshstream_make(format, binary_, file_.file(), path_, cores > 0 ? int(cores) : 1);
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
            report_failure("%s error: could not write %s.\n", fn_, path_);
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

// What the command line gives beyond the input file: the output path (the first argument that
// is no override) and the key=value overrides anywhere; further arguments are ignored as they
// always were.
struct runargs {
    const char* input = nullptr;
    tov::tovstring outpath = "./output.stl";
    inputlist overrides;
    bool bad = false;
};

runargs read_args(int argc, char** argv)
{
    runargs a;
    a.input = argv[1];
    bool haveout = false;
    for (int i = 2; i < argc; ++i) {
        if (is_override(argv[i])) {
            a.bad |= append_override(argv[i], &a.overrides) != tovcu_success;
        } else if (!haveout) {
            a.outpath = argv[i];
            haveout = true;
        }
    }
    return a;
}

// Everything before the work, on every process: the input read and checked, what several
// processes cannot do refused, and every file the run would write tried, so that an output
// that would replace the input or another output, or a folder that takes no file, fails now,
// not after the meshing.
bool prepare_run(runargs& a, bool several, inputpars* pars)
{
    // Every bad value is reported, the file's and the command line's alike.
    if (parse_input(a.input, pars, &a.overrides) != tovcu_success || a.bad) return false;
    if (inputpars_check(*pars) != tovcu_success) return false;
    const char* out = a.outpath.cstring;
    const bool preview = pars->previewfile[0] != '\0';
    const bool meshfile = pars->operatingmode == 1;
    // Several processes write STL only: the welded formats number vertices over the whole
    // mesh, and cleaning, vertex normals and the picture need the whole mesh in one place.
    if (several && meshfile && meshfileformat_from_path(out) != meshfile_stl) {
        report_failure(
            "inputmain error: PLY and OBJ outputs need a single process; write "
            "STL under MPI\n");
        return false;
    }
    if (several && (pars->cleanmesh || pars->vertexnormals || preview)) {
        report_failure(
            "inputmain error: cleanmesh, vertexnormals and previewfile need a "
            "single process\n");
        return false;
    }
    if (refuse_same(meshfile, "output", out, "input", a.input) ||
        refuse_same(preview, "previewfile", pars->previewfile, "input", a.input) ||
        refuse_same(preview && meshfile, "previewfile", pars->previewfile, "output", out)) {
        return false;
    }
    if (meshfile && check_mesh_output(out, pars->binarystl) != tovcu_success) return false;
    return !preview || check_preview_output(pars->previewfile) == tovcu_success;
}

// The four shapes a run takes, chosen once. Mode 1 streams the mesh to the file, never
// holding it whole, unless cleaning, vertex normals or the picture need the whole mesh; with
// several processes mode 1 streams one STL file from all of them, and modes 2 and 3 join
// their processes' results.
enum class runshape { several_stream, several_result, stream, whole };

struct runplan {
    runshape shape = runshape::whole;
    bool preview = false;
    // Modes 2 and 3 build the mesh too when it is to be cleaned (they then count and measure
    // the cleaned mesh) or pictured; a picture alone leaves their results to their own passes.
    bool needmesh = false;
};

runplan plan_run(const inputpars& pars, bool several)
{
    runplan r;
    r.preview = pars.previewfile[0] != '\0';
    r.needmesh = pars.operatingmode == 1 || pars.cleanmesh || r.preview;
    const bool mode1 = pars.operatingmode == 1;
    if (several) {
        r.shape = mode1 ? runshape::several_stream : runshape::several_result;
    } else if (mode1 && !pars.cleanmesh && !pars.vertexnormals && !r.preview) {
        r.shape = runshape::stream;
    }
    return r;
}

// One run: its parameters, the grid record and the clock of its summary line.
struct runjob {
    const inputpars& pars;
    marchingtet_pars mt;
    const char* outpath;
    std::chrono::steady_clock::time_point start;

    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

int run_several_stream(const runjob& job)
{
    const inputpars& pars = job.pars;
    long facets = 0;
    const int status = dist_stream_stl(job.mt, job.outpath, pars.binarystl, pars.nblockdiv,
                                       pars.nthreads, pars.verbosity, stream_budget(pars.chunkmb),
                                       &facets);
    progress_end();
    if (status != tovcu_success) return 1;
    if (dist_rank() == 0) print_summary(job.outpath, pars.binarystl, facets, -1, job.seconds());
    return 0;
}

// Modes 2 and 3: each process its range of threads, the results joined in order.
int run_several_result(const runjob& job)
{
    const inputpars& pars = job.pars;
    const long p = mt_launch_threads(job.mt, pars.nblockdiv, pars.nthreads);  // 0: reported
    int status = tovcu_success;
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
    } else {
        std::vector<float> areas;
        status = marchingtets_areas_gpu(job.mt, pars.nblockdiv, pars.nthreads, dist_range(p),
                                        &areas);
        if (!dist_agree(status == tovcu_success)) return 1;
        const float area = dist_fold(areas);
        progress_hide();
        std::printf("area = %1.5g\n", double(area));
    }
    progress_end();
    return finish_stdout("inputmain") == tovcu_success ? 0 : 1;
}

int run_stream(const runjob& job)
{
    const inputpars& pars = job.pars;
    streamoutput out(job.outpath, pars.binarystl);
    mt_streamstats stats;
    int status = marchingtets_stream(job.mt, &out, pars.nblockdiv, pars.nthreads, pars.verbosity,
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
    print_summary(job.outpath, pars.binarystl, out.facets(), out.vertices(), job.seconds());
    return 0;
}

// Mode 2 or 3's result line, from the cleaned mesh or from its own pass.
int print_result(const runjob& job, const bagoftriangles& mesh)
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
    } else if (pars.operatingmode == 3) {
        const float area = pars.cleanmesh
                               ? mesh_area(mesh)
                               : marchingtets_area_gpu(job.mt, pars.nblockdiv, pars.nthreads,
                                                       pars.verbosity, &status);
        if (status != tovcu_success) return status;
        progress_hide();
        std::printf("area = %1.5g\n", double(area));
    }
    return status;
}

// The mesh held whole: built when needed (and cleaned), then written, counted or measured,
// and pictured.
int run_whole(const runjob& job, const runplan& plan)
{
    const inputpars& pars = job.pars;
    bagoftriangles mesh;
    // With the double-sided sheets gone, the welded outputs are made manifold too.
    weldedwrite wopts;
    wopts.manifold = pars.cleanmesh;
    wopts.vertexnormals = pars.vertexnormals;
    wopts.nvertices = -1;
    int status = tovcu_success;
    if (plan.needmesh) {
        status = marchingtets_gpu(job.mt, &mesh, pars.nblockdiv, pars.nthreads, pars.verbosity);
        if (status == tovcu_success && pars.cleanmesh) status = clean_mesh(&mesh, pars.verbosity);
    }
    if (status == tovcu_success && pars.operatingmode == 1) {
        progress_report("writing mesh", 0, 1);
        status = save_mesh(job.outpath, &mesh, pars.binarystl, &wopts);
    } else if (status == tovcu_success) {
        status = print_result(job, mesh);
    }
    if (plan.needmesh && plan.preview && status == tovcu_success) {
        progress_report("drawing preview", 0, 1);
        status = save_preview(pars.previewfile, mesh.trianglebuffer.data,
                              mesh.trianglebuffer.length, job.mt.xyz_min, job.mt.xyz_max);
    }
    progress_end();
    if (status != tovcu_success) return 1;
    if (pars.operatingmode == 1) {
        print_summary(job.outpath, pars.binarystl, mesh.trianglebuffer.length / 9, wopts.nvertices,
                      job.seconds());
    }
    // A printed result that did not reach standard output (a full disk, a closed pipe) is no
    // result.
    if (pars.operatingmode != 1 && finish_stdout("inputmain") != tovcu_success) return 1;
    return 0;
}

}  // namespace

int inputmain(int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_help(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        print_version(stdout);
        return 0;
    }
    if (argc < 2) {
        std::printf("useage: (execname) [inputfile.inp] [optional outputfile.stl]\n");
        return 1;
    }
    // A reader that leaves a pipe early makes a write fail with a message, not end the run.
    outputfile_ignore_sigpipe();
    runargs args = read_args(argc, argv);
    const bool several = dist_processes() > 1;
    inputpars pars;
    // All processes go on, or all stop.
    if (!dist_agree(prepare_run(args, several, &pars))) return 1;
    const runjob job{pars, inputpars_to_marchingtet_pars(pars), args.outpath.cstring, start};
    if (pars.verbosity > 0) pars.print();
    const runplan plan = plan_run(pars, several);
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

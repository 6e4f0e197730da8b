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

}  // namespace

int inputmain(int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    tov::tovstring outpath = "./output.stl";
    inputpars pars;
    bagoftriangles mesh;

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
    // After the input file: key=value overrides anywhere, the first other argument is the
    // output path, and further ones are ignored as they always were.
    inputlist overrides;
    bool badargs = false;
    bool haveout = false;
    for (int i = 2; i < argc; ++i) {
        if (is_override(argv[i])) {
            badargs |= append_override(argv[i], &overrides) != tovcu_success;
        } else if (!haveout) {
            outpath = argv[i];
            haveout = true;
        }
    }
    // Everything before the work, on every process: all go on, or all stop.
    const bool several = dist_processes() > 1;
    auto prepare = [&]() {
        // Every bad value is reported, the file's and the command line's alike.
        if (parse_input(argv[1], &pars, &overrides) != tovcu_success || badargs) return false;
        if (inputpars_check(pars) != tovcu_success) return false;
        const bool preview = pars.previewfile[0] != '\0';
        const bool meshfile = pars.operatingmode == 1;
        // Several processes write STL only: the welded formats number vertices over the whole
        // mesh, and cleaning, vertex normals and the picture need the whole mesh in one place.
        if (several && meshfile && meshfileformat_from_path(outpath.cstring) != meshfile_stl) {
            report_failure(
                "inputmain error: PLY and OBJ outputs need a single process; write "
                "STL under MPI\n");
            return false;
        }
        if (several && (pars.cleanmesh || pars.vertexnormals || preview)) {
            report_failure(
                "inputmain error: cleanmesh, vertexnormals and previewfile need a "
                "single process\n");
            return false;
        }
        // Every file the run would write is tried before any work: an output that would
        // replace the input or another output, or a folder that takes no file, fails now, not
        // after the meshing.
        if (refuse_same(meshfile, "output", outpath.cstring, "input", argv[1]) ||
            refuse_same(preview, "previewfile", pars.previewfile, "input", argv[1]) ||
            refuse_same(preview && meshfile, "previewfile", pars.previewfile, "output",
                        outpath.cstring)) {
            return false;
        }
        if (meshfile && check_mesh_output(outpath.cstring, pars.binarystl) != tovcu_success) {
            return false;
        }
        return !preview || check_preview_output(pars.previewfile) == tovcu_success;
    };
    if (!dist_agree(prepare())) return 1;
    marchingtet_pars mtpars = inputpars_to_marchingtet_pars(pars);
    const bool preview = pars.previewfile[0] != '\0';
    if (pars.verbosity > 0) pars.print();

    // Modes 2 and 3 build the mesh too when it is to be cleaned (they then count and measure
    // the cleaned mesh) or pictured; a picture alone leaves their results to their own passes.
    const bool needmesh = pars.operatingmode == 1 || pars.cleanmesh || preview;
    progress_begin();
    int status = tovcu_success;
    // With the double-sided sheets gone, the welded outputs are made manifold too.
    weldedwrite wopts;
    wopts.manifold = pars.cleanmesh;
    wopts.vertexnormals = pars.vertexnormals;
    wopts.nvertices = -1;
    // Mode 1 streams the mesh to the file, never holding it whole; cleaning, vertex normals
    // and the picture need the whole mesh and keep the in-memory path.
    if (several && pars.operatingmode == 1) {
        long facets = 0;
        status = dist_stream_stl(mtpars, outpath.cstring, pars.binarystl, pars.nblockdiv,
                                 pars.nthreads, pars.verbosity, stream_budget(pars.chunkmb),
                                 &facets);
        progress_end();
        if (status != tovcu_success) return 1;
        if (dist_rank() == 0) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            print_summary(outpath.cstring, pars.binarystl, facets, -1, seconds);
        }
        return 0;
    }
    if (several) {
        // Modes 2 and 3: each process its range of threads, the results joined in order.
        int p = 0;
        if (mt_launch_geometry(mtpars, pars.nblockdiv, pars.nthreads, nullptr, &p) !=
            tovcu_success) {
            p = 0;  // the pipeline reports it
        }
        if (pars.operatingmode == 2) {
            const long count =
                marchingtets_tricount_gpu(mtpars, pars.nblockdiv, pars.nthreads, pars.verbosity,
                                          &status, dist_range(p), dist_split());
            if (!dist_agree(status == tovcu_success)) return 1;
            const long total = dist_sum(count);
            progress_hide();
            if (pars.verbosity > 0)
                std::printf("marchingtets_gpu_tricount: triangle count = %ld\n", total);
            std::printf("triangle count = %ld\n", total);
        } else {
            std::vector<float> areas;
            status = marchingtets_areas_gpu(mtpars, pars.nblockdiv, pars.nthreads, dist_range(p),
                                            &areas);
            if (!dist_agree(status == tovcu_success)) return 1;
            const float area = dist_fold(areas);
            progress_hide();
            std::printf("area = %1.5g\n", double(area));
        }
        progress_end();
        return finish_stdout("inputmain") == tovcu_success ? 0 : 1;
    }
    if (pars.operatingmode == 1 && !pars.cleanmesh && !pars.vertexnormals && !preview) {
        streamoutput out(outpath.cstring, pars.binarystl);
        mt_streamstats stats;
        status = marchingtets_stream(mtpars, &out, pars.nblockdiv, pars.nthreads, pars.verbosity,
                                     stream_budget(pars.chunkmb), mt_threadrange(), &stats);
        if (out.close(status == tovcu_success) != tovcu_success) status = tovcu_failure;
        progress_end();
        if (status != tovcu_success) return 1;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (pars.verbosity > 1) {
            // Timings vary from run to run: standard error, beside the summary.
            std::fprintf(stderr,
                         "debug: counting %.3f s, filling %.3f s (%.3f s of it waiting for the "
                         "writer), %s\n",
                         stats.counting, stats.filling, stats.waiting,
                         stats.kept ? "every value kept by the count"
                                    : "values sampled again where the count kept none");
        }
        print_summary(outpath.cstring, pars.binarystl, out.facets(), out.vertices(), seconds);
        return 0;
    }
    if (needmesh) {
        status = marchingtets_gpu(mtpars, &mesh, pars.nblockdiv, pars.nthreads, pars.verbosity);
        if (status == tovcu_success && pars.cleanmesh) status = clean_mesh(&mesh, pars.verbosity);
    }
    switch (pars.operatingmode) {
        case 1:
            if (status == tovcu_success) {
                progress_report("writing mesh", 0, 1);
                status = save_mesh(outpath.cstring, &mesh, pars.binarystl, &wopts);
            }
            break;
        case 2: {
            long count = mesh.trianglebuffer.length / 9;
            if (status == tovcu_success && !pars.cleanmesh) {
                count = marchingtets_tricount_gpu(mtpars, pars.nblockdiv, pars.nthreads,
                                                  pars.verbosity, &status);
            }
            if (status == tovcu_success) {
                progress_hide();
                std::printf("triangle count = %ld\n", count);
            }
            break;
        }
        case 3: {
            float area = 0.0f;
            if (status == tovcu_success && pars.cleanmesh) {
                area = mesh_area(mesh);
            } else if (status == tovcu_success) {
                area = marchingtets_area_gpu(mtpars, pars.nblockdiv, pars.nthreads, pars.verbosity,
                                             &status);
            }
            if (status == tovcu_success) {
                progress_hide();
                std::printf("area = %1.5g\n", double(area));
            }
            break;
        }
    }
    if (needmesh && preview && status == tovcu_success) {
        progress_report("drawing preview", 0, 1);
        status = save_preview(pars.previewfile, mesh.trianglebuffer.data,
                              mesh.trianglebuffer.length, mtpars.xyz_min, mtpars.xyz_max);
    }
    progress_end();
    if (status == tovcu_success && pars.operatingmode == 1) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        print_summary(outpath.cstring, pars.binarystl, mesh.trianglebuffer.length / 9,
                      wopts.nvertices, seconds);
    }
    if (status != tovcu_success) return 1;
    // A printed result that did not reach standard output (a full disk, a closed pipe) is no
    // result.
    if (pars.operatingmode != 1 && finish_stdout("inputmain") != tovcu_success) return 1;
    return 0;
}

}  // namespace fractallevelset
}  // namespace tovcuda

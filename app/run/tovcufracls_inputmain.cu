#include "app/run/tovcufracls_inputmain.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/mesh/tovcufracls_meshio.h"
#include "app/mesh/tovcufracls_meshoutput.h"
#include "app/mesh/tovcufracls_meshstream.h"
#include "app/mesh/tovcufracls_preview.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcumath.h"
#include "textlib/tovstring4_class.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// The output of a streamed run: opened as the whole-mesh writers open it, once the count
// pass has succeeded (a run that fails before leaves an existing file alone), and removed
// when the run fails after (a device or a pipe named as the output is not ours to remove).
class streamoutput : public trianglesink {
public:
    streamoutput(const char* path, bool binarystl) : path_(path), binary_(binarystl) {}
    ~streamoutput() override { close(false); }
    bool begin(long ntris) override
    {
        const meshfileformat format = meshfileformat_from_path(path_);
        const bool ascii = format == meshfile_stl && !binary_;
        const char* fn = format == meshfile_ply   ? "save_ply"
                         : format == meshfile_obj ? "save_obj"
                         : ascii                  ? "save_stl"
                                                  : "save_binarystl";
        f_ = std::fopen(path_, ascii ? "w+" : "wb");
        if (f_ == nullptr) {
            report_failure("%s error: could not open %s for writing.\n", fn, path_);
            return false;
        }
        fn_ = fn;
        struct stat st;
        regular_ = fstat(fileno(f_), &st) == 0 && S_ISREG(st.st_mode);
        const unsigned int cores = std::thread::hardware_concurrency();
        writer_ = meshstream_make(format, binary_, f_, path_, cores > 0 ? int(cores) : 1);
        return writer_ != nullptr && writer_->begin(ntris);
    }
    bool put(const float* tris, long n) override { return writer_->put(tris, n); }
    // Finishes the file after a whole run (ran) or removes it after a failed one.
    int close(bool ran)
    {
        if (f_ == nullptr) return tovcu_failure;
        int status = ran && writer_ != nullptr ? writer_->finish() : int(tovcu_failure);
        writer_.reset();
        if (std::fclose(f_) != 0 && status == tovcu_success) {
            report_failure("%s error: could not write %s.\n", fn_, path_);
            status = tovcu_failure;
        }
        f_ = nullptr;
        if (status != tovcu_success && regular_) std::remove(path_);
        return status;
    }

private:
    const char* path_;
    bool binary_;
    const char* fn_ = "";
    FILE* f_ = nullptr;
    bool regular_ = false;
    std::unique_ptr<meshstream> writer_;
};

}  // namespace

int inputmain(int argc, char** argv)
{
    tov::tovstring outpath;
    inputpars pars;
    bagoftriangles mesh;

    outpath = argc > 2 ? argv[2] : "./output.stl";
    if (argc < 2) {
        std::printf("useage: (execname) [inputfile.inp] [optional outputfile.stl]\n");
        return 1;
    }
    if (parse_input(argv[1], &pars) != tovcu_success) return 1;
    if (inputpars_check(pars) != tovcu_success) return 1;
    marchingtet_pars mtpars = inputpars_to_marchingtet_pars(pars);
    if (pars.verbosity > 0) pars.print();

    // Modes 2 and 3 build the mesh too when it is to be cleaned (they then count and measure
    // the cleaned mesh) or pictured; a picture alone leaves their results to their own passes.
    const bool preview = pars.previewfile[0] != '\0';
    const bool needmesh = pars.operatingmode == 1 || pars.cleanmesh || preview;
    progress_begin();
    int status = tovcu_success;
    // Mode 1 streams the mesh to the file, never holding it whole; cleaning and the picture
    // need the whole mesh and keep the in-memory path.
    if (pars.operatingmode == 1 && !pars.cleanmesh && !preview) {
        streamoutput out(outpath.cstring, pars.binarystl);
        status = marchingtets_stream(mtpars, &out, pars.nblockdiv, pars.nthreads,
                                     pars.verbosity, std::size_t(pars.chunkmb) << 20);
        if (out.close(status == tovcu_success) != tovcu_success) status = tovcu_failure;
        progress_end();
        return status == tovcu_success ? 0 : 1;
    }
    if (needmesh) {
        status = marchingtets_gpu(mtpars, &mesh, pars.nblockdiv, pars.nthreads, pars.verbosity);
        if (status == tovcu_success && pars.cleanmesh) status = clean_mesh(&mesh, pars.verbosity);
    }
    switch (pars.operatingmode) {
        case 1:
            if (status == tovcu_success) {
                progress_report("writing mesh", 0, 1);
                status = save_mesh(outpath.cstring, &mesh, pars.binarystl);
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
                area = marchingtets_area_gpu(mtpars, pars.nblockdiv, pars.nthreads,
                                             pars.verbosity, &status);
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
    return status == tovcu_success ? 0 : 1;
}

}  // namespace fractallevelset
}  // namespace tovcuda

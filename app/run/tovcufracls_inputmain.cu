#include "app/run/tovcufracls_inputmain.h"

#include <cstdio>

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/mesh/tovcufracls_meshoutput.h"
#include "app/mesh/tovcufracls_outputfile.h"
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

// True, after one line naming both, when the run is to write path a (if used) over path b.
bool refuse_same(bool used, const char* what_a, const char* a, const char* what_b, const char* b)
{
    if (!used || !outputfile_same(a, b)) return false;
    report_failure("inputmain error: %s %s and %s %s are the same file\n", what_a, a, what_b, b);
    return true;
}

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
    // A reader that leaves a pipe early makes a write fail with a message, not end the run.
    outputfile_ignore_sigpipe();
    if (parse_input(argv[1], &pars) != tovcu_success) return 1;
    if (inputpars_check(pars) != tovcu_success) return 1;
    marchingtet_pars mtpars = inputpars_to_marchingtet_pars(pars);

    // Every file the run would write is tried before any work: an output that would replace
    // the input or another output, or a folder that takes no file, fails now, not after the
    // meshing.
    const bool preview = pars.previewfile[0] != '\0';
    const bool meshfile = pars.operatingmode == 1;
    if (refuse_same(meshfile, "output", outpath.cstring, "input", argv[1]) ||
        refuse_same(preview, "previewfile", pars.previewfile, "input", argv[1]) ||
        refuse_same(preview && meshfile, "previewfile", pars.previewfile, "output",
                    outpath.cstring)) {
        return 1;
    }
    if (meshfile && check_mesh_output(outpath.cstring, pars.binarystl) != tovcu_success) return 1;
    if (preview && check_preview_output(pars.previewfile) != tovcu_success) return 1;
    if (pars.verbosity > 0) pars.print();

    // Modes 2 and 3 build the mesh too when it is to be cleaned (they then count and measure
    // the cleaned mesh) or pictured; a picture alone leaves their results to their own passes.
    const bool needmesh = pars.operatingmode == 1 || pars.cleanmesh || preview;
    progress_begin();
    int status = tovcu_success;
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
    if (status != tovcu_success) return 1;
    // A printed result that did not reach standard output (a full disk, a closed pipe) is no
    // result.
    if (pars.operatingmode != 1 && finish_stdout("inputmain") != tovcu_success) return 1;
    return 0;
}

}  // namespace fractallevelset
}  // namespace tovcuda

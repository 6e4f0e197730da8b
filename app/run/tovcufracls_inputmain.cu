#include "app/run/tovcufracls_inputmain.h"

#include <cstdio>

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/mesh/tovcufracls_meshoutput.h"
#include "app/mesh/tovcufracls_preview.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "app/util/tovcufracls_progress.h"
#include "gpulib/tovcumath.h"
#include "textlib/tovstring4_class.h"

namespace tovcuda {
namespace fractallevelset {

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

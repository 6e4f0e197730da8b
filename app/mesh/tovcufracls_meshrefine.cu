#include "app/mesh/tovcufracls_meshrefine.h"

#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

int refine_mesh(bagoftriangles* mesh, const refineopts& opts, refineresult* result)
{
    *result = refineresult();
    if (!opts.any()) return tovcu_success;
    progress_report("refining mesh", 0, 1);
    weldedmesh wm;
    if (wm.weld(mesh->trianglebuffer.data, mesh->trianglebuffer.length) != tovcu_success) {
        report_failure("refine_mesh error: out of memory welding %d triangles.\n",
                       mesh->trianglebuffer.length / 9);
        return tovcu_failure;
    }
    if ((opts.minpiece > 0.0 || opts.keeppieces > 0) &&
        mesh_filter_pieces(&wm, opts.minpiece, opts.keeppieces, &result->pieces) != tovcu_success) {
        report_failure("refine_mesh error: out of memory sorting the mesh's pieces.\n");
        return tovcu_failure;
    }
    if (opts.maxtriangles > 0) {
        result->simplify_ran = true;
        if (mesh_simplify(&wm, opts.maxtriangles, opts.maxerror, &result->simplified) !=
            tovcu_success) {
            report_failure(
                "refine_mesh error: the mesh could not be simplified to %ld facets and stay "
                "closed (out of memory, or pieces that pinch).\n",
                opts.maxtriangles);
            return tovcu_failure;
        }
    }
    if (mesh->trianglebuffer.resize(int(9 * wm.nfaces)) != tovcu_success) {
        report_failure("refine_mesh error: out of memory for %ld refined triangles.\n", wm.nfaces);
        return tovcu_failure;
    }
    float* d = mesh->trianglebuffer.data;
    if (d == nullptr) return tovcu_success;  // no facets left
    for (long f = 0; f < wm.nfaces; ++f)
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a)
                d[9 * f + 3 * c + a] = wm.vertices[3 * long(wm.faces[3 * f + c]) + a];
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

#include "app/mesh/tovcufracls_meshoutput.h"

#include "app/cell/tovcufracls_tetrahedron.h"
#include "app/mesh/tovcufracls_meshclean.h"
#include "app/mesh/tovcufracls_meshio.h"
#include "app/mesh/tovcufracls_meshstream.h"
#include "app/mesh/tovcufracls_outputfile.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

int save_mesh(const char* path, bagoftriangles* mesh, bool binarystl, weldedwrite* opts,
              outputfile* held)
{
    return save_mesh(path, meshfileformat_from_path(path), mesh, binarystl, opts, held);
}

int save_mesh(const char* path, meshfileformat format, bagoftriangles* mesh, bool binarystl,
              weldedwrite* opts, outputfile* held)
{
    const float* d = mesh->trianglebuffer.data;
    const long n = mesh->trianglebuffer.length;
    switch (format) {
        case meshfile_ply: return save_ply(path, d, n, opts, held);
        case meshfile_obj: return save_obj(path, d, n, opts, held);
        case meshfile_3mf: return save_3mf(path, d, n, opts, held);
        default: break;
    }
    return meshstream_save_stl(path, d, n, binarystl, held);
}

const char* save_mesh_writer(const char* path, bool binarystl)
{
    return save_mesh_writer(meshfileformat_from_path(path), binarystl);
}

const char* save_mesh_writer(meshfileformat format, bool binarystl)
{
    switch (format) {
        case meshfile_ply: return "save_ply";
        case meshfile_obj: return "save_obj";
        case meshfile_3mf: return "save_3mf";
        default: break;
    }
    return binarystl ? "save_binarystl" : "save_stl";
}

int check_mesh_output(const char* path, meshfileformat format, bool binarystl)
{
    int err = 0;
    if (outputfile_check(path, &err)) return tovcu_success;
    outputfile_report_open(save_mesh_writer(format, binarystl), path, err);
    return tovcu_failure;
}

int clean_mesh(bagoftriangles* mesh, int verbosity)
{
    progress_report("cleaning mesh", 0, 1);
    meshclean_stats st;
    const int r = meshclean(mesh->trianglebuffer.data, mesh->trianglebuffer.length, &st);
    // The survivors are the first floats, which shrinking keeps. A failed shrink leaves the
    // old length, stale facets after the survivors: the run must not use that mesh.
    if (st.nout != st.nin && mesh->trianglebuffer.resize(int(9 * st.nout)) != tovcu_success) {
        return tovcu_failure;
    }
    if (r != tovcu_success) return tovcu_failure;
    if (verbosity > 0) {
        progress_hide();
        st.print();
    }
    return tovcu_success;
}

float mesh_area(const bagoftriangles& mesh)
{
    const long n = mesh.trianglebuffer.length / 9;
    const float* d = mesh.trianglebuffer.data;
    double sum = 0.0;
    for (long i = 0; i < n; ++i) {
        sum += double(triangle_from_floats(d + 9 * i).area());
    }
    return float(sum);
}

}  // namespace fractallevelset
}  // namespace tovcuda

#include "app/mesh/tovcufracls_meshio.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "app/mesh/tovcufracls_manifold.h"
#include "app/mesh/tovcufracls_meshstream.h"
#include "app/mesh/tovcufracls_outputfile.h"
#include "app/mesh/tovcufracls_threemf.h"
#include "app/mesh/tovcufracls_vertexnormals.h"
#include "app/mesh/tovcufracls_weld.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

inline bool ends_with_nocase(const char* s, std::size_t n, const char* ext)
{
    const std::size_t m = std::strlen(ext);
    if (n < m) return false;
    for (std::size_t i = 0; i < m; ++i) {
        char c = s[n - m + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

}  // namespace

meshfileformat meshfileformat_from_path(const char* path)
{
    if (path == nullptr) return meshfile_stl;
    const std::size_t n = std::strlen(path);
    if (ends_with_nocase(path, n, ".ply")) return meshfile_ply;
    if (ends_with_nocase(path, n, ".obj")) return meshfile_obj;
    if (ends_with_nocase(path, n, ".3mf")) return meshfile_3mf;
    return meshfile_stl;
}

int save_binarystl(const char* filename, const float* tris, long nfloats)
{
    return meshstream_save_stl(filename, tris, nfloats, true);
}

namespace {

// The welded formats: the vertices welded (split and given normals as opts ask), the file
// opened, the records written by the one writer of the format, the file committed. Every
// failure is one line under fn's name.
int save_welded(meshfileformat format, const char* filename, const float* tris, long nfloats,
                weldedwrite* opts, outputfile* held)
{
    const char* fn = format == meshfile_ply   ? "save_ply"
                     : format == meshfile_3mf ? "save_3mf"
                                              : "save_obj";
    weldedwrite plain;
    if (opts == nullptr) opts = &plain;
    weldedmesh wm;
    if (wm.weld(tris, nfloats) != tovcu_success ||
        (opts->manifold && split_nonmanifold(&wm, nullptr) != tovcu_success)) {
        report_failure("%s error: out of memory welding the vertices of %ld triangles for %s.\n",
                       fn, nfloats / 9, filename);
        return tovcu_failure;
    }
    std::unique_ptr<float[]> normals;
    if (opts->vertexnormals && format != meshfile_3mf) {
        normals.reset(new (std::nothrow) float[3 * wm.nvertices + 1]);
        if (!normals || vertex_normals(wm, normals.get()) != tovcu_success) {
            report_failure("%s error: out of memory for the vertex normals of %s.\n", fn, filename);
            return tovcu_failure;
        }
    }
    opts->nvertices = wm.nvertices;
    outputfile out;
    if (!out.open(filename)) {
        outputfile_report_open(fn, filename, out.error());
        return tovcu_failure;
    }
    // A failed write has been reported; the temporary goes and the old file stays.
    if (format == meshfile_3mf) {
        if (write_3mf(out.file(), wm, &opts->dropped) != tovcu_success) {
            outputfile_report_write(fn, filename, errno != 0 ? errno : EIO);
            return tovcu_failure;
        }
    } else if (meshstream_write_welded(format, out.file(), filename, wm, normals.get()) !=
               tovcu_success) {
        return tovcu_failure;
    }
    return outputfile_end(&out, held, fn, filename);
}

}  // namespace

int save_ply(const char* filename, const float* tris, long nfloats, weldedwrite* opts,
             outputfile* held)
{
    return save_welded(meshfile_ply, filename, tris, nfloats, opts, held);
}

int save_obj(const char* filename, const float* tris, long nfloats, weldedwrite* opts,
             outputfile* held)
{
    return save_welded(meshfile_obj, filename, tris, nfloats, opts, held);
}

int save_3mf(const char* filename, const float* tris, long nfloats, weldedwrite* opts,
             outputfile* held)
{
    return save_welded(meshfile_3mf, filename, tris, nfloats, opts, held);
}

int save_ply(const char* filename, const float* tris, long nfloats)
{
    return save_ply(filename, tris, nfloats, nullptr);
}

int save_obj(const char* filename, const float* tris, long nfloats)
{
    return save_obj(filename, tris, nfloats, nullptr);
}

}  // namespace fractallevelset
}  // namespace tovcuda

#include "app/mesh/tovcufracls_meshio.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "app/cell/tovcufracls_tetrahedron.h"
#include "app/mesh/tovcufracls_manifold.h"
#include "app/mesh/tovcufracls_outputfile.h"
#include "app/mesh/tovcufracls_vertexnormals.h"
#include "app/mesh/tovcufracls_weld.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/cuvec3f.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// Host only: the files are little-endian whatever the host's byte order.
inline unsigned char* put_u32le(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)(v & 0xffu);
    p[1] = (unsigned char)((v >> 8) & 0xffu);
    p[2] = (unsigned char)((v >> 16) & 0xffu);
    p[3] = (unsigned char)((v >> 24) & 0xffu);
    return p + 4;
}

inline unsigned char* put_f32le(unsigned char* p, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return put_u32le(p, v);
}

// The facet normal exactly as the ASCII writer forms it.
inline cuvec3f facetnormal(const float* v) { return triangle_from_floats(v).normal(); }

// A writer's output: the file, and the first failed write remembered.
class outfile {
public:
    bool open(const char* filename) { return file_.open(filename); }
    void write(const void* p, std::size_t n)
    {
        if (n > 0 && ok_ && std::fwrite(p, 1, n, file_.file()) != n) ok_ = false;
    }
    // True when everything reached its place; otherwise nothing partial is left.
    bool close()
    {
        if (!ok_) file_.abort();
        return file_.commit();
    }

private:
    outputfile file_;
    bool ok_ = true;
};

int report_open(const char* fn, const char* filename)
{
    report_failure("%s error: could not open %s for writing.\n", fn, filename);
    return tovcu_failure;
}

int finish(const char* fn, outfile* out, const char* filename)
{
    if (!out->close()) {
        report_failure("%s error: could not write %s.\n", fn, filename);
        return tovcu_failure;
    }
    return tovcu_success;
}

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
    return meshfile_stl;
}

// ---------------------------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------------------------

int save_binarystl(const char* filename, const float* tris, long nfloats)
{
    const char* fn = "save_binarystl";
    const long ntris = nfloats >= 9 ? nfloats / 9 : 0;
    if (ntris > long(UINT32_MAX)) {
        report_failure("%s error: %ld facets do not fit a binary STL.\n", fn, ntris);
        return tovcu_failure;
    }
    outfile out;
    if (!out.open(filename)) return report_open(fn, filename);

    // Readers tell binary from ASCII by the first five bytes, so the header must not start
    // with "solid".
    unsigned char header[84];
    std::memset(header, 0, sizeof(header));
    const char* text = "tovcufracls levelset, binary STL";
    std::memcpy(header, text, std::strlen(text));  // NOLINT(bugprone-not-null-terminated-result)
    put_u32le(header + 80, uint32_t(ntris));
    out.write(header, 84);

    static const long chunk = 1024;
    unsigned char block[chunk * 50];
    for (long i0 = 0; i0 < ntris; i0 += chunk) {
        progress_report("writing mesh", i0, ntris);
        const long i1 = i0 + chunk < ntris ? i0 + chunk : ntris;
        unsigned char* p = block;
        for (long i = i0; i < i1; ++i) {
            const float* v = tris + 9 * i;
            const cuvec3f nrm = facetnormal(v);
            p = put_f32le(p, nrm.x);
            p = put_f32le(p, nrm.y);
            p = put_f32le(p, nrm.z);
            for (int k = 0; k < 9; ++k) p = put_f32le(p, v[k]);
            *p++ = 0;
            *p++ = 0;
        }
        out.write(block, std::size_t(p - block));
    }
    return finish(fn, &out, filename);
}

namespace {

// The start of the welded formats: the vertices welded (split and given normals as opts
// ask), then the file opened. False after reporting any failure under fn's name.
bool weld_and_open(const char* fn, const char* filename, const float* tris, long nfloats,
                   weldedwrite* opts, weldedmesh* wm, std::unique_ptr<float[]>* normals,
                   outfile* out)
{
    if (wm->weld(tris, nfloats) != tovcu_success ||
        (opts->manifold && split_nonmanifold(wm, nullptr) != tovcu_success)) {
        report_failure("%s error: out of memory welding the vertices of %ld triangles for %s.\n",
                       fn, nfloats / 9, filename);
        return false;
    }
    if (opts->vertexnormals) {
        normals->reset(new (std::nothrow) float[3 * wm->nvertices + 1]);
        if (!*normals || vertex_normals(*wm, normals->get()) != tovcu_success) {
            report_failure("%s error: out of memory for the vertex normals of %s.\n", fn, filename);
            return false;
        }
    }
    opts->nvertices = wm->nvertices;
    if (!out->open(filename)) {
        report_open(fn, filename);
        return false;
    }
    return true;
}

}  // namespace

int save_ply(const char* filename, const float* tris, long nfloats, weldedwrite* opts)
{
    const char* fn = "save_ply";
    weldedwrite plain;
    if (opts == nullptr) opts = &plain;
    weldedmesh wm;
    std::unique_ptr<float[]> normals;
    outfile out;
    if (!weld_and_open(fn, filename, tris, nfloats, opts, &wm, &normals, &out)) {
        return tovcu_failure;
    }

    char header[512];
    const int hn = std::snprintf(header, sizeof(header),
                                 "ply\n"
                                 "format binary_little_endian 1.0\n"
                                 "comment tovcufracls levelset\n"
                                 "element vertex %ld\n"
                                 "property float x\n"
                                 "property float y\n"
                                 "property float z\n"
                                 "%s"
                                 "element face %ld\n"
                                 "property list uchar int vertex_indices\n"
                                 "end_header\n",
                                 wm.nvertices,
                                 normals ? "property float nx\nproperty float ny\n"
                                           "property float nz\n"
                                         : "",
                                 wm.nfaces);
    out.write(header, std::size_t(hn));

    static const long chunk = 1024;
    unsigned char block[chunk * 24];
    const long total = wm.nvertices + wm.nfaces;
    for (long i0 = 0; i0 < wm.nvertices; i0 += chunk) {
        progress_report("writing mesh", i0, total);
        const long i1 = i0 + chunk < wm.nvertices ? i0 + chunk : wm.nvertices;
        unsigned char* p = block;
        for (long i = i0; i < i1; ++i) {
            for (int k = 0; k < 3; ++k) p = put_f32le(p, wm.vertices[3 * i + k]);
            for (int k = 0; k < 3 && normals; ++k) p = put_f32le(p, normals[3 * i + k]);
        }
        out.write(block, std::size_t(p - block));
    }
    for (long i0 = 0; i0 < wm.nfaces; i0 += chunk) {
        progress_report("writing mesh", wm.nvertices + i0, total);
        const long i1 = i0 + chunk < wm.nfaces ? i0 + chunk : wm.nfaces;
        unsigned char* p = block;
        for (long i = i0; i < i1; ++i) {
            *p++ = 3;
            for (int k = 0; k < 3; ++k) p = put_u32le(p, uint32_t(wm.faces[3 * i + k]));
        }
        out.write(block, std::size_t(p - block));
    }
    return finish(fn, &out, filename);
}

int save_obj(const char* filename, const float* tris, long nfloats, weldedwrite* opts)
{
    const char* fn = "save_obj";
    weldedwrite plain;
    if (opts == nullptr) opts = &plain;
    weldedmesh wm;
    std::unique_ptr<float[]> normals;
    outfile out;
    if (!weld_and_open(fn, filename, tris, nfloats, opts, &wm, &normals, &out)) {
        return tovcu_failure;
    }

    const char* header = "# tovcufracls levelset\n";
    out.write(header, std::strlen(header));

    // The shortest decimal text of a float reads back as the same float, so the welded
    // vertices stay exact.
    char line[128];
    const long total = (normals ? 2 : 1) * wm.nvertices + wm.nfaces;
    long done = 0;
    for (int pass = 0; pass < (normals ? 2 : 1); ++pass) {
        const float* xyz = pass == 0 ? wm.vertices : normals.get();
        for (long i = 0; i < wm.nvertices; ++i, ++done) {
            if ((done & 0xffff) == 0) progress_report("writing mesh", done, total);
            char* p = line;
            *p++ = 'v';
            if (pass == 1) *p++ = 'n';
            for (int k = 0; k < 3; ++k) {
                *p++ = ' ';
                p = std::to_chars(p, line + sizeof(line), xyz[3 * i + k]).ptr;
            }
            *p++ = '\n';
            out.write(line, std::size_t(p - line));
        }
    }
    for (long i = 0; i < wm.nfaces; ++i, ++done) {
        if ((done & 0xffff) == 0) progress_report("writing mesh", done, total);
        char* p = line;
        *p++ = 'f';
        for (int k = 0; k < 3; ++k) {
            *p++ = ' ';
            p = std::to_chars(p, line + sizeof(line), long(wm.faces[3 * i + k]) + 1).ptr;
            if (normals) {
                *p++ = '/';
                *p++ = '/';
                p = std::to_chars(p, line + sizeof(line), long(wm.faces[3 * i + k]) + 1).ptr;
            }
        }
        *p++ = '\n';
        out.write(line, std::size_t(p - line));
    }
    return finish(fn, &out, filename);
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

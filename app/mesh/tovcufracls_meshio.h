#ifndef TOVCUFRACLS_MESHIO_H
#define TOVCUFRACLS_MESHIO_H

#include <cstdint>

namespace tovcuda {
namespace fractallevelset {

class outputfile;

// Mesh file writers beside the ASCII STL one. Every writer takes the mesh as the pipeline
// leaves it: nfloats floats, 9 per triangle (p0 x y z, p1 x y z, p2 x y z); trailing floats
// beyond the last whole triangle are ignored. tris may be null when nfloats < 9. Facets keep
// their order and their vertex order (so their orientation). Each returns 1, or -1 after one
// "<function> error: ..." line on standard output naming the path when the file cannot be
// opened or written, or when memory runs out.

// The formats an output path can ask for: its extension, in any letter case, picks PLY, OBJ or
// 3MF; every other path (".stl" or anything else) is an STL.
enum meshfileformat { meshfile_stl = 0, meshfile_ply = 1, meshfile_obj = 2, meshfile_3mf = 3 };
meshfileformat meshfileformat_from_path(const char* path);

// Binary STL: an 80-byte header that does not begin with "solid", the facet count as a
// little-endian uint32, then 50 bytes per facet: the normal and the three vertices as
// little-endian float32 (the normal computed exactly as the ASCII writer does) and a zero
// 16-bit attribute. Exactly 84 + 50 n bytes.
int save_binarystl(const char* filename, const float* tris, long nfloats);

// What the welded writers add to the plain weld, and what they report back. Left at its
// defaults (or passed as null) the files are the plain welded ones.
struct weldedwrite {
    bool manifold = false;       // split non-manifold edges and vertices (split_nonmanifold)
    bool vertexnormals = false;  // add area-weighted vertex normals (vertex_normals)
    long nvertices = 0;          // out: the vertices written
    long dropped = 0;            // out: zero-area facets a 3MF file cannot hold, left out
};

// Binary little-endian PLY with welded vertices: element vertex (float x, y, z, and float
// nx, ny, nz with vertex normals) in order of first appearance, element face (list uchar int
// vertex_indices).
// With held the file is only finished and handed to *held (see save_mesh).
int save_ply(const char* filename, const float* tris, long nfloats, weldedwrite* opts,
             outputfile* held = nullptr);
int save_ply(const char* filename, const float* tris, long nfloats);

// Wavefront OBJ with welded vertices: "v x y z" lines with the shortest text that reads back
// as the same float, then "f a b c" lines with 1-based indices; with vertex normals "vn" lines
// after the "v" lines and "f a//a b//b c//c" facets.
int save_obj(const char* filename, const float* tris, long nfloats, weldedwrite* opts,
             outputfile* held = nullptr);
int save_obj(const char* filename, const float* tris, long nfloats);

// 3MF with welded vertices (split where non-manifold when opts asks), in millimetres: see
// write_3mf. Vertex normals are not part of the format and are ignored.
int save_3mf(const char* filename, const float* tris, long nfloats, weldedwrite* opts,
             outputfile* held = nullptr);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

#ifndef TOVCUFRACLS_MESHSTREAM_H
#define TOVCUFRACLS_MESHSTREAM_H

// The mesh writers, one per format (ASCII and binary STL, PLY, OBJ). Streamed, they take
// triangles that arrive a run at a time, in their final order, so the mesh is never held
// whole; the whole-mesh writers (save_stl, save_binarystl, save_ply, save_obj) hand their mesh
// to the same code, so each format's bytes are spelled in one place. Each writes to a file the
// caller has opened and closes it never; the caller removes a cut-off output. PLY and OBJ number
// vertices in order of first appearance as the facets go by (the weld's numbering) and spool vertex
// and face data to two unnamed temporary files beside the output, joined under the header by
// finish; the table of distinct vertices stays in memory (about 24 bytes per vertex).

#include <cstdio>
#include <memory>

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/mesh/tovcufracls_meshio.h"
#include "app/mesh/tovcufracls_weld.h"

namespace tovcuda {
namespace fractallevelset {

class meshstream : public trianglesink {
public:
    // After the last run: the closing text (STL), or the header and the spooled data (PLY,
    // OBJ); flushes the file. Returns 1, or -1 after the writer's one line. A writer that has
    // failed before reports nothing more.
    virtual int finish() = 0;
    // Vertices numbered so far for the welded formats (PLY, OBJ); -1 for STL.
    virtual long vertices() const { return -1; }
};

// The writer for a format, as save_mesh picks it (binarystl for an STL path). path names the
// output in failure lines ("save_stl error: could not write <path>." and the like) and places
// the temporaries. workers > 1 formats STL text and records on that many threads (the same
// bytes); STL is written on a thread of its own while the next facets are formatted, so f must
// stay open until finish has returned or the writer is gone.
// Null only when memory runs out (reported).
std::unique_ptr<meshstream> meshstream_make(meshfileformat format, bool binarystl, FILE* f,
                                            const char* path, int workers);

// Writes ntris whole triangles through w: begin, the triangles in runs (the progress line
// between them), finish. Returns 1, or -1 after the writer's one line.
[[nodiscard]] int meshstream_write_all(meshstream* w, const float* tris, long ntris);

// The whole-mesh STL file at path (ASCII, or binary when binary is set) from nfloats floats, 9
// per triangle, written through an outputfile by the streamed writer on every core. Returns 1,
// or -1 after one "save_stl error: ..." (or "save_binarystl error: ...") line naming the path;
// the previous file then stays as it was and no temporary is left.
// With held the file is only finished and handed to *held (see save_mesh).
[[nodiscard]] int meshstream_save_stl(const char* path, const float* tris, long nfloats,
                                      bool binary, outputfile* held = nullptr);

// A welded mesh as PLY or OBJ (format) to the open file f, header, vertices and faces, with the
// records the streamed writer spools; normals (3 floats per vertex, or null) add the vertex
// normals. Flushes f and never closes it. Returns 1, or -1 after "<writer> error: could not
// write <path>.".
[[nodiscard]] int meshstream_write_welded(meshfileformat format, FILE* f, const char* path,
                                          const weldedmesh& wm, const float* normals);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

#ifndef TOVCUFRACLS_MESHSTREAM_H
#define TOVCUFRACLS_MESHSTREAM_H

// Streamed mesh writers: the bytes of the whole-mesh writers (ASCII and binary STL, PLY, OBJ)
// from triangles that arrive a run at a time, in their final order, so the mesh is never held
// whole. Each writes to a file the caller has opened and closes it never; the caller removes
// a cut-off output. PLY and OBJ number vertices in order of first appearance as the facets go
// by (the weld's numbering) and spool vertex and face data to two unnamed temporary files
// beside the output, joined under the header by finish; the table of distinct vertices stays
// in memory (about 24 bytes per vertex).

#include <cstdio>
#include <memory>

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/mesh/tovcufracls_meshio.h"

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
// bytes).
// Null only when memory runs out (reported).
std::unique_ptr<meshstream> meshstream_make(meshfileformat format, bool binarystl, FILE* f,
                                            const char* path, int workers);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

#ifndef TOVCUFRACLS_WELD_H
#define TOVCUFRACLS_WELD_H

#include <cstdint>

namespace tovcuda {
namespace fractallevelset {

// The triangles with shared vertices: vertices whose three coordinates are bit-identical
// become one. Vertices are numbered in order of first appearance (facet by facet, p0, p1, p2),
// so the result depends on nothing but the input.
class weldedmesh {
public:
    float* vertices;  // 3 floats per vertex
    int32_t* faces;   // 3 vertex numbers per facet, in the facet's vertex order
    long nvertices;
    long nfaces;

    weldedmesh();
    ~weldedmesh();

    // Replaces the content with the welded form of ntris = nfloats / 9 triangles. Returns 1, or
    // -1 (the mesh left empty) when memory runs out or the vertex count would not fit the
    // 32-bit indices; prints nothing, the caller names the failure.
    int weld(const float* tris, long nfloats);
    void clear();

private:
    weldedmesh(const weldedmesh&) = delete;
    weldedmesh& operator=(const weldedmesh&) = delete;
};

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

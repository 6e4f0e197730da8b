#ifndef TOVCUFRACLS_WELD_H
#define TOVCUFRACLS_WELD_H

#include <cstdint>
#include <cstring>

namespace tovcuda {
namespace fractallevelset {

// The weld's vertex key: the 12 bytes of the three coordinates, mixed so that the lattice's
// regular bit patterns spread over the whole table. Every vertex table of the mesh layer (the
// weld, the streamed writers) hashes with it, so they number vertices alike.
inline uint64_t weld_vertexhash(const float* p)
{
    uint32_t a, b, c;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 1, 4);
    std::memcpy(&c, p + 2, 4);
    uint64_t h = (uint64_t(a) | (uint64_t(b) << 32)) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(c) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// The distinct vertices seen so far, numbered in order of first appearance: the one vertex
// table of the mesh layer, behind the whole-mesh weld and the streamed welded writers alike, so
// both number vertices the same way. Vertex numbers stay below 2^31.
class vertexweld {
public:
    vertexweld() = default;
    ~vertexweld();
    vertexweld(const vertexweld&) = delete;
    vertexweld& operator=(const vertexweld&) = delete;

    // Room for about n vertices before the table first grows. False when memory runs out.
    [[nodiscard]] bool reserve(long n);
    // The number of vertex p (3 floats), *added telling whether it is new; -1 when memory runs
    // out (the table is left as it was).
    long find_or_add(const float* p, bool* added);
    long count() const { return count_; }
    // Hands over the coordinates, 3 floats per vertex in number order (allocated with new[]; null
    // when there are none), and empties the table.
    float* release();

private:
    bool rehash(uint64_t cap);
    bool resize_coords(long nvertices);

    uint32_t* slots_ = nullptr;  // 1 + vertex number, 0 empty; a power of two of them
    uint64_t nslots_ = 0;
    float* coords_ = nullptr;
    long coordcap_ = 0;  // vertices coords_ has room for
    long count_ = 0;
};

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

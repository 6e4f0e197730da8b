#ifndef TOVCUFRACLS_BAGOFTRIANGLES_H
#define TOVCUFRACLS_BAGOFTRIANGLES_H

#include "gpulib/tovcuarray.h"

namespace tovcuda {
namespace fractallevelset {

// The host-side mesh of a run: 9 floats per triangle (p0 x y z, p1 x y z, p2 x y z). The
// length counts floats; trailing floats beyond the last whole triangle are ignored. The vertex
// order carries the orientation, from which the STL facet normal is derived.
class bagoftriangles {
public:
    cuarray<float> trianglebuffer;

    bagoftriangles();
    ~bagoftriangles();

    // Writes the mesh as the ASCII STL solid "levelset". Returns 1 (tovcu_success), or -1
    // after printing one "save_stl error: ..." line naming the path when the file cannot be
    // opened or written; a file left incomplete by a failed write is removed.
    int save_stl(const char* filename);

private:
    bagoftriangles(const bagoftriangles&) = delete;
    bagoftriangles& operator=(const bagoftriangles&) = delete;
};

// Where a streamed mesh goes: the pipeline announces the total, then hands over the triangles
// (9 floats each) in their final order, a run at a time. Each call returns false after the
// sink has printed why it cannot go on; the pipeline then stops.
class trianglesink {
public:
    virtual ~trianglesink() = default;
    virtual bool begin(long ntris) = 0;
    virtual bool put(const float* tris, long ntris) = 0;
};

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

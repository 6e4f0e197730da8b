#ifndef TOVCUFRACLS_TETRAHEDRON_H
#define TOVCUFRACLS_TETRAHEDRON_H

#include "app/cell/tovcufracls_misc.h"
#include "gpulib/cuvec3f.h"

namespace tovcuda {
namespace fractallevelset {

// Three vertices. The normal is cross(p1 - p0, p2 - p0): seen from the side it points to,
// p0, p1, p2 run counter-clockwise. The triangulation and the STL writer rely on this.
class triangle {
public:
    cuvec3f p0, p1, p2;

    __host__ __device__ triangle() {}
    __host__ __device__ triangle(const cuvec3f& a, const cuvec3f& b, const cuvec3f& c)
        : p0(a), p1(b), p2(c)
    {
    }

    // Unit normal; the zero vector for a degenerate triangle.
    __host__ __device__ cuvec3f normal() const
    {
        return cuvec3f_normalize(cuvec3f_cross(p1 - p0, p2 - p0));
    }

    // Never negative, independent of the vertex order.
    __host__ __device__ float area() const
    {
        return 0.5f * cuvec3f_norm(cuvec3f_cross(p1 - p0, p2 - p0));
    }
};

// The triangle of the 9 floats from v on (p0, p1, p2, x y z each), as every triangle buffer
// of the mesh holds it.
__host__ __device__ inline triangle triangle_from_floats(const float* v)
{
    return triangle(cuvec3f(v[0], v[1], v[2]), cuvec3f(v[3], v[4], v[5]),
                    cuvec3f(v[6], v[7], v[8]));
}

// Four corners; the signed volume is positive when p3 lies on the side that the normal of
// (p0, p1, p2) points to.
class tetrahedron {
public:
    cuvec3f p0, p1, p2, p3;

    __host__ __device__ tetrahedron() {}

    // One sixth as a multiplication by its float value, as the geometry of every backend does.
    __host__ __device__ float volume()
    {
        return cuvec3f_dot(p3 - p0, cuvec3f_cross(p1 - p0, p2 - p0)) * 0.16666667f;
    }

    __host__ __device__ int volume_sign() { return isignf(volume()); }
};

// The field data of one tetrahedron of a cell: for corner k, the cell point it stands on
// (0 to 14) and the field value there. Corner k is member pk of the matching tetrahedron.
class tetrahedron_feinds {
public:
    int inds[4];
    float fvals[4];

    __host__ __device__ tetrahedron_feinds()
    {
        for (int k = 0; k < 4; ++k) {
            inds[k] = 0;
            fvals[k] = 0.0f;
        }
    }
};

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

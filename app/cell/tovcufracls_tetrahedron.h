#ifndef TOVCUFRACLS_TETRAHEDRON_H
#define TOVCUFRACLS_TETRAHEDRON_H

#include "app/cell/tovcufracls_misc.h"
#include "gpulib/cuvec3f.h"

#include <cmath>
#include <cstring>

namespace tovcuda {
namespace fractallevelset {

// The power of two 2^-e that brings a float of exponent e (m = f 2^e, f in [1, 2)) to [1, 2),
// as two factors (either alone may not be a float for the smallest and largest m); 0 and 0 for
// m zero, infinite or NaN. Formed from the bits, so the same on every backend.
__host__ __device__ inline void mt_pow2_unscale(float m, float* s1, float* s2)
{
    unsigned int b;
    memcpy(&b, &m, 4);
    const int biased = int((b >> 23) & 0xffu);
    if (m == 0.0f || biased == 0xff) {
        *s1 = *s2 = 0.0f;
        return;
    }
    // A subnormal m has the exponent of its leading bit.
    int e = biased - 127;
    if (biased == 0) {
        unsigned int frac = b & 0x7fffffu;
        e = -127;
        while ((frac & 0x400000u) == 0) {
            frac <<= 1;
            --e;
        }
    }
    const int h = -e / 2, r = -e - h;
    const unsigned int b1 = unsigned(h + 127) << 23, b2 = unsigned(r + 127) << 23;
    memcpy(s1, &b1, 4);
    memcpy(s2, &b2, 4);
}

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

    // The edges p1 - p0 and p2 - p0 multiplied by a power of two that brings their largest
    // component near 1, and that power (*scale, the product of two factors); false for a
    // degenerate or non-finite triangle. Scaled so, their cross product neither overflows nor
    // underflows for any finite box, and since a power of two scales exactly, the normal and
    // area keep the unscaled formula's bits wherever that neither overflowed nor underflowed.
    __host__ __device__ bool scaled_edges(cuvec3f* u, cuvec3f* v, float* s1, float* s2) const
    {
        *u = p1 - p0;
        *v = p2 - p0;
        float m = fabsf(u->x);
        const float c[5] = {fabsf(u->y), fabsf(u->z), fabsf(v->x), fabsf(v->y), fabsf(v->z)};
        for (int k = 0; k < 5; ++k) m = c[k] > m ? c[k] : m;
        // m is NaN only if a component is: then the comparisons left some other value.
        for (int k = 0; k < 5; ++k)
            if (!(c[k] == c[k])) m = c[k];
        mt_pow2_unscale(m, s1, s2);
        if (*s1 == 0.0f) return false;
        *u = (*u * *s1) * *s2;
        *v = (*v * *s1) * *s2;
        return true;
    }

    // Unit normal; the zero vector (+0, +0, +0) for a degenerate or non-finite triangle.
    __host__ __device__ cuvec3f normal() const
    {
        cuvec3f u, v;
        float s1, s2;
        if (!scaled_edges(&u, &v, &s1, &s2)) return cuvec3f(0.0f, 0.0f, 0.0f);
        return cuvec3f_normalize(cuvec3f_cross(u, v));
    }

    // Never negative, independent of the vertex order; infinity for one too large to be a
    // float, 0 for a degenerate or non-finite triangle.
    __host__ __device__ float area() const
    {
        cuvec3f u, v;
        float s1, s2;
        if (!scaled_edges(&u, &v, &s1, &s2)) return 0.0f;
        // The scale is undone in two steps, the area halved in between, so a result that is a
        // float is reached without passing infinity.
        const float a = (0.5f * cuvec3f_norm(cuvec3f_cross(u, v)) / s1) / s1;
        return a / s2 / s2;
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

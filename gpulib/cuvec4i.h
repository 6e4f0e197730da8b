/*
 * Provides component-wise integer arithmetic on four-element vectors for host and device code.
 * Binary operators return a fresh vector, and the compound forms update the left operand and
 * return a reference to it. A scalar may multiply or divide from either side, but there is no
 * scalar addition or subtraction, and a lone int does not convert to a vector. Results must fit in
 * int, as no operator tests for overflow.
 */
#ifndef CUVEC4I_H
#define CUVEC4I_H

#include "gpulib/tovcumath.h"

namespace tovcuda {

// Four 32-bit ints x, y, z, w and nothing else. Division truncates; a zero divisor is the
// caller's fault.
class cuvec4i {
public:
    int x, y, z, w;

    __host__ __device__ cuvec4i() : x(0), y(0), z(0), w(0) {}
    __host__ __device__ cuvec4i(const int& vx, const int& vy, const int& vz, const int& vw)
        : x(vx), y(vy), z(vz), w(vw)
    {
    }

    // 1 is y, 2 is z, 3 is w, every other index is x: an index never leaves the vector.
    __host__ __device__ int& operator[](const int& i)
    {
        // Tested in the order 1, 2, 3, with x as the fallback: index 3 gives w, while 4 and -1
        // both give x.
        return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
    }
    __host__ __device__ const int& operator[](const int& i) const
    {
        return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
    }

    __host__ __device__ cuvec4i operator+(const cuvec4i& b) const
    {
        return cuvec4i(x + b.x, y + b.y, z + b.z, w + b.w);
    }
    __host__ __device__ cuvec4i operator-(const cuvec4i& b) const
    {
        return cuvec4i(x - b.x, y - b.y, z - b.z, w - b.w);
    }
    __host__ __device__ cuvec4i operator*(const cuvec4i& b) const
    {
        return cuvec4i(x * b.x, y * b.y, z * b.z, w * b.w);
    }
    // All four components of b must be nonzero, even where the matching component here is 0.
    __host__ __device__ cuvec4i operator/(const cuvec4i& b) const
    {
        return cuvec4i(x / b.x, y / b.y, z / b.z, w / b.w);
    }
    __host__ __device__ cuvec4i operator*(const int& s) const
    {
        return cuvec4i(x * s, y * s, z * s, w * s);
    }
    __host__ __device__ cuvec4i operator/(const int& s) const
    {
        return cuvec4i(x / s, y / s, z / s, w / s);
    }
    // The most negative int has no positive counterpart, so no component may hold it.
    __host__ __device__ cuvec4i operator-() const { return cuvec4i(-x, -y, -z, -w); }

    __host__ __device__ cuvec4i& operator+=(const cuvec4i& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        w += b.w;
        return *this;
    }
    __host__ __device__ cuvec4i& operator-=(const cuvec4i& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        w -= b.w;
        return *this;
    }
    __host__ __device__ cuvec4i& operator*=(const int& s)
    {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
        return *this;
    }
    // The remainders are lost, so multiplying back need not restore the vector: (7, 8, 9, -7) /= 4
    // leaves (1, 2, 2, -1).
    __host__ __device__ cuvec4i& operator/=(const int& s)
    {
        x /= s;
        y /= s;
        z /= s;
        w /= s;
        return *this;
    }
};

__host__ __device__ inline cuvec4i operator*(const int& s, const cuvec4i& v)
{
    return cuvec4i(s * v.x, s * v.y, s * v.z, s * v.w);
}
// The scalar is the dividend: 12 / (1, 2, 5, -5) is (12, 6, 2, -2).
__host__ __device__ inline cuvec4i operator/(const int& s, const cuvec4i& v)
{
    return cuvec4i(s / v.x, s / v.y, s / v.z, s / v.w);
}

}  // namespace tovcuda

#endif

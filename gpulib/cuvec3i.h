/*
 * Does component-wise integer arithmetic on triples, in both host and device code. The binary
 * operators leave their operands alone and build a new vector, while the compound ones write in
 * place and return the vector itself so that calls can be chained. Free functions after the class
 * cover an int on the left, which a member operator cannot take. Nothing checks for overflow, so
 * callers keep each component's result within the range of int.
 */
#ifndef CUVEC3I_H
#define CUVEC3I_H

#include "gpulib/tovcumath.h"

namespace tovcuda {

// Three 32-bit ints x, y, z and nothing else. Arithmetic only; division truncates toward
// zero, and a zero divisor is the caller's error.
class cuvec3i {
public:
    int x, y, z;

    __host__ __device__ cuvec3i() : x(0), y(0), z(0) {}
    __host__ __device__ cuvec3i(const int& vx, const int& vy, const int& vz) : x(vx), y(vy), z(vz)
    {
    }

    // 1 is y, 2 is z, every other index is x: an index never leaves the vector.
    __host__ __device__ int& operator[](const int& i) { return i == 1 ? y : (i == 2 ? z : x); }
    // Gives a reference into the vector rather than a copy, so it is valid only as long as the
    // vector is.
    __host__ __device__ const int& operator[](const int& i) const
    {
        return i == 1 ? y : (i == 2 ? z : x);
    }

    __host__ __device__ cuvec3i operator+(const cuvec3i& b) const
    {
        return cuvec3i(x + b.x, y + b.y, z + b.z);
    }
    __host__ __device__ cuvec3i operator-(const cuvec3i& b) const
    {
        return cuvec3i(x - b.x, y - b.y, z - b.z);
    }
    // Not a dot or cross product: (1, 2, 3) * (4, 5, 6) is (4, 10, 18).
    __host__ __device__ cuvec3i operator*(const cuvec3i& b) const
    {
        return cuvec3i(x * b.x, y * b.y, z * b.z);
    }
    // Each component has its own divisor, so all three of b must be nonzero: (7, -7, 9) / (2, 2,
    // -4) is (3, -3, -2).
    __host__ __device__ cuvec3i operator/(const cuvec3i& b) const
    {
        return cuvec3i(x / b.x, y / b.y, z / b.z);
    }
    __host__ __device__ cuvec3i operator+(const int& s) const
    {
        return cuvec3i(x + s, y + s, z + s);
    }
    __host__ __device__ cuvec3i operator-(const int& s) const
    {
        return cuvec3i(x - s, y - s, z - s);
    }
    __host__ __device__ cuvec3i operator*(const int& s) const
    {
        return cuvec3i(x * s, y * s, z * s);
    }
    __host__ __device__ cuvec3i operator/(const int& s) const
    {
        return cuvec3i(x / s, y / s, z / s);
    }
    __host__ __device__ cuvec3i operator-() const { return cuvec3i(-x, -y, -z); }

    // Adding a vector to itself works, since each step reads only the component it is about to
    // write.
    __host__ __device__ cuvec3i& operator+=(const cuvec3i& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    __host__ __device__ cuvec3i& operator-=(const cuvec3i& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    __host__ __device__ cuvec3i& operator*=(const int& s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    __host__ __device__ cuvec3i& operator/=(const int& s)
    {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
};

__host__ __device__ inline cuvec3i operator+(const int& s, const cuvec3i& v)
{
    return cuvec3i(s + v.x, s + v.y, s + v.z);
}
// The vector is subtracted from the scalar: 10 - (1, 2, 3) is (9, 8, 7).
__host__ __device__ inline cuvec3i operator-(const int& s, const cuvec3i& v)
{
    return cuvec3i(s - v.x, s - v.y, s - v.z);
}
__host__ __device__ inline cuvec3i operator*(const int& s, const cuvec3i& v)
{
    return cuvec3i(s * v.x, s * v.y, s * v.z);
}
__host__ __device__ inline cuvec3i operator/(const int& s, const cuvec3i& v)
{
    return cuvec3i(s / v.x, s / v.y, s / v.z);
}

}  // namespace tovcuda

#endif

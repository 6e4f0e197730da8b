#ifndef CUVEC3F_H
#define CUVEC3F_H

#include <cmath>

#include "gpulib/tovcumath.h"

namespace tovcuda {

// Three floats x, y, z and nothing else: arrays of them are runs of floats, copied between
// host and device as raw bytes.
class cuvec3f {
public:
    float x, y, z;

    __host__ __device__ cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
    __host__ __device__ cuvec3f(const float& vx, const float& vy, const float& vz)
        : x(vx), y(vy), z(vz) {}

    // 1 is y, 2 is z, every other index is x: an index never leaves the vector.
    __host__ __device__ float& operator[](const int& i)
    {
        return i == 1 ? y : (i == 2 ? z : x);
    }
    __host__ __device__ const float& operator[](const int& i) const
    {
        return i == 1 ? y : (i == 2 ? z : x);
    }

    __host__ __device__ cuvec3f operator+(const cuvec3f& b) const { return cuvec3f(x + b.x, y + b.y, z + b.z); }
    __host__ __device__ cuvec3f operator-(const cuvec3f& b) const { return cuvec3f(x - b.x, y - b.y, z - b.z); }
    __host__ __device__ cuvec3f operator*(const cuvec3f& b) const { return cuvec3f(x * b.x, y * b.y, z * b.z); }
    __host__ __device__ cuvec3f operator/(const cuvec3f& b) const { return cuvec3f(x / b.x, y / b.y, z / b.z); }
    __host__ __device__ cuvec3f operator*(const float& s) const { return cuvec3f(x * s, y * s, z * s); }
    __host__ __device__ cuvec3f operator/(const float& s) const { return cuvec3f(x / s, y / s, z / s); }
    __host__ __device__ cuvec3f operator-() const { return cuvec3f(-x, -y, -z); }

    __host__ __device__ cuvec3f& operator+=(const cuvec3f& b) { x += b.x; y += b.y; z += b.z; return *this; }
    __host__ __device__ cuvec3f& operator-=(const cuvec3f& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }
    __host__ __device__ cuvec3f& operator*=(const float& s) { x *= s; y *= s; z *= s; return *this; }
    __host__ __device__ cuvec3f& operator/=(const float& s) { x /= s; y /= s; z /= s; return *this; }
};

__host__ __device__ inline cuvec3f operator*(const float& s, const cuvec3f& v) { return cuvec3f(s * v.x, s * v.y, s * v.z); }
__host__ __device__ inline cuvec3f operator/(const float& s, const cuvec3f& v) { return cuvec3f(s / v.x, s / v.y, s / v.z); }

__host__ __device__ inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b)
{
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

__host__ __device__ inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b)
{
    return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

__host__ __device__ inline float cuvec3f_norm(const cuvec3f& v)
{
    return sqrtf((v.x * v.x + v.y * v.y) + v.z * v.z);
}

// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec3f cuvec3f_normalize(const cuvec3f& v)
{
    float n = cuvec3f_norm(v);
    if (n > 0.0f) return cuvec3f(v.x / n, v.y / n, v.z / n);
    return cuvec3f(0.0f, 0.0f, 0.0f);
}

__host__ __device__ inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b)
{
    cuvec3f u = cuvec3f_normalize(b);
    return u * cuvec3f_dot(a, u);
}

}  // namespace tovcuda

#endif

#ifndef CUVEC3F_H
#define CUVEC3F_H

#include <math.h>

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

// 3x3 float matrix, nine floats in column-major order: row i, column j is at position i + 3j,
// so positions 0, 1, 2 are the first column. Nothing else is stored.
class cumat3f {
public:
    float m[9];

    // All zeros.
    __host__ __device__ cumat3f()
    {
        for (int k = 0; k < 9; ++k) m[k] = 0.0f;
    }
    // The nine elements in row order (e0, e1, e2 is row 0), stored transposed.
    __host__ __device__ cumat3f(const float& e0, const float& e1, const float& e2,
                                const float& e3, const float& e4, const float& e5,
                                const float& e6, const float& e7, const float& e8)
    {
        m[0] = e0; m[3] = e1; m[6] = e2;
        m[1] = e3; m[4] = e4; m[7] = e5;
        m[2] = e6; m[5] = e7; m[8] = e8;
    }
    // Nine floats read in storage (column-major) order; p must point at nine values.
    __host__ __device__ explicit cumat3f(const float* p)
    {
        for (int k = 0; k < 9; ++k) m[k] = p[k];
    }

    // Storage position k; any k outside 0..8 gives position 0, so an index never leaves the
    // matrix.
    __host__ __device__ float& operator[](const int& k) { return m[(k >= 0 && k < 9) ? k : 0]; }
    __host__ __device__ const float& operator[](const int& k) const { return m[(k >= 0 && k < 9) ? k : 0]; }

    // Row i, column j. Only the combined position i + 3j is guarded.
    __host__ __device__ float& operator()(const int& i, const int& j) { return (*this)[i + 3 * j]; }
    __host__ __device__ const float& operator()(const int& i, const int& j) const { return (*this)[i + 3 * j]; }
    __host__ __device__ float& at(const int& i, const int& j) { return (*this)[i + 3 * j]; }
    __host__ __device__ const float& at(const int& i, const int& j) const { return (*this)[i + 3 * j]; }

    __host__ __device__ float* data() { return m; }
    __host__ __device__ const float* data() const { return m; }

    __host__ __device__ cumat3f operator+(const cumat3f& b) const
    {
        cumat3f r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    __host__ __device__ cumat3f operator-(const cumat3f& b) const
    {
        cumat3f r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    __host__ __device__ cumat3f operator-() const
    {
        cumat3f r;
        for (int k = 0; k < 9; ++k) r.m[k] = -m[k];
        return r;
    }
    // Matrix product; each element summed left to right over the inner index.
    __host__ __device__ cumat3f operator*(const cumat3f& b) const
    {
        cumat3f r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i + 3 * j] = (m[i] * b.m[3 * j] + m[i + 3] * b.m[1 + 3 * j]) + m[i + 6] * b.m[2 + 3 * j];
        return r;
    }
    __host__ __device__ cumat3f operator*(const float& s) const
    {
        cumat3f r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] * s;
        return r;
    }
    // A true division of every element, not a multiplication by 1/s.
    __host__ __device__ cumat3f operator/(const float& s) const
    {
        cumat3f r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] / s;
        return r;
    }
    // The column vector A v.
    __host__ __device__ cuvec3f operator*(const cuvec3f& v) const
    {
        return cuvec3f((m[0] * v.x + m[3] * v.y) + m[6] * v.z,
                       (m[1] * v.x + m[4] * v.y) + m[7] * v.z,
                       (m[2] * v.x + m[5] * v.y) + m[8] * v.z);
    }

    __host__ __device__ cumat3f& operator+=(const cumat3f& b)
    {
        for (int k = 0; k < 9; ++k) m[k] += b.m[k];
        return *this;
    }
    __host__ __device__ cumat3f& operator-=(const cumat3f& b)
    {
        for (int k = 0; k < 9; ++k) m[k] -= b.m[k];
        return *this;
    }
    __host__ __device__ cumat3f& operator*=(const float& s)
    {
        for (int k = 0; k < 9; ++k) m[k] *= s;
        return *this;
    }
    __host__ __device__ cumat3f& operator/=(const float& s)
    {
        for (int k = 0; k < 9; ++k) m[k] /= s;
        return *this;
    }
    // A becomes A B; the product is formed in full first, so A *= A works.
    __host__ __device__ cumat3f& operator*=(const cumat3f& b)
    {
        *this = (*this) * b;
        return *this;
    }

    __host__ __device__ cumat3f transpose() const
    {
        cumat3f r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r.m[j + 3 * i] = m[i + 3 * j];
        return r;
    }

    // Fixed evaluation order, the same on host and device.
    __host__ __device__ float det() const
    {
        const cumat3f& a = *this;
        return ((a(0, 0) * a(1, 1) * a(2, 2) + a(0, 1) * a(1, 2) * a(2, 0)) + a(0, 2) * a(1, 0) * a(2, 1)) -
               a(0, 2) * a(1, 1) * a(2, 0) - a(0, 0) * a(1, 2) * a(2, 1) - a(0, 1) * a(1, 0) * a(2, 2);
    }

    // The adjugate over the determinant. A determinant of exactly 0 gives every element
    // +infinity; a NaN determinant is not 0 and goes through the division.
    __host__ __device__ cumat3f inverse() const
    {
        cumat3f r;
        float d = det();
        if (d == 0.0f) {
            for (int k = 0; k < 9; ++k) r.m[k] = finf;
            return r;
        }
        float rd = 1.0f / d;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Cofactor of element (j, i): the rows other than j, the columns other than i.
                int r0 = j == 0 ? 1 : 0, r1 = j == 2 ? 1 : 2;
                int c0 = i == 0 ? 1 : 0, c1 = i == 2 ? 1 : 2;
                const cumat3f& a = *this;
                float v = (a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0)) * rd;
                r.m[i + 3 * j] = ((i + j) % 2 != 0) ? -v : v;
            }
        }
        return r;
    }
};

__host__ __device__ inline cumat3f operator*(const float& s, const cumat3f& a) { return a * s; }

// The row vector v^T A.
__host__ __device__ inline cuvec3f operator*(const cuvec3f& v, const cumat3f& a)
{
    return cuvec3f((v.x * a.m[0] + v.y * a.m[1]) + v.z * a.m[2],
                   (v.x * a.m[3] + v.y * a.m[4]) + v.z * a.m[5],
                   (v.x * a.m[6] + v.y * a.m[7]) + v.z * a.m[8]);
}

__host__ __device__ inline cumat3f cumat3f_eye()
{
    return cumat3f(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

__host__ __device__ inline cumat3f cumat3f_zeros() { return cumat3f(); }

// The antisymmetric matrix of v: hodge_dual(v) * w is cuvec3f_cross(w, v).
__host__ __device__ inline cumat3f hodge_dual(const cuvec3f& v)
{
    return cumat3f(0.0f, v.z, -v.y, -v.z, 0.0f, v.x, v.y, -v.x, 0.0f);
}

// The vector of the antisymmetric part of a; the inverse of the above on antisymmetric
// matrices.
__host__ __device__ inline cuvec3f hodge_dual(const cumat3f& a)
{
    return cuvec3f((a(1, 2) - a(2, 1)) * 0.5f, (a(2, 0) - a(0, 2)) * 0.5f, (a(0, 1) - a(1, 0)) * 0.5f);
}

// I + sin(angle) H + (1 - cos(angle)) H^2 with H the dual of the normalised axis, built in
// this order so both backends round alike. A zero axis gives the identity.
__host__ __device__ inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle)
{
    cumat3f r = cumat3f_zeros();
    cumat3f h = hodge_dual(cuvec3f_normalize(axis));
    r += h * sinf(angle);
    cumat3f h2 = h * h;
    r -= h2 * cosf(angle);
    r += h2 + cumat3f_eye();
    return r;
}

}  // namespace tovcuda

#endif

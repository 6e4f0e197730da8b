#ifndef CUVEC3_H
#define CUVEC3_H

#include <math.h>

#include "gpulib/tovcumath.h"

namespace tovcuda {

// Three doubles x, y, z and nothing else: arrays of them are runs of doubles, copied between
// host and device as raw bytes.
class cuvec3 {
public:
    double x, y, z;

    __host__ __device__ cuvec3() : x(0.0), y(0.0), z(0.0) {}
    __host__ __device__ cuvec3(const double& vx, const double& vy, const double& vz)
        : x(vx), y(vy), z(vz) {}

    // 1 is y, 2 is z, every other index is x: an index never leaves the vector.
    __host__ __device__ double& operator[](const int& i)
    {
        return i == 1 ? y : (i == 2 ? z : x);
    }
    __host__ __device__ const double& operator[](const int& i) const
    {
        return i == 1 ? y : (i == 2 ? z : x);
    }

    __host__ __device__ cuvec3 operator+(const cuvec3& b) const { return cuvec3(x + b.x, y + b.y, z + b.z); }
    __host__ __device__ cuvec3 operator-(const cuvec3& b) const { return cuvec3(x - b.x, y - b.y, z - b.z); }
    __host__ __device__ cuvec3 operator*(const cuvec3& b) const { return cuvec3(x * b.x, y * b.y, z * b.z); }
    __host__ __device__ cuvec3 operator/(const cuvec3& b) const { return cuvec3(x / b.x, y / b.y, z / b.z); }
    __host__ __device__ cuvec3 operator*(const double& s) const { return cuvec3(x * s, y * s, z * s); }
    __host__ __device__ cuvec3 operator/(const double& s) const { return cuvec3(x / s, y / s, z / s); }
    __host__ __device__ cuvec3 operator-() const { return cuvec3(-x, -y, -z); }

    __host__ __device__ cuvec3& operator+=(const cuvec3& b) { x += b.x; y += b.y; z += b.z; return *this; }
    __host__ __device__ cuvec3& operator-=(const cuvec3& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }
    __host__ __device__ cuvec3& operator*=(const double& s) { x *= s; y *= s; z *= s; return *this; }
    __host__ __device__ cuvec3& operator/=(const double& s) { x /= s; y /= s; z /= s; return *this; }
};

__host__ __device__ inline cuvec3 operator*(const double& s, const cuvec3& v) { return cuvec3(s * v.x, s * v.y, s * v.z); }
__host__ __device__ inline cuvec3 operator/(const double& s, const cuvec3& v) { return cuvec3(s / v.x, s / v.y, s / v.z); }

__host__ __device__ inline double cuvec3_dot(const cuvec3& a, const cuvec3& b)
{
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

__host__ __device__ inline cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b)
{
    return cuvec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

__host__ __device__ inline double cuvec3_norm(const cuvec3& v)
{
    return ::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
}

// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec3 cuvec3_normalize(const cuvec3& v)
{
    double n = cuvec3_norm(v);
    if (n > 0.0) return cuvec3(v.x / n, v.y / n, v.z / n);
    return cuvec3(0.0, 0.0, 0.0);
}

__host__ __device__ inline cuvec3 cuvec3_proj(const cuvec3& a, const cuvec3& b)
{
    cuvec3 u = cuvec3_normalize(b);
    return u * cuvec3_dot(a, u);
}

// 3x3 double matrix, nine doubles in column-major order: row i, column j is at position i + 3j,
// so positions 0, 1, 2 are the first column. Nothing else is stored.
class cumat3 {
public:
    double m[9];

    // All zeros.
    __host__ __device__ cumat3()
    {
        for (int k = 0; k < 9; ++k) m[k] = 0.0;
    }
    // The nine elements in row order (e0, e1, e2 is row 0), stored transposed.
    __host__ __device__ cumat3(const double& e0, const double& e1, const double& e2,
                                const double& e3, const double& e4, const double& e5,
                                const double& e6, const double& e7, const double& e8)
    {
        m[0] = e0; m[3] = e1; m[6] = e2;
        m[1] = e3; m[4] = e4; m[7] = e5;
        m[2] = e6; m[5] = e7; m[8] = e8;
    }
    // Nine doubles read in storage (column-major) order; p must point at nine values.
    __host__ __device__ explicit cumat3(const double* p)
    {
        for (int k = 0; k < 9; ++k) m[k] = p[k];
    }

    // Storage position k; any k outside 0..8 gives position 0, so an index never leaves the
    // matrix.
    __host__ __device__ double& operator[](const int& k) { return m[(k >= 0 && k < 9) ? k : 0]; }
    __host__ __device__ const double& operator[](const int& k) const { return m[(k >= 0 && k < 9) ? k : 0]; }

    // Row i, column j. Only the combined position i + 3j is guarded.
    __host__ __device__ double& operator()(const int& i, const int& j) { return (*this)[i + 3 * j]; }
    __host__ __device__ const double& operator()(const int& i, const int& j) const { return (*this)[i + 3 * j]; }
    __host__ __device__ double& at(const int& i, const int& j) { return (*this)[i + 3 * j]; }
    __host__ __device__ const double& at(const int& i, const int& j) const { return (*this)[i + 3 * j]; }

    __host__ __device__ double* data() { return m; }
    __host__ __device__ const double* data() const { return m; }

    __host__ __device__ cumat3 operator+(const cumat3& b) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    __host__ __device__ cumat3 operator-(const cumat3& b) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    __host__ __device__ cumat3 operator-() const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = -m[k];
        return r;
    }
    // Matrix product; each element summed left to right over the inner index.
    __host__ __device__ cumat3 operator*(const cumat3& b) const
    {
        cumat3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i + 3 * j] = (m[i] * b.m[3 * j] + m[i + 3] * b.m[1 + 3 * j]) + m[i + 6] * b.m[2 + 3 * j];
        return r;
    }
    __host__ __device__ cumat3 operator*(const double& s) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] * s;
        return r;
    }
    // A true division of every element, not a multiplication by 1/s.
    __host__ __device__ cumat3 operator/(const double& s) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] / s;
        return r;
    }
    // The column vector A v.
    __host__ __device__ cuvec3 operator*(const cuvec3& v) const
    {
        return cuvec3((m[0] * v.x + m[3] * v.y) + m[6] * v.z,
                       (m[1] * v.x + m[4] * v.y) + m[7] * v.z,
                       (m[2] * v.x + m[5] * v.y) + m[8] * v.z);
    }

    __host__ __device__ cumat3& operator+=(const cumat3& b)
    {
        for (int k = 0; k < 9; ++k) m[k] += b.m[k];
        return *this;
    }
    __host__ __device__ cumat3& operator-=(const cumat3& b)
    {
        for (int k = 0; k < 9; ++k) m[k] -= b.m[k];
        return *this;
    }
    __host__ __device__ cumat3& operator*=(const double& s)
    {
        for (int k = 0; k < 9; ++k) m[k] *= s;
        return *this;
    }
    __host__ __device__ cumat3& operator/=(const double& s)
    {
        for (int k = 0; k < 9; ++k) m[k] /= s;
        return *this;
    }
    // A becomes A B; the product is formed in full first, so A *= A works.
    __host__ __device__ cumat3& operator*=(const cumat3& b)
    {
        *this = (*this) * b;
        return *this;
    }

    __host__ __device__ cumat3 transpose() const
    {
        cumat3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r.m[j + 3 * i] = m[i + 3 * j];
        return r;
    }

    // Fixed evaluation order, the same on host and device.
    __host__ __device__ double det() const
    {
        const cumat3& a = *this;
        return ((a(0, 0) * a(1, 1) * a(2, 2) + a(0, 1) * a(1, 2) * a(2, 0)) + a(0, 2) * a(1, 0) * a(2, 1)) -
               a(0, 2) * a(1, 1) * a(2, 0) - a(0, 0) * a(1, 2) * a(2, 1) - a(0, 1) * a(1, 0) * a(2, 2);
    }

    // The adjugate over the determinant. A determinant of exactly 0 gives every element
    // +infinity; a NaN determinant is not 0 and goes through the division.
    __host__ __device__ cumat3 inverse() const
    {
        cumat3 r;
        double d = det();
        if (d == 0.0) {
            for (int k = 0; k < 9; ++k) r.m[k] = inf;
            return r;
        }
        double rd = 1.0 / d;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Cofactor of element (j, i): the rows other than j, the columns other than i.
                int r0 = j == 0 ? 1 : 0, r1 = j == 2 ? 1 : 2;
                int c0 = i == 0 ? 1 : 0, c1 = i == 2 ? 1 : 2;
                const cumat3& a = *this;
                double v = (a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0)) * rd;
                r.m[i + 3 * j] = ((i + j) % 2 != 0) ? -v : v;
            }
        }
        return r;
    }
};

__host__ __device__ inline cumat3 operator*(const double& s, const cumat3& a) { return a * s; }

// The row vector v^T A.
__host__ __device__ inline cuvec3 operator*(const cuvec3& v, const cumat3& a)
{
    return cuvec3((v.x * a.m[0] + v.y * a.m[1]) + v.z * a.m[2],
                   (v.x * a.m[3] + v.y * a.m[4]) + v.z * a.m[5],
                   (v.x * a.m[6] + v.y * a.m[7]) + v.z * a.m[8]);
}

__host__ __device__ inline cumat3 cumat3_eye()
{
    return cumat3(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
}

__host__ __device__ inline cumat3 cumat3_zeros() { return cumat3(); }

// The antisymmetric matrix of v: hodge_dual(v) * w is cuvec3_cross(w, v).
__host__ __device__ inline cumat3 hodge_dual(const cuvec3& v)
{
    return cumat3(0.0, v.z, -v.y, -v.z, 0.0, v.x, v.y, -v.x, 0.0);
}

// The vector of the antisymmetric part of a; the inverse of the above on antisymmetric
// matrices.
__host__ __device__ inline cuvec3 hodge_dual(const cumat3& a)
{
    return cuvec3((a(1, 2) - a(2, 1)) * 0.5, (a(2, 0) - a(0, 2)) * 0.5, (a(0, 1) - a(1, 0)) * 0.5);
}

// I + sin(angle) H + (1 - cos(angle)) H^2 with H the dual of the normalised axis, built in
// this order so both backends round alike. A zero axis gives the identity.
__host__ __device__ inline cumat3 rotmat_from_axisangle(const cuvec3& axis, const double& angle)
{
    cumat3 r = cumat3_zeros();
    cumat3 h = hodge_dual(cuvec3_normalize(axis));
    r += h * ::sin(angle);
    cumat3 h2 = h * h;
    r -= h2 * ::cos(angle);
    r += h2 + cumat3_eye();
    return r;
}

}  // namespace tovcuda

#endif

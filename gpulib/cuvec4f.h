#ifndef CUVEC4F_H
#define CUVEC4F_H

#include <cmath>

#include "gpulib/tovcumath.h"

namespace tovcuda {

// Four floats x, y, z, w and nothing else: arrays of them are runs of floats, four per vector.
class cuvec4f {
public:
    float x, y, z, w;

    __host__ __device__ cuvec4f() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    __host__ __device__ cuvec4f(const float& vx, const float& vy, const float& vz, const float& vw)
        : x(vx), y(vy), z(vz), w(vw) {}

    // 1 is y, 2 is z, 3 is w, every other index is x: an index never leaves the vector.
    __host__ __device__ float& operator[](const int& i)
    {
        return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
    }
    __host__ __device__ const float& operator[](const int& i) const
    {
        return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
    }

    __host__ __device__ cuvec4f operator+(const cuvec4f& b) const { return cuvec4f(x + b.x, y + b.y, z + b.z, w + b.w); }
    __host__ __device__ cuvec4f operator-(const cuvec4f& b) const { return cuvec4f(x - b.x, y - b.y, z - b.z, w - b.w); }
    __host__ __device__ cuvec4f operator*(const cuvec4f& b) const { return cuvec4f(x * b.x, y * b.y, z * b.z, w * b.w); }
    __host__ __device__ cuvec4f operator/(const cuvec4f& b) const { return cuvec4f(x / b.x, y / b.y, z / b.z, w / b.w); }
    __host__ __device__ cuvec4f operator*(const float& s) const { return cuvec4f(x * s, y * s, z * s, w * s); }
    __host__ __device__ cuvec4f operator/(const float& s) const { return cuvec4f(x / s, y / s, z / s, w / s); }
    __host__ __device__ cuvec4f operator-() const { return cuvec4f(-x, -y, -z, -w); }

    __host__ __device__ cuvec4f& operator+=(const cuvec4f& b) { x += b.x; y += b.y; z += b.z; w += b.w; return *this; }
    __host__ __device__ cuvec4f& operator-=(const cuvec4f& b) { x -= b.x; y -= b.y; z -= b.z; w -= b.w; return *this; }
    __host__ __device__ cuvec4f& operator*=(const float& s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    __host__ __device__ cuvec4f& operator/=(const float& s) { x /= s; y /= s; z /= s; w /= s; return *this; }
};

__host__ __device__ inline cuvec4f operator*(const float& s, const cuvec4f& v) { return cuvec4f(s * v.x, s * v.y, s * v.z, s * v.w); }
__host__ __device__ inline cuvec4f operator/(const float& s, const cuvec4f& v) { return cuvec4f(s / v.x, s / v.y, s / v.z, s / v.w); }

// Summed in component order: ((x x' + y y') + z z') + w w'.
__host__ __device__ inline float cuvec4f_dot(const cuvec4f& a, const cuvec4f& b)
{
    return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

__host__ __device__ inline float cuvec4f_norm(const cuvec4f& v)
{
    return ::sqrtf(cuvec4f_dot(v, v));
}

// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec4f cuvec4f_normalize(const cuvec4f& v)
{
    float n = cuvec4f_norm(v);
    if (n > 0.0f) return cuvec4f(v.x / n, v.y / n, v.z / n, v.w / n);
    return cuvec4f(0.0f, 0.0f, 0.0f, 0.0f);
}

// The component of a along b; the zero vector when b is zero.
__host__ __device__ inline cuvec4f cuvec4f_proj(const cuvec4f& a, const cuvec4f& b)
{
    cuvec4f u = cuvec4f_normalize(b);
    return u * cuvec4f_dot(a, u);
}

// 4x4 float matrix, column-major: row i, column j is stored at position i + 4 j.
class cumat4f {
public:
    float m[16];

    __host__ __device__ cumat4f()
    {
        for (int k = 0; k < 16; ++k) m[k] = 0.0f;
    }
    // Elements in row order: the first four are row 0. Stored transposed.
    __host__ __device__ cumat4f(const float& a00, const float& a01, const float& a02, const float& a03,
                                const float& a10, const float& a11, const float& a12, const float& a13,
                                const float& a20, const float& a21, const float& a22, const float& a23,
                                const float& a30, const float& a31, const float& a32, const float& a33)
    {
        m[0] = a00; m[4] = a01; m[8] = a02;  m[12] = a03;
        m[1] = a10; m[5] = a11; m[9] = a12;  m[13] = a13;
        m[2] = a20; m[6] = a21; m[10] = a22; m[14] = a23;
        m[3] = a30; m[7] = a31; m[11] = a32; m[15] = a33;
    }
    // p points to 16 floats already in column-major order.
    __host__ __device__ explicit cumat4f(const float* p)
    {
        for (int k = 0; k < 16; ++k) m[k] = p[k];
    }

    // Positions 0 to 15; any other index gives position 0, so it never leaves the matrix.
    __host__ __device__ float& operator[](const int& k) { return (k >= 0 && k < 16) ? m[k] : m[0]; }
    __host__ __device__ const float& operator[](const int& k) const { return (k >= 0 && k < 16) ? m[k] : m[0]; }
    // Row i, column j; only the combined position is guarded.
    __host__ __device__ float& operator()(const int& i, const int& j) { return (*this)[i + 4 * j]; }
    __host__ __device__ const float& operator()(const int& i, const int& j) const { return (*this)[i + 4 * j]; }
    __host__ __device__ float& at(const int& i, const int& j) { return (*this)[i + 4 * j]; }
    __host__ __device__ const float& at(const int& i, const int& j) const { return (*this)[i + 4 * j]; }
    __host__ __device__ float* data() { return m; }
    __host__ __device__ const float* data() const { return m; }

    __host__ __device__ cumat4f operator+(const cumat4f& b) const
    {
        cumat4f r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    __host__ __device__ cumat4f operator-(const cumat4f& b) const
    {
        cumat4f r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    __host__ __device__ cumat4f operator-() const
    {
        cumat4f r;
        for (int k = 0; k < 16; ++k) r.m[k] = -m[k];
        return r;
    }
    // (A B)(i, j) summed over k = 0 to 3 in order.
    __host__ __device__ cumat4f operator*(const cumat4f& b) const
    {
        cumat4f r;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                float s = m[i] * b.m[4 * j];
                for (int k = 1; k < 4; ++k) s = s + m[i + 4 * k] * b.m[k + 4 * j];
                r.m[i + 4 * j] = s;
            }
        }
        return r;
    }
    __host__ __device__ cumat4f operator*(const float& s) const
    {
        cumat4f r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] * s;
        return r;
    }
    __host__ __device__ cumat4f operator/(const float& s) const
    {
        cumat4f r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] / s;
        return r;
    }
    // The column vector A v.
    __host__ __device__ cuvec4f operator*(const cuvec4f& v) const
    {
        cuvec4f r;
        for (int i = 0; i < 4; ++i)
            r[i] = ((m[i] * v.x + m[i + 4] * v.y) + m[i + 8] * v.z) + m[i + 12] * v.w;
        return r;
    }

    __host__ __device__ cumat4f& operator+=(const cumat4f& b)
    {
        for (int k = 0; k < 16; ++k) m[k] += b.m[k];
        return *this;
    }
    __host__ __device__ cumat4f& operator-=(const cumat4f& b)
    {
        for (int k = 0; k < 16; ++k) m[k] -= b.m[k];
        return *this;
    }
    __host__ __device__ cumat4f& operator*=(const float& s)
    {
        for (int k = 0; k < 16; ++k) m[k] *= s;
        return *this;
    }
    __host__ __device__ cumat4f& operator/=(const float& s)
    {
        for (int k = 0; k < 16; ++k) m[k] /= s;
        return *this;
    }
    // A becomes A B: the left operand stays on the left.
    __host__ __device__ cumat4f& operator*=(const cumat4f& b)
    {
        *this = *this * b;
        return *this;
    }

    __host__ __device__ cumat4f transpose() const
    {
        cumat4f r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) r.m[j + 4 * i] = m[i + 4 * j];
        return r;
    }

    // Leibniz expansion: the signed products A(0,p0) A(1,p1) A(2,p2) A(3,p3) over the 24
    // permutations p, summed in lexicographic order of p.
    __host__ __device__ float det() const
    {
        float d = 0.0f;
        for (int p0 = 0; p0 < 4; ++p0) {
            for (int p1 = 0; p1 < 4; ++p1) {
                if (p1 == p0) continue;
                for (int p2 = 0; p2 < 4; ++p2) {
                    if (p2 == p0 || p2 == p1) continue;
                    int p3 = 6 - p0 - p1 - p2;
                    int inversions = (p0 > p1) + (p0 > p2) + (p0 > p3) + (p1 > p2) + (p1 > p3) + (p2 > p3);
                    float prod = ((m[4 * p0] * m[1 + 4 * p1]) * m[2 + 4 * p2]) * m[3 + 4 * p3];
                    d = (inversions % 2 == 0) ? d + prod : d - prod;
                }
            }
        }
        return d;
    }

    // Adjugate over the determinant. Singular, with every element +infinity, only when the
    // determinant is exactly 0 or not finite: a small determinant is still invertible (the
    // diagonal of 0.01 has 1e-8), and an overflowed or NaN one would only spread NaN.
    __host__ __device__ cumat4f inverse() const
    {
        float d = det();
        if (d == 0.0f || !(d == d) || d == finf || d == -finf) {
            cumat4f r;
            for (int k = 0; k < 16; ++k) r.m[k] = finf;
            return r;
        }
        float rd = 1.0f / d;
        cumat4f r;
        // A subnormal determinant has no finite reciprocal; the cofactors are then divided by
        // it one by one, which still gives the (representable) inverse instead of inf and NaN.
        const bool reciprocal_overflows = rd == finf || rd == -finf;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                float cof = cofactor(j, i);
                r.m[i + 4 * j] = reciprocal_overflows ? cof / d : cof * rd;
            }
        }
        return r;
    }

private:
    // Signed minor of element (row, col): the 3x3 determinant of the other rows and columns,
    // in the order of the 3x3 rule, negated when row + col is odd.
    __host__ __device__ float cofactor(const int& row, const int& col) const
    {
        int r[3], c[3];
        for (int k = 0, n = 0; k < 4; ++k)
            if (k != row) r[n++] = k;
        for (int k = 0, n = 0; k < 4; ++k)
            if (k != col) c[n++] = k;
        float a00 = m[r[0] + 4 * c[0]], a01 = m[r[0] + 4 * c[1]], a02 = m[r[0] + 4 * c[2]];
        float a10 = m[r[1] + 4 * c[0]], a11 = m[r[1] + 4 * c[1]], a12 = m[r[1] + 4 * c[2]];
        float a20 = m[r[2] + 4 * c[0]], a21 = m[r[2] + 4 * c[1]], a22 = m[r[2] + 4 * c[2]];
        float minor = ((a00 * a11 * a22 + a01 * a12 * a20) + a02 * a10 * a21) - a02 * a11 * a20 -
                      a00 * a12 * a21 - a01 * a10 * a22;
        return ((row + col) % 2 == 0) ? minor : -minor;
    }
};

__host__ __device__ inline cumat4f operator*(const float& s, const cumat4f& a)
{
    cumat4f r;
    for (int k = 0; k < 16; ++k) r.m[k] = s * a.m[k];
    return r;
}

// The row vector v^T A.
__host__ __device__ inline cuvec4f operator*(const cuvec4f& v, const cumat4f& a)
{
    cuvec4f r;
    for (int j = 0; j < 4; ++j)
        r[j] = ((v.x * a.m[4 * j] + v.y * a.m[1 + 4 * j]) + v.z * a.m[2 + 4 * j]) + v.w * a.m[3 + 4 * j];
    return r;
}

}  // namespace tovcuda

#endif

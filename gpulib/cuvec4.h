#ifndef CUVEC4_H
#define CUVEC4_H

#include <cmath>

#include "gpulib/tovcumath.h"

namespace tovcuda {

// Four doubles x, y, z, w and nothing else: arrays of them are runs of doubles, four per vector.
class cuvec4 {
public:
    double x, y, z, w;

    __host__ __device__ cuvec4() : x(0.0), y(0.0), z(0.0), w(0.0) {}
    __host__ __device__ cuvec4(const double& vx, const double& vy, const double& vz, const double& vw)
        : x(vx), y(vy), z(vz), w(vw) {}

    // 1 is y, 2 is z, 3 is w, every other index is x: an index never leaves the vector.
    __host__ __device__ double& operator[](const int& i)
    {
        return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
    }
    __host__ __device__ const double& operator[](const int& i) const
    {
        return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
    }

    __host__ __device__ cuvec4 operator+(const cuvec4& b) const { return cuvec4(x + b.x, y + b.y, z + b.z, w + b.w); }
    __host__ __device__ cuvec4 operator-(const cuvec4& b) const { return cuvec4(x - b.x, y - b.y, z - b.z, w - b.w); }
    __host__ __device__ cuvec4 operator*(const cuvec4& b) const { return cuvec4(x * b.x, y * b.y, z * b.z, w * b.w); }
    __host__ __device__ cuvec4 operator/(const cuvec4& b) const { return cuvec4(x / b.x, y / b.y, z / b.z, w / b.w); }
    __host__ __device__ cuvec4 operator*(const double& s) const { return cuvec4(x * s, y * s, z * s, w * s); }
    __host__ __device__ cuvec4 operator/(const double& s) const { return cuvec4(x / s, y / s, z / s, w / s); }
    __host__ __device__ cuvec4 operator-() const { return cuvec4(-x, -y, -z, -w); }

    __host__ __device__ cuvec4& operator+=(const cuvec4& b) { x += b.x; y += b.y; z += b.z; w += b.w; return *this; }
    __host__ __device__ cuvec4& operator-=(const cuvec4& b) { x -= b.x; y -= b.y; z -= b.z; w -= b.w; return *this; }
    __host__ __device__ cuvec4& operator*=(const double& s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    __host__ __device__ cuvec4& operator/=(const double& s) { x /= s; y /= s; z /= s; w /= s; return *this; }
};

__host__ __device__ inline cuvec4 operator*(const double& s, const cuvec4& v) { return cuvec4(s * v.x, s * v.y, s * v.z, s * v.w); }
__host__ __device__ inline cuvec4 operator/(const double& s, const cuvec4& v) { return cuvec4(s / v.x, s / v.y, s / v.z, s / v.w); }

// Summed in component order: ((x x' + y y') + z z') + w w'.
__host__ __device__ inline double cuvec4_dot(const cuvec4& a, const cuvec4& b)
{
    return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

__host__ __device__ inline double cuvec4_norm(const cuvec4& v)
{
    return ::sqrt(cuvec4_dot(v, v));
}

// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec4 cuvec4_normalize(const cuvec4& v)
{
    double n = cuvec4_norm(v);
    if (n > 0.0) return cuvec4(v.x / n, v.y / n, v.z / n, v.w / n);
    return cuvec4(0.0, 0.0, 0.0, 0.0);
}

// The component of a along b; the zero vector when b is zero.
__host__ __device__ inline cuvec4 cuvec4_proj(const cuvec4& a, const cuvec4& b)
{
    cuvec4 u = cuvec4_normalize(b);
    return u * cuvec4_dot(a, u);
}

// 4x4 double matrix, column-major: row i, column j is stored at position i + 4 j.
class cumat4 {
public:
    double m[16];

    __host__ __device__ cumat4()
    {
        for (int k = 0; k < 16; ++k) m[k] = 0.0;
    }
    // Elements in row order: the first four are row 0. Stored transposed.
    __host__ __device__ cumat4(const double& a00, const double& a01, const double& a02, const double& a03,
                                const double& a10, const double& a11, const double& a12, const double& a13,
                                const double& a20, const double& a21, const double& a22, const double& a23,
                                const double& a30, const double& a31, const double& a32, const double& a33)
    {
        m[0] = a00; m[4] = a01; m[8] = a02;  m[12] = a03;
        m[1] = a10; m[5] = a11; m[9] = a12;  m[13] = a13;
        m[2] = a20; m[6] = a21; m[10] = a22; m[14] = a23;
        m[3] = a30; m[7] = a31; m[11] = a32; m[15] = a33;
    }
    // p points to 16 doubles already in column-major order.
    __host__ __device__ explicit cumat4(const double* p)
    {
        for (int k = 0; k < 16; ++k) m[k] = p[k];
    }

    // Positions 0 to 15; any other index gives position 0, so it never leaves the matrix.
    __host__ __device__ double& operator[](const int& k) { return (k >= 0 && k < 16) ? m[k] : m[0]; }
    __host__ __device__ const double& operator[](const int& k) const { return (k >= 0 && k < 16) ? m[k] : m[0]; }
    // Row i, column j; only the combined position is guarded.
    __host__ __device__ double& operator()(const int& i, const int& j) { return (*this)[i + 4 * j]; }
    __host__ __device__ const double& operator()(const int& i, const int& j) const { return (*this)[i + 4 * j]; }
    __host__ __device__ double& at(const int& i, const int& j) { return (*this)[i + 4 * j]; }
    __host__ __device__ const double& at(const int& i, const int& j) const { return (*this)[i + 4 * j]; }
    __host__ __device__ double* data() { return m; }
    __host__ __device__ const double* data() const { return m; }

    __host__ __device__ cumat4 operator+(const cumat4& b) const
    {
        cumat4 r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    __host__ __device__ cumat4 operator-(const cumat4& b) const
    {
        cumat4 r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    __host__ __device__ cumat4 operator-() const
    {
        cumat4 r;
        for (int k = 0; k < 16; ++k) r.m[k] = -m[k];
        return r;
    }
    // (A B)(i, j) summed over k = 0 to 3 in order.
    __host__ __device__ cumat4 operator*(const cumat4& b) const
    {
        cumat4 r;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                double s = m[i] * b.m[4 * j];
                for (int k = 1; k < 4; ++k) s = s + m[i + 4 * k] * b.m[k + 4 * j];
                r.m[i + 4 * j] = s;
            }
        }
        return r;
    }
    __host__ __device__ cumat4 operator*(const double& s) const
    {
        cumat4 r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] * s;
        return r;
    }
    __host__ __device__ cumat4 operator/(const double& s) const
    {
        cumat4 r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] / s;
        return r;
    }
    // The column vector A v.
    __host__ __device__ cuvec4 operator*(const cuvec4& v) const
    {
        cuvec4 r;
        for (int i = 0; i < 4; ++i)
            r[i] = ((m[i] * v.x + m[i + 4] * v.y) + m[i + 8] * v.z) + m[i + 12] * v.w;
        return r;
    }

    __host__ __device__ cumat4& operator+=(const cumat4& b)
    {
        for (int k = 0; k < 16; ++k) m[k] += b.m[k];
        return *this;
    }
    __host__ __device__ cumat4& operator-=(const cumat4& b)
    {
        for (int k = 0; k < 16; ++k) m[k] -= b.m[k];
        return *this;
    }
    __host__ __device__ cumat4& operator*=(const double& s)
    {
        for (int k = 0; k < 16; ++k) m[k] *= s;
        return *this;
    }
    __host__ __device__ cumat4& operator/=(const double& s)
    {
        for (int k = 0; k < 16; ++k) m[k] /= s;
        return *this;
    }
    // A becomes A B: the left operand stays on the left.
    __host__ __device__ cumat4& operator*=(const cumat4& b)
    {
        *this = *this * b;
        return *this;
    }

    __host__ __device__ cumat4 transpose() const
    {
        cumat4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) r.m[j + 4 * i] = m[i + 4 * j];
        return r;
    }

    // Leibniz expansion: the signed products A(0,p0) A(1,p1) A(2,p2) A(3,p3) over the 24
    // permutations p, summed in lexicographic order of p.
    __host__ __device__ double det() const
    {
        double d = 0.0;
        for (int p0 = 0; p0 < 4; ++p0) {
            for (int p1 = 0; p1 < 4; ++p1) {
                if (p1 == p0) continue;
                for (int p2 = 0; p2 < 4; ++p2) {
                    if (p2 == p0 || p2 == p1) continue;
                    int p3 = 6 - p0 - p1 - p2;
                    int inversions = (p0 > p1) + (p0 > p2) + (p0 > p3) + (p1 > p2) + (p1 > p3) + (p2 > p3);
                    double prod = ((m[4 * p0] * m[1 + 4 * p1]) * m[2 + 4 * p2]) * m[3 + 4 * p3];
                    d = (inversions % 2 == 0) ? d + prod : d - prod;
                }
            }
        }
        return d;
    }

    // Adjugate over the determinant. Singular, with every element +infinity, only when the
    // determinant is exactly 0 or not finite: a small determinant is still invertible (the
    // diagonal of 0.01 has 1e-8), and an overflowed or NaN one would only spread NaN.
    __host__ __device__ cumat4 inverse() const
    {
        double d = det();
        if (d == 0.0 || !(d == d) || d == inf || d == -inf) {
            cumat4 r;
            for (int k = 0; k < 16; ++k) r.m[k] = inf;
            return r;
        }
        double rd = 1.0 / d;
        cumat4 r;
        // A subnormal determinant has no finite reciprocal; the cofactors are then divided by
        // it one by one, which still gives the (representable) inverse instead of inf and NaN.
        const bool reciprocal_overflows = rd == inf || rd == -inf;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                double cof = cofactor(j, i);
                r.m[i + 4 * j] = reciprocal_overflows ? cof / d : cof * rd;
            }
        }
        return r;
    }

private:
    // Signed minor of element (row, col): the 3x3 determinant of the other rows and columns,
    // in the order of the 3x3 rule, negated when row + col is odd.
    __host__ __device__ double cofactor(const int& row, const int& col) const
    {
        int r[3], c[3];
        for (int k = 0, n = 0; k < 4; ++k)
            if (k != row) r[n++] = k;
        for (int k = 0, n = 0; k < 4; ++k)
            if (k != col) c[n++] = k;
        double a00 = m[r[0] + 4 * c[0]], a01 = m[r[0] + 4 * c[1]], a02 = m[r[0] + 4 * c[2]];
        double a10 = m[r[1] + 4 * c[0]], a11 = m[r[1] + 4 * c[1]], a12 = m[r[1] + 4 * c[2]];
        double a20 = m[r[2] + 4 * c[0]], a21 = m[r[2] + 4 * c[1]], a22 = m[r[2] + 4 * c[2]];
        double minor = ((a00 * a11 * a22 + a01 * a12 * a20) + a02 * a10 * a21) - a02 * a11 * a20 -
                      a00 * a12 * a21 - a01 * a10 * a22;
        return ((row + col) % 2 == 0) ? minor : -minor;
    }
};

__host__ __device__ inline cumat4 operator*(const double& s, const cumat4& a)
{
    cumat4 r;
    for (int k = 0; k < 16; ++k) r.m[k] = s * a.m[k];
    return r;
}

// The row vector v^T A.
__host__ __device__ inline cuvec4 operator*(const cuvec4& v, const cumat4& a)
{
    cuvec4 r;
    for (int j = 0; j < 4; ++j)
        r[j] = ((v.x * a.m[4 * j] + v.y * a.m[1 + 4 * j]) + v.z * a.m[2 + 4 * j]) + v.w * a.m[3 + 4 * j];
    return r;
}

}  // namespace tovcuda

#endif

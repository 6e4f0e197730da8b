#ifndef CUVEC4_T_H
#define CUVEC4_T_H

#include "gpulib/tovcu_real_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// The four-component vector and 4x4 matrix over a floating element type T (float or double).
// Callers use the named types and functions of gpulib/cuvec4f.h and gpulib/cuvec4.h; the
// templates here hold the one body both precisions share, with the evaluation order and the
// exact literal constants (0, 1) of a hand-written copy for either type.

// Four elements x, y, z, w and nothing else: arrays of them are runs of T, four per vector.
template <typename T>
class cuvec4_t {
public:
    T x, y, z, w;

    __host__ __device__ cuvec4_t() : x(T(0)), y(T(0)), z(T(0)), w(T(0)) {}
    __host__ __device__ cuvec4_t(const T& vx, const T& vy, const T& vz, const T& vw)
        : x(vx), y(vy), z(vz), w(vw)
    {
    }

    // 1 is y, 2 is z, 3 is w, every other index is x: an index never leaves the vector.
    __host__ __device__ T& operator[](const int& i)
    {
        return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
    }
    __host__ __device__ const T& operator[](const int& i) const
    {
        return i == 1 ? y : (i == 2 ? z : (i == 3 ? w : x));
    }

    __host__ __device__ cuvec4_t operator+(const cuvec4_t& b) const
    {
        return cuvec4_t(x + b.x, y + b.y, z + b.z, w + b.w);
    }
    __host__ __device__ cuvec4_t operator-(const cuvec4_t& b) const
    {
        return cuvec4_t(x - b.x, y - b.y, z - b.z, w - b.w);
    }
    __host__ __device__ cuvec4_t operator*(const cuvec4_t& b) const
    {
        return cuvec4_t(x * b.x, y * b.y, z * b.z, w * b.w);
    }
    __host__ __device__ cuvec4_t operator/(const cuvec4_t& b) const
    {
        return cuvec4_t(x / b.x, y / b.y, z / b.z, w / b.w);
    }
    __host__ __device__ cuvec4_t operator*(const T& s) const
    {
        return cuvec4_t(x * s, y * s, z * s, w * s);
    }
    __host__ __device__ cuvec4_t operator/(const T& s) const
    {
        return cuvec4_t(x / s, y / s, z / s, w / s);
    }
    __host__ __device__ cuvec4_t operator-() const { return cuvec4_t(-x, -y, -z, -w); }

    __host__ __device__ cuvec4_t& operator+=(const cuvec4_t& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        w += b.w;
        return *this;
    }
    __host__ __device__ cuvec4_t& operator-=(const cuvec4_t& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        w -= b.w;
        return *this;
    }
    __host__ __device__ cuvec4_t& operator*=(const T& s)
    {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
        return *this;
    }
    __host__ __device__ cuvec4_t& operator/=(const T& s)
    {
        x /= s;
        y /= s;
        z /= s;
        w /= s;
        return *this;
    }
};

// The scalar on the left; the named types have non-template operators over these, so a
// scalar of another arithmetic type still converts to T as it always did.
template <typename T>
__host__ __device__ inline cuvec4_t<T> cuvec4_lmul_t(const T& s, const cuvec4_t<T>& v)
{
    return cuvec4_t<T>(s * v.x, s * v.y, s * v.z, s * v.w);
}

template <typename T>
__host__ __device__ inline cuvec4_t<T> cuvec4_ldiv_t(const T& s, const cuvec4_t<T>& v)
{
    return cuvec4_t<T>(s / v.x, s / v.y, s / v.z, s / v.w);
}

// Summed in component order: ((x x' + y y') + z z') + w w'.
template <typename T>
__host__ __device__ inline T cuvec4_dot_t(const cuvec4_t<T>& a, const cuvec4_t<T>& b)
{
    return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
}

template <typename T>
__host__ __device__ inline T cuvec4_norm_t(const cuvec4_t<T>& v)
{
    return tovcu_real<T>::sqrt(cuvec4_dot_t(v, v));
}

// The zero vector when the norm is not positive (zero or NaN).
template <typename T>
__host__ __device__ inline cuvec4_t<T> cuvec4_normalize_t(const cuvec4_t<T>& v)
{
    T n = cuvec4_norm_t(v);
    if (n > T(0)) return cuvec4_t<T>(v.x / n, v.y / n, v.z / n, v.w / n);
    return cuvec4_t<T>(T(0), T(0), T(0), T(0));
}

// The component of a along b; the zero vector when b is zero.
template <typename T>
__host__ __device__ inline cuvec4_t<T> cuvec4_proj_t(const cuvec4_t<T>& a, const cuvec4_t<T>& b)
{
    cuvec4_t<T> u = cuvec4_normalize_t(b);
    return u * cuvec4_dot_t(a, u);
}

// 4x4 matrix, column-major: row i, column j is stored at position i + 4 j.
template <typename T>
class cumat4_t {
public:
    T m[16];

    __host__ __device__ cumat4_t()
    {
        for (int k = 0; k < 16; ++k) m[k] = T(0);
    }
    // Elements in row order: the first four are row 0. Stored transposed.
    __host__ __device__ cumat4_t(const T& a00, const T& a01, const T& a02, const T& a03,
                                 const T& a10, const T& a11, const T& a12, const T& a13,
                                 const T& a20, const T& a21, const T& a22, const T& a23,
                                 const T& a30, const T& a31, const T& a32, const T& a33)
    {
        m[0] = a00;
        m[4] = a01;
        m[8] = a02;
        m[12] = a03;
        m[1] = a10;
        m[5] = a11;
        m[9] = a12;
        m[13] = a13;
        m[2] = a20;
        m[6] = a21;
        m[10] = a22;
        m[14] = a23;
        m[3] = a30;
        m[7] = a31;
        m[11] = a32;
        m[15] = a33;
    }
    // p points to 16 elements already in column-major order.
    __host__ __device__ explicit cumat4_t(const T* p)
    {
        for (int k = 0; k < 16; ++k) m[k] = p[k];
    }

    // Positions 0 to 15; any other index gives position 0, so it never leaves the matrix.
    __host__ __device__ T& operator[](const int& k) { return (k >= 0 && k < 16) ? m[k] : m[0]; }
    __host__ __device__ const T& operator[](const int& k) const
    {
        return (k >= 0 && k < 16) ? m[k] : m[0];
    }
    // Row i, column j; only the combined position is guarded.
    __host__ __device__ T& operator()(const int& i, const int& j) { return (*this)[i + 4 * j]; }
    __host__ __device__ const T& operator()(const int& i, const int& j) const
    {
        return (*this)[i + 4 * j];
    }
    __host__ __device__ T& at(const int& i, const int& j) { return (*this)[i + 4 * j]; }
    __host__ __device__ const T& at(const int& i, const int& j) const { return (*this)[i + 4 * j]; }
    __host__ __device__ T* data() { return m; }
    __host__ __device__ const T* data() const { return m; }

    __host__ __device__ cumat4_t operator+(const cumat4_t& b) const
    {
        cumat4_t r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    __host__ __device__ cumat4_t operator-(const cumat4_t& b) const
    {
        cumat4_t r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    __host__ __device__ cumat4_t operator-() const
    {
        cumat4_t r;
        for (int k = 0; k < 16; ++k) r.m[k] = -m[k];
        return r;
    }
    // (A B)(i, j) summed over k = 0 to 3 in order.
    __host__ __device__ cumat4_t operator*(const cumat4_t& b) const
    {
        cumat4_t r;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                T s = m[i] * b.m[4 * j];
                for (int k = 1; k < 4; ++k) s = s + m[i + 4 * k] * b.m[k + 4 * j];
                r.m[i + 4 * j] = s;
            }
        }
        return r;
    }
    __host__ __device__ cumat4_t operator*(const T& s) const
    {
        cumat4_t r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] * s;
        return r;
    }
    __host__ __device__ cumat4_t operator/(const T& s) const
    {
        cumat4_t r;
        for (int k = 0; k < 16; ++k) r.m[k] = m[k] / s;
        return r;
    }
    // The column vector A v.
    __host__ __device__ cuvec4_t<T> operator*(const cuvec4_t<T>& v) const
    {
        cuvec4_t<T> r;
        for (int i = 0; i < 4; ++i)
            r[i] = ((m[i] * v.x + m[i + 4] * v.y) + m[i + 8] * v.z) + m[i + 12] * v.w;
        return r;
    }

    __host__ __device__ cumat4_t& operator+=(const cumat4_t& b)
    {
        for (int k = 0; k < 16; ++k) m[k] += b.m[k];
        return *this;
    }
    __host__ __device__ cumat4_t& operator-=(const cumat4_t& b)
    {
        for (int k = 0; k < 16; ++k) m[k] -= b.m[k];
        return *this;
    }
    __host__ __device__ cumat4_t& operator*=(const T& s)
    {
        for (int k = 0; k < 16; ++k) m[k] *= s;
        return *this;
    }
    __host__ __device__ cumat4_t& operator/=(const T& s)
    {
        for (int k = 0; k < 16; ++k) m[k] /= s;
        return *this;
    }
    // A becomes A B: the left operand stays on the left.
    __host__ __device__ cumat4_t& operator*=(const cumat4_t& b)
    {
        *this = *this * b;
        return *this;
    }

    __host__ __device__ cumat4_t transpose() const
    {
        cumat4_t r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) r.m[j + 4 * i] = m[i + 4 * j];
        return r;
    }

    // Leibniz expansion: the signed products A(0,p0) A(1,p1) A(2,p2) A(3,p3) over the 24
    // permutations p, summed in lexicographic order of p.
    __host__ __device__ T det() const
    {
        T d = T(0);
        for (int p0 = 0; p0 < 4; ++p0) {
            for (int p1 = 0; p1 < 4; ++p1) {
                if (p1 == p0) continue;
                for (int p2 = 0; p2 < 4; ++p2) {
                    if (p2 == p0 || p2 == p1) continue;
                    int p3 = 6 - p0 - p1 - p2;
                    int inversions = (p0 > p1) + (p0 > p2) + (p0 > p3) + (p1 > p2) + (p1 > p3) +
                                     (p2 > p3);
                    T prod = ((m[4 * p0] * m[1 + 4 * p1]) * m[2 + 4 * p2]) * m[3 + 4 * p3];
                    d = (inversions % 2 == 0) ? d + prod : d - prod;
                }
            }
        }
        return d;
    }

    // Adjugate over the determinant. Singular, with every element +infinity, only when the
    // determinant is exactly 0 or not finite: a small determinant is still invertible (the
    // diagonal of 0.01 has 1e-8), and an overflowed or NaN one would only spread NaN.
    __host__ __device__ cumat4_t inverse() const
    {
        const T big = tovcu_real<T>::inf();
        T d = det();
        if (d == T(0) || !(d == d) || d == big || d == -big) {
            cumat4_t r;
            for (int k = 0; k < 16; ++k) r.m[k] = big;
            return r;
        }
        T rd = T(1) / d;
        cumat4_t r;
        // A subnormal determinant has no finite reciprocal; the cofactors are then divided by
        // it one by one, which still gives the (representable) inverse instead of inf and NaN.
        const bool reciprocal_overflows = rd == big || rd == -big;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                T cof = cofactor(j, i);
                r.m[i + 4 * j] = reciprocal_overflows ? cof / d : cof * rd;
            }
        }
        return r;
    }

private:
    // Signed minor of element (row, col): the 3x3 determinant of the other rows and columns,
    // in the order of the 3x3 rule, negated when row + col is odd.
    __host__ __device__ T cofactor(const int& row, const int& col) const
    {
        int r[3], c[3];
        for (int k = 0, n = 0; k < 4; ++k)
            if (k != row) r[n++] = k;
        for (int k = 0, n = 0; k < 4; ++k)
            if (k != col) c[n++] = k;
        T a00 = m[r[0] + 4 * c[0]], a01 = m[r[0] + 4 * c[1]], a02 = m[r[0] + 4 * c[2]];
        T a10 = m[r[1] + 4 * c[0]], a11 = m[r[1] + 4 * c[1]], a12 = m[r[1] + 4 * c[2]];
        T a20 = m[r[2] + 4 * c[0]], a21 = m[r[2] + 4 * c[1]], a22 = m[r[2] + 4 * c[2]];
        T minor = ((a00 * a11 * a22 + a01 * a12 * a20) + a02 * a10 * a21) - a02 * a11 * a20 -
                  a00 * a12 * a21 - a01 * a10 * a22;
        return ((row + col) % 2 == 0) ? minor : -minor;
    }
};

// s A, each element multiplied with the scalar on the left.
template <typename T>
__host__ __device__ inline cumat4_t<T> cumat4_lmul_t(const T& s, const cumat4_t<T>& a)
{
    cumat4_t<T> r;
    for (int k = 0; k < 16; ++k) r.m[k] = s * a.m[k];
    return r;
}

// The row vector v^T A.
template <typename T>
__host__ __device__ inline cuvec4_t<T> cuvec4_rowmul_t(const cuvec4_t<T>& v, const cumat4_t<T>& a)
{
    cuvec4_t<T> r;
    for (int j = 0; j < 4; ++j)
        r[j] = ((v.x * a.m[4 * j] + v.y * a.m[1 + 4 * j]) + v.z * a.m[2 + 4 * j]) +
               v.w * a.m[3 + 4 * j];
    return r;
}

}  // namespace tovcuda

#endif

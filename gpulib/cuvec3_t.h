#ifndef CUVEC3_T_H
#define CUVEC3_T_H

#include "gpulib/tovcu_real_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// The three-component vector and 3x3 matrix over a floating element type T (float or double).
// Callers use the named types and functions of gpulib/cuvec3f.h and gpulib/cuvec3.h; the
// templates here hold the one body both precisions share. Every expression keeps its
// parenthesised evaluation order, and the literal constants (0, 1, 1/2) are exact in both
// precisions, so each instance computes what a hand-written copy for its type would.

// Three elements x, y, z and nothing else: arrays of them are runs of T, copied between host
// and device as raw bytes.
template <typename T>
class cuvec3_t {
public:
    T x, y, z;

    __host__ __device__ cuvec3_t() : x(T(0)), y(T(0)), z(T(0)) {}
    __host__ __device__ cuvec3_t(const T& vx, const T& vy, const T& vz) : x(vx), y(vy), z(vz) {}

    // 1 is y, 2 is z, every other index is x: an index never leaves the vector.
    __host__ __device__ T& operator[](const int& i) { return i == 1 ? y : (i == 2 ? z : x); }
    __host__ __device__ const T& operator[](const int& i) const
    {
        return i == 1 ? y : (i == 2 ? z : x);
    }

    __host__ __device__ cuvec3_t operator+(const cuvec3_t& b) const
    {
        return cuvec3_t(x + b.x, y + b.y, z + b.z);
    }
    __host__ __device__ cuvec3_t operator-(const cuvec3_t& b) const
    {
        return cuvec3_t(x - b.x, y - b.y, z - b.z);
    }
    __host__ __device__ cuvec3_t operator*(const cuvec3_t& b) const
    {
        return cuvec3_t(x * b.x, y * b.y, z * b.z);
    }
    __host__ __device__ cuvec3_t operator/(const cuvec3_t& b) const
    {
        return cuvec3_t(x / b.x, y / b.y, z / b.z);
    }
    __host__ __device__ cuvec3_t operator*(const T& s) const
    {
        return cuvec3_t(x * s, y * s, z * s);
    }
    __host__ __device__ cuvec3_t operator/(const T& s) const
    {
        return cuvec3_t(x / s, y / s, z / s);
    }
    __host__ __device__ cuvec3_t operator-() const { return cuvec3_t(-x, -y, -z); }

    __host__ __device__ cuvec3_t& operator+=(const cuvec3_t& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    __host__ __device__ cuvec3_t& operator-=(const cuvec3_t& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    __host__ __device__ cuvec3_t& operator*=(const T& s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    __host__ __device__ cuvec3_t& operator/=(const T& s)
    {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
};

// The scalar on the left; the named types have non-template operators over these, so a
// scalar of another arithmetic type still converts to T as it always did.
template <typename T>
__host__ __device__ inline cuvec3_t<T> cuvec3_lmul_t(const T& s, const cuvec3_t<T>& v)
{
    return cuvec3_t<T>(s * v.x, s * v.y, s * v.z);
}

template <typename T>
__host__ __device__ inline cuvec3_t<T> cuvec3_ldiv_t(const T& s, const cuvec3_t<T>& v)
{
    return cuvec3_t<T>(s / v.x, s / v.y, s / v.z);
}

template <typename T>
__host__ __device__ inline T cuvec3_dot_t(const cuvec3_t<T>& a, const cuvec3_t<T>& b)
{
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

template <typename T>
__host__ __device__ inline cuvec3_t<T> cuvec3_cross_t(const cuvec3_t<T>& a, const cuvec3_t<T>& b)
{
    return cuvec3_t<T>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

template <typename T>
__host__ __device__ inline T cuvec3_norm_t(const cuvec3_t<T>& v)
{
    return tovcu_real<T>::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
}

// The zero vector when the norm is not positive (zero or NaN).
template <typename T>
__host__ __device__ inline cuvec3_t<T> cuvec3_normalize_t(const cuvec3_t<T>& v)
{
    T n = cuvec3_norm_t(v);
    if (n > T(0)) return cuvec3_t<T>(v.x / n, v.y / n, v.z / n);
    return cuvec3_t<T>(T(0), T(0), T(0));
}

template <typename T>
__host__ __device__ inline cuvec3_t<T> cuvec3_proj_t(const cuvec3_t<T>& a, const cuvec3_t<T>& b)
{
    cuvec3_t<T> u = cuvec3_normalize_t(b);
    return u * cuvec3_dot_t(a, u);
}

// 3x3 matrix, nine elements in column-major order: row i, column j is at position i + 3j, so
// positions 0, 1, 2 are the first column. Nothing else is stored.
template <typename T>
class cumat3_t {
public:
    T m[9];

    // All zeros.
    __host__ __device__ cumat3_t()
    {
        for (int k = 0; k < 9; ++k) m[k] = T(0);
    }
    // The nine elements in row order (e0, e1, e2 is row 0), stored transposed.
    __host__ __device__ cumat3_t(const T& e0, const T& e1, const T& e2, const T& e3, const T& e4,
                                 const T& e5, const T& e6, const T& e7, const T& e8)
    {
        m[0] = e0;
        m[3] = e1;
        m[6] = e2;
        m[1] = e3;
        m[4] = e4;
        m[7] = e5;
        m[2] = e6;
        m[5] = e7;
        m[8] = e8;
    }
    // Nine elements read in storage (column-major) order; p must point at nine values.
    __host__ __device__ explicit cumat3_t(const T* p)
    {
        for (int k = 0; k < 9; ++k) m[k] = p[k];
    }

    // Storage position k; any k outside 0..8 gives position 0, so an index never leaves the
    // matrix.
    __host__ __device__ T& operator[](const int& k) { return m[(k >= 0 && k < 9) ? k : 0]; }
    __host__ __device__ const T& operator[](const int& k) const
    {
        return m[(k >= 0 && k < 9) ? k : 0];
    }

    // Row i, column j. Only the combined position i + 3j is guarded.
    __host__ __device__ T& operator()(const int& i, const int& j) { return (*this)[i + 3 * j]; }
    __host__ __device__ const T& operator()(const int& i, const int& j) const
    {
        return (*this)[i + 3 * j];
    }
    __host__ __device__ T& at(const int& i, const int& j) { return (*this)[i + 3 * j]; }
    __host__ __device__ const T& at(const int& i, const int& j) const { return (*this)[i + 3 * j]; }

    __host__ __device__ T* data() { return m; }
    __host__ __device__ const T* data() const { return m; }

    __host__ __device__ cumat3_t operator+(const cumat3_t& b) const
    {
        cumat3_t r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    __host__ __device__ cumat3_t operator-(const cumat3_t& b) const
    {
        cumat3_t r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    __host__ __device__ cumat3_t operator-() const
    {
        cumat3_t r;
        for (int k = 0; k < 9; ++k) r.m[k] = -m[k];
        return r;
    }
    // Matrix product; each element summed left to right over the inner index.
    __host__ __device__ cumat3_t operator*(const cumat3_t& b) const
    {
        cumat3_t r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i + 3 * j] = (m[i] * b.m[3 * j] + m[i + 3] * b.m[1 + 3 * j]) +
                                 m[i + 6] * b.m[2 + 3 * j];
        return r;
    }
    __host__ __device__ cumat3_t operator*(const T& s) const
    {
        cumat3_t r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] * s;
        return r;
    }
    // A true division of every element, not a multiplication by 1/s.
    __host__ __device__ cumat3_t operator/(const T& s) const
    {
        cumat3_t r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] / s;
        return r;
    }
    // The column vector A v.
    __host__ __device__ cuvec3_t<T> operator*(const cuvec3_t<T>& v) const
    {
        return cuvec3_t<T>((m[0] * v.x + m[3] * v.y) + m[6] * v.z,
                           (m[1] * v.x + m[4] * v.y) + m[7] * v.z,
                           (m[2] * v.x + m[5] * v.y) + m[8] * v.z);
    }

    __host__ __device__ cumat3_t& operator+=(const cumat3_t& b)
    {
        for (int k = 0; k < 9; ++k) m[k] += b.m[k];
        return *this;
    }
    __host__ __device__ cumat3_t& operator-=(const cumat3_t& b)
    {
        for (int k = 0; k < 9; ++k) m[k] -= b.m[k];
        return *this;
    }
    __host__ __device__ cumat3_t& operator*=(const T& s)
    {
        for (int k = 0; k < 9; ++k) m[k] *= s;
        return *this;
    }
    __host__ __device__ cumat3_t& operator/=(const T& s)
    {
        for (int k = 0; k < 9; ++k) m[k] /= s;
        return *this;
    }
    // A becomes A B; the product is formed in full first, so A *= A works.
    __host__ __device__ cumat3_t& operator*=(const cumat3_t& b)
    {
        *this = (*this) * b;
        return *this;
    }

    __host__ __device__ cumat3_t transpose() const
    {
        cumat3_t r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r.m[j + 3 * i] = m[i + 3 * j];
        return r;
    }

    // Fixed evaluation order, the same on host and device.
    __host__ __device__ T det() const
    {
        const cumat3_t& a = *this;
        return ((a(0, 0) * a(1, 1) * a(2, 2) + a(0, 1) * a(1, 2) * a(2, 0)) +
                a(0, 2) * a(1, 0) * a(2, 1)) -
               a(0, 2) * a(1, 1) * a(2, 0) - a(0, 0) * a(1, 2) * a(2, 1) -
               a(0, 1) * a(1, 0) * a(2, 2);
    }

    // The adjugate over the determinant. A determinant of exactly 0 gives every element
    // +infinity; a NaN determinant is not 0 and goes through the division.
    __host__ __device__ cumat3_t inverse() const
    {
        cumat3_t r;
        T d = det();
        if (d == T(0)) {
            for (int k = 0; k < 9; ++k) r.m[k] = tovcu_real<T>::inf();
            return r;
        }
        T rd = T(1) / d;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Cofactor of element (j, i): the rows other than j, the columns other than i.
                int r0 = j == 0 ? 1 : 0, r1 = j == 2 ? 1 : 2;
                int c0 = i == 0 ? 1 : 0, c1 = i == 2 ? 1 : 2;
                const cumat3_t& a = *this;
                T v = (a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0)) * rd;
                r.m[i + 3 * j] = ((i + j) % 2 != 0) ? -v : v;
            }
        }
        return r;
    }
};

// The row vector v^T A.
template <typename T>
__host__ __device__ inline cuvec3_t<T> cuvec3_rowmul_t(const cuvec3_t<T>& v, const cumat3_t<T>& a)
{
    return cuvec3_t<T>((v.x * a.m[0] + v.y * a.m[1]) + v.z * a.m[2],
                       (v.x * a.m[3] + v.y * a.m[4]) + v.z * a.m[5],
                       (v.x * a.m[6] + v.y * a.m[7]) + v.z * a.m[8]);
}

template <typename T>
__host__ __device__ inline cumat3_t<T> cumat3_eye_t()
{
    return cumat3_t<T>(T(1), T(0), T(0), T(0), T(1), T(0), T(0), T(0), T(1));
}

// The antisymmetric matrix of v: hodge_dual(v) * w is the cross product of w and v.
template <typename T>
__host__ __device__ inline cumat3_t<T> hodge_dual_t(const cuvec3_t<T>& v)
{
    return cumat3_t<T>(T(0), v.z, -v.y, -v.z, T(0), v.x, v.y, -v.x, T(0));
}

// The vector of the antisymmetric part of a; the inverse of the above on antisymmetric
// matrices.
template <typename T>
__host__ __device__ inline cuvec3_t<T> hodge_dual_t(const cumat3_t<T>& a)
{
    return cuvec3_t<T>((a(1, 2) - a(2, 1)) * T(0.5), (a(2, 0) - a(0, 2)) * T(0.5),
                       (a(0, 1) - a(1, 0)) * T(0.5));
}

// I + sin(angle) H + (1 - cos(angle)) H^2 with H the dual of the normalised axis, built in
// this order so both backends round alike. A zero axis gives the identity.
template <typename T>
__host__ __device__ inline cumat3_t<T> rotmat_from_axisangle_t(const cuvec3_t<T>& axis,
                                                               const T& angle)
{
    cumat3_t<T> r = cumat3_t<T>();
    cumat3_t<T> h = hodge_dual_t(cuvec3_normalize_t(axis));
    r += h * tovcu_real<T>::sin(angle);
    cumat3_t<T> h2 = h * h;
    r -= h2 * tovcu_real<T>::cos(angle);
    r += h2 + cumat3_eye_t<T>();
    return r;
}

}  // namespace tovcuda

#endif

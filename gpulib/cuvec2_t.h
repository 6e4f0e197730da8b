#ifndef CUVEC2_T_H
#define CUVEC2_T_H

#include "gpulib/tovcu_real_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// The two-component vector and 2x2 matrix over a floating element type T (float or double).
// Callers use the named types and functions of gpulib/cuvec2f.h and gpulib/cuvec2.h; the
// templates here hold the one body both precisions share, with the evaluation order and the
// exact literal constants (0, 1) of a hand-written copy for either type.

// Two elements x, y and nothing else: arrays of them are runs of T, two per vector.
template <typename T>
class cuvec2_t {
public:
    T x, y;

    __host__ __device__ cuvec2_t() : x(T(0)), y(T(0)) {}
    __host__ __device__ cuvec2_t(const T& vx, const T& vy) : x(vx), y(vy) {}

    // 1 is y, every other index is x: an index never leaves the vector.
    __host__ __device__ T& operator[](const int& i) { return i == 1 ? y : x; }
    __host__ __device__ const T& operator[](const int& i) const { return i == 1 ? y : x; }

    __host__ __device__ cuvec2_t operator+(const cuvec2_t& b) const
    {
        return cuvec2_t(x + b.x, y + b.y);
    }
    __host__ __device__ cuvec2_t operator-(const cuvec2_t& b) const
    {
        return cuvec2_t(x - b.x, y - b.y);
    }
    __host__ __device__ cuvec2_t operator*(const cuvec2_t& b) const
    {
        return cuvec2_t(x * b.x, y * b.y);
    }
    __host__ __device__ cuvec2_t operator/(const cuvec2_t& b) const
    {
        return cuvec2_t(x / b.x, y / b.y);
    }
    __host__ __device__ cuvec2_t operator*(const T& s) const { return cuvec2_t(x * s, y * s); }
    __host__ __device__ cuvec2_t operator/(const T& s) const { return cuvec2_t(x / s, y / s); }
    __host__ __device__ cuvec2_t operator-() const { return cuvec2_t(-x, -y); }

    __host__ __device__ cuvec2_t& operator+=(const cuvec2_t& b)
    {
        x += b.x;
        y += b.y;
        return *this;
    }
    __host__ __device__ cuvec2_t& operator-=(const cuvec2_t& b)
    {
        x -= b.x;
        y -= b.y;
        return *this;
    }
    __host__ __device__ cuvec2_t& operator*=(const T& s)
    {
        x *= s;
        y *= s;
        return *this;
    }
    __host__ __device__ cuvec2_t& operator/=(const T& s)
    {
        x /= s;
        y /= s;
        return *this;
    }
};

// The scalar on the left; the named types have non-template operators over these, so a
// scalar of another arithmetic type still converts to T as it always did.
template <typename T>
__host__ __device__ inline cuvec2_t<T> cuvec2_lmul_t(const T& s, const cuvec2_t<T>& v)
{
    return cuvec2_t<T>(s * v.x, s * v.y);
}

template <typename T>
__host__ __device__ inline cuvec2_t<T> cuvec2_ldiv_t(const T& s, const cuvec2_t<T>& v)
{
    return cuvec2_t<T>(s / v.x, s / v.y);
}

template <typename T>
__host__ __device__ inline T cuvec2_dot_t(const cuvec2_t<T>& a, const cuvec2_t<T>& b)
{
    return a.x * b.x + a.y * b.y;
}

// The scalar (z) component of the cross product of the two vectors lifted into the plane z = 0.
template <typename T>
__host__ __device__ inline T cuvec2_cross_t(const cuvec2_t<T>& a, const cuvec2_t<T>& b)
{
    return a.x * b.y - a.y * b.x;
}

template <typename T>
__host__ __device__ inline T cuvec2_norm_t(const cuvec2_t<T>& v)
{
    return tovcu_real<T>::sqrt(v.x * v.x + v.y * v.y);
}

// The zero vector when the norm is not positive (zero or NaN).
template <typename T>
__host__ __device__ inline cuvec2_t<T> cuvec2_normalize_t(const cuvec2_t<T>& v)
{
    T n = cuvec2_norm_t(v);
    if (n > T(0)) return cuvec2_t<T>(v.x / n, v.y / n);
    return cuvec2_t<T>(T(0), T(0));
}

// The component of a along b; the zero vector when b is zero.
template <typename T>
__host__ __device__ inline cuvec2_t<T> cuvec2_proj_t(const cuvec2_t<T>& a, const cuvec2_t<T>& b)
{
    cuvec2_t<T> u = cuvec2_normalize_t(b);
    return u * cuvec2_dot_t(a, u);
}

// 2x2 matrix, column-major: row i, column j is stored at position i + 2 j.
template <typename T>
class cumat2_t {
public:
    T m[4];

    __host__ __device__ cumat2_t()
    {
        for (int k = 0; k < 4; ++k) m[k] = T(0);
    }
    // Elements in row order (a00, a01, a10, a11), stored transposed.
    __host__ __device__ cumat2_t(const T& a00, const T& a01, const T& a10, const T& a11)
    {
        m[0] = a00;
        m[1] = a10;
        m[2] = a01;
        m[3] = a11;
    }
    // p points to 4 elements already in column-major order.
    __host__ __device__ explicit cumat2_t(const T* p)
    {
        for (int k = 0; k < 4; ++k) m[k] = p[k];
    }

    // Positions 0 to 3; any other index gives position 0, so it never leaves the matrix.
    __host__ __device__ T& operator[](const int& k) { return (k >= 0 && k < 4) ? m[k] : m[0]; }
    __host__ __device__ const T& operator[](const int& k) const
    {
        return (k >= 0 && k < 4) ? m[k] : m[0];
    }
    // Row i, column j; only the combined position is guarded.
    __host__ __device__ T& operator()(const int& i, const int& j) { return (*this)[i + 2 * j]; }
    __host__ __device__ const T& operator()(const int& i, const int& j) const
    {
        return (*this)[i + 2 * j];
    }
    __host__ __device__ T& at(const int& i, const int& j) { return (*this)[i + 2 * j]; }
    __host__ __device__ const T& at(const int& i, const int& j) const { return (*this)[i + 2 * j]; }
    __host__ __device__ T* data() { return m; }
    __host__ __device__ const T* data() const { return m; }

    __host__ __device__ cumat2_t operator+(const cumat2_t& b) const
    {
        cumat2_t r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    __host__ __device__ cumat2_t operator-(const cumat2_t& b) const
    {
        cumat2_t r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    __host__ __device__ cumat2_t operator-() const
    {
        cumat2_t r;
        for (int k = 0; k < 4; ++k) r.m[k] = -m[k];
        return r;
    }
    __host__ __device__ cumat2_t operator*(const cumat2_t& b) const
    {
        cumat2_t r;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                r.m[i + 2 * j] = m[i] * b.m[2 * j] + m[i + 2] * b.m[1 + 2 * j];
        return r;
    }
    __host__ __device__ cumat2_t operator*(const T& s) const
    {
        cumat2_t r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] * s;
        return r;
    }
    __host__ __device__ cumat2_t operator/(const T& s) const
    {
        cumat2_t r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] / s;
        return r;
    }
    // The column vector A v.
    __host__ __device__ cuvec2_t<T> operator*(const cuvec2_t<T>& v) const
    {
        return cuvec2_t<T>(m[0] * v.x + m[2] * v.y, m[1] * v.x + m[3] * v.y);
    }

    __host__ __device__ cumat2_t& operator+=(const cumat2_t& b)
    {
        for (int k = 0; k < 4; ++k) m[k] += b.m[k];
        return *this;
    }
    __host__ __device__ cumat2_t& operator-=(const cumat2_t& b)
    {
        for (int k = 0; k < 4; ++k) m[k] -= b.m[k];
        return *this;
    }
    __host__ __device__ cumat2_t& operator*=(const T& s)
    {
        for (int k = 0; k < 4; ++k) m[k] *= s;
        return *this;
    }
    __host__ __device__ cumat2_t& operator/=(const T& s)
    {
        for (int k = 0; k < 4; ++k) m[k] /= s;
        return *this;
    }
    // A becomes A B: the left operand stays on the left.
    __host__ __device__ cumat2_t& operator*=(const cumat2_t& b)
    {
        *this = *this * b;
        return *this;
    }

    __host__ __device__ cumat2_t transpose() const { return cumat2_t(m[0], m[1], m[2], m[3]); }

    __host__ __device__ T det() const { return m[0] * m[3] - m[2] * m[1]; }

    // All +infinity when the determinant is exactly 0; a NaN determinant is not 0 and goes on to
    // the divisions, which carry the NaN into every element.
    __host__ __device__ cumat2_t inverse() const
    {
        T d = det();
        const T big = tovcu_real<T>::inf();
        if (d == T(0)) return cumat2_t(big, big, big, big);
        return cumat2_t(m[3] / d, -m[2] / d, -m[1] / d, m[0] / d);
    }
};

// s A, each element multiplied with the scalar on the left.
template <typename T>
__host__ __device__ inline cumat2_t<T> cumat2_lmul_t(const T& s, const cumat2_t<T>& a)
{
    cumat2_t<T> r;
    for (int k = 0; k < 4; ++k) r.m[k] = s * a.m[k];
    return r;
}

// The row vector v^T A.
template <typename T>
__host__ __device__ inline cuvec2_t<T> cuvec2_rowmul_t(const cuvec2_t<T>& v, const cumat2_t<T>& a)
{
    return cuvec2_t<T>(v.x * a.m[0] + v.y * a.m[1], v.x * a.m[2] + v.y * a.m[3]);
}

// Turns a vector counter-clockwise by theta (radians) when it multiplies from the left.
template <typename T>
__host__ __device__ inline cumat2_t<T> cumat2_rot_from_angle_t(const T& theta)
{
    T c = tovcu_real<T>::cos(theta);
    T s = tovcu_real<T>::sin(theta);
    return cumat2_t<T>(c, -s, s, c);
}

}  // namespace tovcuda

#endif

#ifndef CUVEC2_H
#define CUVEC2_H

#include <cmath>

#include "gpulib/tovcumath.h"

namespace tovcuda {

// Two doubles x, y and nothing else: arrays of them are runs of doubles, two per vector.
class cuvec2 {
public:
    double x, y;

    __host__ __device__ cuvec2() : x(0.0), y(0.0) {}
    __host__ __device__ cuvec2(const double& vx, const double& vy) : x(vx), y(vy) {}

    // 1 is y, every other index is x: an index never leaves the vector.
    __host__ __device__ double& operator[](const int& i) { return i == 1 ? y : x; }
    __host__ __device__ const double& operator[](const int& i) const { return i == 1 ? y : x; }

    __host__ __device__ cuvec2 operator+(const cuvec2& b) const { return cuvec2(x + b.x, y + b.y); }
    __host__ __device__ cuvec2 operator-(const cuvec2& b) const { return cuvec2(x - b.x, y - b.y); }
    __host__ __device__ cuvec2 operator*(const cuvec2& b) const { return cuvec2(x * b.x, y * b.y); }
    __host__ __device__ cuvec2 operator/(const cuvec2& b) const { return cuvec2(x / b.x, y / b.y); }
    __host__ __device__ cuvec2 operator*(const double& s) const { return cuvec2(x * s, y * s); }
    __host__ __device__ cuvec2 operator/(const double& s) const { return cuvec2(x / s, y / s); }
    __host__ __device__ cuvec2 operator-() const { return cuvec2(-x, -y); }

    __host__ __device__ cuvec2& operator+=(const cuvec2& b) { x += b.x; y += b.y; return *this; }
    __host__ __device__ cuvec2& operator-=(const cuvec2& b) { x -= b.x; y -= b.y; return *this; }
    __host__ __device__ cuvec2& operator*=(const double& s) { x *= s; y *= s; return *this; }
    __host__ __device__ cuvec2& operator/=(const double& s) { x /= s; y /= s; return *this; }
};

__host__ __device__ inline cuvec2 operator*(const double& s, const cuvec2& v) { return cuvec2(s * v.x, s * v.y); }
__host__ __device__ inline cuvec2 operator/(const double& s, const cuvec2& v) { return cuvec2(s / v.x, s / v.y); }

__host__ __device__ inline double cuvec2_dot(const cuvec2& a, const cuvec2& b)
{
    return a.x * b.x + a.y * b.y;
}

// The scalar (z) component of the cross product of the two vectors lifted into the plane z = 0.
__host__ __device__ inline double cuvec2_cross(const cuvec2& a, const cuvec2& b)
{
    return a.x * b.y - a.y * b.x;
}

__host__ __device__ inline double cuvec2_norm(const cuvec2& v)
{
    return ::sqrt(v.x * v.x + v.y * v.y);
}

// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec2 cuvec2_normalize(const cuvec2& v)
{
    double n = cuvec2_norm(v);
    if (n > 0.0) return cuvec2(v.x / n, v.y / n);
    return cuvec2(0.0, 0.0);
}

// The component of a along b; the zero vector when b is zero.
__host__ __device__ inline cuvec2 cuvec2_proj(const cuvec2& a, const cuvec2& b)
{
    cuvec2 u = cuvec2_normalize(b);
    return u * cuvec2_dot(a, u);
}

// 2x2 double matrix, column-major: row i, column j is stored at position i + 2 j.
class cumat2 {
public:
    double m[4];

    __host__ __device__ cumat2()
    {
        for (int k = 0; k < 4; ++k) m[k] = 0.0;
    }
    // Elements in row order (a00, a01, a10, a11), stored transposed.
    __host__ __device__ cumat2(const double& a00, const double& a01, const double& a10, const double& a11)
    {
        m[0] = a00; m[1] = a10; m[2] = a01; m[3] = a11;
    }
    // p points to 4 doubles already in column-major order.
    __host__ __device__ explicit cumat2(const double* p)
    {
        for (int k = 0; k < 4; ++k) m[k] = p[k];
    }

    // Positions 0 to 3; any other index gives position 0, so it never leaves the matrix.
    __host__ __device__ double& operator[](const int& k) { return (k >= 0 && k < 4) ? m[k] : m[0]; }
    __host__ __device__ const double& operator[](const int& k) const { return (k >= 0 && k < 4) ? m[k] : m[0]; }
    // Row i, column j; only the combined position is guarded.
    __host__ __device__ double& operator()(const int& i, const int& j) { return (*this)[i + 2 * j]; }
    __host__ __device__ const double& operator()(const int& i, const int& j) const { return (*this)[i + 2 * j]; }
    __host__ __device__ double& at(const int& i, const int& j) { return (*this)[i + 2 * j]; }
    __host__ __device__ const double& at(const int& i, const int& j) const { return (*this)[i + 2 * j]; }
    __host__ __device__ double* data() { return m; }
    __host__ __device__ const double* data() const { return m; }

    __host__ __device__ cumat2 operator+(const cumat2& b) const
    {
        cumat2 r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    __host__ __device__ cumat2 operator-(const cumat2& b) const
    {
        cumat2 r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    __host__ __device__ cumat2 operator-() const
    {
        cumat2 r;
        for (int k = 0; k < 4; ++k) r.m[k] = -m[k];
        return r;
    }
    __host__ __device__ cumat2 operator*(const cumat2& b) const
    {
        cumat2 r;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) r.m[i + 2 * j] = m[i] * b.m[2 * j] + m[i + 2] * b.m[1 + 2 * j];
        return r;
    }
    __host__ __device__ cumat2 operator*(const double& s) const
    {
        cumat2 r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] * s;
        return r;
    }
    __host__ __device__ cumat2 operator/(const double& s) const
    {
        cumat2 r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] / s;
        return r;
    }
    // The column vector A v.
    __host__ __device__ cuvec2 operator*(const cuvec2& v) const
    {
        return cuvec2(m[0] * v.x + m[2] * v.y, m[1] * v.x + m[3] * v.y);
    }

    __host__ __device__ cumat2& operator+=(const cumat2& b)
    {
        for (int k = 0; k < 4; ++k) m[k] += b.m[k];
        return *this;
    }
    __host__ __device__ cumat2& operator-=(const cumat2& b)
    {
        for (int k = 0; k < 4; ++k) m[k] -= b.m[k];
        return *this;
    }
    __host__ __device__ cumat2& operator*=(const double& s)
    {
        for (int k = 0; k < 4; ++k) m[k] *= s;
        return *this;
    }
    __host__ __device__ cumat2& operator/=(const double& s)
    {
        for (int k = 0; k < 4; ++k) m[k] /= s;
        return *this;
    }
    // A becomes A B: the left operand stays on the left.
    __host__ __device__ cumat2& operator*=(const cumat2& b)
    {
        *this = *this * b;
        return *this;
    }

    __host__ __device__ cumat2 transpose() const { return cumat2(m[0], m[1], m[2], m[3]); }

    __host__ __device__ double det() const { return m[0] * m[3] - m[2] * m[1]; }

    // All +infinity when the determinant is exactly 0; a NaN determinant is not 0 and goes on to
    // the divisions, which carry the NaN into every element.
    __host__ __device__ cumat2 inverse() const
    {
        double d = det();
        if (d == 0.0) return cumat2(inf, inf, inf, inf);
        return cumat2(m[3] / d, -m[2] / d, -m[1] / d, m[0] / d);
    }
};

__host__ __device__ inline cumat2 operator*(const double& s, const cumat2& a)
{
    cumat2 r;
    for (int k = 0; k < 4; ++k) r.m[k] = s * a.m[k];
    return r;
}

// The row vector v^T A.
__host__ __device__ inline cuvec2 operator*(const cuvec2& v, const cumat2& a)
{
    return cuvec2(v.x * a.m[0] + v.y * a.m[1], v.x * a.m[2] + v.y * a.m[3]);
}

// Turns a vector counter-clockwise by theta (radians) when it multiplies from the left.
__host__ __device__ inline cumat2 cumat2_rot_from_angle(const double& theta)
{
    double c = ::cos(theta);
    double s = ::sin(theta);
    return cumat2(c, -s, s, c);
}

}  // namespace tovcuda

#endif

#ifndef CUVEC2F_H
#define CUVEC2F_H

#include <cmath>

#include "gpulib/tovcumath.h"

namespace tovcuda {

// Two floats x, y and nothing else: arrays of them are runs of floats, two per vector.
class cuvec2f {
public:
    float x, y;

    __host__ __device__ cuvec2f() : x(0.0f), y(0.0f) {}
    __host__ __device__ cuvec2f(const float& vx, const float& vy) : x(vx), y(vy) {}

    // 1 is y, every other index is x: an index never leaves the vector.
    __host__ __device__ float& operator[](const int& i) { return i == 1 ? y : x; }
    __host__ __device__ const float& operator[](const int& i) const { return i == 1 ? y : x; }

    __host__ __device__ cuvec2f operator+(const cuvec2f& b) const { return cuvec2f(x + b.x, y + b.y); }
    __host__ __device__ cuvec2f operator-(const cuvec2f& b) const { return cuvec2f(x - b.x, y - b.y); }
    __host__ __device__ cuvec2f operator*(const cuvec2f& b) const { return cuvec2f(x * b.x, y * b.y); }
    __host__ __device__ cuvec2f operator/(const cuvec2f& b) const { return cuvec2f(x / b.x, y / b.y); }
    __host__ __device__ cuvec2f operator*(const float& s) const { return cuvec2f(x * s, y * s); }
    __host__ __device__ cuvec2f operator/(const float& s) const { return cuvec2f(x / s, y / s); }
    __host__ __device__ cuvec2f operator-() const { return cuvec2f(-x, -y); }

    __host__ __device__ cuvec2f& operator+=(const cuvec2f& b) { x += b.x; y += b.y; return *this; }
    __host__ __device__ cuvec2f& operator-=(const cuvec2f& b) { x -= b.x; y -= b.y; return *this; }
    __host__ __device__ cuvec2f& operator*=(const float& s) { x *= s; y *= s; return *this; }
    __host__ __device__ cuvec2f& operator/=(const float& s) { x /= s; y /= s; return *this; }
};

__host__ __device__ inline cuvec2f operator*(const float& s, const cuvec2f& v) { return cuvec2f(s * v.x, s * v.y); }
__host__ __device__ inline cuvec2f operator/(const float& s, const cuvec2f& v) { return cuvec2f(s / v.x, s / v.y); }

__host__ __device__ inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b)
{
    return a.x * b.x + a.y * b.y;
}

// The scalar (z) component of the cross product of the two vectors lifted into the plane z = 0.
__host__ __device__ inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b)
{
    return a.x * b.y - a.y * b.x;
}

__host__ __device__ inline float cuvec2f_norm(const cuvec2f& v)
{
    return ::sqrtf(v.x * v.x + v.y * v.y);
}

// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec2f cuvec2f_normalize(const cuvec2f& v)
{
    float n = cuvec2f_norm(v);
    if (n > 0.0f) return cuvec2f(v.x / n, v.y / n);
    return cuvec2f(0.0f, 0.0f);
}

// The component of a along b; the zero vector when b is zero.
__host__ __device__ inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b)
{
    cuvec2f u = cuvec2f_normalize(b);
    return u * cuvec2f_dot(a, u);
}

// 2x2 float matrix, column-major: row i, column j is stored at position i + 2 j.
class cumat2f {
public:
    float m[4];

    __host__ __device__ cumat2f()
    {
        for (int k = 0; k < 4; ++k) m[k] = 0.0f;
    }
    // Elements in row order (a00, a01, a10, a11), stored transposed.
    __host__ __device__ cumat2f(const float& a00, const float& a01, const float& a10, const float& a11)
    {
        m[0] = a00; m[1] = a10; m[2] = a01; m[3] = a11;
    }
    // p points to 4 floats already in column-major order.
    __host__ __device__ explicit cumat2f(const float* p)
    {
        for (int k = 0; k < 4; ++k) m[k] = p[k];
    }

    // Positions 0 to 3; any other index gives position 0, so it never leaves the matrix.
    __host__ __device__ float& operator[](const int& k) { return (k >= 0 && k < 4) ? m[k] : m[0]; }
    __host__ __device__ const float& operator[](const int& k) const { return (k >= 0 && k < 4) ? m[k] : m[0]; }
    // Row i, column j; only the combined position is guarded.
    __host__ __device__ float& operator()(const int& i, const int& j) { return (*this)[i + 2 * j]; }
    __host__ __device__ const float& operator()(const int& i, const int& j) const { return (*this)[i + 2 * j]; }
    __host__ __device__ float& at(const int& i, const int& j) { return (*this)[i + 2 * j]; }
    __host__ __device__ const float& at(const int& i, const int& j) const { return (*this)[i + 2 * j]; }
    __host__ __device__ float* data() { return m; }
    __host__ __device__ const float* data() const { return m; }

    __host__ __device__ cumat2f operator+(const cumat2f& b) const
    {
        cumat2f r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    __host__ __device__ cumat2f operator-(const cumat2f& b) const
    {
        cumat2f r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    __host__ __device__ cumat2f operator-() const
    {
        cumat2f r;
        for (int k = 0; k < 4; ++k) r.m[k] = -m[k];
        return r;
    }
    __host__ __device__ cumat2f operator*(const cumat2f& b) const
    {
        cumat2f r;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) r.m[i + 2 * j] = m[i] * b.m[2 * j] + m[i + 2] * b.m[1 + 2 * j];
        return r;
    }
    __host__ __device__ cumat2f operator*(const float& s) const
    {
        cumat2f r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] * s;
        return r;
    }
    __host__ __device__ cumat2f operator/(const float& s) const
    {
        cumat2f r;
        for (int k = 0; k < 4; ++k) r.m[k] = m[k] / s;
        return r;
    }
    // The column vector A v.
    __host__ __device__ cuvec2f operator*(const cuvec2f& v) const
    {
        return cuvec2f(m[0] * v.x + m[2] * v.y, m[1] * v.x + m[3] * v.y);
    }

    __host__ __device__ cumat2f& operator+=(const cumat2f& b)
    {
        for (int k = 0; k < 4; ++k) m[k] += b.m[k];
        return *this;
    }
    __host__ __device__ cumat2f& operator-=(const cumat2f& b)
    {
        for (int k = 0; k < 4; ++k) m[k] -= b.m[k];
        return *this;
    }
    __host__ __device__ cumat2f& operator*=(const float& s)
    {
        for (int k = 0; k < 4; ++k) m[k] *= s;
        return *this;
    }
    __host__ __device__ cumat2f& operator/=(const float& s)
    {
        for (int k = 0; k < 4; ++k) m[k] /= s;
        return *this;
    }
    // A becomes A B: the left operand stays on the left.
    __host__ __device__ cumat2f& operator*=(const cumat2f& b)
    {
        *this = *this * b;
        return *this;
    }

    __host__ __device__ cumat2f transpose() const { return cumat2f(m[0], m[1], m[2], m[3]); }

    __host__ __device__ float det() const { return m[0] * m[3] - m[2] * m[1]; }

    // All +infinity when the determinant is exactly 0; a NaN determinant is not 0 and goes on to
    // the divisions, which carry the NaN into every element.
    __host__ __device__ cumat2f inverse() const
    {
        float d = det();
        if (d == 0.0f) return cumat2f(finf, finf, finf, finf);
        return cumat2f(m[3] / d, -m[2] / d, -m[1] / d, m[0] / d);
    }
};

__host__ __device__ inline cumat2f operator*(const float& s, const cumat2f& a)
{
    cumat2f r;
    for (int k = 0; k < 4; ++k) r.m[k] = s * a.m[k];
    return r;
}

// The row vector v^T A.
__host__ __device__ inline cuvec2f operator*(const cuvec2f& v, const cumat2f& a)
{
    return cuvec2f(v.x * a.m[0] + v.y * a.m[1], v.x * a.m[2] + v.y * a.m[3]);
}

// Turns a vector counter-clockwise by theta (radians) when it multiplies from the left.
__host__ __device__ inline cumat2f cumat2f_rot_from_angle(const float& theta)
{
    float c = ::cosf(theta);
    float s = ::sinf(theta);
    return cumat2f(c, -s, s, c);
}

}  // namespace tovcuda

#endif

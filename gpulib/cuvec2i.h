/*
 * Integer pair arithmetic for host and device code, done component by component. The binary
 * operators build a new vector and leave their operands alone, while the compound ones change the
 * left vector in place and return it, so calls can be chained. Results must fit in an int, as
 * signed overflow is undefined in C++.
 */
#ifndef CUVEC2I_H
#define CUVEC2I_H

#include "gpulib/tovcumath.h"

namespace tovcuda {

// Two 32-bit ints x, y and nothing else. Division truncates; a zero divisor is the caller's
// fault.
class cuvec2i {
public:
    int x, y;

    __host__ __device__ cuvec2i() : x(0), y(0) {}
    __host__ __device__ cuvec2i(const int& vx, const int& vy) : x(vx), y(vy) {}

    // 1 is y, every other index is x: an index never leaves the vector.
    __host__ __device__ int& operator[](const int& i) { return i == 1 ? y : x; }
    __host__ __device__ const int& operator[](const int& i) const { return i == 1 ? y : x; }

    __host__ __device__ cuvec2i operator+(const cuvec2i& b) const
    {
        return cuvec2i(x + b.x, y + b.y);
    }
    __host__ __device__ cuvec2i operator-(const cuvec2i& b) const
    {
        return cuvec2i(x - b.x, y - b.y);
    }
    // Multiplies matching components and is not a dot product: (2, 3) * (4, 5) gives (8, 15).
    __host__ __device__ cuvec2i operator*(const cuvec2i& b) const
    {
        return cuvec2i(x * b.x, y * b.y);
    }
    __host__ __device__ cuvec2i operator/(const cuvec2i& b) const
    {
        return cuvec2i(x / b.x, y / b.y);
    }
    // A floating scalar converts to int before the product, so a factor of 2.5 acts as 2.
    __host__ __device__ cuvec2i operator*(const int& s) const { return cuvec2i(x * s, y * s); }
    __host__ __device__ cuvec2i operator/(const int& s) const { return cuvec2i(x / s, y / s); }
    __host__ __device__ cuvec2i operator-() const { return cuvec2i(-x, -y); }

    __host__ __device__ cuvec2i& operator+=(const cuvec2i& b)
    {
        x += b.x;
        y += b.y;
        return *this;
    }
    __host__ __device__ cuvec2i& operator-=(const cuvec2i& b)
    {
        x -= b.x;
        y -= b.y;
        return *this;
    }
    __host__ __device__ cuvec2i& operator*=(const int& s)
    {
        x *= s;
        y *= s;
        return *this;
    }
    __host__ __device__ cuvec2i& operator/=(const int& s)
    {
        x /= s;
        y /= s;
        return *this;
    }
};

__host__ __device__ inline cuvec2i operator*(const int& s, const cuvec2i& v)
{
    return cuvec2i(s * v.x, s * v.y);
}
// The scalar is the dividend, so both components of v must be nonzero: 7 / (2, -3) gives (3, -2).
__host__ __device__ inline cuvec2i operator/(const int& s, const cuvec2i& v)
{
    return cuvec2i(s / v.x, s / v.y);
}

}  // namespace tovcuda

#endif

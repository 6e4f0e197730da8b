#ifndef TOVCU_COMP64_H
#define TOVCU_COMP64_H

#include <cmath>

#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace cmp {

// Inside this namespace exp, log, sin, ... name the complex functions, and a float converts
// to a complex implicitly; the real functions are therefore always called as ::expf, ::logf, ...
// and the scalar angles as tovcuda::arg, tovcuda::argf.

// Complex number of two floats, the real part first; nothing else is stored.
class cucomp64 {
public:
    float r, i;

    __host__ __device__ cucomp64() : r(0.0f), i(0.0f) {}
    __host__ __device__ cucomp64(const float& x) : r(x), i(0.0f) {}
    __host__ __device__ cucomp64(const float& x, const float& y) : r(x), i(y) {}

    __host__ __device__ cucomp64& operator=(const float& x)
    {
        r = x;
        i = 0.0f;
        return *this;
    }

    // 0 is the real part, every other index the imaginary part.
    __host__ __device__ float& operator[](const int& k) { return k == 0 ? r : i; }
    __host__ __device__ const float& operator[](const int& k) const { return k == 0 ? r : i; }

    __host__ __device__ cucomp64 operator+(const cucomp64& w) const { return cucomp64(r + w.r, i + w.i); }
    __host__ __device__ cucomp64 operator-(const cucomp64& w) const { return cucomp64(r - w.r, i - w.i); }
    __host__ __device__ cucomp64 operator*(const cucomp64& w) const
    {
        return cucomp64(r * w.r - i * w.i, i * w.r + r * w.i);
    }
    // No scaling: a zero divisor gives infinities or NaN, as IEEE arithmetic decides.
    __host__ __device__ cucomp64 operator/(const cucomp64& w) const
    {
        float q = w.r * w.r + w.i * w.i;
        return cucomp64((w.r * r + w.i * i) / q, (i * w.r - w.i * r) / q);
    }
    __host__ __device__ cucomp64 operator+(const float& s) const { return cucomp64(r + s, i); }
    __host__ __device__ cucomp64 operator-(const float& s) const { return cucomp64(r - s, i); }
    __host__ __device__ cucomp64 operator*(const float& s) const { return cucomp64(r * s, i * s); }
    __host__ __device__ cucomp64 operator/(const float& s) const { return cucomp64(r / s, i / s); }
    __host__ __device__ cucomp64 operator-() const { return cucomp64(-r, -i); }

    // The operands are copied first, so z *= z and z /= z see the old value on both sides.
    __host__ __device__ cucomp64& operator+=(const cucomp64& w) { *this = *this + w; return *this; }
    __host__ __device__ cucomp64& operator-=(const cucomp64& w) { *this = *this - w; return *this; }
    __host__ __device__ cucomp64& operator*=(const cucomp64& w)
    {
        cucomp64 a = *this, b = w;
        *this = a * b;
        return *this;
    }
    __host__ __device__ cucomp64& operator/=(const cucomp64& w)
    {
        cucomp64 a = *this, b = w;
        *this = a / b;
        return *this;
    }
    __host__ __device__ cucomp64& operator+=(const float& s) { r += s; return *this; }
    __host__ __device__ cucomp64& operator-=(const float& s) { r -= s; return *this; }
    __host__ __device__ cucomp64& operator*=(const float& s) { r *= s; i *= s; return *this; }
    __host__ __device__ cucomp64& operator/=(const float& s) { r /= s; i /= s; return *this; }

    // A NaN part makes == false and != true.
    __host__ __device__ bool operator==(const cucomp64& w) const { return r == w.r && i == w.i; }
    __host__ __device__ bool operator!=(const cucomp64& w) const { return !(*this == w); }
    // Lexicographic: the real parts decide, the imaginary parts only when the real parts are
    // equal; a NaN real part makes both orders false.
    __host__ __device__ bool operator>(const cucomp64& w) const
    {
        if (r > w.r) return true;
        if (!(r == w.r)) return false;
        return i > w.i;
    }
    __host__ __device__ bool operator<(const cucomp64& w) const
    {
        if (r < w.r) return true;
        if (!(r == w.r)) return false;
        return i < w.i;
    }
    __host__ __device__ bool operator>=(const cucomp64& w) const { return *this == w || *this > w; }
    __host__ __device__ bool operator<=(const cucomp64& w) const { return *this == w || *this < w; }

    // Exact tests, no tolerances.
    __host__ __device__ bool isnan() const { return !(r == r) || !(i == i); }
    __host__ __device__ bool isinf() const
    {
        const float big = 3.4028235e38f;  // the largest finite float
        return r > big || r < -big || i > big || i < -big;
    }
    __host__ __device__ bool isreal() const { return i == 0.0f; }
    __host__ __device__ bool isimag() const { return r == 0.0f; }
    __host__ __device__ bool iszero() const { return r == 0.0f && i == 0.0f; }

    // Unscaled: parts beyond about 1.8e19 overflow to an infinite magnitude.
    __host__ __device__ float mag() const { return ::sqrtf(r * r + i * i); }
    __host__ __device__ float abs() const { return mag(); }
    // In [0, 2 pi): 0 on the positive real axis, pi on the negative real axis; 0 at the origin.
    __host__ __device__ float arg() const { return float(tovcuda::argf(i, r)); }
    __host__ __device__ cucomp64 conj() const { return cucomp64(r, -i); }
};

__host__ __device__ inline cucomp64 operator+(const float& s, const cucomp64& z) { return cucomp64(s + z.r, z.i); }
__host__ __device__ inline cucomp64 operator-(const float& s, const cucomp64& z) { return cucomp64(s - z.r, -z.i); }
__host__ __device__ inline cucomp64 operator*(const float& s, const cucomp64& z) { return cucomp64(s * z.r, s * z.i); }
__host__ __device__ inline cucomp64 operator/(const float& s, const cucomp64& z)
{
    float q = z.r * z.r + z.i * z.i;
    return cucomp64((z.r * s) / q, (-s * z.i) / q);
}

__host__ __device__ inline float arg(const cucomp64& z) { return z.arg(); }
__host__ __device__ inline float abs(const cucomp64& z) { return z.mag(); }
__host__ __device__ inline cucomp64 conj(const cucomp64& z) { return z.conj(); }
__host__ __device__ inline float real(const cucomp64& z) { return z.r; }
__host__ __device__ inline float imag(const cucomp64& z) { return z.i; }

__host__ __device__ inline cucomp64 exp(const cucomp64& z)
{
    float ea = ::expf(z.r);
    return cucomp64(ea * ::cosf(z.i), ea * ::sinf(z.i));
}

// Imaginary part in [0, 2 pi): the branch cut runs along the positive real axis. The angle is
// taken in double precision on the widened parts and then narrowed.
__host__ __device__ inline cucomp64 log(const cucomp64& z)
{
    return cucomp64(::logf(z.mag()), float(tovcuda::arg(double(z.i), double(z.r))));
}

// exp(log(z) w); a zero base (or a NaN magnitude) gives 0 whatever w is, 0^0 included.
__host__ __device__ inline cucomp64 pow(const cucomp64& z, const cucomp64& w)
{
    if (!(z.mag() > 0.0f)) return cucomp64(0.0f, 0.0f);
    return exp(log(z) * w);
}

// The trigonometric and hyperbolic functions are built from exp, complex products and complex
// divisions only, with their constants as complex values.
__host__ __device__ inline cucomp64 sin(const cucomp64& z)
{
    const cucomp64 ci(0.0f, 1.0f), c2i(0.0f, 2.0f);
    return (exp(ci * z) - exp(-ci * z)) / c2i;
}

__host__ __device__ inline cucomp64 cos(const cucomp64& z)
{
    const cucomp64 ci(0.0f, 1.0f), c2(2.0f, 0.0f);
    return (exp(ci * z) + exp(-ci * z)) / c2;
}

__host__ __device__ inline cucomp64 tan(const cucomp64& z) { return sin(z) / cos(z); }

__host__ __device__ inline cucomp64 sinh(const cucomp64& z)
{
    const cucomp64 c2(2.0f, 0.0f);
    return (exp(z) - exp(-z)) / c2;
}

__host__ __device__ inline cucomp64 cosh(const cucomp64& z)
{
    const cucomp64 c2(2.0f, 0.0f);
    return (exp(z) + exp(-z)) / c2;
}

__host__ __device__ inline cucomp64 tanh(const cucomp64& z) { return sinh(z) / cosh(z); }

// z over its magnitude; 0 when the magnitude is not positive.
__host__ __device__ inline cucomp64 csgn(const cucomp64& z)
{
    float m = z.mag();
    if (m > 0.0f) return z / m;
    return cucomp64(0.0f, 0.0f);
}

}  // namespace cmp
}  // namespace tovcuda

#endif

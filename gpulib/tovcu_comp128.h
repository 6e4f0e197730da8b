#ifndef TOVCU_COMP128_H
#define TOVCU_COMP128_H

#include <cmath>

#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace cmp {

// Inside this namespace exp, log, sin, ... name the complex functions, and a double converts
// to a complex implicitly; the real functions are therefore always called as ::exp, ::log, ...
// and the scalar angle as tovcuda::arg.

// Complex number of two doubles, the real part first; nothing else is stored.
class cucomp128 {
public:
    double r, i;

    __host__ __device__ cucomp128() : r(0.0), i(0.0) {}
    __host__ __device__ cucomp128(const double& x) : r(x), i(0.0) {}
    __host__ __device__ cucomp128(const double& x, const double& y) : r(x), i(y) {}

    __host__ __device__ cucomp128& operator=(const double& x)
    {
        r = x;
        i = 0.0;
        return *this;
    }

    // 0 is the real part, every other index the imaginary part.
    __host__ __device__ double& operator[](const int& k) { return k == 0 ? r : i; }
    __host__ __device__ const double& operator[](const int& k) const { return k == 0 ? r : i; }

    __host__ __device__ cucomp128 operator+(const cucomp128& w) const { return cucomp128(r + w.r, i + w.i); }
    __host__ __device__ cucomp128 operator-(const cucomp128& w) const { return cucomp128(r - w.r, i - w.i); }
    __host__ __device__ cucomp128 operator*(const cucomp128& w) const
    {
        return cucomp128(r * w.r - i * w.i, i * w.r + r * w.i);
    }
    // No scaling: a zero divisor gives infinities or NaN, as IEEE arithmetic decides.
    __host__ __device__ cucomp128 operator/(const cucomp128& w) const
    {
        double q = w.r * w.r + w.i * w.i;
        return cucomp128((w.r * r + w.i * i) / q, (i * w.r - w.i * r) / q);
    }
    __host__ __device__ cucomp128 operator+(const double& s) const { return cucomp128(r + s, i); }
    __host__ __device__ cucomp128 operator-(const double& s) const { return cucomp128(r - s, i); }
    __host__ __device__ cucomp128 operator*(const double& s) const { return cucomp128(r * s, i * s); }
    __host__ __device__ cucomp128 operator/(const double& s) const { return cucomp128(r / s, i / s); }
    __host__ __device__ cucomp128 operator-() const { return cucomp128(-r, -i); }

    // The operands are copied first, so z *= z and z /= z see the old value on both sides.
    __host__ __device__ cucomp128& operator+=(const cucomp128& w) { *this = *this + w; return *this; }
    __host__ __device__ cucomp128& operator-=(const cucomp128& w) { *this = *this - w; return *this; }
    __host__ __device__ cucomp128& operator*=(const cucomp128& w)
    {
        cucomp128 a = *this, b = w;
        *this = a * b;
        return *this;
    }
    __host__ __device__ cucomp128& operator/=(const cucomp128& w)
    {
        cucomp128 a = *this, b = w;
        *this = a / b;
        return *this;
    }
    __host__ __device__ cucomp128& operator+=(const double& s) { r += s; return *this; }
    __host__ __device__ cucomp128& operator-=(const double& s) { r -= s; return *this; }
    __host__ __device__ cucomp128& operator*=(const double& s) { r *= s; i *= s; return *this; }
    __host__ __device__ cucomp128& operator/=(const double& s) { r /= s; i /= s; return *this; }

    // A NaN part makes == false and != true.
    __host__ __device__ bool operator==(const cucomp128& w) const { return r == w.r && i == w.i; }
    __host__ __device__ bool operator!=(const cucomp128& w) const { return !(*this == w); }
    // Lexicographic: the real parts decide, the imaginary parts only when the real parts are
    // equal; a NaN real part makes both orders false.
    __host__ __device__ bool operator>(const cucomp128& w) const
    {
        if (r > w.r) return true;
        if (!(r == w.r)) return false;
        return i > w.i;
    }
    __host__ __device__ bool operator<(const cucomp128& w) const
    {
        if (r < w.r) return true;
        if (!(r == w.r)) return false;
        return i < w.i;
    }
    __host__ __device__ bool operator>=(const cucomp128& w) const { return *this == w || *this > w; }
    __host__ __device__ bool operator<=(const cucomp128& w) const { return *this == w || *this < w; }

    // Exact tests, no tolerances.
    __host__ __device__ bool isnan() const { return !(r == r) || !(i == i); }
    __host__ __device__ bool isinf() const
    {
        const double big = 1.7976931348623157e308;  // the largest finite double
        return r > big || r < -big || i > big || i < -big;
    }
    __host__ __device__ bool isreal() const { return i == 0.0; }
    __host__ __device__ bool isimag() const { return r == 0.0; }
    __host__ __device__ bool iszero() const { return r == 0.0 && i == 0.0; }

    // Unscaled: parts beyond about 1.3e154 overflow to an infinite magnitude.
    __host__ __device__ double mag() const { return ::sqrt(r * r + i * i); }
    __host__ __device__ double abs() const { return mag(); }
    // In [0, 2 pi): 0 on the positive real axis, pi on the negative real axis; 0 at the origin.
    __host__ __device__ double arg() const { return tovcuda::arg(i, r); }
    __host__ __device__ cucomp128 conj() const { return cucomp128(r, -i); }
};

__host__ __device__ inline cucomp128 operator+(const double& s, const cucomp128& z) { return cucomp128(s + z.r, z.i); }
__host__ __device__ inline cucomp128 operator-(const double& s, const cucomp128& z) { return cucomp128(s - z.r, -z.i); }
__host__ __device__ inline cucomp128 operator*(const double& s, const cucomp128& z) { return cucomp128(s * z.r, s * z.i); }
__host__ __device__ inline cucomp128 operator/(const double& s, const cucomp128& z)
{
    double q = z.r * z.r + z.i * z.i;
    return cucomp128((z.r * s) / q, (-s * z.i) / q);
}

__host__ __device__ inline double arg(const cucomp128& z) { return z.arg(); }
__host__ __device__ inline double abs(const cucomp128& z) { return z.mag(); }
__host__ __device__ inline cucomp128 conj(const cucomp128& z) { return z.conj(); }
__host__ __device__ inline double real(const cucomp128& z) { return z.r; }
__host__ __device__ inline double imag(const cucomp128& z) { return z.i; }

__host__ __device__ inline cucomp128 exp(const cucomp128& z)
{
    double ea = ::exp(z.r);
    return cucomp128(ea * ::cos(z.i), ea * ::sin(z.i));
}

// Imaginary part in [0, 2 pi): the branch cut runs along the positive real axis.
__host__ __device__ inline cucomp128 log(const cucomp128& z)
{
    return cucomp128(::log(z.mag()), z.arg());
}

// exp(log(z) w); a zero base (or a NaN magnitude) gives 0 whatever w is, 0^0 included.
__host__ __device__ inline cucomp128 pow(const cucomp128& z, const cucomp128& w)
{
    if (!(z.mag() > 0.0)) return cucomp128(0.0, 0.0);
    return exp(log(z) * w);
}

// The trigonometric and hyperbolic functions are built from exp, complex products and complex
// divisions only, with their constants as complex values.
__host__ __device__ inline cucomp128 sin(const cucomp128& z)
{
    const cucomp128 ci(0.0, 1.0), c2i(0.0, 2.0);
    return (exp(ci * z) - exp(-ci * z)) / c2i;
}

__host__ __device__ inline cucomp128 cos(const cucomp128& z)
{
    const cucomp128 ci(0.0, 1.0), c2(2.0, 0.0);
    return (exp(ci * z) + exp(-ci * z)) / c2;
}

__host__ __device__ inline cucomp128 tan(const cucomp128& z) { return sin(z) / cos(z); }

__host__ __device__ inline cucomp128 sinh(const cucomp128& z)
{
    const cucomp128 c2(2.0, 0.0);
    return (exp(z) - exp(-z)) / c2;
}

__host__ __device__ inline cucomp128 cosh(const cucomp128& z)
{
    const cucomp128 c2(2.0, 0.0);
    return (exp(z) + exp(-z)) / c2;
}

__host__ __device__ inline cucomp128 tanh(const cucomp128& z) { return sinh(z) / cosh(z); }

// z over its magnitude; 0 when the magnitude is not positive.
__host__ __device__ inline cucomp128 csgn(const cucomp128& z)
{
    double m = z.mag();
    if (m > 0.0) return z / m;
    return cucomp128(0.0, 0.0);
}

}  // namespace cmp
}  // namespace tovcuda

#endif

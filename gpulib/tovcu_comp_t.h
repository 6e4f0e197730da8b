#ifndef TOVCU_COMP_T_H
#define TOVCU_COMP_T_H

#include "gpulib/tovcu_real_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace cmp {

// The complex number over a floating element type T (float or double). Callers use the named
// types and functions of gpulib/tovcu_comp64.h and gpulib/tovcu_comp128.h; the templates here
// hold the one body both precisions share, with the evaluation order and the exact literal
// constants (0, 1, 2) of a hand-written copy for either type. The real functions come from
// tovcu_real, never by unqualified name: inside this namespace exp, log, sin, ... name the
// complex functions.

// Complex number of two elements, the real part first; nothing else is stored.
template <typename T>
class cucomp_t {
public:
    T r, i;

    __host__ __device__ cucomp_t() : r(T(0)), i(T(0)) {}
    __host__ __device__ cucomp_t(const T& x) : r(x), i(T(0)) {}
    __host__ __device__ cucomp_t(const T& x, const T& y) : r(x), i(y) {}

    __host__ __device__ cucomp_t& operator=(const T& x)
    {
        r = x;
        i = T(0);
        return *this;
    }

    // 0 is the real part, every other index the imaginary part.
    __host__ __device__ T& operator[](const int& k) { return k == 0 ? r : i; }
    __host__ __device__ const T& operator[](const int& k) const { return k == 0 ? r : i; }

    __host__ __device__ cucomp_t operator+(const cucomp_t& w) const
    {
        return cucomp_t(r + w.r, i + w.i);
    }
    __host__ __device__ cucomp_t operator-(const cucomp_t& w) const
    {
        return cucomp_t(r - w.r, i - w.i);
    }
    __host__ __device__ cucomp_t operator*(const cucomp_t& w) const
    {
        return cucomp_t(r * w.r - i * w.i, i * w.r + r * w.i);
    }
    // No scaling: a zero divisor gives infinities or NaN, as IEEE arithmetic decides.
    __host__ __device__ cucomp_t operator/(const cucomp_t& w) const
    {
        T q = w.r * w.r + w.i * w.i;
        return cucomp_t((w.r * r + w.i * i) / q, (i * w.r - w.i * r) / q);
    }
    __host__ __device__ cucomp_t operator+(const T& s) const { return cucomp_t(r + s, i); }
    __host__ __device__ cucomp_t operator-(const T& s) const { return cucomp_t(r - s, i); }
    __host__ __device__ cucomp_t operator*(const T& s) const { return cucomp_t(r * s, i * s); }
    __host__ __device__ cucomp_t operator/(const T& s) const { return cucomp_t(r / s, i / s); }
    __host__ __device__ cucomp_t operator-() const { return cucomp_t(-r, -i); }

    // The operands are copied first, so z *= z and z /= z see the old value on both sides.
    __host__ __device__ cucomp_t& operator+=(const cucomp_t& w)
    {
        *this = *this + w;
        return *this;
    }
    __host__ __device__ cucomp_t& operator-=(const cucomp_t& w)
    {
        *this = *this - w;
        return *this;
    }
    __host__ __device__ cucomp_t& operator*=(const cucomp_t& w)
    {
        cucomp_t a = *this, b = w;
        *this = a * b;
        return *this;
    }
    __host__ __device__ cucomp_t& operator/=(const cucomp_t& w)
    {
        cucomp_t a = *this, b = w;
        *this = a / b;
        return *this;
    }
    __host__ __device__ cucomp_t& operator+=(const T& s)
    {
        r += s;
        return *this;
    }
    __host__ __device__ cucomp_t& operator-=(const T& s)
    {
        r -= s;
        return *this;
    }
    __host__ __device__ cucomp_t& operator*=(const T& s)
    {
        r *= s;
        i *= s;
        return *this;
    }
    __host__ __device__ cucomp_t& operator/=(const T& s)
    {
        r /= s;
        i /= s;
        return *this;
    }

    // A NaN part makes == false and != true.
    __host__ __device__ bool operator==(const cucomp_t& w) const { return r == w.r && i == w.i; }
    __host__ __device__ bool operator!=(const cucomp_t& w) const { return !(*this == w); }
    // Lexicographic: the real parts decide, the imaginary parts only when the real parts are
    // equal; a NaN real part makes both orders false.
    __host__ __device__ bool operator>(const cucomp_t& w) const
    {
        if (r > w.r) return true;
        if (!(r == w.r)) return false;
        return i > w.i;
    }
    __host__ __device__ bool operator<(const cucomp_t& w) const
    {
        if (r < w.r) return true;
        if (!(r == w.r)) return false;
        return i < w.i;
    }
    __host__ __device__ bool operator>=(const cucomp_t& w) const { return *this == w || *this > w; }
    __host__ __device__ bool operator<=(const cucomp_t& w) const { return *this == w || *this < w; }

    // Exact tests, no tolerances.
    __host__ __device__ bool isnan() const { return !(r == r) || !(i == i); }
    __host__ __device__ bool isinf() const
    {
        const T big = tovcu_real<T>::largest();
        return r > big || r < -big || i > big || i < -big;
    }
    __host__ __device__ bool isreal() const { return i == T(0); }
    __host__ __device__ bool isimag() const { return r == T(0); }
    __host__ __device__ bool iszero() const { return r == T(0) && i == T(0); }

    // Unscaled: parts beyond about 1.8e19 (float) or 1.3e154 (double) overflow to an infinite
    // magnitude.
    __host__ __device__ T mag() const { return tovcu_real<T>::sqrt(r * r + i * i); }
    __host__ __device__ T abs() const { return mag(); }
    // In [0, 2 pi): 0 on the positive real axis, pi on the negative real axis; 0 at the origin.
    // Taken in the element precision (a float angle is wrapped in double, then narrowed).
    __host__ __device__ T arg() const { return tovcu_real<T>::arg(i, r); }
    __host__ __device__ cucomp_t conj() const { return cucomp_t(r, -i); }
};

// The scalar on the left; the named types have non-template operators over these, so a
// scalar of another arithmetic type still converts to T as it always did.
template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_ladd_t(const T& s, const cucomp_t<T>& z)
{
    return cucomp_t<T>(s + z.r, z.i);
}
template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_lsub_t(const T& s, const cucomp_t<T>& z)
{
    return cucomp_t<T>(s - z.r, -z.i);
}
template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_lmul_t(const T& s, const cucomp_t<T>& z)
{
    return cucomp_t<T>(s * z.r, s * z.i);
}
template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_ldiv_t(const T& s, const cucomp_t<T>& z)
{
    T q = z.r * z.r + z.i * z.i;
    return cucomp_t<T>((z.r * s) / q, (-s * z.i) / q);
}

template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_exp_t(const cucomp_t<T>& z)
{
    T ea = tovcu_real<T>::exp(z.r);
    return cucomp_t<T>(ea * tovcu_real<T>::cos(z.i), ea * tovcu_real<T>::sin(z.i));
}

// Imaginary part in [0, 2 pi): the branch cut runs along the positive real axis. The angle is
// taken in double precision on the parts widened to double, then brought to T.
template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_log_t(const cucomp_t<T>& z)
{
    return cucomp_t<T>(tovcu_real<T>::log(z.mag()), T(tovcuda::arg(double(z.i), double(z.r))));
}

// exp(log(z) w); a zero base (or a NaN magnitude) gives 0 whatever w is, 0^0 included.
template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_pow_t(const cucomp_t<T>& z, const cucomp_t<T>& w)
{
    if (!(z.mag() > T(0))) return cucomp_t<T>(T(0), T(0));
    return cucomp_exp_t(cucomp_log_t(z) * w);
}

// The trigonometric and hyperbolic functions are built from exp, complex products and complex
// divisions only, with their constants as complex values.
template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_sin_t(const cucomp_t<T>& z)
{
    const cucomp_t<T> ci(T(0), T(1)), c2i(T(0), T(2));
    return (cucomp_exp_t(ci * z) - cucomp_exp_t(-ci * z)) / c2i;
}

template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_cos_t(const cucomp_t<T>& z)
{
    const cucomp_t<T> ci(T(0), T(1)), c2(T(2), T(0));
    return (cucomp_exp_t(ci * z) + cucomp_exp_t(-ci * z)) / c2;
}

template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_sinh_t(const cucomp_t<T>& z)
{
    const cucomp_t<T> c2(T(2), T(0));
    return (cucomp_exp_t(z) - cucomp_exp_t(-z)) / c2;
}

template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_cosh_t(const cucomp_t<T>& z)
{
    const cucomp_t<T> c2(T(2), T(0));
    return (cucomp_exp_t(z) + cucomp_exp_t(-z)) / c2;
}

// z over its magnitude; 0 when the magnitude is not positive.
template <typename T>
__host__ __device__ inline cucomp_t<T> cucomp_csgn_t(const cucomp_t<T>& z)
{
    T m = z.mag();
    if (m > T(0)) return z / m;
    return cucomp_t<T>(T(0), T(0));
}

}  // namespace cmp
}  // namespace tovcuda

#endif

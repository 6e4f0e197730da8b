#ifndef TOVCUMATH_H
#define TOVCUMATH_H

#include <assert.h>
#include <math.h>

#include <cmath>
#include <type_traits>

#include "gpulib/tovcu_portability.h"

namespace tovcuda {

// The constant block. Internal linkage: every module that includes this header holds its own
// copy, usable from host and device code alike. __constant__ puts the device copy in constant
// memory, so device code may bind the constants to the const-reference parameters of the
// helpers below (a plain constexpr would be a host-only object there).
static __constant__ constexpr int tovcu_defnblocks = 256;
static __constant__ constexpr int tovcu_defnthreads = 512;
static __constant__ constexpr int tovcu_defcputhreads = 8;
static __constant__ constexpr int tovcu_success = 1;
static __constant__ constexpr int tovcu_meh = 0;
static __constant__ constexpr int tovcu_failure = -1;

static __constant__ constexpr double nan = __builtin_nan("");   // bits 0x7FF8000000000000
static __constant__ constexpr float fnan = __builtin_nanf("");  // bits 0x7FC00000
static __constant__ constexpr double inf = __builtin_inf();     // bits 0x7FF0000000000000
static __constant__ constexpr float finf = __builtin_inff();    // bits 0x7F800000
// One unit in the last place above the double nearest to pi (0x400921FB54442D19).
static __constant__ constexpr double pi = 0x1.921fb54442d19p+1;
static __constant__ constexpr float pif = 0x1.921fb6p+1f;  // bits 0x40490FDB

// ---------------------------------------------------------------------------------------------
// Scalar helpers. Same results on host and device; operands by constant reference.
// ---------------------------------------------------------------------------------------------

// |v| by a sign test: -0 and NaN come back unchanged (std::fabs would clear their sign bit).
__host__ __device__ inline double dabs(const double& v) { return v < 0.0 ? -v : v; }

// fabs is a template so that it never competes with the standard fabs on equal terms: inside
// namespace tovcuda an unqualified fabs(float) reaches this one (it hides the global name),
// while code that merely has `using namespace tovcuda` still gets the standard non-template
// overloads, which win a tie, instead of an ambiguity.
template <typename T, typename std::enable_if<std::is_same<T, float>::value, int>::type = 0>
__host__ __device__ inline T fabs(const T& v)
{
    return v < 0.0f ? -v : v;
}

// Any other arithmetic type inside this namespace goes to the standard fabs, so a double is
// never narrowed to float by the name lookup above.
template <typename T,
          typename std::enable_if<std::is_arithmetic<T>::value && !std::is_same<T, float>::value,
                                  int>::type = 0>
__host__ __device__ inline auto fabs(const T& v) -> decltype(::fabs(v))
{
    return ::fabs(v);
}

// Non-negative remainder for a positive modulus: the result lies in [0, a).
__host__ __device__ inline double mod(const double& x, const double& a)
{
    double r = ::fmod(x, a);
    return r < 0.0 ? r + a : r;
}

__host__ __device__ inline float mod(const float& x, const float& a)
{
    float r = ::fmodf(x, a);
    return r < 0.0f ? r + a : r;
}

namespace detail {

template <typename I>
__host__ __device__ inline I intmod(const I& x, const I& a)
{
    assert(a != 0);  // the caller must pass a non-zero modulus
    // x % -1 traps on x86 for the most negative x; the remainder is 0 for every x anyway.
    if (a == 0 || a == -1) return 0;
    I r = x % a;
    return r < 0 ? r + a : r;
}

// Quotient rounded toward minus infinity, 0 for a zero divisor. The truncated quotient is
// stepped down only when a remainder is left and the signs differ, so exact quotients of
// opposite-sign operands (-6 / 3, 0 / -3) stay exact.
template <typename I>
__host__ __device__ inline I floordiv(const I& x, const I& y)
{
    if (y == 0) return 0;
    // The most negative x over -1 has no representable quotient; wrap instead of trapping.
    if (y == -1) return static_cast<I>(0u - static_cast<typename std::make_unsigned<I>::type>(x));
    I q = x / y;
    I r = x % y;
    if (r != 0 && ((r < 0) != (y < 0))) q -= 1;
    return q;
}

}  // namespace detail

__host__ __device__ inline int mod(const int& x, const int& a) { return detail::intmod(x, a); }
__host__ __device__ inline long mod(const long& x, const long& a) { return detail::intmod(x, a); }

__host__ __device__ inline int truediv(const int& x, const int& y)
{
    return detail::floordiv(x, y);
}
__host__ __device__ inline long truediv(const long& x, const long& y)
{
    return detail::floordiv(x, y);
}

// NaN-aware: a NaN operand yields the other one (both NaN: b). A tie returns a.
template <typename T>
__host__ __device__ inline T min(const T& a, const T& b)
{
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}

// NaN-aware: a NaN operand yields the other one (both NaN: b). A tie returns b.
template <typename T>
__host__ __device__ inline T max(const T& a, const T& b)
{
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}

// Angle of the point with ordinate a and abscissa b, in [0, 2pi); 0 at the origin and for NaN.
// The wrap adds twice pi, which carries pi's excess over the nearest double.
__host__ __device__ inline double arg(const double& a, const double& b)
{
    const double twopi = 0x1.921fb54442d19p+2;  // 0x401921FB54442D19
    double r = ::sqrt(a * a + b * b);
    if (!(r > 0.0)) return 0.0;
    double t = ::atan2(a, b);
    return t < 0.0 ? t + twopi : t;
}

// The single-precision angle, widened to double before the wrap.
__host__ __device__ inline double argf(const float& a, const float& b)
{
    const double twopi = 0x1.921fb54442d19p+2;
    float r = ::sqrtf(a * a + b * b);
    if (!(r > 0.0f)) return 0.0;
    double t = static_cast<double>(::atan2f(a, b));
    return t < 0.0 ? t + twopi : t;
}

// Azimuth (arg(x, y): 0 on +y, pi/2 on +x) and elevation of the direction (x, y, z); both 0
// for a zero or NaN direction; a vertical direction has azimuth 0 and elevation +-pi/2.
// Either pointer may be null: that output is skipped.
__host__ __device__ inline void get_azel(const double& x, const double& y, const double& z,
                                         double* az, double* el)
{
    const double halfpi = 0x1.921fb54442d19p+0;  // 0x3FF921FB54442D19
    double h2 = x * x + y * y;
    double r = ::sqrt(z * z + h2);
    double vaz = 0.0;
    double vel = 0.0;
    if (r > 0.0) {
        double h = ::sqrt(h2);
        if (h > 0.0) {
            vaz = arg(x, y);
            vel = ::atan(z / h);
        } else {
            vel = z > 0.0 ? halfpi : -halfpi;
        }
    }
    if (az != nullptr) *az = vaz;
    if (el != nullptr) *el = vel;
}

__host__ __device__ inline void get_azel(const double& x, const double& y, const double& z,
                                         double& az, double& el)
{
    get_azel(x, y, z, &az, &el);
}

__host__ __device__ inline void get_azelf(const float& x, const float& y, const float& z, float& az,
                                          float& el)
{
    const float halfpif = 0x1.921fb6p+0f;  // 0x3FC90FDB
    float h2 = x * x + y * y;
    float r = ::sqrtf(z * z + h2);
    float vaz = 0.0f;
    float vel = 0.0f;
    if (r > 0.0f) {
        float h = ::sqrtf(h2);
        if (h > 0.0f) {
            vaz = static_cast<float>(argf(x, y));
            vel = ::atanf(z / h);
        } else {
            vel = z > 0.0f ? halfpif : -halfpif;
        }
    }
    az = vaz;
    el = vel;
}

}  // namespace tovcuda

#endif

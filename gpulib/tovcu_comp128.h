#ifndef TOVCU_COMP128_H
#define TOVCU_COMP128_H

#include <cmath>

#include "gpulib/tovcu_comp_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace cmp {

// Inside this namespace exp, log, sin, ... name the complex functions, and a double converts
// to a complex implicitly; the double-precision real functions (exp, log, ...) are reached
// through tovcu_real<double>.

// Complex number of two doubles, the real part first; nothing else is stored.
using cucomp128 = cucomp_t<double>;

// The free functions are plain overloads (not templates), so arguments of other arithmetic
// types convert here just as they always did.
__host__ __device__ inline cucomp128 operator+(const double& s, const cucomp128& z)
{
    return cucomp_ladd_t(s, z);
}
__host__ __device__ inline cucomp128 operator-(const double& s, const cucomp128& z)
{
    return cucomp_lsub_t(s, z);
}
__host__ __device__ inline cucomp128 operator*(const double& s, const cucomp128& z)
{
    return cucomp_lmul_t(s, z);
}
__host__ __device__ inline cucomp128 operator/(const double& s, const cucomp128& z)
{
    return cucomp_ldiv_t(s, z);
}

__host__ __device__ inline double arg(const cucomp128& z) { return z.arg(); }
__host__ __device__ inline double abs(const cucomp128& z) { return z.mag(); }
__host__ __device__ inline cucomp128 conj(const cucomp128& z) { return z.conj(); }
__host__ __device__ inline double real(const cucomp128& z) { return z.r; }
__host__ __device__ inline double imag(const cucomp128& z) { return z.i; }

__host__ __device__ inline cucomp128 exp(const cucomp128& z) { return cucomp_exp_t(z); }
// Imaginary part in [0, 2 pi): the branch cut runs along the positive real axis. The angle is
// taken in double precision.
__host__ __device__ inline cucomp128 log(const cucomp128& z) { return cucomp_log_t(z); }
// exp(log(z) w); a zero base (or a NaN magnitude) gives 0 whatever w is, 0^0 included.
__host__ __device__ inline cucomp128 pow(const cucomp128& z, const cucomp128& w)
{
    return cucomp_pow_t(z, w);
}

// Built from exp, complex products and complex divisions only.
__host__ __device__ inline cucomp128 sin(const cucomp128& z) { return cucomp_sin_t(z); }
__host__ __device__ inline cucomp128 cos(const cucomp128& z) { return cucomp_cos_t(z); }
__host__ __device__ inline cucomp128 tan(const cucomp128& z) { return sin(z) / cos(z); }
__host__ __device__ inline cucomp128 sinh(const cucomp128& z) { return cucomp_sinh_t(z); }
__host__ __device__ inline cucomp128 cosh(const cucomp128& z) { return cucomp_cosh_t(z); }
__host__ __device__ inline cucomp128 tanh(const cucomp128& z) { return sinh(z) / cosh(z); }

// z over its magnitude; 0 when the magnitude is not positive.
__host__ __device__ inline cucomp128 csgn(const cucomp128& z) { return cucomp_csgn_t(z); }

}  // namespace cmp
}  // namespace tovcuda

#endif

#ifndef TOVCU_COMP64_H
#define TOVCU_COMP64_H

#include <cmath>

#include "gpulib/tovcu_comp_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace cmp {

// Inside this namespace exp, log, sin, ... name the complex functions, and a float converts
// to a complex implicitly; the single-precision real functions (expf, logf, ...) are reached
// through tovcu_real<float>.

// Complex number of two floats, the real part first; nothing else is stored.
using cucomp64 = cucomp_t<float>;

// The free functions are plain overloads (not templates), so arguments of other arithmetic
// types convert here just as they always did.
__host__ __device__ inline cucomp64 operator+(const float& s, const cucomp64& z)
{
    return cucomp_ladd_t(s, z);
}
__host__ __device__ inline cucomp64 operator-(const float& s, const cucomp64& z)
{
    return cucomp_lsub_t(s, z);
}
__host__ __device__ inline cucomp64 operator*(const float& s, const cucomp64& z)
{
    return cucomp_lmul_t(s, z);
}
__host__ __device__ inline cucomp64 operator/(const float& s, const cucomp64& z)
{
    return cucomp_ldiv_t(s, z);
}

__host__ __device__ inline float arg(const cucomp64& z) { return z.arg(); }
__host__ __device__ inline float abs(const cucomp64& z) { return z.mag(); }
__host__ __device__ inline cucomp64 conj(const cucomp64& z) { return z.conj(); }
__host__ __device__ inline float real(const cucomp64& z) { return z.r; }
__host__ __device__ inline float imag(const cucomp64& z) { return z.i; }

__host__ __device__ inline cucomp64 exp(const cucomp64& z) { return cucomp_exp_t(z); }
// Imaginary part in [0, 2 pi): the branch cut runs along the positive real axis. The angle is
// taken in double precision on the widened parts and then narrowed.
__host__ __device__ inline cucomp64 log(const cucomp64& z) { return cucomp_log_t(z); }
// exp(log(z) w); a zero base (or a NaN magnitude) gives 0 whatever w is, 0^0 included.
__host__ __device__ inline cucomp64 pow(const cucomp64& z, const cucomp64& w)
{
    return cucomp_pow_t(z, w);
}

// Built from exp, complex products and complex divisions only.
__host__ __device__ inline cucomp64 sin(const cucomp64& z) { return cucomp_sin_t(z); }
__host__ __device__ inline cucomp64 cos(const cucomp64& z) { return cucomp_cos_t(z); }
__host__ __device__ inline cucomp64 tan(const cucomp64& z) { return sin(z) / cos(z); }
__host__ __device__ inline cucomp64 sinh(const cucomp64& z) { return cucomp_sinh_t(z); }
__host__ __device__ inline cucomp64 cosh(const cucomp64& z) { return cucomp_cosh_t(z); }
__host__ __device__ inline cucomp64 tanh(const cucomp64& z) { return sinh(z) / cosh(z); }

// z over its magnitude; 0 when the magnitude is not positive.
__host__ __device__ inline cucomp64 csgn(const cucomp64& z) { return cucomp_csgn_t(z); }

}  // namespace cmp
}  // namespace tovcuda

#endif

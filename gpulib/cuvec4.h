#ifndef CUVEC4_H
#define CUVEC4_H

#include <cmath>

#include "gpulib/cuvec4_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// Four doubles x, y, z, w and nothing else: arrays of them are runs of doubles, four per vector.
using cuvec4 = cuvec4_t<double>;

// 4x4 double matrix, column-major: row i, column j is stored at position i + 4 j.
using cumat4 = cumat4_t<double>;

// The free functions are plain overloads (not templates), so arguments of other arithmetic
// types convert to double here just as they would for a member.
__host__ __device__ inline cuvec4 operator*(const double& s, const cuvec4& v)
{
    return cuvec4_lmul_t(s, v);
}
__host__ __device__ inline cuvec4 operator/(const double& s, const cuvec4& v)
{
    return cuvec4_ldiv_t(s, v);
}

// Summed in component order: ((x x' + y y') + z z') + w w'.
__host__ __device__ inline double cuvec4_dot(const cuvec4& a, const cuvec4& b)
{
    return cuvec4_dot_t(a, b);
}
// Double precision (sqrt).
__host__ __device__ inline double cuvec4_norm(const cuvec4& v) { return cuvec4_norm_t(v); }
// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec4 cuvec4_normalize(const cuvec4& v)
{
    return cuvec4_normalize_t(v);
}
// The component of a along b; the zero vector when b is zero.
__host__ __device__ inline cuvec4 cuvec4_proj(const cuvec4& a, const cuvec4& b)
{
    return cuvec4_proj_t(a, b);
}

__host__ __device__ inline cumat4 operator*(const double& s, const cumat4& a)
{
    return cumat4_lmul_t(s, a);
}
// The row vector v^T A.
__host__ __device__ inline cuvec4 operator*(const cuvec4& v, const cumat4& a)
{
    return cuvec4_rowmul_t(v, a);
}

}  // namespace tovcuda

#endif

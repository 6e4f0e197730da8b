#ifndef CUVEC4F_H
#define CUVEC4F_H

#include <cmath>

#include "gpulib/cuvec4_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// Four floats x, y, z, w and nothing else: arrays of them are runs of floats, four per vector.
using cuvec4f = cuvec4_t<float>;

// 4x4 float matrix, column-major: row i, column j is stored at position i + 4 j.
using cumat4f = cumat4_t<float>;

// The free functions are plain overloads (not templates), so arguments of other arithmetic
// types convert to float here just as they would for a member.
__host__ __device__ inline cuvec4f operator*(const float& s, const cuvec4f& v)
{
    return cuvec4_lmul_t(s, v);
}
__host__ __device__ inline cuvec4f operator/(const float& s, const cuvec4f& v)
{
    return cuvec4_ldiv_t(s, v);
}

// Summed in component order: ((x x' + y y') + z z') + w w'.
__host__ __device__ inline float cuvec4f_dot(const cuvec4f& a, const cuvec4f& b)
{
    return cuvec4_dot_t(a, b);
}
// Single precision (sqrtf).
__host__ __device__ inline float cuvec4f_norm(const cuvec4f& v) { return cuvec4_norm_t(v); }
// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec4f cuvec4f_normalize(const cuvec4f& v)
{
    return cuvec4_normalize_t(v);
}
// The component of a along b; the zero vector when b is zero.
__host__ __device__ inline cuvec4f cuvec4f_proj(const cuvec4f& a, const cuvec4f& b)
{
    return cuvec4_proj_t(a, b);
}

__host__ __device__ inline cumat4f operator*(const float& s, const cumat4f& a)
{
    return cumat4_lmul_t(s, a);
}
// The row vector v^T A.
__host__ __device__ inline cuvec4f operator*(const cuvec4f& v, const cumat4f& a)
{
    return cuvec4_rowmul_t(v, a);
}

}  // namespace tovcuda

#endif

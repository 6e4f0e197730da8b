#ifndef CUVEC3F_H
#define CUVEC3F_H

#include <math.h>

#include "gpulib/cuvec3_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// Three floats x, y, z and nothing else: arrays of them are runs of floats, copied between
// host and device as raw bytes.
using cuvec3f = cuvec3_t<float>;

// 3x3 float matrix, nine floats in column-major order: row i, column j is at position i + 3j,
// so positions 0, 1, 2 are the first column. Nothing else is stored.
using cumat3f = cumat3_t<float>;

// The free functions are plain overloads (not templates), so arguments of other arithmetic
// types convert to float here just as they would for a member.
__host__ __device__ inline cuvec3f operator*(const float& s, const cuvec3f& v)
{
    return cuvec3_lmul_t(s, v);
}
__host__ __device__ inline cuvec3f operator/(const float& s, const cuvec3f& v)
{
    return cuvec3_ldiv_t(s, v);
}

__host__ __device__ inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b)
{
    return cuvec3_dot_t(a, b);
}
__host__ __device__ inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b)
{
    return cuvec3_cross_t(a, b);
}
__host__ __device__ inline float cuvec3f_norm(const cuvec3f& v) { return cuvec3_norm_t(v); }
// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec3f cuvec3f_normalize(const cuvec3f& v)
{
    return cuvec3_normalize_t(v);
}
__host__ __device__ inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b)
{
    return cuvec3_proj_t(a, b);
}

__host__ __device__ inline cumat3f operator*(const float& s, const cumat3f& a) { return a * s; }
// The row vector v^T A.
__host__ __device__ inline cuvec3f operator*(const cuvec3f& v, const cumat3f& a)
{
    return cuvec3_rowmul_t(v, a);
}

__host__ __device__ inline cumat3f cumat3f_eye() { return cumat3_eye_t<float>(); }
__host__ __device__ inline cumat3f cumat3f_zeros() { return cumat3f(); }

// The antisymmetric matrix of v: hodge_dual(v) * w is cuvec3f_cross(w, v).
__host__ __device__ inline cumat3f hodge_dual(const cuvec3f& v) { return hodge_dual_t(v); }
// The vector of the antisymmetric part of a; the inverse of the above on antisymmetric
// matrices.
__host__ __device__ inline cuvec3f hodge_dual(const cumat3f& a) { return hodge_dual_t(a); }

// I + sin(angle) H + (1 - cos(angle)) H^2 with H the dual of the normalised axis, in single
// precision (sinf, cosf). A zero axis gives the identity.
__host__ __device__ inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle)
{
    return rotmat_from_axisangle_t(axis, angle);
}

}  // namespace tovcuda

#endif

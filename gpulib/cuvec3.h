#ifndef CUVEC3_H
#define CUVEC3_H

#include <math.h>

#include "gpulib/cuvec3_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// Three doubles x, y, z and nothing else: arrays of them are runs of doubles, copied between
// host and device as raw bytes.
using cuvec3 = cuvec3_t<double>;

// 3x3 double matrix, nine doubles in column-major order: row i, column j is at position i + 3j,
// so positions 0, 1, 2 are the first column. Nothing else is stored.
using cumat3 = cumat3_t<double>;

// The free functions are plain overloads (not templates), so arguments of other arithmetic
// types convert to double here just as they would for a member.
__host__ __device__ inline cuvec3 operator*(const double& s, const cuvec3& v)
{
    return cuvec3_lmul_t(s, v);
}
__host__ __device__ inline cuvec3 operator/(const double& s, const cuvec3& v)
{
    return cuvec3_ldiv_t(s, v);
}

__host__ __device__ inline double cuvec3_dot(const cuvec3& a, const cuvec3& b)
{
    return cuvec3_dot_t(a, b);
}
__host__ __device__ inline cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b)
{
    return cuvec3_cross_t(a, b);
}
__host__ __device__ inline double cuvec3_norm(const cuvec3& v) { return cuvec3_norm_t(v); }
// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec3 cuvec3_normalize(const cuvec3& v)
{
    return cuvec3_normalize_t(v);
}
__host__ __device__ inline cuvec3 cuvec3_proj(const cuvec3& a, const cuvec3& b)
{
    return cuvec3_proj_t(a, b);
}

__host__ __device__ inline cumat3 operator*(const double& s, const cumat3& a) { return a * s; }
// The row vector v^T A.
__host__ __device__ inline cuvec3 operator*(const cuvec3& v, const cumat3& a)
{
    return cuvec3_rowmul_t(v, a);
}

__host__ __device__ inline cumat3 cumat3_eye() { return cumat3_eye_t<double>(); }
__host__ __device__ inline cumat3 cumat3_zeros() { return cumat3(); }

// The antisymmetric matrix of v: hodge_dual(v) * w is cuvec3_cross(w, v).
__host__ __device__ inline cumat3 hodge_dual(const cuvec3& v) { return hodge_dual_t(v); }
// The vector of the antisymmetric part of a; the inverse of the above on antisymmetric
// matrices.
__host__ __device__ inline cuvec3 hodge_dual(const cumat3& a) { return hodge_dual_t(a); }

// I + sin(angle) H + (1 - cos(angle)) H^2 with H the dual of the normalised axis, in double
// precision (sin, cos). A zero axis gives the identity.
__host__ __device__ inline cumat3 rotmat_from_axisangle(const cuvec3& axis, const double& angle)
{
    return rotmat_from_axisangle_t(axis, angle);
}

}  // namespace tovcuda

#endif

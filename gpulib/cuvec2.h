#ifndef CUVEC2_H
#define CUVEC2_H

#include <cmath>

#include "gpulib/cuvec2_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// Two doubles x, y and nothing else: arrays of them are runs of doubles, two per vector.
using cuvec2 = cuvec2_t<double>;

// 2x2 double matrix, column-major: row i, column j is stored at position i + 2 j.
using cumat2 = cumat2_t<double>;

// The free functions are plain overloads (not templates), so arguments of other arithmetic
// types convert to double here just as they would for a member.
__host__ __device__ inline cuvec2 operator*(const double& s, const cuvec2& v)
{
    return cuvec2_lmul_t(s, v);
}
__host__ __device__ inline cuvec2 operator/(const double& s, const cuvec2& v)
{
    return cuvec2_ldiv_t(s, v);
}

__host__ __device__ inline double cuvec2_dot(const cuvec2& a, const cuvec2& b)
{
    return cuvec2_dot_t(a, b);
}
// The scalar (z) component of the cross product of the two vectors lifted into the plane z = 0.
__host__ __device__ inline double cuvec2_cross(const cuvec2& a, const cuvec2& b)
{
    return cuvec2_cross_t(a, b);
}
__host__ __device__ inline double cuvec2_norm(const cuvec2& v) { return cuvec2_norm_t(v); }
// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec2 cuvec2_normalize(const cuvec2& v)
{
    return cuvec2_normalize_t(v);
}
// The component of a along b; the zero vector when b is zero.
__host__ __device__ inline cuvec2 cuvec2_proj(const cuvec2& a, const cuvec2& b)
{
    return cuvec2_proj_t(a, b);
}

__host__ __device__ inline cumat2 operator*(const double& s, const cumat2& a)
{
    return cumat2_lmul_t(s, a);
}
// The row vector v^T A.
__host__ __device__ inline cuvec2 operator*(const cuvec2& v, const cumat2& a)
{
    return cuvec2_rowmul_t(v, a);
}

// Turns a vector counter-clockwise by theta (radians) when it multiplies from the left; in
// double precision (sin, cos).
__host__ __device__ inline cumat2 cumat2_rot_from_angle(const double& theta)
{
    return cumat2_rot_from_angle_t(theta);
}

}  // namespace tovcuda

#endif

#ifndef CUVEC2F_H
#define CUVEC2F_H

#include <cmath>

#include "gpulib/cuvec2_t.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// Two floats x, y and nothing else: arrays of them are runs of floats, two per vector.
using cuvec2f = cuvec2_t<float>;

// 2x2 float matrix, column-major: row i, column j is stored at position i + 2 j.
using cumat2f = cumat2_t<float>;

// The free functions are plain overloads (not templates), so arguments of other arithmetic
// types convert to float here just as they would for a member.
__host__ __device__ inline cuvec2f operator*(const float& s, const cuvec2f& v)
{
    return cuvec2_lmul_t(s, v);
}
__host__ __device__ inline cuvec2f operator/(const float& s, const cuvec2f& v)
{
    return cuvec2_ldiv_t(s, v);
}

__host__ __device__ inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b)
{
    return cuvec2_dot_t(a, b);
}
// The scalar (z) component of the cross product of the two vectors lifted into the plane z = 0.
__host__ __device__ inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b)
{
    return cuvec2_cross_t(a, b);
}
__host__ __device__ inline float cuvec2f_norm(const cuvec2f& v) { return cuvec2_norm_t(v); }
// The zero vector when the norm is not positive (zero or NaN).
__host__ __device__ inline cuvec2f cuvec2f_normalize(const cuvec2f& v)
{
    return cuvec2_normalize_t(v);
}
// The component of a along b; the zero vector when b is zero.
__host__ __device__ inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b)
{
    return cuvec2_proj_t(a, b);
}

__host__ __device__ inline cumat2f operator*(const float& s, const cumat2f& a)
{
    return cumat2_lmul_t(s, a);
}
// The row vector v^T A.
__host__ __device__ inline cuvec2f operator*(const cuvec2f& v, const cumat2f& a)
{
    return cuvec2_rowmul_t(v, a);
}

// Turns a vector counter-clockwise by theta (radians) when it multiplies from the left; in
// single precision (sinf, cosf).
__host__ __device__ inline cumat2f cumat2f_rot_from_angle(const float& theta)
{
    return cumat2_rot_from_angle_t(theta);
}

}  // namespace tovcuda

#endif

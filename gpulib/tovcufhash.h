#ifndef TOVCUFHASH_H
#define TOVCUFHASH_H

#include <math.h>

#include "gpulib/tovcu_portability.h"

namespace tovcuda {
namespace random {
namespace fhash {

// Deterministic hashes of float coordinates to [0, 1), the same on host and device: every
// step is a single-precision product, sum or fmodf, all exactly rounded. Symmetric in the
// sign of each coordinate; an infinite or NaN coordinate gives NaN.

__host__ __device__ inline float fhash1d_su(float x)
{
    const float m = 10000.0f;
    // Built from comparisons rather than fabsf so that an infinity becomes inf + 0 * -inf,
    // a NaN.
    float a = (x > 0.0f ? 1.0f : 0.0f) * x + (x < 0.0f ? 1.0f : 0.0f) * (-x);
    a = fmodf(a, m);
    const float b = fmodf((3678.453f + a) * a + 7890.453f, m);
    const float c = fmodf((8927.214f + b) * b, m);
    const float d = fmodf((3656.234f + c) * c, m);
    return d / m;
}

__host__ __device__ inline float fhash3d_su(float x, float y, float z)
{
    float h = fhash1d_su(z);
    h = fhash1d_su(1000.0f * h * h + y);
    return fhash1d_su(1000.0f * h * h + x);
}

__host__ __device__ inline float fhash4d_su(float x, float y, float z, float w)
{
    float h = fhash1d_su(w);
    h = fhash1d_su(1000.0f * h * h + z);
    h = fhash1d_su(1000.0f * h * h + y);
    return fhash1d_su(1000.0f * h * h + x);
}

}  // namespace fhash
}  // namespace random
}  // namespace tovcuda

#endif

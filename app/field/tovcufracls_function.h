#ifndef TOVCUFRACLS_FUNCTION_H
#define TOVCUFRACLS_FUNCTION_H

// Layer field: the escape-time fractal field (point and Julia forms) and its batch forms, the
// one piece of numerics every other layer samples. Callable on host and device with one fixed
// order of operations; the CPU-only SIMD batch lives under cpu/ and is chosen at run time. It
// uses the GPU library only.

#include <math.h>

#include "app/field/tovcufracls_fieldstep.h"
#include "gpulib/cuvec3f.h"

TOVCU_FP_STRICT_BEGIN

namespace tovcuda {
namespace fractallevelset {

// Parameters of the field. Plain record, copied byte for byte into every kernel launch, so
// its layout is the same on host and device.
struct main_functionpars {
    int fractaliter;     // maximum number of iterations
    float threshold;     // carried along; the field does not read it
    float freezethresh;  // carried along; the field does not read it
    float scale;         // multiplier of the iteration map
    bool isjulia;        // true: constant juliac; false: the evaluated point is the constant
    cuvec3f juliac;
};

// The field at p: min(1.0e6, 1/dr_1, ..., 1/dr_n) over the n iterations of
// z -> scale * (sin x cosh y, sinh y cos x cos z, sin z cosh y) + c, where dr is a running
// derivative bound. Never negative; exactly 0 where dr overflows. Pure, single precision, with
// the deterministic math of gpulib, so every build and backend gives the same bits.
__host__ __device__ inline float main_function(cuvec3f p, main_functionpars& pars)
{
    cuvec3f z = p;
    cuvec3f c;
    float a;
    if (pars.isjulia) {
        c = pars.juliac;
        a = 0.0f;
    } else {
        c = p;
        a = 1.0f;
    }
    // Damping for negative scales; NaN and -0 compare as not negative.
    const float k = pars.scale < 0.0f ? 0.95f : 1.0f;
    const float ascalek = fabsf(pars.scale) * k;
    float best = 1.0e6f;
    if (pars.fractaliter < 1) return best;

    typedef detmath::detmath_scalar O;
    // The reciprocal rounds monotonically, so the least 1/dr_i is 1/(the largest dr_i), bit
    // for bit: one division per point. dr is never negative; a NaN never becomes the largest.
    float dr = 1.0f, top = 0.0f;
    int i = 0;
    for (;;) {
        // Only y can make the map overflow (through sinh and cosh), so only y is tested; the
        // test before every step keeps cosh(z.y) <= cosh 8.
        if (fabsf(z.y) > 8.0f) break;
        field_step<O>(z.x, z.y, z.z, c.x, c.y, c.z, pars.scale, ascalek, a, dr);
        ++i;
        if (dr > top) top = dr;
        // An overflowed bound gives 0, the least value there is: the result is final.
        if (i >= pars.fractaliter || top == __builtin_inff()) break;
    }
    const float r = 1.0f / top;  // +infinity when no step ran or every bound was 0 or NaN
    return r < best ? r : best;
}

}  // namespace fractallevelset
}  // namespace tovcuda

TOVCU_FP_STRICT_END

#endif

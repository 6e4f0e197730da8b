#ifndef TOVCUFRACLS_FIELDSTEP_H
#define TOVCUFRACLS_FIELDSTEP_H

// One iteration of the field's map, written once over an operation set of the deterministic
// math (gpulib/tovcu_detmath.h): the scalar field and every SIMD batch run exactly these
// operations in this order, so a lane's value is bit for bit the scalar one. SIMD sources
// built with other instruction-set flags define TOVCU_DETMATH_INTERNAL first, which gives this
// header's template internal linkage there as well.

#include "gpulib/tovcu_detmath.h"

TOVCU_FP_STRICT_BEGIN

namespace tovcuda {
namespace fractallevelset {
TOVCU_DETMATH_BEGIN

// z -> scale * (sin x cosh y, sinh y cos x cos z, sin z cosh y) + c and the derivative bound
// dr -> min(0.9, 0.75 |(cosh y, sinh y)|) * ascalek * dr + a, from the z before the step.
template <class O>
__host__ __device__ inline void field_step(typename O::F& zx, typename O::F& zy, typename O::F& zz,
                                           typename O::F cx, typename O::F cy, typename O::F cz,
                                           typename O::F scale, typename O::F ascalek,
                                           typename O::F a, typename O::F& dr)
{
    typedef typename O::F F;
    F sx, cosx, sz, cosz, sh, ch;
    detmath::sincos<O>(zx, sx, cosx);
    detmath::sincos<O>(zz, sz, cosz);
    detmath::sinhcosh<O>(zy, sh, ch);
    const F wx = sx * ch;
    const F wy = sh * (cosx * cosz);
    const F wz = sz * ch;
    zx = wx * scale + cx;
    zy = wy * scale + cy;
    zz = wz * scale + cz;
    F g = O::sqrt(ch * ch + sh * sh) * O::fc(0.75f);
    g = O::sel(O::gt(g, O::fc(0.9f)), O::fc(0.9f), g);
    dr = (g * ascalek) * dr + a;
}

TOVCU_DETMATH_END
}  // namespace fractallevelset
}  // namespace tovcuda

TOVCU_FP_STRICT_END

#endif

#ifndef TOVCUFRACLS_MISC_H
#define TOVCUFRACLS_MISC_H

#include "gpulib/tovcu_portability.h"

namespace tovcuda {
namespace fractallevelset {

// Three-way sign: 1 for x > 0, -1 for x < 0, 0 otherwise. Both zeros and NaN give 0, so a NaN
// field value falls in the zero class of the triangulation.
//
// Device-callable code of this application lives inline in its headers: the kernels of the
// pipeline call it from another translation unit without relocatable device code.
__host__ __device__ inline int isignf(float x)
{
    if (x > 0.0f) return 1;
    if (x < 0.0f) return -1;
    return 0;
}

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

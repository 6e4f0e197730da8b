#ifndef TOVCU_CUDAFUNCTIONS_H
#define TOVCU_CUDAFUNCTIONS_H

#include "gpulib/tovcu_portability.h"

namespace tovcuda {

// Prints a pending runtime error as "<label> :<error text>" and returns 1; returns 0 when no
// error is pending. The pending error is cleared either way.
int cuda_errortrap(const char* label);

}  // namespace tovcuda

#endif

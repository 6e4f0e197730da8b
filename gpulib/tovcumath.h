#ifndef TOVCUMATH_H
#define TOVCUMATH_H

#include "gpulib/tovcu_portability.h"

namespace tovcuda {

// The constant block. Internal linkage: every module that includes this header holds its own
// copy, usable from host and device code alike.
static constexpr int tovcu_defnblocks = 256;
static constexpr int tovcu_defnthreads = 512;
static constexpr int tovcu_defcputhreads = 8;
static constexpr int tovcu_success = 1;
static constexpr int tovcu_meh = 0;
static constexpr int tovcu_failure = -1;

static constexpr double nan = __builtin_nan("");     // bits 0x7FF8000000000000
static constexpr float fnan = __builtin_nanf("");    // bits 0x7FC00000
static constexpr double inf = __builtin_inf();       // bits 0x7FF0000000000000
static constexpr float finf = __builtin_inff();      // bits 0x7F800000
// One unit in the last place above the double nearest to pi (0x400921FB54442D19).
static constexpr double pi = 0x1.921fb54442d19p+1;
static constexpr float pif = 0x1.921fb6p+1f;         // bits 0x40490FDB

}  // namespace tovcuda

#endif

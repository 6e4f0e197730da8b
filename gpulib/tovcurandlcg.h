#ifndef TOVCURANDLCG_H
#define TOVCURANDLCG_H

#include <math.h>

#include <cstdint>

#include "gpulib/tovcu_detmath.h"
#include "gpulib/tovcu_portability.h"

namespace tovcuda {
namespace random {
namespace lcg {

// Linear congruential generators whose state is a bare signed integer owned by the caller.
// A null state pointer is tolerated: the draw then works on a temporary state and stores
// nothing, so it returns the same value every time.

static constexpr std::int32_t dpr32_mult = 25137;
static constexpr std::int32_t dpr32_mod = 536870912;  // 2^29
static constexpr std::int64_t random_dpr64_mult = 1201633;
static constexpr std::int64_t random_dpr64_mod = 4294967295;  // 2^32 - 1

// state = (state * 25137 + 1) mod 2^29, wrapping in 32 bits first; the result is in [0, 2^29).
__host__ __device__ inline void dpr32_nextseed(std::int32_t* state)
{
    if (state == nullptr) return;
    // Unsigned arithmetic gives the two's-complement wrap without signed overflow.
    const std::int32_t t = std::int32_t(std::uint32_t(*state) * std::uint32_t(dpr32_mult) + 1u);
    std::int32_t r = t % dpr32_mod;
    if (r < 0) r += dpr32_mod;
    *state = r;
}

// Uniform float in [0, 1]: states from 536870896 upward round to exactly 1.0.
__host__ __device__ inline float dpr32_randf(std::int32_t* state)
{
    std::int32_t tmp = 1;
    std::int32_t* s = state != nullptr ? state : &tmp;
    dpr32_nextseed(s);
    return float(*s) * 0x1p-29f;
}

// Standard normal float, cosine branch of Box-Muller; infinite when the first draw is 0.
__host__ __device__ inline float dpr32_randnf(std::int32_t* state)
{
    std::int32_t tmp = 1;
    std::int32_t* s = state != nullptr ? state : &tmp;
    const float u1 = dpr32_randf(s);
    const float u2 = dpr32_randf(s);
    float sn, cs;
    tovcuda::detmath::sincosf(u2 * 6.2831855f, &sn, &cs);  // the same bits on both backends
    return cs * sqrtf(-2.0f * logf(u1));
}

// state = (state * 1201633 + 1) mod (2^32 - 1), wrapping in 64 bits first; in [0, 2^32 - 2].
__host__ __device__ inline void dpr64_nextseed(std::int64_t* state)
{
    if (state == nullptr) return;
    const std::int64_t t = std::int64_t(std::uint64_t(*state) * std::uint64_t(random_dpr64_mult) +
                                        1u);
    std::int64_t r = t % random_dpr64_mod;
    if (r < 0) r += random_dpr64_mod;
    *state = r;
}

// Uniform double in [0, 1]: divides by the modulus minus one, so 1.0 is reachable.
__host__ __device__ inline double dpr64_randd(std::int64_t* state)
{
    std::int64_t tmp = 0;
    std::int64_t* s = state != nullptr ? state : &tmp;
    dpr64_nextseed(s);
    return double(*s) / 4294967294.0;
}

// Uniform float in [0, 1]: states from 4294967168 upward round to exactly 1.0.
__host__ __device__ inline float dpr64_randf(std::int64_t* state)
{
    std::int64_t tmp = 0;
    std::int64_t* s = state != nullptr ? state : &tmp;
    dpr64_nextseed(s);
    return float(*s) * 0x1p-32f;
}

}  // namespace lcg
}  // namespace random
}  // namespace tovcuda

#endif

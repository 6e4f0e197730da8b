#ifndef TOVCURANDOM1_H
#define TOVCURANDOM1_H

#include <assert.h>
#include <math.h>

#include <cstdint>

#include "gpulib/tovcu_detmath.h"
#include "gpulib/tovcu_portability.h"
#include "gpulib/tovcumath.h"
#include "gpulib/tovxoroshiro.h"

namespace tovcuda {
namespace random {

using xoroshiro::xs64ss_state;

// The default state of every sampler and fill: seeded from 0 before main, reseeded by
// rand_seed. Host memory only, no locking.
extern xs64ss_state global_randstate;

// Every sampler takes a state pointer. On the host a null pointer selects global_randstate;
// device code cannot reach the global state and must pass its own.
__host__ __device__ inline xs64ss_state* rand_state_or_global(xs64ss_state* state)
{
#if TOVCU_DEVICE_CODE
    return state;
#else
    return state != nullptr ? state : &global_randstate;
#endif
}

// global_randstate = xs64ss_state(seed). Host only.
void rand_seed(std::uint32_t seed);

// Adds n to s0 (wrapping), then advances once; used to give each worker its own stream.
__host__ __device__ inline void rand_state_increment(int n, xs64ss_state* state = nullptr)
{
    xs64ss_state* s = rand_state_or_global(state);
    s->s0 += std::uint32_t(n);
    xoroshiro::xs64ss_next(s);
}

__host__ __device__ inline void rand_next(xs64ss_state* state = nullptr)
{
    xoroshiro::xs64ss_next(rand_state_or_global(state));
}

__host__ __device__ inline std::uint32_t randui32(xs64ss_state* state = nullptr)
{
    return xoroshiro::xs64ss_next(rand_state_or_global(state));
}

// An int in [lo, hi); the caller guarantees hi > lo. One word per draw. Ranges up to 65536
// use 16 bits of the word (bits 1 to 16), which keeps established seeded sequences; wider
// ranges use the whole word so that every value of the range can occur.
__host__ __device__ inline int randint(int lo, int hi, xs64ss_state* state = nullptr)
{
    assert(hi > lo);
    const std::uint32_t x = xoroshiro::xs64ss_next(rand_state_or_global(state));
    const std::int64_t width = std::int64_t(hi) - std::int64_t(lo);
    if (width <= 0) return lo;
    if (width <= 65536) {
        const std::uint32_t r = (x >> 1) & 0xFFFFu;
        return lo + int(r % std::uint32_t(width));
    }
    return int(std::int64_t(lo) + std::int64_t(x % std::uint32_t(width)));
}

// Uniform float in [0, 1]: words from 4294967168 upward round to exactly 1.0.
__host__ __device__ inline float randf(xs64ss_state* state = nullptr)
{
    return float(xoroshiro::xs64ss_next(rand_state_or_global(state))) * 0x1p-32f;
}

// Uniform double in [0, 1): the largest result is 1 - 2^-32.
__host__ __device__ inline double rand(xs64ss_state* state = nullptr)
{
    return double(xoroshiro::xs64ss_next(rand_state_or_global(state))) * 0x1p-32;
}

// Standard normal float: cosine branch of Box-Muller, two words per value, nothing cached.
// Infinite when the first word is 0.
__host__ __device__ inline float randnf(xs64ss_state* state = nullptr)
{
    xs64ss_state* s = rand_state_or_global(state);
    const float u1 = randf(s);
    const float u2 = randf(s);
    float sn, cs;
    tovcuda::detmath::sincosf(u2 * 6.2831855f, &sn, &cs);  // the same bits on both backends
    return cs * sqrtf(-2.0f * logf(u1));
}

// Standard normal double, as randnf in double precision.
__host__ __device__ inline double randn(xs64ss_state* state = nullptr)
{
    xs64ss_state* s = rand_state_or_global(state);
    const double u1 = rand(s);
    const double u2 = rand(s);
    return cos(u2 * (2.0 * pi)) * sqrt(-2.0 * log(u1));
}

}  // namespace random
}  // namespace tovcuda

#endif

#ifndef TOVXOROSHIRO_H
#define TOVXOROSHIRO_H

#include <cstdint>

#include "gpulib/tovcu_portability.h"
#include "gpulib/tovcusplitmix.h"

namespace tovcuda {
namespace random {
namespace xoroshiro {

// State of the 32-bit generator (xoroshiro64**). Plain words, copied to the device as raw
// bytes, so every GPU thread can carry its own. An all-zero state yields 0 forever.
struct xs64ss_state {
    std::uint32_t s0;
    std::uint32_t s1;

    __host__ __device__ constexpr xs64ss_state() : s0(0), s1(0) {}
    // Seeded from splitmix32; its first output is skipped.
    __host__ __device__ constexpr explicit xs64ss_state(std::uint32_t seed) : s0(0), s1(0)
    {
        std::uint32_t v = seed;
        splitmix32_next(&v);
        s0 = splitmix32_next(&v);
        s1 = splitmix32_next(&v);
    }
    __host__ __device__ constexpr xs64ss_state(std::uint32_t a, std::uint32_t b) : s0(a), s1(b) {}
};

// State of the 64-bit generator (xoroshiro128+).
struct xs128pp_state {
    std::uint64_t s0;
    std::uint64_t s1;

    __host__ __device__ constexpr xs128pp_state() : s0(0), s1(0) {}
    // Seeded from splitmix64; its first step is skipped.
    __host__ __device__ constexpr explicit xs128pp_state(std::uint64_t seed) : s0(0), s1(0)
    {
        std::uint64_t v = seed;
        splitmix64_next(&v);
        s0 = splitmix64_nextint(&v);
        s1 = splitmix64_nextint(&v);
    }
    __host__ __device__ constexpr xs128pp_state(std::uint64_t a, std::uint64_t b) : s0(a), s1(b) {}
};

// Process-wide states in host memory, all zero until xs64ss_seed / xs128pp_seed set them.
// Device code cannot reach them. No locking: one host thread at a time.
extern xs64ss_state xs64ss_globalstate;
extern xs128pp_state xs128pp_globalstate;

__host__ __device__ inline constexpr std::uint32_t xs64ss_rotl(std::uint32_t x, int k)
{
    return (x << (k & 31)) | (x >> ((32 - k) & 31));
}

// xoroshiro64**: returns the next word and advances *state.
__host__ __device__ inline constexpr std::uint32_t xs64ss_next(xs64ss_state* state)
{
    const std::uint32_t s0 = state->s0;
    std::uint32_t s1 = state->s1;
    const std::uint32_t result = xs64ss_rotl(s0 * 0x9E3779BBu, 5) * 5u;
    s1 ^= s0;
    state->s0 = xs64ss_rotl(s0, 26) ^ s1 ^ (s1 << 9);
    state->s1 = xs64ss_rotl(s1, 13);
    return result;
}

// Sets xs64ss_globalstate to xs64ss_state(seed). Host only.
void xs64ss_seed(std::uint32_t seed);

__host__ __device__ inline constexpr std::uint64_t xs128pp_rotl(std::uint64_t x, int k)
{
    return (x << (k & 63)) | (x >> ((64 - k) & 63));
}

// xoroshiro128+ (rotations 24, 16, 37): the output is the plain sum of the old words.
__host__ __device__ inline constexpr std::uint64_t xs128pp_next(xs128pp_state* state)
{
    const std::uint64_t s0 = state->s0;
    std::uint64_t s1 = state->s1;
    const std::uint64_t result = s0 + s1;
    s1 ^= s0;
    state->s0 = xs128pp_rotl(s0, 24) ^ s1 ^ (s1 << 16);
    state->s1 = xs128pp_rotl(s1, 37);
    return result;
}

// Jumps *state ahead by 2^64 steps, giving non-overlapping streams from one seed.
__host__ __device__ inline constexpr void xs128pp_jump(xs128pp_state* state)
{
    constexpr std::uint64_t jump[2] = {0xDF900294D8F554A5ull, 0x170865DF4B3201FCull};
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 64; ++k) {
            if (jump[i] & (std::uint64_t(1) << k)) {
                a ^= state->s0;
                b ^= state->s1;
            }
            xs128pp_next(state);
        }
    }
    state->s0 = a;
    state->s1 = b;
}

// Sets xs128pp_globalstate to xs128pp_state(seed). Host only.
void xs128pp_seed(std::uint64_t seed);

}  // namespace xoroshiro
}  // namespace random
}  // namespace tovcuda

#endif

#ifndef TOVCUSPLITMIX_H
#define TOVCUSPLITMIX_H

#include <cstdint>

#include "gpulib/tovcu_portability.h"

namespace tovcuda {
namespace random {
namespace xoroshiro {

// Splitmix seeders: they spread a small seed over full state words for the xoroshiro
// generators. The state is a bare integer owned by the caller.

// 32-bit splitmix: advances *state by the golden-ratio increment and returns the mixed word.
__host__ __device__ inline constexpr std::uint32_t splitmix32_next(std::uint32_t* state)
{
    *state += 0x9E3779B9u;
    std::uint32_t z = *state;
    z ^= z >> 16;
    z *= 0x21F0AAADu;
    z ^= z >> 15;
    z *= 0x735A2D97u;
    z ^= z >> 15;
    return z;
}

// 64-bit splitmix step without an output: only the increment is added.
__host__ __device__ inline constexpr void splitmix64_next(std::uint64_t* state)
{
    *state += 0x9E3779B97F4A7C15ull;
}

// 64-bit splitmix: advances *state and returns the mixed word.
__host__ __device__ inline constexpr std::uint64_t splitmix64_nextint(std::uint64_t* state)
{
    *state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = *state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace xoroshiro
}  // namespace random
}  // namespace tovcuda

#endif

#ifndef TOVCUARRAY_DOPS_H
#define TOVCUARRAY_DOPS_H

#include <cstdint>
#include <cstdio>

#include "gpulib/tovcu_portability.h"
#include "gpulib/tovcuarray.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// Operations on plain device buffers: dbuff is a device address from cudaMalloc holding at
// least n elements. A null buffer or n <= 0 does nothing (the reductions give 0). Runtime
// errors and failed scratch allocations are printed as "tovcu::<operation> error: <text>";
// on a failed scratch allocation nothing is launched or copied and the empty-input result is
// given. Every kernel walks the buffer with a grid-stride loop, thread t taking t, t + s, ...

// Fill with uniform floats in [0, 1] from the 32-bit LCG. One seed per launched thread is
// derived on the host from *seed (1 when seed is null); the final derived seed is stored back
// through seed, so the next call continues the sequence.
void dbuff_rand_dpr32(float* dbuff, int n, std::int32_t* seed, int nblocks = tovcu_defnblocks,
                      int nthreads = tovcu_defnthreads);
// As dbuff_rand_dpr32 with standard normal floats (two draws per value).
void dbuff_rand_dpr32n(float* dbuff, int n, std::int32_t* seed, int nblocks = tovcu_defnblocks,
                       int nthreads = tovcu_defnthreads);
// As dbuff_rand_dpr32 with the 64-bit LCG's uniform floats and a 64-bit seed.
void dbuff_rand_dpr64(float* dbuff, int n, std::int64_t* seed, int nblocks = tovcu_defnblocks,
                      int nthreads = tovcu_defnthreads);

// Sets n elements to value. Instance: float.
template <typename T>
void dbuff_setall(T* dbuff, int n, T value, int nblocks = tovcu_defnblocks,
                  int nthreads = tovcu_defnthreads);

// Sum of n elements: per-thread partial sums on a grid of 10 blocks of about sqrt(n / 10)
// threads (1 thread up to 100 elements), added on the host in thread order. Instance: float.
template <typename T>
T dbuff_sum(T* dbuff, int n);

// Smallest and largest of n elements into *min and *max (each only when not null); both 0
// for an empty input. Grid of 25 blocks of about sqrt(n / 25) threads (1 thread up to 25
// elements). A NaN never replaces a value, but one met first is kept. Instance: float.
template <typename T>
void dbuff_minmax(T* dbuff, int n, T* min, T* max);

// Appends one n-dimensional array record to the open file fp: ndim (the shape's length) as
// int32, the ndim shape entries as int32, then the buffer's elements in its own order, raw
// and in native byte order. A shape entry <= 0 makes the array empty (no elements follow).
// Nothing is written when fp is null or the buffer's length differs from the shape's product;
// both print a line. Returns tovcu_success, or tovcu_failure on those errors or a short write.
// Instances: float and int.
template <typename T>
int fwrite_ndarray(std::FILE* fp, const cuarray<int>& shape, const cuarray<T>& buffer);

}  // namespace tovcuda

#endif

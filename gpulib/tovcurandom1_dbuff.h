#ifndef TOVCURANDOM1_DBUFF_H
#define TOVCURANDOM1_DBUFF_H

#include "gpulib/tovcurandom1.h"

namespace tovcuda {
namespace random {

// Fills of device buffers (device addresses from cudaMalloc with at least n elements) with
// one sampler value per element. A null state selects global_randstate. The launch is
// B = n / 131072 + 1 blocks of 128 threads; thread g starts from the source state with g
// added to s0, advanced once, and writes elements g, g + 128 B, ... The source then moves on
// by rand_state_increment(128 B), so the next fill differs and a copy of a state repeats the
// same buffer on every machine.
//
// Result: 1 (tovcu_success); a runtime error after the kernel is printed as
// "dbuff_randf: cuda error <text>" and still gives 1. When the state table cannot be
// allocated or sent, the same line is printed, nothing is launched, the source state is left
// as it was and the result is -1 (tovcu_failure).
int dbuff_randf(float* dbuff, int n, xs64ss_state* state = nullptr);
int dbuff_rand(double* dbuff, int n, xs64ss_state* state = nullptr);
int dbuff_randnf(float* dbuff, int n, xs64ss_state* state = nullptr);
int dbuff_randn(double* dbuff, int n, xs64ss_state* state = nullptr);
int dbuff_randint(int* dbuff, int n, int lo, int hi, xs64ss_state* state = nullptr);

// Threads per block of the fills, and elements per block (about 1024 per thread).
static constexpr int dbuff_rand_nthreads = 128;
static constexpr int dbuff_rand_blockelements = 131072;

}  // namespace random
}  // namespace tovcuda

#endif

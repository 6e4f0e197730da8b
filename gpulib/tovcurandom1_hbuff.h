#ifndef TOVCURANDOM1_HBUFF_H
#define TOVCURANDOM1_HBUFF_H

#include "gpulib/tovcurandom1.h"

namespace tovcuda {
namespace random {

// Multi-threaded fills of host buffers. n is the element count; a null state selects
// global_randstate. The worker count follows tovcpu_cputhreading_threadplan(n): up to 1024
// elements the calling thread fills the buffer from the state itself; above that each worker
// gets its own state derived from the source (s0 + k, advanced once) and a contiguous range,
// and the source moves on, so a seed gives the same numbers on every machine with the same
// worker count. Results: 1 (tovcu_success), or -1 (tovcu_failure) when a worker could not be
// started; that worker's elements are then left unwritten.

int hbuff_randf(float* buff, int n, xs64ss_state* state = nullptr);
int hbuff_rand(double* buff, int n, xs64ss_state* state = nullptr);
int hbuff_randnf(float* buff, int n, xs64ss_state* state = nullptr);
int hbuff_randn(double* buff, int n, xs64ss_state* state = nullptr);
int hbuff_randint(int* buff, int n, int lo, int hi, xs64ss_state* state = nullptr);

// Worker bodies: worker k of nworkers fills its share of buff[0, n) from *state, in index
// order. The share is k * L up to (k + 1) * L with L = max(n / nworkers, 1); the last worker
// runs to n.
template <typename T>
void rand_threadfunc1(int k, int nworkers, T (*sampler)(xs64ss_state*), T* buff, int n,
                      xs64ss_state* state);
void rand_threadfunc2(int k, int nworkers, int (*sampler)(int, int, xs64ss_state*), int* buff,
                      int n, int lo, int hi, xs64ss_state* state);

// Thread drivers: derive the worker states, start, join; 1, or -1 when a worker was missing.
template <typename T>
int hbuff_rand_threadedexec(void (*worker)(int, int, T (*)(xs64ss_state*), T*, int, xs64ss_state*),
                            T (*sampler)(xs64ss_state*), T* buff, int n, xs64ss_state* state);
int hbuff_rand_threadedexec2(void (*worker)(int, int, int (*)(int, int, xs64ss_state*), int*, int,
                                            int, int, xs64ss_state*),
                             int (*sampler)(int, int, xs64ss_state*), int* buff, int n, int lo,
                             int hi, xs64ss_state* state);

// Test control: the next multi-threaded host fill fails to start worker k (as if its
// allocation failed); a negative k disarms it. Each call arms one fill.
void hbuff_test_fail_worker(int k);

}  // namespace random
}  // namespace tovcuda

#endif

#include "gpulib/tovcurandom1_hbuff.h"

#include <assert.h>

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "gpulib/tovcu_cputhreading.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace random {

namespace {

int fail_worker = -1;

// Starts a worker thread with the non-throwing allocation; null when it could not be made,
// whether the record could not be allocated or the system refused the thread.
template <typename... Args>
std::thread* start_worker(int k, Args&&... args)
{
    if (k == fail_worker) return nullptr;
    try {
        return new (std::nothrow) std::thread(std::forward<Args>(args)...);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

// Worker k's share of [0, n).
void worker_range(int k, int nworkers, int n, int* first, int* last)
{
    int len = n / nworkers;
    if (len < 1) len = 1;
    *first = k * len;
    *last = (k == nworkers - 1) ? n : (k + 1) * len;
    if (*last > n) *last = n;
}

// Entry j of the table is the source with j added to s0, advanced once; then the source
// moves on past all of them. Done before any worker starts.
void derive_states(xs64ss_state* table, int count, xs64ss_state* source)
{
    for (int j = 0; j < count; ++j) {
        table[j] = *source;
        rand_state_increment(j, &table[j]);
    }
    rand_state_increment(count, source);
}

// Joins and releases every started worker; 1 when all were started, else -1.
int join_workers(std::thread** workers, int nworkers)
{
    int result = tovcu_success;
    for (int k = 0; k < nworkers; ++k) {
        if (workers[k] == nullptr) {
            result = tovcu_failure;
            continue;
        }
        workers[k]->join();
        delete workers[k];
        workers[k] = nullptr;
    }
    return result;
}

}  // namespace

void hbuff_test_fail_worker(int k) { fail_worker = k; }

template <typename T>
void rand_threadfunc1(int k, int nworkers, T (*sampler)(xs64ss_state*), T* buff, int n,
                      xs64ss_state* state)
{
    int first = 0, last = 0;
    worker_range(k, nworkers, n, &first, &last);
    for (int i = first; i < last; ++i) buff[i] = sampler(state);
}

void rand_threadfunc2(int k, int nworkers, int (*sampler)(int, int, xs64ss_state*), int* buff,
                      int n, int lo, int hi, xs64ss_state* state)
{
    int first = 0, last = 0;
    worker_range(k, nworkers, n, &first, &last);
    for (int i = first; i < last; ++i) buff[i] = sampler(lo, hi, state);
}

template <typename T>
int hbuff_rand_threadedexec(void (*worker)(int, int, T (*)(xs64ss_state*), T*, int, xs64ss_state*),
                            T (*sampler)(xs64ss_state*), T* buff, int n, xs64ss_state* state)
{
    xs64ss_state* source = rand_state_or_global(state);
    const int nworkers = util::tovcpu_cputhreading_threadplan(n);
    if (nworkers <= 1) {
        worker(0, 1, sampler, buff, n, source);
        return tovcu_success;
    }
    assert(nworkers <= tovcu_defcputhreads);
    xs64ss_state table[tovcu_defcputhreads];
    std::thread* workers[tovcu_defcputhreads] = {};
    derive_states(table, nworkers, source);
    for (int k = 0; k < nworkers; ++k) {
        workers[k] = start_worker(k, worker, k, nworkers, sampler, buff, n, &table[k]);
    }
    fail_worker = -1;
    return join_workers(workers, nworkers);
}

int hbuff_rand_threadedexec2(void (*worker)(int, int, int (*)(int, int, xs64ss_state*), int*, int,
                                            int, int, xs64ss_state*),
                             int (*sampler)(int, int, xs64ss_state*), int* buff, int n, int lo,
                             int hi, xs64ss_state* state)
{
    xs64ss_state* source = rand_state_or_global(state);
    const int nworkers = util::tovcpu_cputhreading_threadplan(n);
    if (nworkers <= 1) {
        worker(0, 1, sampler, buff, n, lo, hi, source);
        return tovcu_success;
    }
    assert(nworkers <= tovcu_defcputhreads);
    xs64ss_state table[tovcu_defcputhreads];
    std::thread* workers[tovcu_defcputhreads] = {};
    derive_states(table, nworkers, source);
    for (int k = 0; k < nworkers; ++k) {
        workers[k] = start_worker(k, worker, k, nworkers, sampler, buff, n, lo, hi, &table[k]);
    }
    fail_worker = -1;
    return join_workers(workers, nworkers);
}

template void rand_threadfunc1<float>(int, int, float (*)(xs64ss_state*), float*, int,
                                      xs64ss_state*);
template void rand_threadfunc1<double>(int, int, double (*)(xs64ss_state*), double*, int,
                                       xs64ss_state*);
template int hbuff_rand_threadedexec<float>(void (*)(int, int, float (*)(xs64ss_state*), float*,
                                                     int, xs64ss_state*),
                                            float (*)(xs64ss_state*), float*, int, xs64ss_state*);
template int hbuff_rand_threadedexec<double>(void (*)(int, int, double (*)(xs64ss_state*), double*,
                                                      int, xs64ss_state*),
                                             double (*)(xs64ss_state*), double*, int,
                                             xs64ss_state*);

namespace {
// The sampler results pass through: 1 stays 1, anything else is a failure.
int pass_on(int r)
{
    if (r != tovcu_success) return tovcu_failure;
    return tovcu_success;
}
}  // namespace

int hbuff_randf(float* buff, int n, xs64ss_state* state)
{
    return pass_on(hbuff_rand_threadedexec<float>(rand_threadfunc1<float>, randf, buff, n, state));
}

int hbuff_rand(double* buff, int n, xs64ss_state* state)
{
    return pass_on(hbuff_rand_threadedexec<double>(rand_threadfunc1<double>, rand, buff, n, state));
}

int hbuff_randnf(float* buff, int n, xs64ss_state* state)
{
    return pass_on(hbuff_rand_threadedexec<float>(rand_threadfunc1<float>, randnf, buff, n, state));
}

int hbuff_randn(double* buff, int n, xs64ss_state* state)
{
    return pass_on(
        hbuff_rand_threadedexec<double>(rand_threadfunc1<double>, randn, buff, n, state));
}

int hbuff_randint(int* buff, int n, int lo, int hi, xs64ss_state* state)
{
    return pass_on(hbuff_rand_threadedexec2(rand_threadfunc2, randint, buff, n, lo, hi, state));
}

}  // namespace random
}  // namespace tovcuda

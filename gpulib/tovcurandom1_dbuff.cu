#include "gpulib/tovcurandom1_dbuff.h"

#include <cstdio>

#include "gpulib/tovcuarray.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace random {

namespace {

// The thread's private copy of its table entry; the advanced copy is not written back.
__host__ __device__ inline xs64ss_state thread_state(const xs64ss_state* states, int* g,
                                                     int* stride)
{
    *g = int(tovcu_thread_index());
    *stride = int(tovcu_thread_stride());
    return states[*g];
}

}  // namespace

__global__ void dbuff_randf_kf(float* dbuff, int n, xs64ss_state* states)
{
    int g = 0, stride = 0;
    xs64ss_state s = thread_state(states, &g, &stride);
    for (int i = g; i < n; i += stride) dbuff[i] = randf(&s);
}

__global__ void dbuff_rand_kf(double* dbuff, int n, xs64ss_state* states)
{
    int g = 0, stride = 0;
    xs64ss_state s = thread_state(states, &g, &stride);
    for (int i = g; i < n; i += stride) dbuff[i] = rand(&s);
}

__global__ void dbuff_randnf_kf(float* dbuff, int n, xs64ss_state* states)
{
    int g = 0, stride = 0;
    xs64ss_state s = thread_state(states, &g, &stride);
    for (int i = g; i < n; i += stride) dbuff[i] = randnf(&s);
}

__global__ void dbuff_randn_kf(double* dbuff, int n, xs64ss_state* states)
{
    int g = 0, stride = 0;
    xs64ss_state s = thread_state(states, &g, &stride);
    for (int i = g; i < n; i += stride) dbuff[i] = randn(&s);
}

__global__ void dbuff_randint_kf(int* dbuff, int n, int lo, int hi, xs64ss_state* states)
{
    int g = 0, stride = 0;
    xs64ss_state s = thread_state(states, &g, &stride);
    for (int i = g; i < n; i += stride) dbuff[i] = randint(lo, hi, &s);
}

namespace {

void report(const char* text) { std::printf("dbuff_randf: cuda error %s\n", text); }

// Builds the per-thread state table on the host and on the device. On success *dstates
// holds the device copy and the source has moved on; on failure nothing stays allocated,
// the source is untouched and the failure has been printed.
bool make_state_table(int nstates, xs64ss_state* source, xs64ss_state** dstates)
{
    *dstates = nullptr;
    cuarray<xs64ss_state> table;
    if (table.resize(nstates) != tovcu_success) return false;
    cudaError_t err = cudaMalloc(dstates, std::size_t(nstates) * sizeof(xs64ss_state));
    if (err != cudaSuccess || *dstates == nullptr) {
        cudaGetLastError();
        report(cudaGetErrorString(err != cudaSuccess ? err : cudaErrorMemoryAllocation));
        *dstates = nullptr;
        return false;
    }
    for (int j = 0; j < nstates; ++j) {
        table[j] = *source;
        rand_state_increment(j, &table[j]);
    }
    err = cudaMemcpy(*dstates, table.data, std::size_t(nstates) * sizeof(xs64ss_state),
                     cudaMemcpyHostToDevice);
    if (err != cudaSuccess) {
        cudaGetLastError();
        report(cudaGetErrorString(err));
        cudaFree(*dstates);
        *dstates = nullptr;
        return false;
    }
    rand_state_increment(nstates, source);
    return true;
}

int launch_blocks(int n) { return (n > 0 ? n : 0) / dbuff_rand_blockelements + 1; }

void finish(xs64ss_state* dstates)
{
    cudaError_t err = tovcu_launch_status();
    if (err != cudaSuccess) report(cudaGetErrorString(err));
    cudaFree(dstates);
}

template <typename T>
int dbuff_fill(void (*kernel)(T*, int, xs64ss_state*), T* dbuff, int n, xs64ss_state* state)
{
    const int nblocks = launch_blocks(n);
    xs64ss_state* dstates = nullptr;
    if (!make_state_table(nblocks * dbuff_rand_nthreads, rand_state_or_global(state), &dstates)) {
        return tovcu_failure;
    }
    tovcu_launch(kernel, nblocks, dbuff_rand_nthreads, dbuff, n, dstates);
    finish(dstates);
    return tovcu_success;
}

}  // namespace

int dbuff_randf(float* dbuff, int n, xs64ss_state* state)
{
    return dbuff_fill(dbuff_randf_kf, dbuff, n, state);
}

int dbuff_rand(double* dbuff, int n, xs64ss_state* state)
{
    return dbuff_fill(dbuff_rand_kf, dbuff, n, state);
}

int dbuff_randnf(float* dbuff, int n, xs64ss_state* state)
{
    return dbuff_fill(dbuff_randnf_kf, dbuff, n, state);
}

int dbuff_randn(double* dbuff, int n, xs64ss_state* state)
{
    return dbuff_fill(dbuff_randn_kf, dbuff, n, state);
}

int dbuff_randint(int* dbuff, int n, int lo, int hi, xs64ss_state* state)
{
    const int nblocks = launch_blocks(n);
    xs64ss_state* dstates = nullptr;
    if (!make_state_table(nblocks * dbuff_rand_nthreads, rand_state_or_global(state), &dstates)) {
        return tovcu_failure;
    }
    tovcu_launch(dbuff_randint_kf, nblocks, dbuff_rand_nthreads, dbuff, n, lo, hi, dstates);
    finish(dstates);
    return tovcu_success;
}

}  // namespace random
}  // namespace tovcuda

#include "gpulib/tovcuarray_dops.h"

#include <math.h>

#include <cstdio>
#include <new>
#include <type_traits>

#include "gpulib/tovcurandlcg.h"

namespace tovcuda {

namespace {

const char* const host_alloc_failed = "host allocation failed";

void report(const char* op, const char* text) { std::printf("tovcu::%s error: %s\n", op, text); }

// Waits for the operation's launch and prints its error, if any, under the operation's name.
void report_launch(const char* op)
{
    cudaError_t err = tovcu_launch_status();
    if (err != cudaSuccess) report(op, cudaGetErrorString(err));
}

// Device allocation of count elements into *p; a failure is reported (and cleared).
template <typename T>
bool device_alloc(T** p, int count, const char* op)
{
    *p = nullptr;
    cudaError_t err = cudaMalloc(p, std::size_t(count) * sizeof(T));
    if (err == cudaSuccess && *p != nullptr) return true;
    cudaGetLastError();
    report(op, cudaGetErrorString(err != cudaSuccess ? err : cudaErrorMemoryAllocation));
    *p = nullptr;
    return false;
}

// Reduction grid: nblocks blocks of b = floor(sqrt(n div nblocks)) threads (single
// precision), b clamped to 1 ... 512; 1 block of 1 thread when n <= limit.
void reduction_grid(int n, int limit, int nblocks, int* blocks, int* threads)
{
    if (n <= limit) {
        *blocks = 1;
        *threads = 1;
        return;
    }
    // The rule takes the integer quotient first.
    int b = int(sqrtf(float(n / nblocks)));  // NOLINT(bugprone-integer-division)
    if (b < 1) b = 1;
    if (b > 512) b = 512;
    *blocks = nblocks;
    *threads = b;
}

}  // namespace

// The advanced per-thread seeds stay in the thread; they are not written back.
__global__ void dbuff_rand_dpr32_kf(float* dbuff, int n, std::int32_t* seeds)
{
    const long t = tovcu_thread_index();
    std::int32_t s = seeds[t];
    for (long i = t; i < n; i += tovcu_thread_stride()) dbuff[i] = random::lcg::dpr32_randf(&s);
}

__global__ void dbuff_rand_dpr32n_kf(float* dbuff, int n, std::int32_t* seeds)
{
    const long t = tovcu_thread_index();
    std::int32_t s = seeds[t];
    for (long i = t; i < n; i += tovcu_thread_stride()) dbuff[i] = random::lcg::dpr32_randnf(&s);
}

__global__ void dbuff_rand_dpr64_kf(float* dbuff, int n, std::int64_t* seeds)
{
    const long t = tovcu_thread_index();
    std::int64_t s = seeds[t];
    for (long i = t; i < n; i += tovcu_thread_stride()) dbuff[i] = random::lcg::dpr64_randf(&s);
}

namespace {

__host__ __device__ inline void lcg_nextseed(std::int32_t* s) { random::lcg::dpr32_nextseed(s); }

__host__ __device__ inline void lcg_nextseed(std::int64_t* s) { random::lcg::dpr64_nextseed(s); }

// The LCG fills share everything but the generator: the per-thread seed table is built on
// the host, s += j + 1 then one LCG step for thread j, and sent in one copy.
template <typename S>
void dbuff_rand_lcg(void (*kernel)(float*, int, S*), const char* op, float* dbuff, int n, S* seed,
                    int nblocks, int nthreads)
{
    typedef typename std::make_unsigned<S>::type U;
    if (dbuff == nullptr || n <= 0) return;
    if (nblocks < 1 || nthreads < 1 || long(nblocks) * nthreads > 0x7FFFFFFFL) {
        report(op, cudaGetErrorString(cudaErrorInvalidConfiguration));
        return;
    }
    const int nseeds = nblocks * nthreads;
    S* hseeds = new (std::nothrow) S[nseeds];
    if (hseeds == nullptr) {
        report(op, host_alloc_failed);
        return;
    }
    S* dseeds = nullptr;
    if (!device_alloc(&dseeds, nseeds, op)) {
        delete[] hseeds;
        return;
    }
    S s = seed != nullptr ? *seed : S(1);
    for (int j = 0; j < nseeds; ++j) {
        s = S(U(s) + U(j) + U(1));  // wraps like the device's integers
        lcg_nextseed(&s);
        hseeds[j] = s;
    }
    cudaError_t err = cudaMemcpy(dseeds, hseeds, std::size_t(nseeds) * sizeof(S),
                                 cudaMemcpyHostToDevice);
    if (err != cudaSuccess) {
        cudaGetLastError();
        report(op, cudaGetErrorString(err));
    } else {
        if (seed != nullptr) *seed = s;
        tovcu_launch(kernel, nblocks, nthreads, dbuff, n, dseeds);
        report_launch(op);
    }
    cudaFree(dseeds);
    delete[] hseeds;
}

}  // namespace

void dbuff_rand_dpr32(float* dbuff, int n, std::int32_t* seed, int nblocks, int nthreads)
{
    dbuff_rand_lcg(dbuff_rand_dpr32_kf, "dbuff_rand_dpr32", dbuff, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* dbuff, int n, std::int32_t* seed, int nblocks, int nthreads)
{
    // Both 32-bit fills report under the same name.
    dbuff_rand_lcg(dbuff_rand_dpr32n_kf, "dbuff_rand_dpr32", dbuff, n, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float* dbuff, int n, std::int64_t* seed, int nblocks, int nthreads)
{
    dbuff_rand_lcg(dbuff_rand_dpr64_kf, "dbuff_rand_dpr64", dbuff, n, seed, nblocks, nthreads);
}

template <typename T>
__global__ void dbuff_setall_kf(T* dbuff, int n, T value)
{
    for (long i = tovcu_thread_index(); i < n; i += tovcu_thread_stride()) dbuff[i] = value;
}

template <typename T>
void dbuff_setall(T* dbuff, int n, T value, int nblocks, int nthreads)
{
    if (dbuff == nullptr || n <= 0) return;
    tovcu_launch(dbuff_setall_kf<T>, nblocks, nthreads, dbuff, n, value);
    report_launch("dbuff_setall");
}

// Each thread sums its elements in loop order; threads without elements store 0.
template <typename T>
__global__ void dbuff_sum_kf(T* dbuff, int n, T* sums)
{
    const long t = tovcu_thread_index();
    T sum = T(0);
    for (long i = t; i < n; i += tovcu_thread_stride()) sum += dbuff[i];
    sums[t] = sum;
}

template <typename T>
T dbuff_sum(T* dbuff, int n)
{
    const char* op = "dbuff_sum";
    if (dbuff == nullptr || n <= 0) return T(0);
    int nblocks = 0, nthreads = 0;
    reduction_grid(n, 100, 10, &nblocks, &nthreads);
    const int nparts = nblocks * nthreads;
    T* hsums = new (std::nothrow) T[nparts];
    if (hsums == nullptr) {
        report(op, host_alloc_failed);
        return T(0);
    }
    T* dsums = nullptr;
    if (!device_alloc(&dsums, nparts, op)) {
        delete[] hsums;
        return T(0);
    }
    tovcu_launch(dbuff_sum_kf<T>, nblocks, nthreads, dbuff, n, dsums);
    report_launch(op);
    T sum = T(0);
    cudaError_t err = cudaMemcpy(hsums, dsums, std::size_t(nparts) * sizeof(T),
                                 cudaMemcpyDeviceToHost);
    if (err != cudaSuccess) {
        cudaGetLastError();
        report(op, cudaGetErrorString(err));
    } else {
        for (int j = 0; j < nparts; ++j) sum += hsums[j];
    }
    cudaFree(dsums);
    delete[] hsums;
    return sum;
}

// The grid never has more threads than elements, so every thread has a first element.
template <typename T>
__global__ void dbuff_minmax_kf(T* dbuff, int n, T* maxima, T* minima)
{
    const long t = tovcu_thread_index();
    const long stride = tovcu_thread_stride();
    if (t >= n) return;
    T mx = dbuff[t];
    T mn = mx;
    for (long i = t + stride; i < n; i += stride) {
        const T v = dbuff[i];
        if (v > mx) mx = v;
        if (v < mn) mn = v;
    }
    maxima[t] = mx;
    minima[t] = mn;
}

template <typename T>
void dbuff_minmax(T* dbuff, int n, T* min, T* max)
{
    const char* op = "dbuff_minmax";
    T lo = T(0), hi = T(0);
    if (dbuff != nullptr && n > 0) {
        int nblocks = 0, nthreads = 0;
        reduction_grid(n, 25, 25, &nblocks, &nthreads);
        const int nparts = nblocks * nthreads;
        const std::size_t bytes = std::size_t(nparts) * sizeof(T);
        T* hmax = new (std::nothrow) T[nparts];
        T* hmin = new (std::nothrow) T[nparts];
        T* dmax = nullptr;
        T* dmin = nullptr;
        if (hmax == nullptr || hmin == nullptr) {
            report(op, host_alloc_failed);
        } else if (device_alloc(&dmax, nparts, op) && device_alloc(&dmin, nparts, op)) {
            tovcu_launch(dbuff_minmax_kf<T>, nblocks, nthreads, dbuff, n, dmax, dmin);
            report_launch(op);
            cudaError_t err = cudaMemcpy(hmax, dmax, bytes, cudaMemcpyDeviceToHost);
            if (err == cudaSuccess) err = cudaMemcpy(hmin, dmin, bytes, cudaMemcpyDeviceToHost);
            if (err != cudaSuccess) {
                cudaGetLastError();
                report(op, cudaGetErrorString(err));
            } else {
                hi = hmax[0];
                lo = hmin[0];
                for (int j = 1; j < nparts; ++j) {
                    if (hmax[j] > hi) hi = hmax[j];
                    if (hmin[j] < lo) lo = hmin[j];
                }
            }
        }
        cudaFree(dmin);
        cudaFree(dmax);
        delete[] hmin;
        delete[] hmax;
    }
    if (min != nullptr) *min = lo;
    if (max != nullptr) *max = hi;
}

template <typename T>
int fwrite_ndarray(std::FILE* fp, const cuarray<int>& shape, const cuarray<T>& buffer)
{
    static_assert(sizeof(T) == 4, "ndarray elements are 4 bytes");
    if (fp == nullptr) {
        std::printf("fwrite_ndarray: fp=NULL\n");
        return tovcu_failure;
    }
    long size = 1;
    for (int i = 0; i < shape.length; ++i) size = shape[i] > 0 ? size * shape[i] : 0;
    if (long(buffer.length) != size) {
        std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n",
                    long(buffer.length), size);
        return tovcu_failure;
    }
    const std::int32_t ndim = shape.length;
    bool ok = std::fwrite(&ndim, sizeof(ndim), 1, fp) == 1;
    if (ndim > 0) {
        for (int i = 0; i < ndim; ++i) {
            const std::int32_t d = shape[i];
            ok = std::fwrite(&d, sizeof(d), 1, fp) == 1 && ok;
        }
        if (size != 0) {
            ok = std::fwrite(buffer.data, sizeof(T), std::size_t(buffer.length), fp) ==
                     std::size_t(buffer.length) &&
                 ok;
        }
    }
    if (!ok) return tovcu_failure;
    return tovcu_success;
}

template int fwrite_ndarray<float>(std::FILE*, const cuarray<int>&, const cuarray<float>&);
template int fwrite_ndarray<int>(std::FILE*, const cuarray<int>&, const cuarray<int>&);
template void dbuff_setall<float>(float*, int, float, int, int);
template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);

}  // namespace tovcuda

// The CPU device must keep the runtime contract that callers of a GPU rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpulib/cpu/tovcu_cpudevice.h"
#include "gpulib/tovcu_portability.h"

namespace {

namespace cpudevice = tovcuda::cpudevice;

__global__ void write_index_kf(int* out, long n)
{
    long t = long(blockIdx.x) * blockDim.x + threadIdx.x;
    if (t < n) out[t] = int(t);
}

// Every thread records which block and thread it was, so a missing or doubled thread shows.
__global__ void record_ids_kf(unsigned int* blocks, unsigned int* threads, unsigned int* dims)
{
    unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    blocks[t] = blockIdx.x;
    threads[t] = threadIdx.x;
    dims[t] = gridDim.x * 10000u + blockDim.x;
}

// The grid walk every kernel of the system starts from.
__global__ void record_walk_kf(long* index, long* stride)
{
    const long t = tovcu_thread_index();
    index[t] = t;
    stride[t] = tovcu_thread_stride();
}

struct params {
    int add;
    float scale;
};

// A by-value record parameter is each thread's own copy: changing it must not leak.
__global__ void own_copy_kf(params p, int* out)
{
    unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    p.add += int(t);
    out[t] = p.add;
}

class CpuDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        cudaGetLastError();
        cpudevice::set_memory_limit(0);
        cpudevice::fail_allocation_after(-1);
        baseline_ = cpudevice::allocations_in_use();
    }
    void TearDown() override
    {
        cpudevice::set_memory_limit(0);
        cpudevice::fail_allocation_after(-1);
        cpudevice::set_workers(0);
        EXPECT_EQ(cpudevice::allocations_in_use(), baseline_) << "device memory leaked";
        cudaGetLastError();
    }
    std::size_t baseline_ = 0;
};

TEST_F(CpuDevice, LaunchRunsEveryThreadOnceWithItsBuiltins)
{
    const unsigned int nb = 37, nt = 129, n = nb * nt;
    unsigned int *b = nullptr, *t = nullptr, *d = nullptr;
    ASSERT_EQ(cudaMalloc(&b, n * sizeof(unsigned int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&t, n * sizeof(unsigned int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(unsigned int)), cudaSuccess);
    tovcu_launch(record_ids_kf, nb, nt, b, t, d);
    cudaDeviceSynchronize();
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<unsigned int> hb(n), ht(n), hd(n);
    cudaMemcpy(hb.data(), b, n * sizeof(unsigned int), cudaMemcpyDeviceToHost);
    cudaMemcpy(ht.data(), t, n * sizeof(unsigned int), cudaMemcpyDeviceToHost);
    cudaMemcpy(hd.data(), d, n * sizeof(unsigned int), cudaMemcpyDeviceToHost);
    for (unsigned int i = 0; i < n; ++i) {
        ASSERT_EQ(hb[i], i / nt) << i;
        ASSERT_EQ(ht[i], i % nt) << i;
        ASSERT_EQ(hd[i], nb * 10000u + nt) << i;
    }
    cudaFree(b);
    cudaFree(t);
    cudaFree(d);
}

TEST_F(CpuDevice, ThreadIndexAndStrideWalkTheWholeGrid)
{
    const unsigned int nb = 37, nt = 129, n = nb * nt;
    long *index = nullptr, *stride = nullptr;
    ASSERT_EQ(cudaMalloc(&index, n * sizeof(long)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&stride, n * sizeof(long)), cudaSuccess);
    std::vector<long> hi(n, -1), hs(n, -1);
    cudaMemcpy(index, hi.data(), n * sizeof(long), cudaMemcpyHostToDevice);
    tovcu_launch(record_walk_kf, nb, nt, index, stride);
    ASSERT_EQ(tovcu_launch_status(), cudaSuccess);
    cudaMemcpy(hi.data(), index, n * sizeof(long), cudaMemcpyDeviceToHost);
    cudaMemcpy(hs.data(), stride, n * sizeof(long), cudaMemcpyDeviceToHost);
    for (unsigned int i = 0; i < n; ++i) {
        ASSERT_EQ(hi[i], long(i)) << "thread " << i << " missing or misplaced";
        ASSERT_EQ(hs[i], long(n)) << i;
    }
    cudaFree(index);
    cudaFree(stride);
}

TEST_F(CpuDevice, ResultsDoNotDependOnTheWorkerCount)
{
    const long n = 5 * 1024 + 3;
    for (int workers : {1, 2, 3, 0}) {
        cpudevice::set_workers(workers);
        int* dev = nullptr;
        ASSERT_EQ(cudaMalloc(&dev, n * sizeof(int)), cudaSuccess);
        tovcu_launch(write_index_kf, 6, 1024, dev, n);
        cudaDeviceSynchronize();
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<int> host(n, -1);
        ASSERT_EQ(cudaMemcpy(host.data(), dev, n * sizeof(int), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        for (long i = 0; i < n; ++i) ASSERT_EQ(host[i], i) << "workers " << workers;
        cudaFree(dev);
    }
}

// Back-to-back launches meet workers still polling from the last one, spaced ones meet
// sleeping workers; with either, every launch must run whole and none may hang.
TEST_F(CpuDevice, LaunchesRunWholeWhetherWorkersPollOrSleep)
{
    const long n = 2 * 256 + 5;
    int* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, n * sizeof(int)), cudaSuccess);
    std::vector<int> host(n);
    for (int spin : {0, -1, 5000}) {
        cpudevice::set_launch_spin(spin);
        for (int workers : {3, 0}) {
            cpudevice::set_workers(workers);
            for (int rep = 0; rep < 300; ++rep) {
                if (rep % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::fill(host.begin(), host.end(), -1);
                cudaMemcpy(dev, host.data(), n * sizeof(int), cudaMemcpyHostToDevice);
                tovcu_launch(write_index_kf, 3, 256, dev, n - rep % 7);
                ASSERT_EQ(cudaMemcpy(host.data(), dev, n * sizeof(int), cudaMemcpyDeviceToHost),
                          cudaSuccess);
                for (long i = 0; i < n - rep % 7; ++i) ASSERT_EQ(host[i], i) << rep;
            }
        }
    }
    cpudevice::set_launch_spin(-1);
    cpudevice::set_workers(0);
    cudaFree(dev);
}

TEST_F(CpuDevice, ByValueParametersAreCopiedPerThread)
{
    int* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 64 * sizeof(int)), cudaSuccess);
    params p{100, 1.0f};
    tovcu_launch(own_copy_kf, 2, 32, p, dev);
    cudaDeviceSynchronize();
    std::vector<int> host(64);
    cudaMemcpy(host.data(), dev, 64 * sizeof(int), cudaMemcpyDeviceToHost);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(host[i], 100 + i);
    EXPECT_EQ(p.add, 100);
    cudaFree(dev);
}

struct launch_case {
    unsigned int blocks, threads;
    bool runs;
};

class CpuDeviceLaunchLimits : public CpuDevice,
                              public ::testing::WithParamInterface<launch_case> {};

TEST_P(CpuDeviceLaunchLimits, RefusedConfigurationsRunNothing)
{
    const launch_case c = GetParam();
    const long n = 2048;
    int* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, n * sizeof(int)), cudaSuccess);
    std::vector<int> host(n, -1);
    cudaMemcpy(dev, host.data(), n * sizeof(int), cudaMemcpyHostToDevice);
    tovcu_launch(write_index_kf, c.blocks, c.threads, dev, n);
    // The one check after a launch: it reports the refusal and clears it.
    const cudaError_t e = tovcu_launch_status();
    cudaMemcpy(host.data(), dev, n * sizeof(int), cudaMemcpyDeviceToHost);
    if (c.runs) {
        EXPECT_EQ(e, cudaSuccess);
        EXPECT_EQ(host[0], 0);
    } else {
        EXPECT_EQ(e, cudaErrorInvalidConfiguration);
        EXPECT_STREQ(cudaGetErrorString(e), "invalid configuration argument");
        EXPECT_EQ(host[0], -1) << "a refused launch must not run";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the error clears it";
    }
    cudaFree(dev);
}

INSTANTIATE_TEST_SUITE_P(Limits, CpuDeviceLaunchLimits,
                         ::testing::Values(launch_case{1, 1, true}, launch_case{2, 1024, true},
                                           launch_case{1, 0, false}, launch_case{1, 1025, false},
                                           launch_case{0, 256, false}, launch_case{0, 0, false}));

TEST_F(CpuDevice, CopiesCheckThatTheirDevicePointersAreDeviceMemory)
{
    std::vector<char> host(64, 'h');
    char* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 64), cudaSuccess);

    EXPECT_EQ(cudaMemcpy(dev, host.data(), 64, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(dev + 32, host.data(), 32, cudaMemcpyHostToDevice), cudaSuccess);

    struct bad_copy {
        void* dst;
        const void* src;
        std::size_t n;
        cudaMemcpyKind kind;
    };
    const bad_copy cases[] = {
        {host.data(), host.data() + 32, 16, cudaMemcpyHostToDevice},  // destination not device
        {host.data(), host.data() + 32, 16, cudaMemcpyDeviceToHost},  // source not device
        {dev, host.data(), 65, cudaMemcpyHostToDevice},               // runs past the allocation
        {host.data(), dev + 48, 17, cudaMemcpyDeviceToHost},
        {nullptr, host.data(), 8, cudaMemcpyHostToDevice},
    };
    for (const bad_copy& c : cases) {
        EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.n, c.kind), cudaErrorInvalidValue);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    }
    EXPECT_EQ(cudaMemcpy(host.data(), dev, 64, static_cast<cudaMemcpyKind>(7)),
              cudaErrorInvalidMemcpyDirection);
    cudaGetLastError();

    std::vector<char> back(64, 0);
    EXPECT_EQ(cudaMemcpy(back.data(), dev, 64, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::memcmp(back.data(), host.data(), 64), 0);
    cudaFree(dev);
}

TEST_F(CpuDevice, FreeingWhatIsNotDeviceMemoryFails)
{
    int local = 0;
    EXPECT_EQ(cudaFree(&local), cudaErrorInvalidValue);
    EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "invalid argument");
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);

    char* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 100), cudaSuccess);
    EXPECT_EQ(cudaFree(dev + 4), cudaErrorInvalidValue) << "only the base address frees";
    cudaGetLastError();
    EXPECT_EQ(cudaFree(dev), cudaSuccess);
    EXPECT_EQ(cudaFree(dev), cudaErrorInvalidValue) << "double free";
    cudaGetLastError();
}

TEST_F(CpuDevice, FailedAllocationsLeaveThePointerNull)
{
    cpudevice::set_memory_limit(1000);
    char* a = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(cudaMalloc(&a, 1001), cudaErrorMemoryAllocation);
    EXPECT_EQ(a, nullptr);
    EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "out of memory");

    char* b = nullptr;
    char* c = nullptr;
    ASSERT_EQ(cudaMalloc(&b, 600), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&c, 600), cudaErrorMemoryAllocation) << "the cap counts what is in use";
    EXPECT_EQ(c, nullptr);
    cudaFree(b);
    EXPECT_EQ(cudaMalloc(&c, 600), cudaSuccess) << "freed memory is available again";
    cudaFree(c);
    cudaGetLastError();

    cpudevice::set_memory_limit(0);
    cpudevice::fail_allocation_after(2);
    void* p[4] = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(cudaMalloc(&p[0], 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&p[1], 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&p[2], 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(p[2], nullptr);
    EXPECT_EQ(cudaMalloc(&p[3], 8), cudaSuccess) << "the countdown fails one allocation";
    for (void* q : p) cudaFree(q);
    cudaGetLastError();
}

TEST_F(CpuDevice, ZeroByteAllocationSucceedsWithNull)
{
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaMemcpy(p, nullptr, 0, cudaMemcpyDeviceToHost), cudaSuccess);
}

TEST_F(CpuDevice, ThereIsOneDeviceNumberedZero)
{
    int d = -1, n = 0;
    EXPECT_EQ(cudaGetDevice(&d), cudaSuccess);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(cudaGetDeviceCount(&n), cudaSuccess);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "invalid device ordinal");
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
    cudaGetLastError();
}

TEST_F(CpuDevice, AttributesDescribeTheWorkers)
{
    // A multiprocessor is a worker, running one thread at a time.
    int v = -1;
    cpudevice::set_workers(3);
    EXPECT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrMaxThreadsPerMultiProcessor, 0), cudaSuccess);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrMultiProcessorCount, 1),
              cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetAttribute(nullptr, cudaDevAttrMultiProcessorCount, 0),
              cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(CpuDevice, LastErrorIsTheLatestAndReadingClearsIt)
{
    cudaSetDevice(3);
    int local = 0;
    cudaFree(&local);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
}

}  // namespace

// A pool whose threads the system refuses runs with the workers it got, down to the calling
// thread alone, and every launch still gives every thread's result.
TEST_F(CpuDevice, RefusedWorkerThreadsLeaveAWorkingPool)
{
    const long n = 5 * 1024 + 3;
    for (long started : {0L, 1L, 2L}) {
        cpudevice::fail_thread_start_after(started);
        cpudevice::set_workers(8);
        cpudevice::fail_thread_start_after(-1);
        EXPECT_EQ(cpudevice::workers(), int(started) + 1);
        int* dev = nullptr;
        ASSERT_EQ(cudaMalloc(&dev, n * sizeof(int)), cudaSuccess);
        tovcu_launch(write_index_kf, 6, 1024, dev, n);
        cudaDeviceSynchronize();
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<int> host(n, -1);
        ASSERT_EQ(cudaMemcpy(host.data(), dev, n * sizeof(int), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        for (long i = 0; i < n; ++i) ASSERT_EQ(host[i], i) << "started " << started;
        cudaFree(dev);
    }
}

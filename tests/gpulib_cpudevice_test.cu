#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "gpulib/tovcu_portability.h"

namespace {

__global__ void write_index_kf(int* out, long n)
{
    long t = long(blockIdx.x) * blockDim.x + threadIdx.x;
    if (t < n) out[t] = int(t);
}

TEST(CpuDevice, LaunchRunsEveryThread)
{
    const long n = 3 * 1000 + 7;
    int* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, n * sizeof(int)), cudaSuccess);
    tovcu_launch(write_index_kf, 4, 1000, dev, n);
    cudaDeviceSynchronize();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> host(n, -1);
    ASSERT_EQ(cudaMemcpy(host.data(), dev, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (long i = 0; i < n; ++i) ASSERT_EQ(host[i], i);
    cudaFree(dev);
}

}  // namespace

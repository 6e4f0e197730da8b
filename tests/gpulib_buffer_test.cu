// The owning buffers free what they hold on every exit, move without a double free, and report
// a failed allocation as a status with the buffer left empty.

#include <gtest/gtest.h>

#include <utility>

#include "gpulib/tovcu_buffer.h"
#include "tests/gpulib_devicefixture.h"

namespace {

using tovcuda::tovcu_device_buffer;
using tovcuda::tovcu_host_buffer;
namespace cpudevice = tovcuda::cpudevice;

class Buffers : public gpulibtest::devicememory {};

TEST_F(Buffers, DeviceBufferFreesOnScopeExitAndMovesOwnership)
{
    {
        tovcu_device_buffer<long> a;
        ASSERT_EQ(a.allocate(100), tovcuda::tovcu_success);
        EXPECT_EQ(a.size(), 100u);
        EXPECT_EQ(a.bytes(), 800u);
        EXPECT_EQ(live(), 1u);
        tovcu_device_buffer<long> b(std::move(a));
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(a.data(), nullptr);
        EXPECT_EQ(b.size(), 100u);
        tovcu_device_buffer<long> c;
        ASSERT_EQ(c.allocate(5), tovcuda::tovcu_success);
        EXPECT_EQ(live(), 2u);
        c = std::move(b);  // c's own block is freed, b's moves in
        EXPECT_EQ(live(), 1u);
        EXPECT_EQ(c.size(), 100u);
        ASSERT_EQ(c.allocate(7), tovcuda::tovcu_success);  // reallocation frees the old block
        EXPECT_EQ(live(), 1u);
    }
    EXPECT_EQ(live(), 0u);
}

TEST_F(Buffers, FailedAllocationIsAStatusAndLeavesTheBufferEmpty)
{
    tovcu_device_buffer<float> d;
    ASSERT_EQ(d.allocate(10), tovcuda::tovcu_success);
    cpudevice::fail_allocation_after(0);
    EXPECT_EQ(d.allocate(10), tovcuda::tovcu_failure);
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d.data(), nullptr);
    EXPECT_EQ(live(), 0u);
    EXPECT_NE(cudaGetLastError(), cudaSuccess);  // the runtime's reason is left for the caller

    // A count whose bytes pass the address range fails before any allocation is tried.
    tovcu_device_buffer<double> huge;
    EXPECT_EQ(huge.allocate(std::size_t(-1) / 4), tovcuda::tovcu_failure);
    EXPECT_TRUE(huge.empty());

    // Zero elements hold nothing and succeed.
    EXPECT_EQ(d.allocate(0), tovcuda::tovcu_success);
    EXPECT_EQ(d.data(), nullptr);
    EXPECT_EQ(live(), 0u);
}

TEST_F(Buffers, HostBufferHoldsItsElements)
{
    tovcu_host_buffer<int> h;
    ASSERT_EQ(h.allocate(4), tovcuda::tovcu_success);
    for (int i = 0; i < 4; ++i) h[std::size_t(i)] = i * i;
    tovcu_host_buffer<int> g = std::move(h);
    EXPECT_EQ(g[3], 9);
    EXPECT_TRUE(h.empty());
}

TEST_F(Buffers, ReleaseHelpersFreeOnlyNonNullAndClear)
{
    int* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 16), cudaSuccess);
    int* host = new int[3];
    tovcuda::tovcu_device_release(&dev);
    tovcuda::tovcu_host_release(&host);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(host, nullptr);
    tovcuda::tovcu_device_release(&dev);  // null: nothing to do
    tovcuda::tovcu_host_release(&host);
    EXPECT_EQ(live(), 0u);
}

}  // namespace

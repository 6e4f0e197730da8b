#ifndef TESTS_GPULIB_DEVICEFIXTURE_H
#define TESTS_GPULIB_DEVICEFIXTURE_H

// The fixture base of the device-memory suites: each test starts and ends with the CPU device's
// failure controls off and no error pending, and must leave no device allocation behind.

#include <gtest/gtest.h>

#include <cstddef>

#include "gpulib/cpu/tovcu_cpudevice.h"
#include "gpulib/tovcu_portability.h"

namespace gpulibtest {

class devicememory : public ::testing::Test {
protected:
    void SetUp() override
    {
        tovcuda::cpudevice::fail_allocation_after(-1);
        tovcuda::cpudevice::set_memory_limit(0);
        cudaGetLastError();
        base_allocations = tovcuda::cpudevice::allocations_in_use();
    }
    void TearDown() override
    {
        tovcuda::cpudevice::fail_allocation_after(-1);
        tovcuda::cpudevice::set_memory_limit(0);
        cudaGetLastError();
        EXPECT_EQ(tovcuda::cpudevice::allocations_in_use(), base_allocations);
    }
    // Device allocations the test holds now.
    std::size_t live() const { return tovcuda::cpudevice::allocations_in_use() - base_allocations; }

    std::size_t base_allocations = 0;
};

}  // namespace gpulibtest

#endif

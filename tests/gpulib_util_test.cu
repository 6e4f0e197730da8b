#include <gtest/gtest.h>

#include <thread>

#include "gpulib/tovcu_cputhreading.h"
#include "gpulib/tovcu_util.h"

namespace {

using tovcuda::util::time_msec;
using tovcuda::util::tovcpu_cputhreading_threadplan;

TEST(ThreadPlan, RuleForGivenHardware)
{
    struct Case {
        int n, h, expected;
    };
    const Case cases[] = {
        {-5, 16, 1},
        {0, 16, 1},
        {1024, 16, 1},
        {1025, 16, 1},
        {2047, 16, 1},
        {2048, 16, 2},
        {3000, 16, 2},
        {8191, 16, 7},
        {8192, 16, 8},
        {100000, 16, 8},
        {1 << 30, 16, 8},
        // A job that could use every hardware thread leaves two free.
        {5000, 4, 2},
        {3072, 4, 2},
        {2048, 4, 2},
        {100000, 6, 4},
        {100000, 9, 7},
        // Small or unknown hardware never drops below one thread.
        {100000, 2, 1},
        {100000, 1, 1},
        {100000, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tovcpu_cputhreading_threadplan(c.n, c.h), c.expected)
            << "n " << c.n << " h " << c.h;
    }
}

TEST(ThreadPlan, UsesThisMachinesConcurrency)
{
    const int h = int(std::thread::hardware_concurrency());
    for (int n : {1, 1024, 3000, 10007, 100000, 1 << 24}) {
        const int t = tovcpu_cputhreading_threadplan(n);
        EXPECT_EQ(t, tovcpu_cputhreading_threadplan(n, h)) << n;
        EXPECT_GE(t, 1);
        EXPECT_LE(t, 8);
    }
}

TEST(TimeMsec, CountsProcessorTimeInMilliseconds)
{
    const double t0 = time_msec();
    EXPECT_GE(t0, 0.0);
    // Busy work, so that processor time passes; its amount is not asserted.
    volatile double x = 0;
    double t1 = t0;
    for (long i = 0; t1 - t0 < 20.0 && i < 2000000000L; ++i) {
        x = x + 1.0;
        if ((i & 0xFFFFF) == 0) t1 = time_msec();
    }
    EXPECT_GE(t1 - t0, 20.0);
    EXPECT_LT(t1 - t0, 60000.0) << "milliseconds, not microseconds";
}

}  // namespace

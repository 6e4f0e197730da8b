// The CPU device's worker count: the cores a process was given, not the machine's.

#include "gpulib/tovcu_cputhreading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using tovcuda::util::tovcpu_usable_cores;

TEST(UsableCores, FromAffinityQuotaAndOverride)
{
    struct row {
        int affinity, hardware;
        long quota, period;
        const char* override;
        int expected;
    };
    const row rows[] = {
        {4, 15, 0, 0, nullptr, 4},             // taskset -c 0-3
        {0, 15, 0, 0, nullptr, 15},            // no mask known: the machine
        {15, 15, 200000, 100000, nullptr, 2},  // cpu.max "200000 100000"
        {15, 15, 150000, 100000, nullptr, 2},  // 1.5 cores rounds up
        {15, 15, 50000, 100000, nullptr, 1},   // half a core is still one worker
        {2, 15, 800000, 100000, nullptr, 2},   // the mask is smaller than the quota
        {4, 15, 0, 0, "7", 7},                 // the override wins
        {4, 15, 0, 0, "0", 4},                 // not a positive count: ignored
        {4, 15, 0, 0, "-3", 4},
        {4, 15, 0, 0, "3x", 4},
        {4, 15, 0, 0, "", 4},
        {0, 0, 0, 0, nullptr, 1},  // nothing known: one
    };
    for (const row& r : rows) {
        EXPECT_EQ(tovcpu_usable_cores(r.affinity, r.hardware, r.quota, r.period, r.override),
                  r.expected)
            << r.affinity << " " << r.hardware << " " << r.quota << "/" << r.period << " "
            << (r.override ? r.override : "(none)");
    }
}

#if defined(__linux__)
// In a child bound to one core, the process-wide count is 1 (the mask is read, not
// hardware_concurrency).
TEST(UsableCores, FollowsTheAffinityMask)
{
    if (std::getenv("TOVCU_CPU_WORKERS") != nullptr) GTEST_SKIP() << "TOVCU_CPU_WORKERS is set";
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
    int first = -1;
    for (int c = 0; c < CPU_SETSIZE && first < 0; ++c)
        if (CPU_ISSET(c, &mine)) first = c;
    ASSERT_GE(first, 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof(one), &one) != 0) _exit(2);
        _exit(tovcpu_usable_cores() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

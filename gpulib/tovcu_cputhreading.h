#ifndef TOVCU_CPUTHREADING_H
#define TOVCU_CPUTHREADING_H

namespace tovcuda {
namespace util {

// Number of CPU threads for a job of n items: 1 up to 1024 items, then one per 1024 items,
// leaving two hardware threads free once the job could use them all, never more than 8.
int tovcpu_cputhreading_threadplan(int n);

// The same rule for a machine with h hardware threads (the one-argument form passes the
// standard library's hardware concurrency).
int tovcpu_cputhreading_threadplan(int n, int h);

// Cores this process may use: the CPU affinity mask (taskset, a batch system's binding), capped
// by a cgroup CPU quota (cpu.max, or cpu.cfs_quota_us on cgroup v1) rounded up; at least 1.
// TOVCU_CPU_WORKERS, a positive integer in the environment, overrides both (a value that is not
// one is ignored).
int tovcpu_usable_cores();

// The same rule from its inputs, for tests: affinity count (0: unknown, then hardware
// concurrency), quota and period of the cgroup (quota <= 0: none) and the override text (null:
// none).
int tovcpu_usable_cores(int affinity, int hardware, long quota, long period, const char* override);

}  // namespace util
}  // namespace tovcuda

#endif

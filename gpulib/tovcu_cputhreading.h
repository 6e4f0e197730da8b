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

}  // namespace util
}  // namespace tovcuda

#endif

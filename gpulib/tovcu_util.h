#ifndef TOVCU_UTIL_H
#define TOVCU_UTIL_H

namespace tovcuda {
namespace util {

// Processor time used by the process so far, in milliseconds; the difference of two calls
// times a piece of work (all threads' CPU time, not wall time).
double time_msec();

}  // namespace util
}  // namespace tovcuda

#endif

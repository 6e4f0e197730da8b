#include "gpulib/tovcu_cputhreading.h"

#include <thread>

namespace tovcuda {
namespace util {

int tovcpu_cputhreading_threadplan(int n, int h)
{
    if (n <= 1024) return 1;
    int q = n >> 10;
    if (h - 1 <= q) q = h - 2;
    if (q < 1) q = 1;
    if (q > 8) q = 8;
    return q;
}

int tovcpu_cputhreading_threadplan(int n)
{
    return tovcpu_cputhreading_threadplan(n, int(std::thread::hardware_concurrency()));
}

}  // namespace util
}  // namespace tovcuda

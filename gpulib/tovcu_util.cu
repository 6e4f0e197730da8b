#include "gpulib/tovcu_util.h"

#include <ctime>

namespace tovcuda {
namespace util {

double time_msec() { return double(std::clock()) / double(CLOCKS_PER_SEC) * 1000.0; }

}  // namespace util
}  // namespace tovcuda

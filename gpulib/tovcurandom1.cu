#include "gpulib/tovcurandom1.h"

namespace tovcuda {
namespace random {

// Seeded from 0 by a constexpr constructor: constant-initialised, valid before any
// dynamic initialiser runs.
xs64ss_state global_randstate(0u);

void rand_seed(std::uint32_t seed) { global_randstate = xs64ss_state(seed); }

}  // namespace random
}  // namespace tovcuda

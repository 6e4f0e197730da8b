#include "gpulib/tovcuarray.h"

namespace tovcuda {

// The instances the system uses, built here once so both backends compile every member.
template class cuarray<float>;
template class cuarray<int>;

}  // namespace tovcuda

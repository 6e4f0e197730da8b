#include "gpulib/tovcurarray.h"

namespace tovcuda {

// The instance the system uses, built here once so both backends compile every operation.
template class curarray<int>;
template int curarray_device_delete<int>(curarray<int>*);
template int curarray_device_send<int>(curarray<int>*);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_resize_subarray<int>(curarray<int>*, int, int);
template int curarray_resize<int>(curarray<int>*, int);

}  // namespace tovcuda

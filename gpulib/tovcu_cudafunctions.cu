#include "gpulib/tovcu_cudafunctions.h"

#include <cstdio>

namespace tovcuda {

int cuda_errortrap(const char* label)
{
    cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return 0;
    std::printf("%s :%s\n", label, cudaGetErrorString(err));
    return 1;
}

}  // namespace tovcuda

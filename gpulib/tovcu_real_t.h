#ifndef TOVCU_REAL_T_H
#define TOVCU_REAL_T_H

#include <math.h>

#include <cmath>

#include "gpulib/tovcu_detmath.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {

// The precision-specific pieces of the float and double vector, matrix and complex templates.
// Each member calls exactly the function the single-precision or double-precision code calls
// (sqrtf or sqrt, ...; the deterministic math for float sin, cos and exp), named with the global
// prefix so that neither the std overloads nor the complex functions of namespace cmp can be picked
// instead, on host and in device code. There is deliberately no generic definition: only float and
// double are element types.
template <typename T>
struct tovcu_real;

template <>
struct tovcu_real<float> {
    __host__ __device__ static float sqrt(const float& v) { return ::sqrtf(v); }
    // sin, cos and exp are the deterministic math's, so both backends round them alike (the
    // host's and the GPU's libraries differ in the last bit); log is the library's.
    __host__ __device__ static float sin(const float& v)
    {
        float s, c;
        detmath::sincosf(v, &s, &c);
        return s;
    }
    __host__ __device__ static float cos(const float& v)
    {
        float s, c;
        detmath::sincosf(v, &s, &c);
        return c;
    }
    __host__ __device__ static float exp(const float& v) { return detmath::expf(v); }
    __host__ __device__ static float log(const float& v) { return ::logf(v); }
    // Angle of (b, a) in [0, 2 pi), computed in single precision, wrapped in double, narrowed.
    __host__ __device__ static float arg(const float& a, const float& b)
    {
        return float(tovcuda::argf(a, b));
    }
    __host__ __device__ static float inf() { return finf; }
    __host__ __device__ static float largest()
    {
        return 3.4028235e38f;
    }  // the largest finite float
};

template <>
struct tovcu_real<double> {
    __host__ __device__ static double sqrt(const double& v) { return ::sqrt(v); }
    __host__ __device__ static double sin(const double& v) { return ::sin(v); }
    __host__ __device__ static double cos(const double& v) { return ::cos(v); }
    __host__ __device__ static double exp(const double& v) { return ::exp(v); }
    __host__ __device__ static double log(const double& v) { return ::log(v); }
    __host__ __device__ static double arg(const double& a, const double& b)
    {
        return tovcuda::arg(a, b);
    }
    __host__ __device__ static double inf() { return tovcuda::inf; }
    __host__ __device__ static double largest()
    {
        return 1.7976931348623157e308;
    }  // the largest finite double
};

}  // namespace tovcuda

#endif

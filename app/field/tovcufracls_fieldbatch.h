#ifndef TOVCUFRACLS_FIELDBATCH_H
#define TOVCUFRACLS_FIELDBATCH_H

// The field at many points at once: the device's own math for it. Device code evaluates the
// points one by one with main_function. Host code, where the CPU device runs its kernels,
// evaluates them 8 at a time with AVX2 and SLEEF when the processor has AVX2, and one by one
// with main_function otherwise; the choice is made once at run time, so one binary runs on
// any x86-64. Both keep the field's semantics: the escape test on |z.y| before every
// iteration, a NaN never taken as the minimum, exactly 0 where the derivative bound
// overflows. The SIMD math differs from the standard library's by about an ulp per step, so
// orbits near the escape bound may end one iteration apart; every point's value depends on
// the point alone, never on the other points of the batch.

#include "app/field/tovcufracls_function.h"

namespace tovcuda {
namespace fractallevelset {

// Host side of main_function_batch.
void main_function_batch_host(const cuvec3f* p, int n, const main_functionpars& pars, float* out);

// True when the processor can run the SIMD form.
bool fieldbatch_simd_supported();
// Turns the SIMD form on or off for later host evaluations (tests and benchmarks compare the
// two); on is refused without processor support. Returns whether the SIMD form is now used.
// Call it between launches, not while kernels run.
bool fieldbatch_set_simd(bool on);
bool fieldbatch_simd_active();

// Points per call that keep the evaluator busy: the SIMD lanes of the host form run short of
// points only in a batch's tail, so long batches pay off there; device code evaluates one
// point at a time and needs no buffer.
#if TOVCU_DEVICE_CODE
constexpr int main_function_batch_span = 1;
#else
constexpr int main_function_batch_span = 1024;
#endif

// out[i] = the field at p[i] for 0 <= i < n. p and out hold n elements each.
__host__ __device__ inline void main_function_batch(const cuvec3f* p, int n,
                                                    main_functionpars& pars, float* out)
{
#if TOVCU_DEVICE_CODE
    for (int i = 0; i < n; ++i) out[i] = main_function(p[i], pars);
#else
    main_function_batch_host(p, n, pars, out);
#endif
}

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

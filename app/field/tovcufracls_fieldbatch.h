#ifndef TOVCUFRACLS_FIELDBATCH_H
#define TOVCUFRACLS_FIELDBATCH_H

// The field at many points at once: the device's own math for it. Device code evaluates the
// points one by one with main_function. Host code, where the CPU device runs its kernels,
// evaluates them 16 at a time with AVX-512 or 8 at a time with AVX2 where the processor has
// them, and one by one with main_function otherwise; the choice is made once at run time, so
// one binary runs on any x86-64. Every form runs the same deterministic math operation for
// operation, so all give the same bits: a point's value depends on the point alone, never on
// the form, the other points of the batch or the number of workers.

#include "app/field/tovcufracls_function.h"

namespace tovcuda {
namespace fractallevelset {

// Host side of main_function_batch.
void main_function_batch_host(const cuvec3f* p, int n, const main_functionpars& pars, float* out);

// The forms of the host evaluator.
enum class fieldbatch_isa { scalar = 0, avx2 = 1, avx512 = 2 };
const char* fieldbatch_isa_name(fieldbatch_isa isa);
// True when this build has the form and the processor can run it (scalar always).
bool fieldbatch_isa_supported(fieldbatch_isa isa);
// Chooses the form of later host evaluations (tests and benchmarks compare them); a form
// without support is refused and the choice kept. Returns whether isa is now used. Call it
// between launches, not while kernels run.
bool fieldbatch_set_isa(fieldbatch_isa isa);
fieldbatch_isa fieldbatch_active_isa();
// The widest supported form, the one used by default.
fieldbatch_isa fieldbatch_best_isa();

// True when the processor can run a SIMD form.
bool fieldbatch_simd_supported();
// On: the widest supported SIMD form (refused without one); off: the scalar form. Returns
// whether a SIMD form is now used.
bool fieldbatch_set_simd(bool on);
bool fieldbatch_simd_active();

// The deterministic math alone in the chosen form (tests and benchmarks): s, c = sin, cos of
// x; e = exp x; sh, ch = sinh, cosh of x; n values each. Unsupported forms use the scalar one.
void fieldbatch_math(fieldbatch_isa isa, const float* x, long n, float* s, float* c, float* e,
                     float* sh, float* ch);

// Points per call that keep the evaluator busy: the SIMD lanes of the host form run short of
// points only in a call's tail, once the queue is empty, so long batches pay off there (on
// the default field 4096 points keep that drain near 2% of the lane slots; callers hold a
// batch on the stack, which bounds it); device code evaluates one point at a time and needs
// no buffer.
#if TOVCU_DEVICE_CODE
constexpr int main_function_batch_span = 1;
#else
constexpr int main_function_batch_span = 4096;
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

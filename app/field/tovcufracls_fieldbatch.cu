#include "app/field/tovcufracls_fieldbatch.h"

#include <atomic>

#include "app/field/cpu/tovcufracls_fieldbatch_avx2.h"

// Built without SLEEF, the batch is the scalar form everywhere.
#ifndef TOVCUFRACLS_HAVE_SLEEF
#define TOVCUFRACLS_HAVE_SLEEF 0
#endif

namespace tovcuda {
namespace fractallevelset {

static_assert(sizeof(cuvec3f) == 3 * sizeof(float), "points are read as runs of floats");

namespace {

std::atomic<int>& simd_state()
{
    static std::atomic<int> on(fieldbatch_simd_supported() ? 1 : 0);
    return on;
}

}  // namespace

bool fieldbatch_simd_supported()
{
    return TOVCUFRACLS_HAVE_SLEEF && __builtin_cpu_supports("avx2");
}

bool fieldbatch_set_simd(bool on)
{
    simd_state().store(on && fieldbatch_simd_supported() ? 1 : 0);
    return fieldbatch_simd_active();
}

bool fieldbatch_simd_active()
{
    return simd_state().load(std::memory_order_relaxed) != 0;
}

void main_function_batch_host(const cuvec3f* p, int n, const main_functionpars& pars, float* out)
{
    if (n <= 0) return;
#if TOVCUFRACLS_HAVE_SLEEF
    if (fieldbatch_simd_active()) {
        fieldbatch_avx2_pars vp;
        vp.fractaliter = pars.fractaliter;
        vp.scale = pars.scale;
        vp.isjulia = pars.isjulia ? 1 : 0;
        vp.jx = pars.juliac.x;
        vp.jy = pars.juliac.y;
        vp.jz = pars.juliac.z;
        fieldbatch_avx2(reinterpret_cast<const float*>(p), n, vp, out);
        return;
    }
#endif
    main_functionpars local = pars;
    for (int i = 0; i < n; ++i) out[i] = main_function(p[i], local);
}

}  // namespace fractallevelset
}  // namespace tovcuda

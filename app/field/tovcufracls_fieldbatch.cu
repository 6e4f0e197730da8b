#include "app/field/tovcufracls_fieldbatch.h"

#include <atomic>

#include "app/field/cpu/tovcufracls_fieldbatch_simd.h"

// Builds without the SIMD sources (cuda backend, TOVCU_SIMD=OFF, or a processor other than
// x86-64) have the scalar form only; the processor checks below exist on x86-64 alone.
#if !defined(TOVCUFRACLS_HAVE_SIMD) || !(defined(__x86_64__) || defined(_M_X64))
#undef TOVCUFRACLS_HAVE_SIMD
#define TOVCUFRACLS_HAVE_SIMD 0
#endif

namespace tovcuda {
namespace fractallevelset {

static_assert(sizeof(cuvec3f) == 3 * sizeof(float), "points are read as runs of floats");

namespace {

std::atomic<int>& isa_state()
{
    static std::atomic<int> isa{static_cast<int>(fieldbatch_best_isa())};
    return isa;
}

}  // namespace

const char* fieldbatch_isa_name(fieldbatch_isa isa)
{
    switch (isa) {
        case fieldbatch_isa::avx2: return "AVX2";
        case fieldbatch_isa::avx512: return "AVX-512";
        default: return "scalar";
    }
}

bool fieldbatch_isa_supported(fieldbatch_isa isa)
{
#if TOVCUFRACLS_HAVE_SIMD
    __builtin_cpu_init();  // the processor check may run before the runtime's own setup
#endif
    switch (isa) {
        case fieldbatch_isa::scalar: return true;
#if TOVCUFRACLS_HAVE_SIMD
        case fieldbatch_isa::avx2: return __builtin_cpu_supports("avx2");
        case fieldbatch_isa::avx512: return __builtin_cpu_supports("avx512f");
#endif
        default: return false;
    }
}

fieldbatch_isa fieldbatch_best_isa()
{
    if (fieldbatch_isa_supported(fieldbatch_isa::avx512)) return fieldbatch_isa::avx512;
    if (fieldbatch_isa_supported(fieldbatch_isa::avx2)) return fieldbatch_isa::avx2;
    return fieldbatch_isa::scalar;
}

bool fieldbatch_set_isa(fieldbatch_isa isa)
{
    if (!fieldbatch_isa_supported(isa)) return false;
    isa_state().store(int(isa));
    return true;
}

fieldbatch_isa fieldbatch_active_isa()
{
    return fieldbatch_isa(isa_state().load(std::memory_order_relaxed));
}

bool fieldbatch_simd_supported() { return fieldbatch_best_isa() != fieldbatch_isa::scalar; }

bool fieldbatch_set_simd(bool on)
{
    fieldbatch_set_isa(on ? fieldbatch_best_isa() : fieldbatch_isa::scalar);
    return fieldbatch_simd_active();
}

bool fieldbatch_simd_active() { return fieldbatch_active_isa() != fieldbatch_isa::scalar; }

void fieldbatch_math(fieldbatch_isa isa, const float* x, long n, float* s, float* c, float* e,
                     float* sh, float* ch)
{
#if TOVCUFRACLS_HAVE_SIMD
    if (fieldbatch_isa_supported(isa) && isa == fieldbatch_isa::avx512)
        return detmath_avx512(x, n, s, c, e, sh, ch);
    if (fieldbatch_isa_supported(isa) && isa == fieldbatch_isa::avx2)
        return detmath_avx2(x, n, s, c, e, sh, ch);
#endif
    (void)isa;
    for (long i = 0; i < n; ++i) {
        detmath::sincosf(x[i], s + i, c + i);
        e[i] = detmath::expf(x[i]);
        detmath::sinhcoshf(x[i], sh + i, ch + i);
    }
}

void main_function_batch_host(const cuvec3f* p, int n, const main_functionpars& pars, float* out)
{
    if (n <= 0) return;
#if TOVCUFRACLS_HAVE_SIMD
    const fieldbatch_isa isa = fieldbatch_active_isa();
    if (isa != fieldbatch_isa::scalar) {
        fieldbatch_simd_pars vp;
        vp.fractaliter = pars.fractaliter;
        vp.scale = pars.scale;
        vp.isjulia = pars.isjulia ? 1 : 0;
        vp.jx = pars.juliac.x;
        vp.jy = pars.juliac.y;
        vp.jz = pars.juliac.z;
        const float* xyz = reinterpret_cast<const float*>(p);
        if (isa == fieldbatch_isa::avx512)
            fieldbatch_avx512(xyz, n, vp, out);
        else
            fieldbatch_avx2(xyz, n, vp, out);
        return;
    }
#endif
    main_functionpars local = pars;
    for (int i = 0; i < n; ++i) out[i] = main_function(p[i], local);
}

}  // namespace fractallevelset
}  // namespace tovcuda

#ifndef BENCH_FIELD_SLEEF_AVX2_H
#define BENCH_FIELD_SLEEF_AVX2_H

// The former SLEEF field (speed reference only; its values differ from the deterministic
// field's in the last bits). Call it only where the processor has AVX2.

namespace benchref {

struct field_sleef_pars {
    int fractaliter;
    float scale;
    int isjulia;
    float jx, jy, jz;
};

void field_sleef_avx2(const float* xyz, long n, const field_sleef_pars& pars, float* out);

}  // namespace benchref

#endif

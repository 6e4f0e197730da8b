#ifndef TOVCUFRACLS_FIELDBATCH_AVX2_H
#define TOVCUFRACLS_FIELDBATCH_AVX2_H

// The 8-lane AVX2 form of the fractal field, host only. Its source is built with AVX2 enabled
// and includes nothing of this system, so no inline function of ours is ever compiled with
// AVX2 instructions behind the back of a caller on a processor without them. Call it only
// where the processor has AVX2 (fieldbatch_simd_supported in tovcufracls_fieldbatch.h).

namespace tovcuda {
namespace fractallevelset {

// The field parameters that the iteration reads, as plain values.
struct fieldbatch_avx2_pars {
    int fractaliter;
    float scale;
    int isjulia;
    float jx, jy, jz;
};

// out[i] = the field at (xyz[3i], xyz[3i+1], xyz[3i+2]) for 0 <= i < n, with the scalar
// field's semantics and SLEEF's 1-ulp single-precision sine, cosine and exponential. Each lane
// runs one point; a lane whose point escapes or reaches the iteration count takes the next
// point, so a result depends on its point alone, never on its neighbours in the batch.
void fieldbatch_avx2(const float* xyz, long n, const fieldbatch_avx2_pars& pars, float* out);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

#ifndef TOVCUFRACLS_FIELDBATCH_SIMD_H
#define TOVCUFRACLS_FIELDBATCH_SIMD_H

// The SIMD forms of the field, host only: AVX2 (8 lanes) and AVX-512 (16 lanes), each in a
// source built with its own instruction-set flags. Call a form only where the processor has
// its instructions (tovcufracls_fieldbatch.h chooses at run time). Every lane runs the
// deterministic math and the field step of the scalar form operation for operation, so each
// value is bit for bit the scalar one.

namespace tovcuda {
namespace fractallevelset {

// The field parameters that the iteration reads, as plain values.
struct fieldbatch_simd_pars {
    int fractaliter;
    float scale;
    int isjulia;
    float jx, jy, jz;
};

// out[i] = the field at (xyz[3i], xyz[3i+1], xyz[3i+2]) for 0 <= i < n.
void fieldbatch_avx2(const float* xyz, long n, const fieldbatch_simd_pars& pars, float* out);
void fieldbatch_avx512(const float* xyz, long n, const fieldbatch_simd_pars& pars, float* out);

// The math alone, for tests and benchmarks: s, c = sin, cos of x; e = exp x; sh, ch =
// sinh, cosh of x; n values each.
void detmath_avx2(const float* x, long n, float* s, float* c, float* e, float* sh, float* ch);
void detmath_avx512(const float* x, long n, float* s, float* c, float* e, float* sh, float* ch);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

// Built with -mavx512f. The deterministic math and the field step are included with internal
// linkage, so none of their inline code compiled here can replace a copy built for another
// processor. -ffp-contract=off keeps the available FMA instructions out.

#define TOVCU_DETMATH_INTERNAL 1

#include <immintrin.h>

#include "app/field/cpu/tovcufracls_fieldlanes.h"

namespace tovcuda {
namespace fractallevelset {
namespace {

struct vf {
    __m512 v;
};
struct vu {
    __m512i v;
};
inline vf operator+(vf a, vf b) { return {_mm512_add_ps(a.v, b.v)}; }
inline vf operator-(vf a, vf b) { return {_mm512_sub_ps(a.v, b.v)}; }
inline vf operator*(vf a, vf b) { return {_mm512_mul_ps(a.v, b.v)}; }
inline vf operator/(vf a, vf b) { return {_mm512_div_ps(a.v, b.v)}; }
inline vu operator+(vu a, vu b) { return {_mm512_add_epi32(a.v, b.v)}; }
inline vu operator-(vu a, vu b) { return {_mm512_sub_epi32(a.v, b.v)}; }
inline vu operator&(vu a, vu b) { return {_mm512_and_si512(a.v, b.v)}; }
inline vu operator|(vu a, vu b) { return {_mm512_or_si512(a.v, b.v)}; }
inline vu operator^(vu a, vu b) { return {_mm512_xor_si512(a.v, b.v)}; }
inline vu operator<<(vu a, int n) { return {_mm512_slli_epi32(a.v, unsigned(n))}; }
inline vu operator>>(vu a, int n) { return {_mm512_srli_epi32(a.v, unsigned(n))}; }

constexpr uint32_t twoopi[16] = {
    detmath::twoopi_word(0), detmath::twoopi_word(1), detmath::twoopi_word(2),
    detmath::twoopi_word(3), detmath::twoopi_word(4), detmath::twoopi_word(5),
    detmath::twoopi_word(6), detmath::twoopi_word(7), detmath::twoopi_word(8)};

// Lane e of coordinate o of 16 points stored x, y, z, x, y, z, ... in vectors a, b, c: float
// 3e + o, taken from (a, b) by the first two-source permutation and from c by the second.
struct deinterleave_table {
    alignas(64) int32_t ab[3][16], c[3][16];
    constexpr deinterleave_table() : ab(), c()
    {
        for (int o = 0; o < 3; ++o)
            for (int e = 0; e < 16; ++e) {
                const int src = 3 * e + o;
                ab[o][e] = src < 32 ? src : 0;
                c[o][e] = src < 32 ? e : 16 + (src - 32);
            }
    }
};
constexpr deinterleave_table deint;

struct avx512_ops {
    typedef vf F;
    typedef vu U;
    typedef __mmask16 M;
    static constexpr int L = 16;
    static F fc(float c) { return {_mm512_set1_ps(c)}; }
    static U uc(uint32_t c) { return {_mm512_set1_epi32(int(c))}; }
    static M lt(F a, F b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ); }
    static M gt(F a, F b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OQ); }
    static M eq(F a, F b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_EQ_OQ); }
    static M ne(F a, F b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_NEQ_UQ); }
    static M ult(U a, U b) { return _mm512_cmplt_epu32_mask(a.v, b.v); }
    static M mand(M a, M b) { return M(a & b); }
    static M mor(M a, M b) { return M(a | b); }
    static M mnot(M a) { return M(~a); }
    static M all() { return M(0xffff); }
    static bool any(M a) { return a != 0; }
    static int count(M a) { return __builtin_popcount(unsigned(a)); }
    static F sel(M m, F a, F b) { return {_mm512_mask_blend_ps(m, b.v, a.v)}; }
    static U seli(M m, U a, U b) { return {_mm512_mask_blend_epi32(m, b.v, a.v)}; }
    static U asu(F f) { return {_mm512_castps_si512(f.v)}; }
    static F asf(U u) { return {_mm512_castsi512_ps(u.v)}; }
    static F i2f(U u) { return {_mm512_cvtepi32_ps(u.v)}; }
    static U f2i(F f) { return {_mm512_cvttps_epi32(f.v)}; }
    static U shlv(U a, U n) { return {_mm512_sllv_epi32(a.v, n.v)}; }
    static U shrv(U a, U n) { return {_mm512_srlv_epi32(a.v, n.v)}; }
    static U sra(U a, int n) { return {_mm512_srai_epi32(a.v, unsigned(n))}; }
    static U mullo(U a, U b) { return {_mm512_mullo_epi32(a.v, b.v)}; }
    static U mulhi(U a, U b)
    {
        const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(a.v, b.v), 32);
        const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(a.v, 32),
                                             _mm512_srli_epi64(b.v, 32));
        return {_mm512_mask_blend_epi32(__mmask16(0xaaaa), even, odd)};
    }
    static U table(U i) { return {_mm512_i32gather_epi32(i.v, twoopi, 4)}; }
    static F sqrt(F a) { return {_mm512_sqrt_ps(a.v)}; }
    static F load(const float* p) { return {_mm512_load_ps(p)}; }
    static void store(float* p, F a) { _mm512_store_ps(p, a.v); }
    // The points 16 at a time: three loads, the coordinates apart by permutations, the points
    // that need iterating compressed into the queue in order (the tail one at a time).
    static uint32_t queue(const float* xyz, long i0, long i1, float* out, float* qx, float* qy,
                          float* qz, uint32_t* qi, uint32_t qn)
    {
        const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                               15);
        long i = i0;
        for (; i + 16 <= i1; i += 16) {
            const float* p = xyz + 3 * i;
            const __m512 a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16),
                         c = _mm512_loadu_ps(p + 32);
            __m512 v[3];
            for (int o = 0; o < 3; ++o) {
                const __m512 t = _mm512_permutex2var_ps(
                    a, _mm512_load_si512(reinterpret_cast<const void*>(deint.ab[o])), b);
                v[o] = _mm512_permutex2var_ps(
                    t, _mm512_load_si512(reinterpret_cast<const void*>(deint.c[o])), c);
            }
            _mm512_storeu_ps(out + i, _mm512_set1_ps(1.0e6f));
            const __m512 ay = _mm512_castsi512_ps(
                _mm512_and_si512(_mm512_castps_si512(v[1]), _mm512_set1_epi32(0x7fffffff)));
            // Not above 8, a NaN included: the scalar form's !(|y| > 8).
            const __mmask16 keep = _mm512_cmp_ps_mask(ay, _mm512_set1_ps(8.0f), _CMP_NGT_UQ);
            _mm512_storeu_ps(qx + qn, _mm512_maskz_compress_ps(keep, v[0]));
            _mm512_storeu_ps(qy + qn, _mm512_maskz_compress_ps(keep, v[1]));
            _mm512_storeu_ps(qz + qn, _mm512_maskz_compress_ps(keep, v[2]));
            const __m512i idx = _mm512_add_epi32(_mm512_set1_epi32(int(uint32_t(i))), iota);
            _mm512_storeu_si512(qi + qn, _mm512_maskz_compress_epi32(keep, idx));
            qn += uint32_t(__builtin_popcount(unsigned(keep)));
        }
        return queue_points(xyz, i, i1, out, qx, qy, qz, qi, qn);
    }
    // The lanes of d take src[0], src[1], ... in lane order; the others keep v.
    // A plain load and the register form of the expansion: the memory form is microcoded on
    // some processors.
    // The empty asm keeps the loaded vector in a register: compilers otherwise fold the load
    // back into the memory form.
    static F expand(F v, M d, const float* src)
    {
        __m512 s = _mm512_loadu_ps(src);
        __asm__("" : "+v"(s));
        return {_mm512_mask_expand_ps(v.v, d, s)};
    }
    static U expand_u(U v, M d, const uint32_t* src)
    {
        __m512i s = _mm512_loadu_si512(src);
        __asm__("" : "+v"(s));
        return {_mm512_mask_expand_epi32(v.v, d, s)};
    }
    // dst[0], dst[1], ... take the lanes of d in lane order; all L floats of dst are written
    // (the register form of the compression, then a plain store, for the same reason).
    static void compress(float* dst, M d, F v)
    {
        _mm512_storeu_ps(dst, _mm512_maskz_compress_ps(d, v.v));
    }
    static void compress_u(uint32_t* dst, M d, U v)
    {
        _mm512_storeu_si512(dst, _mm512_maskz_compress_epi32(d, v.v));
    }
};

}  // namespace

void fieldbatch_avx512(const float* xyz, long n, const fieldbatch_simd_pars& pars, float* out)
{
    field_lanes<avx512_ops>(xyz, n, pars, out);
}

void detmath_avx512(const float* x, long n, float* s, float* c, float* e, float* sh, float* ch)
{
    math_lanes<avx512_ops>(x, n, s, c, e, sh, ch);
}

}  // namespace fractallevelset
}  // namespace tovcuda

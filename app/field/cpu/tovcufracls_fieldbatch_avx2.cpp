// Built with -mavx2 (no FMA). The deterministic math and the field step are included with
// internal linkage, so none of their inline code compiled here can replace a copy built for
// another processor.

#define TOVCU_DETMATH_INTERNAL 1

#include <immintrin.h>

#include "app/field/cpu/tovcufracls_fieldlanes.h"

namespace tovcuda {
namespace fractallevelset {
namespace {

// A wrapper rather than the bare intrinsic type, so that the operators below can be overloaded and
// the shared lane templates can be written with ordinary arithmetic.
struct vf {
    __m256 v;
};
// Eight 32-bit lanes. The wrapper also fixes the lane width: on a bare __m256i, GCC and Clang make
// + a 64-bit addition, which would carry between neighbouring lanes.
struct vu {
    __m256i v;
};
inline vf operator+(vf a, vf b) { return {_mm256_add_ps(a.v, b.v)}; }
inline vf operator-(vf a, vf b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline vf operator*(vf a, vf b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline vf operator/(vf a, vf b) { return {_mm256_div_ps(a.v, b.v)}; }
inline vu operator+(vu a, vu b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline vu operator-(vu a, vu b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline vu operator&(vu a, vu b) { return {_mm256_and_si256(a.v, b.v)}; }
inline vu operator|(vu a, vu b) { return {_mm256_or_si256(a.v, b.v)}; }
inline vu operator^(vu a, vu b) { return {_mm256_xor_si256(a.v, b.v)}; }
inline vu operator<<(vu a, int n) { return {_mm256_slli_epi32(a.v, n)}; }
// Shifts in zeros, as for unsigned values; sra below is the shift that copies the sign bit.
inline vu operator>>(vu a, int n) { return {_mm256_srli_epi32(a.v, n)}; }

// Lane l of the refill takes queue element (number of refilled lanes below l).
struct expand_table {
    // Aligned to 32 bytes because expand_index reads a row with an aligned load, which faults
    // otherwise.
    alignas(32) int32_t v[256][8];
    constexpr expand_table() : v()
    {
        for (int m = 0; m < 256; ++m) {
            int k = 0;
            for (int l = 0; l < 8; ++l) {
                // For m = 0x26 (lanes 1, 2 and 5) the row is 0 0 1 0 0 2 0 0: those lanes take
                // elements 0, 1 and 2. The zeros elsewhere are fillers that the blend after the
                // permutation discards.
                v[m][l] = (m >> l) & 1 ? k : 0;
                k += (m >> l) & 1;
            }
        }
    }
};
constexpr expand_table expand8;

// Lane k of the compression takes the lane of the k-th set bit (0 beyond the last).
struct compress_table {
    alignas(32) int32_t v[256][8];
    constexpr compress_table() : v()
    {
        for (int m = 0; m < 256; ++m) {
            // For m = 0x26 the row becomes 1 2 5 0 0 0 0 0, so the chosen lanes move to the front
            // and the rest repeat lane 0.
            int k = 0;
            for (int l = 0; l < 8; ++l)
                if ((m >> l) & 1) v[m][k++] = l;
        }
    }
};
constexpr compress_table compress8;

// Nine words are given and the other seven are zero, so an index up to 15 still reads inside the
// array.
constexpr uint32_t twoopi[16] = {
    detmath::twoopi_word(0), detmath::twoopi_word(1), detmath::twoopi_word(2),
    detmath::twoopi_word(3), detmath::twoopi_word(4), detmath::twoopi_word(5),
    detmath::twoopi_word(6), detmath::twoopi_word(7), detmath::twoopi_word(8)};

struct avx2_ops {
    typedef vf F;
    typedef vu U;
    typedef __m256 M;  // all ones in a true lane
    static constexpr int L = 8;
    static F fc(float c) { return {_mm256_set1_ps(c)}; }
    static U uc(uint32_t c) { return {_mm256_set1_epi32(int(c))}; }
    static M lt(F a, F b) { return _mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ); }
    static M gt(F a, F b) { return _mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ); }
    static M eq(F a, F b) { return _mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ); }
    // Unordered, unlike the three comparisons above: a NaN makes ne true and lt, gt and eq false,
    // as the C++ operators do.
    static M ne(F a, F b) { return _mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ); }
    static M ult(U a, U b)
    {
        // AVX2 compares 32-bit integers only as signed. Flipping the top bit of both sides maps
        // unsigned order onto signed order: 1 < 0xffffffff becomes 0x80000001 < 0x7fffffff's
        // reverse test, b > a, which holds. field_lanes relies on this to tell live lanes from the
        // idle index 0xffffffff.
        const __m256i s = _mm256_set1_epi32(int(0x80000000u));
        return _mm256_castsi256_ps(
            _mm256_cmpgt_epi32(_mm256_xor_si256(b.v, s), _mm256_xor_si256(a.v, s)));
    }
    static M mand(M a, M b) { return _mm256_and_ps(a, b); }
    static M mor(M a, M b) { return _mm256_or_ps(a, b); }
    static M mnot(M a) { return _mm256_xor_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(-1))); }
    static M all() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
    static bool any(M a) { return _mm256_movemask_ps(a) != 0; }
    static int count(M a) { return __builtin_popcount(unsigned(_mm256_movemask_ps(a))); }
    // blendv picks its second operand where the mask's sign bit is set, hence b before a.
    static F sel(M m, F a, F b) { return {_mm256_blendv_ps(b.v, a.v, m)}; }
    static U seli(M m, U a, U b)
    {
        return {_mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(b.v), _mm256_castsi256_ps(a.v), m))};
    }
    static U asu(F f) { return {_mm256_castps_si256(f.v)}; }
    static F asf(U u) { return {_mm256_castsi256_ps(u.v)}; }
    static F i2f(U u) { return {_mm256_cvtepi32_ps(u.v)}; }
    // Truncates toward zero; a NaN or a value outside the int range gives 0x80000000.
    static U f2i(F f) { return {_mm256_cvttps_epi32(f.v)}; }
    // A count of 32 or more gives 0 here and in shrv, where the C++ shift would be undefined.
    static U shlv(U a, U n) { return {_mm256_sllv_epi32(a.v, n.v)}; }
    static U shrv(U a, U n) { return {_mm256_srlv_epi32(a.v, n.v)}; }
    static U sra(U a, int n) { return {_mm256_srai_epi32(a.v, n)}; }
    static U mullo(U a, U b) { return {_mm256_mullo_epi32(a.v, b.v)}; }
    static U mulhi(U a, U b)
    {
        // The multiply reads only the even lanes and yields 64-bit products, so the high half is
        // shifted down into the even lane.
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a.v, b.v), 32);
        // The odd lanes are moved down to be multiplied; their high halves already land in odd
        // lanes, which the 0xaa blend selects.
        const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a.v, 32),
                                             _mm256_srli_epi64(b.v, 32));
        return {_mm256_blend_epi32(even, odd, 0xaa)};
    }
    static U table(U i)
    {
        return {_mm256_i32gather_epi32(reinterpret_cast<const int*>(twoopi), i.v, 4)};
    }
    static F sqrt(F a) { return {_mm256_sqrt_ps(a.v)}; }
    // p must be 32-byte aligned, here and in store; the lane code passes alignas(64) buffers in
    // steps of L.
    static F load(const float* p) { return {_mm256_load_ps(p)}; }
    static void store(float* p, F a) { _mm256_store_ps(p, a.v); }

    // The lanes of d take src[0], src[1], ... in lane order; the others keep v.
    static __m256i expand_index(M d)
    {
        return _mm256_load_si256(
            reinterpret_cast<const __m256i*>(expand8.v[_mm256_movemask_ps(d)]));
    }
    static F expand(F v, M d, const float* src)
    {
        // Reads eight floats however few lanes d has, so src needs eight readable elements; the
        // padding field_lanes keeps after its queue provides them.
        const __m256 e = _mm256_permutevar8x32_ps(_mm256_loadu_ps(src), expand_index(d));
        return {_mm256_blendv_ps(v.v, e, d)};
    }
    static U expand_u(U v, M d, const uint32_t* src)
    {
        const __m256i e = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), expand_index(d));
        return seli(d, U{e}, v);
    }
    static uint32_t queue(const float* xyz, long i0, long i1, float* out, float* qx, float* qy,
                          float* qz, uint32_t* qi, uint32_t qn)
    {
        // Uses the one-at-a-time loop, which writes at most one entry past the returned queue
        // length.
        return queue_points(xyz, i0, i1, out, qx, qy, qz, qi, qn);
    }
    // dst[0], dst[1], ... take the lanes of d in lane order; all L floats of dst are written.
    static void compress(float* dst, M d, F v)
    {
        // The caller advances by count(d) only, so the next call overwrites the surplus lanes; dst
        // still needs room for eight.
        const __m256i k = _mm256_load_si256(
            reinterpret_cast<const __m256i*>(compress8.v[_mm256_movemask_ps(d)]));
        _mm256_storeu_ps(dst, _mm256_permutevar8x32_ps(v.v, k));
    }
    static void compress_u(uint32_t* dst, M d, U v)
    {
        const __m256i k = _mm256_load_si256(
            reinterpret_cast<const __m256i*>(compress8.v[_mm256_movemask_ps(d)]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permutevar8x32_epi32(v.v, k));
    }
};

}  // namespace

// This function and detmath_avx2 have external linkage, while everything they instantiate stays
// internal to this source.
void fieldbatch_avx2(const float* xyz, long n, const fieldbatch_simd_pars& pars, float* out)
{
    field_lanes<avx2_ops>(xyz, n, pars, out);
}

void detmath_avx2(const float* x, long n, float* s, float* c, float* e, float* sh, float* ch)
{
    math_lanes<avx2_ops>(x, n, s, c, e, sh, ch);
}

}  // namespace fractallevelset
}  // namespace tovcuda

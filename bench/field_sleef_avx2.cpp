// The field as the CPU device ran it before it had its own math: 8 AVX2 lanes with SLEEF's
// 1-ulp vector sine, cosine and exponential and the scalar field's semantics. Kept only as a
// speed reference for bench_field, built where SLEEF is installed, with -mavx2; it includes
// nothing of this system.

#include "bench/field_sleef_avx2.h"

#include <immintrin.h>
#include <sleef.h>

namespace benchref {

namespace {

constexpr int lanes = 8;

inline bool escaped(float y)
{
    // Same test as the scalar loop: a NaN never escapes.
    return __builtin_fabsf(y) > 8.0f;
}

// SLEEF's sine and cosine reduce the arguments of a whole vector the fast way when every lane
// is below 125 and the careful way otherwise, and the two ways can differ in the last bit. So
// that a lane's result never depends on the other lanes, small and large arguments always go
// through separate calls: large lanes are replaced by 0 in the first, small ones by 1000 in
// the second, which then takes the careful way for every lane.
inline Sleef___m256_2 sincos8(__m256 x)
{
    const __m256 big = _mm256_cmp_ps(
        _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))),
        _mm256_set1_ps(125.0f), _CMP_NLT_UQ);  // NaN counts as large
    Sleef___m256_2 r = Sleef_sincosf8_u10avx2(_mm256_andnot_ps(big, x));
    if (_mm256_movemask_ps(big) != 0) {
        Sleef___m256_2 l = Sleef_sincosf8_u10avx2(
            _mm256_blendv_ps(_mm256_set1_ps(1000.0f), x, big));
        r.x = _mm256_blendv_ps(r.x, l.x, big);
        r.y = _mm256_blendv_ps(r.y, l.y, big);
    }
    return r;
}

// sinh y and cosh y from one exponential. Lanes that iterate have |y| <= 8 (the escape test),
// so e = exp|y| stays far from overflow. Below |y| = 1 the sine is an odd Taylor polynomial
// (its first dropped term is under half an ulp there), which avoids the cancellation of
// e - 1/e; above, the cancellation costs at most a factor coth 1 = 1.31 of e's error. Each
// lane's result depends on its own y alone: no branch depends on the other lanes.
inline void sinhcosh8(__m256 y, __m256& sh, __m256& ch)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 ay = _mm256_and_ps(y, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    const __m256 e = Sleef_expf8_u10avx2(ay);
    const __m256 ie = _mm256_div_ps(_mm256_set1_ps(1.0f), e);
    ch = _mm256_mul_ps(_mm256_add_ps(e, ie), half);
    __m256 big = _mm256_mul_ps(_mm256_sub_ps(e, ie), half);
    big = _mm256_or_ps(big,
                       _mm256_and_ps(y, _mm256_castsi256_ps(_mm256_set1_epi32(int(0x80000000u)))));
    const __m256 y2 = _mm256_mul_ps(y, y);
    __m256 q = _mm256_set1_ps(1.0f / 39916800.0f);
    q = _mm256_add_ps(_mm256_mul_ps(q, y2), _mm256_set1_ps(1.0f / 362880.0f));
    q = _mm256_add_ps(_mm256_mul_ps(q, y2), _mm256_set1_ps(1.0f / 5040.0f));
    q = _mm256_add_ps(_mm256_mul_ps(q, y2), _mm256_set1_ps(1.0f / 120.0f));
    q = _mm256_add_ps(_mm256_mul_ps(q, y2), _mm256_set1_ps(1.0f / 6.0f));
    const __m256 small = _mm256_add_ps(y, _mm256_mul_ps(_mm256_mul_ps(y, y2), q));
    // NaN compares as not small and keeps its NaN through the exponential.
    sh = _mm256_blendv_ps(big, small, _mm256_cmp_ps(ay, _mm256_set1_ps(1.0f), _CMP_LT_OQ));
}

}  // namespace

void field_sleef_avx2(const float* xyz, long n, const field_sleef_pars& pars, float* out)
{
    if (n <= 0) return;
    if (pars.fractaliter < 1) {
        for (long i = 0; i < n; ++i) out[i] = 1.0e6f;
        return;
    }
    const float k = pars.scale < 0.0f ? 0.95f : 1.0f;
    const float sk = __builtin_fabsf(pars.scale) * k;  // the scalar loop's (|scale| * k)
    const float a = pars.isjulia ? 0.0f : 1.0f;

    const __m256 vscale = _mm256_set1_ps(pars.scale);
    const __m256 vsk = _mm256_set1_ps(sk);
    const __m256 va = _mm256_set1_ps(a);
    const __m256 vcap = _mm256_set1_ps(0.9f);
    const __m256 v075 = _mm256_set1_ps(0.75f);
    const __m256 v8 = _mm256_set1_ps(8.0f);
    const __m256 vone = _mm256_set1_ps(1.0f);
    const __m256 vbest0 = _mm256_set1_ps(1.0e6f);
    const __m256 vabs = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i vlast = _mm256_set1_epi32(pars.fractaliter - 1);
    const __m256i vinc = _mm256_set1_epi32(1);
    const __m256 jx = _mm256_set1_ps(pars.jx), jy = _mm256_set1_ps(pars.jy),
                 jz = _mm256_set1_ps(pars.jz);

    // Lane l runs point idx[l] (-1: none left, the lane idles on zeros). New points are
    // written to px/py/pz and blended into the registers under the mask of refilled lanes,
    // so a retirement costs one store and a few scalar writes, not a spill of every register.
    alignas(32) float px[lanes] = {}, py[lanes] = {}, pz[lanes] = {}, bl[lanes];
    long idx[lanes];
    long next = 0;
    // Next point that needs iterating into lane l; points that escape before the first
    // iteration get 1.0e6 at once. Returns false when no point is left.
    auto take = [&](int l) {
        while (next < n) {
            const float* p = xyz + 3 * next;
            if (escaped(p[1])) {
                out[next++] = 1.0e6f;
                continue;
            }
            px[l] = p[0];
            py[l] = p[1];
            pz[l] = p[2];
            idx[l] = next++;
            return true;
        }
        px[l] = py[l] = pz[l] = 0.0f;
        idx[l] = -1;
        return false;
    };
    int live = 0;
    for (int l = 0; l < lanes; ++l) live |= int(take(l)) << l;

    __m256 zx = _mm256_load_ps(px), zy = _mm256_load_ps(py), zz = _mm256_load_ps(pz);
    __m256 cx = pars.isjulia ? jx : zx, cy = pars.isjulia ? jy : zy, cz = pars.isjulia ? jz : zz;
    __m256 dr = vone, best = vbest0;
    __m256i it = _mm256_setzero_si256();
    while (live != 0) {
        // One iteration of every lane, operation for operation as the scalar loop does it
        // (no fused multiply-adds), from the z of the last iteration.
        const Sleef___m256_2 scx = sincos8(zx);
        const Sleef___m256_2 scz = sincos8(zz);
        __m256 sh, ch;
        sinhcosh8(zy, sh, ch);
        const __m256 wx = _mm256_mul_ps(scx.x, ch);
        const __m256 wy = _mm256_mul_ps(sh, _mm256_mul_ps(scx.y, scz.y));
        const __m256 wz = _mm256_mul_ps(scz.x, ch);
        zx = _mm256_add_ps(_mm256_mul_ps(wx, vscale), cx);
        zy = _mm256_add_ps(_mm256_mul_ps(wy, vscale), cy);
        zz = _mm256_add_ps(_mm256_mul_ps(wz, vscale), cz);
        __m256 g = _mm256_mul_ps(
            _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(ch, ch), _mm256_mul_ps(sh, sh))), v075);
        g = _mm256_blendv_ps(g, vcap, _mm256_cmp_ps(g, vcap, _CMP_GT_OQ));
        dr = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(g, vsk), dr), va);
        it = _mm256_add_epi32(it, vinc);
        const __m256 inv = _mm256_div_ps(vone, dr);
        // A plain less-than: a NaN never becomes the minimum.
        best = _mm256_blendv_ps(best, inv, _mm256_cmp_ps(inv, best, _CMP_LT_OQ));
        const __m256 esc = _mm256_cmp_ps(_mm256_and_ps(zy, vabs), v8, _CMP_GT_OQ);
        const __m256 fin = _mm256_castsi256_ps(_mm256_cmpgt_epi32(it, vlast));
        const int done = _mm256_movemask_ps(_mm256_or_ps(esc, fin)) & live;
        if (done == 0) continue;

        _mm256_store_ps(bl, best);
        for (int m = done; m != 0; m &= m - 1) {
            const int l = __builtin_ctz(unsigned(m));
            out[idx[l]] = bl[l];
            if (!take(l)) live &= ~(1 << l);
        }
        const __m256 fresh = _mm256_castsi256_ps(
            _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_set1_epi32(done),
                                                _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
                               _mm256_setzero_si256()));
        zx = _mm256_blendv_ps(zx, _mm256_load_ps(px), fresh);
        zy = _mm256_blendv_ps(zy, _mm256_load_ps(py), fresh);
        zz = _mm256_blendv_ps(zz, _mm256_load_ps(pz), fresh);
        if (!pars.isjulia) {
            cx = _mm256_blendv_ps(cx, zx, fresh);
            cy = _mm256_blendv_ps(cy, zy, fresh);
            cz = _mm256_blendv_ps(cz, zz, fresh);
        }
        dr = _mm256_blendv_ps(dr, vone, fresh);
        best = _mm256_blendv_ps(best, vbest0, fresh);
        it = _mm256_andnot_si256(_mm256_castps_si256(fresh), it);
    }
}

}  // namespace benchref

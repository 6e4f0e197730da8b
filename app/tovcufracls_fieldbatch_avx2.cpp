// Built with -mavx2. Only intrinsics and SLEEF here: see the header for why.

#include "app/tovcufracls_fieldbatch_avx2.h"

#include <immintrin.h>
#include <sleef.h>

namespace tovcuda {
namespace fractallevelset {

namespace {

constexpr int lanes = 8;

// Lane state while it is spilled to memory for retiring and refilling lanes.
struct alignas(32) lanestate {
    float zx[lanes], zy[lanes], zz[lanes];
    float cx[lanes], cy[lanes], cz[lanes];
    float dr[lanes], best[lanes];
    int it[lanes];
    long idx[lanes];  // point of the lane, -1 when the lane has no point left
};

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
    const __m256 big = _mm256_cmp_ps(_mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))),
                                     _mm256_set1_ps(125.0f), _CMP_NLT_UQ);  // NaN counts as large
    Sleef___m256_2 r = Sleef_sincosf8_u10avx2(_mm256_andnot_ps(big, x));
    if (_mm256_movemask_ps(big) != 0) {
        Sleef___m256_2 l = Sleef_sincosf8_u10avx2(_mm256_blendv_ps(_mm256_set1_ps(1000.0f), x, big));
        r.x = _mm256_blendv_ps(r.x, l.x, big);
        r.y = _mm256_blendv_ps(r.y, l.y, big);
    }
    return r;
}

}  // namespace

void fieldbatch_avx2(const float* xyz, long n, const fieldbatch_avx2_pars& pars, float* out)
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
    const __m256 vabs = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i vlast = _mm256_set1_epi32(pars.fractaliter - 1);
    const __m256i vinc = _mm256_set1_epi32(1);

    lanestate s;
    long next = 0;
    // Gives lane l the next point that needs iterating; points that escape before the first
    // iteration get 1.0e6 at once. A lane with no point left idles on harmless values.
    auto refill = [&](int l) {
        while (next < n) {
            const float* p = xyz + 3 * next;
            if (escaped(p[1])) {
                out[next++] = 1.0e6f;
                continue;
            }
            s.zx[l] = p[0];
            s.zy[l] = p[1];
            s.zz[l] = p[2];
            s.cx[l] = pars.isjulia ? pars.jx : p[0];
            s.cy[l] = pars.isjulia ? pars.jy : p[1];
            s.cz[l] = pars.isjulia ? pars.jz : p[2];
            s.dr[l] = 1.0f;
            s.best[l] = 1.0e6f;
            s.it[l] = 0;
            s.idx[l] = next++;
            return;
        }
        s.zx[l] = s.zy[l] = s.zz[l] = 0.0f;
        s.cx[l] = s.cy[l] = s.cz[l] = 0.0f;
        s.dr[l] = 1.0f;
        s.best[l] = 1.0e6f;
        s.it[l] = 0;
        s.idx[l] = -1;
    };
    for (int l = 0; l < lanes; ++l) refill(l);

    int live = 0;
    for (int l = 0; l < lanes; ++l) live |= (s.idx[l] >= 0) << l;
    while (live != 0) {
        __m256 zx = _mm256_load_ps(s.zx), zy = _mm256_load_ps(s.zy), zz = _mm256_load_ps(s.zz);
        const __m256 cx = _mm256_load_ps(s.cx), cy = _mm256_load_ps(s.cy), cz = _mm256_load_ps(s.cz);
        __m256 dr = _mm256_load_ps(s.dr), best = _mm256_load_ps(s.best);
        __m256i it = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.it));
        int done = 0;
        while (done == 0) {
            // One iteration of every lane, operation for operation as the scalar loop does it
            // (no fused multiply-adds), from the z of the last iteration.
            Sleef___m256_2 scx = sincos8(zx);
            Sleef___m256_2 scz = sincos8(zz);
            __m256 sh = Sleef_sinhf8_u10avx2(zy);
            __m256 ch = Sleef_coshf8_u10avx2(zy);
            __m256 wx = _mm256_mul_ps(scx.x, ch);
            __m256 wy = _mm256_mul_ps(sh, _mm256_mul_ps(scx.y, scz.y));
            __m256 wz = _mm256_mul_ps(scz.x, ch);
            zx = _mm256_add_ps(_mm256_mul_ps(wx, vscale), cx);
            zy = _mm256_add_ps(_mm256_mul_ps(wy, vscale), cy);
            zz = _mm256_add_ps(_mm256_mul_ps(wz, vscale), cz);
            __m256 g = _mm256_mul_ps(
                _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(ch, ch), _mm256_mul_ps(sh, sh))), v075);
            g = _mm256_blendv_ps(g, vcap, _mm256_cmp_ps(g, vcap, _CMP_GT_OQ));
            dr = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(g, vsk), dr), va);
            it = _mm256_add_epi32(it, vinc);
            __m256 inv = _mm256_div_ps(vone, dr);
            // A plain less-than: a NaN never becomes the minimum.
            best = _mm256_blendv_ps(best, inv, _mm256_cmp_ps(inv, best, _CMP_LT_OQ));
            __m256 esc = _mm256_cmp_ps(_mm256_and_ps(zy, vabs), v8, _CMP_GT_OQ);
            __m256 fin = _mm256_castsi256_ps(_mm256_cmpgt_epi32(it, vlast));
            done = _mm256_movemask_ps(_mm256_or_ps(esc, fin)) & live;
        }
        _mm256_store_ps(s.zx, zx);
        _mm256_store_ps(s.zy, zy);
        _mm256_store_ps(s.zz, zz);
        _mm256_store_ps(s.dr, dr);
        _mm256_store_ps(s.best, best);
        _mm256_store_si256(reinterpret_cast<__m256i*>(s.it), it);
        for (int l = 0; l < lanes; ++l) {
            if (!(done & (1 << l))) continue;
            out[s.idx[l]] = s.best[l];
            refill(l);
            if (s.idx[l] < 0) live &= ~(1 << l);
        }
    }
}

}  // namespace fractallevelset
}  // namespace tovcuda

#ifndef TOVCU_DETMATH_H
#define TOVCU_DETMATH_H

// Deterministic single-precision sine, cosine and exponential: the same bits on every compiler,
// processor and backend, and lane for lane in SIMD forms. Only IEEE basic operations (+ - * /,
// conversions between int and float, integer bit operations) in one written order; no fused
// multiply-add (the build keeps -ffp-contract=off and nvcc --fmad=false), no library call.
// Every result is within 1 ulp of the correctly rounded value.
//
// The algorithms are templates over an operation set O (types F, U, M for floats, 32-bit
// unsigned integers and masks, and a few static functions; detmath_scalar below is the scalar
// one). A SIMD set instantiates the very same operations per lane, so its lanes round exactly
// as the scalar form does. Branches exist only where O::any decides for a whole vector, and
// each lane's result is then chosen by its own mask, so a lane never depends on its neighbours.
//
// Translation units built with other instruction-set flags define TOVCU_DETMATH_INTERNAL
// before including this header: everything then has internal linkage there and no inline
// definition is ever merged with a copy compiled for another processor.

#include <math.h>
#include <stdint.h>

#include "gpulib/tovcu_portability.h"

#if defined(__FAST_MATH__)
#error \
    "tovcu_detmath.h: fast-math builds are not supported: the deterministic math would lose its bits (remove -ffast-math)"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "tovcu_detmath.h: float expressions must be evaluated in float (FLT_EVAL_METHOD 0)"
#endif

// Each operation below rounds on its own whatever the includer's flags: a contracted
// multiply-add would change the bits.
TOVCU_FP_STRICT_BEGIN

#ifdef TOVCU_DETMATH_INTERNAL
#define TOVCU_DETMATH_BEGIN namespace {
#define TOVCU_DETMATH_END }
#else
#define TOVCU_DETMATH_BEGIN
#define TOVCU_DETMATH_END
#endif

namespace tovcuda {
namespace detmath {
TOVCU_DETMATH_BEGIN

// Bits of 2/pi, 32 to a word, after one zero word (so that the window of the smallest exact
// reduction starts inside the table). Word 1 is the first fractional word of 2/pi.
__host__ __device__ constexpr uint32_t twoopi_word(uint32_t i)
{
    return i == 1   ? 0xa2f9836eu
           : i == 2 ? 0x4e441529u
           : i == 3 ? 0xfc2757d1u
           : i == 4 ? 0xf534ddc0u
           : i == 5 ? 0xdb629599u
           : i == 6 ? 0x3c439041u
           : i == 7 ? 0xfe5163abu
           : i == 8 ? 0xdebbc561u
                    : 0u;
}
constexpr int twoopi_words = 9;

// The scalar operation set: plain float and uint32_t.
struct detmath_scalar {
    typedef float F;
    typedef uint32_t U;
    typedef bool M;
    __host__ __device__ static F fc(float c) { return c; }
    __host__ __device__ static U uc(uint32_t c) { return c; }
    __host__ __device__ static M lt(F a, F b) { return a < b; }
    __host__ __device__ static M gt(F a, F b) { return a > b; }
    __host__ __device__ static M eq(F a, F b) { return a == b; }
    __host__ __device__ static M ne(F a, F b) { return !(a == b); }  // true for NaN
    __host__ __device__ static M ult(U a, U b) { return a < b; }
    __host__ __device__ static M mand(M a, M b) { return a && b; }
    __host__ __device__ static M mor(M a, M b) { return a || b; }
    __host__ __device__ static M mnot(M a) { return !a; }
    __host__ __device__ static bool any(M a) { return a; }
    __host__ __device__ static F sel(M m, F a, F b) { return m ? a : b; }
    __host__ __device__ static U seli(M m, U a, U b) { return m ? a : b; }
    __host__ __device__ static U asu(F f)
    {
        U u;
        __builtin_memcpy(&u, &f, 4);
        return u;
    }
    __host__ __device__ static F asf(U u)
    {
        F f;
        __builtin_memcpy(&f, &u, 4);
        return f;
    }
    // The value of u as a signed 32-bit integer, rounded to float.
    __host__ __device__ static F i2f(U u) { return float(int32_t(u)); }
    // f truncated toward zero; only called where f is an integer well inside the int range.
    __host__ __device__ static U f2i(F f) { return U(int32_t(f)); }
    // Shifts by 0 to 31.
    __host__ __device__ static U shlv(U a, U n) { return a << n; }
    __host__ __device__ static U shrv(U a, U n) { return a >> n; }
    __host__ __device__ static U sra(U a, int n) { return U(int32_t(a) >> n); }
    __host__ __device__ static U mulhi(U a, U b) { return U((uint64_t(a) * uint64_t(b)) >> 32); }
    __host__ __device__ static U mullo(U a, U b) { return a * b; }
    __host__ __device__ static U table(U i) { return twoopi_word(i); }
    __host__ __device__ static F sqrt(F a) { return ::sqrtf(a); }  // correctly rounded
};

// s + e = a + b exactly (any magnitudes).
template <class O>
__host__ __device__ inline void two_sum(typename O::F a, typename O::F b, typename O::F& s,
                                        typename O::F& e)
{
    s = a + b;
    const typename O::F bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// s + e = a - b exactly (any magnitudes).
template <class O>
__host__ __device__ inline void two_diff(typename O::F a, typename O::F b, typename O::F& s,
                                         typename O::F& e)
{
    s = a - b;
    const typename O::F bb = a - s;
    e = (a - (s + bb)) + (bb - b);
}

// The reduced argument of |x| >= 12800 (finite) exactly from the bits of 2/pi: |x| * 2/pi =
// q + f with the nearest integer q (mod 4) and f in [-1/2, 1/2], then (rh, rl) = f * pi/2 as
// a sum of two floats. Lanes outside the range must hold a placeholder in that range.
template <class O>
__host__ __device__ inline void reduce_exact(typename O::F ax, typename O::F& rh, typename O::F& rl,
                                             typename O::U& q)
{
    typedef typename O::F F;
    typedef typename O::U U;
    const U bits = O::asu(ax);
    const U m = (bits & O::uc(0x007fffffu)) | O::uc(0x00800000u);  // ax = m * 2^(e - 23)
    // Bit position in the table of the weight-2 bit of 2/pi * 2^(e - 23): e + 7.
    const U pos = (bits >> 23) - O::uc(127 - 7);
    const U wi = pos >> 5;
    const U sh = pos & O::uc(31);
    const U rsh = O::uc(31) - sh;
    const U t0 = O::table(wi), t1 = O::table(wi + O::uc(1));
    const U t2 = O::table(wi + O::uc(2)), t3 = O::table(wi + O::uc(3));
    // Three words of the window; (t >> 1) >> (31 - sh) is t >> (32 - sh), 0 for sh = 0.
    const U w0 = O::shlv(t0, sh) | O::shrv(t1 >> 1, rsh);
    const U w1 = O::shlv(t1, sh) | O::shrv(t2 >> 1, rsh);
    const U w2 = O::shlv(t2, sh) | O::shrv(t3 >> 1, rsh);
    // m * window, bits of weight 2^1 down to 2^-62 in a (high) and b; higher bits are
    // multiples of 4 and the dropped tail is below 2^-69.
    const U lo1 = O::mullo(m, w1);
    const U b = lo1 + O::mulhi(m, w2);
    const U carry = O::seli(O::ult(b, lo1), O::uc(1), O::uc(0));
    const U a = O::mullo(m, w0) + O::mulhi(m, w1) + carry;
    q = ((a + O::uc(1u << 29)) >> 30) & O::uc(3);
    // The fraction as a signed 64-bit value in units of 2^-64: hi word h, low word l.
    const U h = (a << 2) | (b >> 30);
    const U l = b << 2;
    const F fa = O::i2f(O::sra(h, 16)) * O::fc(0x1p-16f);  // each piece converts exactly
    const F fb = O::i2f(h & O::uc(0xffffu)) * O::fc(0x1p-32f);
    const F fl8 = O::i2f(l >> 8) * O::fc(0x1p-56f);
    F s1, e1, fh, e2;
    two_sum<O>(fa, fb, s1, e1);
    two_sum<O>(s1, fl8, fh, e2);
    const F fl = e1 + e2;
    // (fh + fl) * pi/2 with the exact product of fh and the high part of pi/2 (Dekker).
    const F ph = O::fc(0x1.921fb6p+0f), pl = O::fc(-0x1.777a5cp-25f);
    const F phh = O::fc(0x1.922p+0f), phl = O::fc(0x1.921fb6p+0f - 0x1.922p+0f);
    const F t = fh * O::fc(4097.0f);
    const F fhh = t - (t - fh);
    const F fhl = fh - fhh;
    const F p = fh * ph;
    const F err = (((fhh * phh - p) + fhh * phl) + fhl * phh) + fhl * phl;
    const F lo = err + (fh * pl + fl * ph);
    rh = p + lo;
    rl = lo - (rh - p);
}

// sin x and cos x.
template <class O>
__host__ __device__ inline void sincos(typename O::F x, typename O::F& sn, typename O::F& cs)
{
    typedef typename O::F F;
    typedef typename O::U U;
    typedef typename O::M M;
    const F ax = O::asf(O::asu(x) & O::uc(0x7fffffffu));
    const M finite = O::lt(ax, O::fc(__builtin_inff()));  // false for NaN
    const M large = O::mand(finite, O::mnot(O::lt(ax, O::fc(12800.0f))));

    // Cody-Waite: k = nearest integer to x * 2/pi (|k| < 2^13) and x - k pi/2 with pi/2 in five
    // parts; the first four have 11 bits, so every k * part is exact, and the first two
    // differences are exact as well; the rest is carried as a second float.
    const F xs = O::sel(O::mand(finite, O::mnot(large)), x, O::fc(0.0f));
    const F magic = O::fc(0x1.8p23f);
    const F kf = (xs * O::fc(0x1.45f306p-1f) + magic) - magic;
    F t = (xs - kf * O::fc(0x1.92p+0f)) - kf * O::fc(0x1.fb4p-12f);
    F h, l;
    two_diff<O>(t, kf * O::fc(0x1.444p-24f), h, l);
    l = (l - kf * O::fc(0x1.68cp-39f)) - kf * O::fc(0x1.1a6264p-54f);
    F rh = h + l;
    F rl = l - (rh - h);
    U q = O::f2i(kf) & O::uc(3);

    if (O::any(large)) {
        F eh, el;
        U eq;
        reduce_exact<O>(O::sel(large, ax, O::fc(12800.0f)), eh, el, eq);
        const M neg = O::lt(x, O::fc(0.0f));
        eh = O::sel(neg, O::fc(0.0f) - eh, eh);
        el = O::sel(neg, O::fc(0.0f) - el, el);
        eq = O::seli(neg, (O::uc(0) - eq) & O::uc(3), eq);
        rh = O::sel(large, eh, rh);
        rl = O::sel(large, el, rl);
        q = O::seli(large, eq, q);
    }

    // Minimax polynomials on [-pi/4, pi/4]; the low part enters to first order.
    const F r2 = rh * rh;
    const F ps = (O::fc(-1.9515295891e-4f) * r2 + O::fc(8.3321608736e-3f)) * r2 +
                 O::fc(-1.6666654611e-1f);
    const F s = rh + ((rh * r2) * ps + rl * (O::fc(1.0f) - O::fc(0.5f) * r2));
    const F pc = (O::fc(2.443315711809948e-5f) * r2 + O::fc(-1.388731625493765e-3f)) * r2 +
                 O::fc(4.166664568298827e-2f);
    const F w = O::fc(0.5f) * r2;
    const F hc = O::fc(1.0f) - w;
    const F c = hc + (((O::fc(1.0f) - hc) - w) + ((r2 * r2) * pc - rh * rl));

    // Quadrant q: sin is s, c, -s, -c and cos is c, -s, -c, s.
    const M swap = O::ult(O::uc(0), q & O::uc(1));
    const F vs = O::sel(swap, c, s);
    const F vc = O::sel(swap, s, c);
    const U sgn_s = (q & O::uc(2)) << 30;
    const U sgn_c = ((q + O::uc(1)) & O::uc(2)) << 30;
    sn = O::asf(O::asu(vs) ^ sgn_s);
    cs = O::asf(O::asu(vc) ^ sgn_c);
    // sin keeps the sign of a zero; infinities and NaN give NaN.
    sn = O::sel(O::eq(x, O::fc(0.0f)), x, sn);
    const F nan = O::fc(__builtin_nanf(""));
    sn = O::sel(finite, sn, nan);
    cs = O::sel(finite, cs, nan);
}

// e^x: x = k ln 2 + r with |r| <= ln2 / 2, a polynomial for e^r, then an exact scaling by
// 2^k in two steps of at most 2^±75, so a subnormal result is rounded once.
template <class O>
__host__ __device__ inline typename O::F exp(typename O::F x)
{
    typedef typename O::F F;
    typedef typename O::U U;
    typedef typename O::M M;
    const M over = O::gt(x, O::fc(0x1.62e42ep+6f));  // e^x rounds to infinity above
    const M under = O::lt(x, O::fc(-104.0f));        // e^x rounds to 0 below
    const M nan = O::ne(x, x);
    const F xs = O::sel(O::mor(O::mor(over, under), nan), O::fc(0.0f), x);
    const F magic = O::fc(0x1.8p23f);
    const F kf = (xs * O::fc(0x1.715476p+0f) + magic) - magic;
    // ln 2 in two parts, the first of 14 bits: k * part is exact for |k| <= 150.
    F r, rl;
    two_sum<O>(xs - kf * O::fc(0x1.62e4p-1f), O::fc(0.0f) - kf * O::fc(0x1.7f7d1cp-20f), r, rl);
    F p = O::fc(1.9875691500e-4f);
    p = p * r + O::fc(1.3981999507e-3f);
    p = p * r + O::fc(8.3334519073e-3f);
    p = p * r + O::fc(4.1665795894e-2f);
    p = p * r + O::fc(1.6666665459e-1f);
    p = p * r + O::fc(5.0000001201e-1f);
    const F y = O::fc(1.0f) + (r + (rl + (r * r) * p));
    const U k = O::f2i(kf);
    const U k1 = O::sra(k, 1);
    const U k2 = k - k1;
    const F s1 = O::asf((k1 + O::uc(127)) << 23);
    const F s2 = O::asf((k2 + O::uc(127)) << 23);
    F e = (y * s1) * s2;
    e = O::sel(over, O::fc(__builtin_inff()), e);
    e = O::sel(under, O::fc(0.0f), e);
    return O::sel(nan, x, e);
}

// sinh y and cosh y from one exponential. Below |y| = 1 the sine is an odd Taylor polynomial
// (its first dropped term is under half an ulp there), which avoids the cancellation of
// e - 1/e; above, the cancellation costs at most a factor coth 1 = 1.31 of e's error.
template <class O>
__host__ __device__ inline void sinhcosh(typename O::F y, typename O::F& sh, typename O::F& ch)
{
    typedef typename O::F F;
    const F ay = O::asf(O::asu(y) & O::uc(0x7fffffffu));
    const F e = exp<O>(ay);
    const F ie = O::fc(1.0f) / e;
    ch = (e + ie) * O::fc(0.5f);
    const F big = O::asf(O::asu((e - ie) * O::fc(0.5f)) | (O::asu(y) & O::uc(0x80000000u)));
    const F y2 = y * y;
    F q = O::fc(1.0f / 39916800.0f);
    q = q * y2 + O::fc(1.0f / 362880.0f);
    q = q * y2 + O::fc(1.0f / 5040.0f);
    q = q * y2 + O::fc(1.0f / 120.0f);
    q = q * y2 + O::fc(1.0f / 6.0f);
    const F small = y + (y * y2) * q;
    // NaN compares as not small and keeps its NaN through the exponential.
    sh = O::sel(O::lt(ay, O::fc(1.0f)), small, big);
}

// Scalar entry points.
__host__ __device__ inline void sincosf(float x, float* s, float* c)
{
    sincos<detmath_scalar>(x, *s, *c);
}
__host__ __device__ inline float expf(float x) { return exp<detmath_scalar>(x); }
__host__ __device__ inline void sinhcoshf(float y, float* sh, float* ch)
{
    sinhcosh<detmath_scalar>(y, *sh, *ch);
}

TOVCU_DETMATH_END
}  // namespace detmath
}  // namespace tovcuda

TOVCU_FP_STRICT_END

#endif

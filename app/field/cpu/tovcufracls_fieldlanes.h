#ifndef TOVCUFRACLS_FIELDLANES_H
#define TOVCUFRACLS_FIELDLANES_H

// The lane machinery of the SIMD field, written once over a SIMD operation set O (the math's
// operations plus L lanes, loads, the refill of chosen lanes from a queue and the store of
// finished lanes). Included only by the SIMD sources, after TOVCU_DETMATH_INTERNAL, so each
// instruction set has its own internal copy.

#include <stdint.h>

#include "app/field/cpu/tovcufracls_fieldbatch_simd.h"
#include "app/field/tovcufracls_fieldstep.h"

namespace tovcuda {
namespace fractallevelset {
namespace {

// Each lane runs one point. The points of a block that need iterating (those that do not
// escape before the first step) are first copied, without branches, into a queue; a lane
// whose point escapes, reaches the iteration count or whose derivative bound overflowed
// (its value is then 0 for good) writes its value and takes the next queued point by an
// expanding load under the mask of finished lanes. A lane keeps the largest bound and
// divides once, when it finishes, as the scalar form does. A value depends on its point
// alone.
template <class O>
void field_lanes(const float* xyz, long n, const fieldbatch_simd_pars& pars, float* out)
{
    typedef typename O::F F;
    typedef typename O::U U;
    typedef typename O::M M;
    constexpr int L = O::L;
    constexpr long block = 4096;  // the host batch span: one drain of the lanes per call
    if (n <= 0) return;
    if (pars.fractaliter < 1) {
        for (long i = 0; i < n; ++i) out[i] = 1.0e6f;
        return;
    }
    const float k = pars.scale < 0.0f ? 0.95f : 1.0f;
    const F ascalek = O::fc(__builtin_fabsf(pars.scale) * k);
    const F a = O::fc(pars.isjulia ? 0.0f : 1.0f);
    const F scale = O::fc(pars.scale);
    const F jx = O::fc(pars.jx), jy = O::fc(pars.jy), jz = O::fc(pars.jz);
    const U last = O::uc(uint32_t(pars.fractaliter - 1));

    // A refill may read up to two vectors past the last queued point.
    alignas(64) float qx[block + 2 * L], qy[block + 2 * L], qz[block + 2 * L];
    alignas(64) uint32_t qi[block + 2 * L];
    for (long base = 0; base < n; base += block) {
        const long m = n - base < block ? n - base : block;
        float* o = out + base;
        uint32_t qn = 0;
        for (long i = 0; i < m; ++i) {
            const float* p = xyz + 3 * (base + i);
            o[i] = 1.0e6f;  // the value of a point that escapes before the first step
            qx[qn] = p[0];
            qy[qn] = p[1];
            qz[qn] = p[2];
            qi[qn] = uint32_t(i);
            qn += uint32_t(!(__builtin_fabsf(p[1]) > 8.0f));  // a NaN never escapes
        }
        for (uint32_t l = qn; l < qn + 2 * L; ++l) {
            qx[l] = qy[l] = qz[l] = 0.0f;
            qi[l] = 0xffffffffu;  // past the queue: the lane idles
        }

        F zx = O::fc(0.0f), zy = O::fc(0.0f), zz = O::fc(0.0f);
        F cx = jx, cy = jy, cz = jz;
        F dr = O::fc(1.0f), top = O::fc(0.0f);
        U idx = O::uc(0xffffffffu), it = O::uc(0);
        uint32_t next = 0;
        auto refill = [&](M d) {
            idx = O::expand_u(idx, d, qi + next);
            zx = O::expand(zx, d, qx + next);
            zy = O::expand(zy, d, qy + next);
            zz = O::expand(zz, d, qz + next);
            next += uint32_t(O::count(d));
            if (!pars.isjulia) {
                cx = O::sel(d, zx, cx);
                cy = O::sel(d, zy, cy);
                cz = O::sel(d, zz, cz);
            }
            dr = O::sel(d, O::fc(1.0f), dr);
            top = O::sel(d, O::fc(0.0f), top);
            it = O::seli(d, O::uc(0), it);
        };
        refill(O::all());
        const U none = O::uc(0xffffffffu);
        for (;;) {
            const M live = O::ult(idx, none);
            if (!O::any(live)) break;
            field_step<O>(zx, zy, zz, cx, cy, cz, scale, ascalek, a, dr);
            it = it + O::uc(1);
            top = O::sel(O::gt(dr, top), dr, top);  // a NaN never becomes the largest
            const M esc = O::gt(O::asf(O::asu(zy) & O::uc(0x7fffffffu)), O::fc(8.0f));
            const M fin = O::ult(last, it);
            const M over = O::eq(top, O::fc(__builtin_inff()));
            const M done = O::mand(live, O::mor(O::mor(esc, fin), over));
            if (!O::any(done)) continue;
            // The scalar form's min(1.0e6, 1/top), 1/top being the least 1/dr.
            const F r = O::fc(1.0f) / top;
            O::store_results(o, done, idx, O::sel(O::lt(r, O::fc(1.0e6f)), r, O::fc(1.0e6f)));
            refill(done);
        }
    }
}

// The math alone over n values, a vector at a time, the tail through a padded buffer.
template <class O>
void math_lanes(const float* x, long n, float* s, float* c, float* e, float* sh, float* ch)
{
    typedef typename O::F F;
    constexpr int L = O::L;
    for (long i = 0; i < n; i += L) {
        const int m = n - i < L ? int(n - i) : L;
        alignas(64) float in[L] = {}, vs[L], vc[L], ve[L], vsh[L], vch[L];
        for (int l = 0; l < m; ++l) in[l] = x[i + l];
        const F v = O::load(in);
        F fs, fcos, fsh, fch;
        detmath::sincos<O>(v, fs, fcos);
        detmath::sinhcosh<O>(v, fsh, fch);
        O::store(vs, fs);
        O::store(vc, fcos);
        O::store(ve, detmath::exp<O>(v));
        O::store(vsh, fsh);
        O::store(vch, fch);
        for (int l = 0; l < m; ++l) {
            s[i + l] = vs[l];
            c[i + l] = vc[l];
            e[i + l] = ve[l];
            sh[i + l] = vsh[l];
            ch[i + l] = vch[l];
        }
    }
}

}  // namespace
}  // namespace fractallevelset
}  // namespace tovcuda

#endif

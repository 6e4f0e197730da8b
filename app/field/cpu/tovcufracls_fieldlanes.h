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

    // Two independent sets of lanes step side by side: one step is a long chain of dependent
    // operations, and the other set's step fills the processor's idle units meanwhile.
    constexpr int sets = 2;
    // A refill may read up to sets + 1 vectors past the last queued point.
    constexpr long pad = (sets + 1) * L;
    alignas(64) float qx[block + pad], qy[block + pad], qz[block + pad];
    alignas(64) uint32_t qi[block + pad];
    struct lanes {
        F zx, zy, zz, cx, cy, cz, dr, top;
        U idx, it;
    };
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
        for (uint32_t l = qn; l < qn + pad; ++l) {
            qx[l] = qy[l] = qz[l] = 0.0f;
            qi[l] = 0xffffffffu;  // past the queue: the lane idles
        }

        uint32_t next = 0;
        auto refill = [&](lanes& v, M d) {
            v.idx = O::expand_u(v.idx, d, qi + next);
            v.zx = O::expand(v.zx, d, qx + next);
            v.zy = O::expand(v.zy, d, qy + next);
            v.zz = O::expand(v.zz, d, qz + next);
            next += uint32_t(O::count(d));
            if (!pars.isjulia) {
                v.cx = O::sel(d, v.zx, v.cx);
                v.cy = O::sel(d, v.zy, v.cy);
                v.cz = O::sel(d, v.zz, v.cz);
            }
            v.dr = O::sel(d, O::fc(1.0f), v.dr);
            v.top = O::sel(d, O::fc(0.0f), v.top);
            v.it = O::seli(d, O::uc(0), v.it);
        };
        lanes set[sets];
        for (lanes& v : set) {
            v.zx = v.zy = v.zz = O::fc(0.0f);
            v.cx = jx;
            v.cy = jy;
            v.cz = jz;
            v.dr = O::fc(1.0f);
            v.top = O::fc(0.0f);
            v.idx = O::uc(0xffffffffu);
            v.it = O::uc(0);
            refill(v, O::all());
        }
        const U none = O::uc(0xffffffffu);
        for (;;) {
            M live[sets];
            bool any = false;
            for (int k = 0; k < sets; ++k) {
                live[k] = O::ult(set[k].idx, none);
                any = any || O::any(live[k]);
            }
            if (!any) break;
            for (lanes& v : set)
                field_step<O>(v.zx, v.zy, v.zz, v.cx, v.cy, v.cz, scale, ascalek, a, v.dr);
            for (int k = 0; k < sets; ++k) {
                lanes& v = set[k];
                v.it = v.it + O::uc(1);
                v.top = O::sel(O::gt(v.dr, v.top), v.dr, v.top);  // a NaN never becomes the largest
                const M esc = O::gt(O::asf(O::asu(v.zy) & O::uc(0x7fffffffu)), O::fc(8.0f));
                const M fin = O::ult(last, v.it);
                const M over = O::eq(v.top, O::fc(__builtin_inff()));
                const M done = O::mand(live[k], O::mor(O::mor(esc, fin), over));
                if (!O::any(done)) continue;
                // The scalar form's min(1.0e6, 1/top), 1/top being the least 1/dr.
                const F r = O::fc(1.0f) / v.top;
                O::store_results(o, done, v.idx, O::sel(O::lt(r, O::fc(1.0e6f)), r, O::fc(1.0e6f)));
                refill(v, done);
            }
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

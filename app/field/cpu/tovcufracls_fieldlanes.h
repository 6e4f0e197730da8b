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

// Queues the points [i0, i1) of xyz that need iterating at qx, qy, qz, qi + qn (their
// numbers in qi) and sets out[i0, i1) to the value of a point that escapes before the first
// step; returns the new queue length. The one-at-a-time form of O::queue.
inline uint32_t queue_points(const float* xyz, long i0, long i1, float* out, float* qx, float* qy,
                             float* qz, uint32_t* qi, uint32_t qn)
{
    for (long i = i0; i < i1; ++i) {
        const float* p = xyz + 3 * i;
        out[i] = 1.0e6f;
        qx[qn] = p[0];
        qy[qn] = p[1];
        qz[qn] = p[2];
        qi[qn] = uint32_t(i);
        qn += uint32_t(!(__builtin_fabsf(p[1]) > 8.0f));  // a NaN never escapes
    }
    return qn;
}

// Each lane runs one point. The points that need iterating (those that do not escape before
// the first step) are copied, without branches, into a queue a block at a time; a lane whose
// point escapes, reaches the iteration count or whose derivative bound overflowed (its value
// is then 0 for good) hands its point and bound to a list of results and takes the next queued
// point by an expanding load under the mask of finished lanes. The queue is topped up with the
// next block before it runs short, so the lanes drain (run short of points) once per call, not
// once per block. A lane keeps the largest bound; the list divides once per point, as the
// scalar form does. A value depends on its point alone. n < 2^32 - 1 (points are numbered in
// 32 bits).
template <class O>
void field_lanes(const float* xyz, long n, const fieldbatch_simd_pars& pars, float* out)
{
    typedef typename O::F F;
    typedef typename O::U U;
    typedef typename O::M M;
    constexpr int L = O::L;
    constexpr long block = 4096;  // points queued at a time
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
    constexpr uint32_t round = uint32_t(sets * L);  // the most points one round takes
    // A refill may read up to sets + 1 vectors past the last queued point; the queue keeps
    // what is left of the previous block (under one round) before the next block.
    // O::queue may write up to L - 1 entries past the queue's end.
    constexpr long pad = (sets + 1) * L;
    constexpr long qcap = block + round + pad;
    alignas(64) float qx[qcap], qy[qcap], qz[qcap];
    alignas(64) uint32_t qi[qcap];
    // Finished points and their largest bounds, turned into values a list at a time (a short
    // list: the caller's batch already takes stack).
    constexpr uint32_t rcap = 1024;
    alignas(64) float rt[rcap + L];
    alignas(64) uint32_t ri[rcap + L];
    uint32_t rn = 0;
    long fed = 0;  // points of the call queued (or set as escaped) so far
    uint32_t qn = 0, next = 0;
    auto feed = [&] {
        const uint32_t keep = qn - next;
        for (uint32_t l = 0; l < keep; ++l) {
            qx[l] = qx[next + l];
            qy[l] = qy[next + l];
            qz[l] = qz[next + l];
            qi[l] = qi[next + l];
        }
        next = 0;
        qn = keep;
        const long m = n - fed < block ? n - fed : block;
        qn = O::queue(xyz, fed, fed + m, out, qx, qy, qz, qi, qn);
        fed += m;
        for (uint32_t l = qn; l < qn + pad; ++l) {
            qx[l] = qy[l] = qz[l] = 0.0f;
            qi[l] = 0xffffffffu;  // past the queue: the lane idles
        }
    };
    // While points remain, a whole round's worth is queued: no lane idles before the drain.
    auto top_up = [&] {
        while (fed < n && qn - next < round) feed();
    };
    // The scalar form's min(1.0e6, 1/top), 1/top being the least 1/dr.
    auto finish = [&] {
        for (uint32_t l = rn; l % L != 0; ++l) rt[l] = 1.0f;  // the last vector's spare lanes
        for (uint32_t b = 0; b < rn; b += L) {
            const F r = O::fc(1.0f) / O::load(rt + b);
            alignas(64) float v[L];
            O::store(v, O::sel(O::lt(r, O::fc(1.0e6f)), r, O::fc(1.0e6f)));
            const uint32_t e = rn - b < uint32_t(L) ? rn - b : uint32_t(L);
            for (uint32_t l = 0; l < e; ++l) out[ri[b + l]] = v[l];
        }
        rn = 0;
    };

    struct lanes {
        F zx, zy, zz, cx, cy, cz, dr, top;
        U idx, it;
    };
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
    top_up();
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
        for (int s = 0; s < sets; ++s) {
            live[s] = O::ult(set[s].idx, none);
            any = any || O::any(live[s]);
        }
        if (!any) break;
        for (lanes& v : set)
            field_step<O>(v.zx, v.zy, v.zz, v.cx, v.cy, v.cz, scale, ascalek, a, v.dr);
        top_up();
        for (int s = 0; s < sets; ++s) {
            lanes& v = set[s];
            v.it = v.it + O::uc(1);
            v.top = O::sel(O::gt(v.dr, v.top), v.dr, v.top);  // a NaN never becomes the largest
            const M esc = O::gt(O::asf(O::asu(v.zy) & O::uc(0x7fffffffu)), O::fc(8.0f));
            const M fin = O::ult(last, v.it);
            const M over = O::eq(v.top, O::fc(__builtin_inff()));
            const M done = O::mand(live[s], O::mor(O::mor(esc, fin), over));
            if (!O::any(done)) continue;
            O::compress(rt + rn, done, v.top);
            O::compress_u(ri + rn, done, v.idx);
            rn += uint32_t(O::count(done));
            refill(v, done);
        }
        if (rn + round > rcap) finish();
    }
    finish();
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

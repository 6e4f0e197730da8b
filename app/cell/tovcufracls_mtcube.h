#ifndef TOVCUFRACLS_MTCUBE_H
#define TOVCUFRACLS_MTCUBE_H

// Layer cell: one grid cell and what is cut out of it. The sign helper and the simplex types
// (triangle, tetrahedron), the cell with its 15 samples and 24 tetrahedra, the triangulation of
// a cell, and the grid record with its cell lookup (mtgrid.h). Callable on host and device; it
// samples the field layer and knows nothing of launches, buffers or files.

#include "app/cell/tovcufracls_celltable.h"
#include "app/cell/tovcufracls_misc.h"
#include "app/cell/tovcufracls_tetrahedron.h"
#include "app/field/tovcufracls_fieldbatch.h"
#include "app/field/tovcufracls_function.h"
#include "gpulib/cuvec3f.h"

namespace tovcuda {
namespace fractallevelset {

// The cell points of tetrahedron t (0..23), (8, F, a, b) after mt_cell_tet. Returns false for
// any other t.
__host__ __device__ inline bool mtcube_tetpoints(int t, int& F, int& a, int& b)
{
    if (t < 0 || t >= mt_cell_tets) return false;
    const mt_celltet tet = mt_cell_tet(t);
    F = tet.F;
    a = tet.a;
    b = tet.b;
    return true;
}

// Number of triangles (0, 1 or 2) of a tetrahedron whose corners have the sign classes
// s0 .. s3 (isignf). Everything is decided relative to corner 0 (the cell centre); zero and NaN
// values are their own class.
__host__ __device__ inline int mt_count_triangles_of(int s0, int s1, int s2, int s3)
{
    const int s[3] = {s1, s2, s3};
    int nzero = s0 == 0 ? 1 : 0;
    int nopp = 0;
    for (int k = 0; k < 3; ++k) {
        if (s[k] == 0) ++nzero;
        if (s0 != 0 && s[k] == -s0) ++nopp;
    }
    if (nzero == 3) return 1;
    if (s0 == 0) return 0;
    return nopp == 2 ? 2 : (nopp == 0 ? 0 : 1);
}

// The same for the corner values of fe.
__host__ __device__ inline int mt_count_triangles(const tetrahedron_feinds& fe)
{
    return mt_count_triangles_of(isignf(fe.fvals[0]), isignf(fe.fvals[1]), isignf(fe.fvals[2]),
                                 isignf(fe.fvals[3]));
}

// The tetrahedra (bit t for tetrahedron t) whose point in place k (0: F, 1: a, 2: b of
// mt_cell_tet) is cell point q.
__host__ __device__ constexpr unsigned int mt_tets_at(int q, int k)
{
    unsigned int m = 0;
    for (int t = 0; t < mt_cell_tets; ++t) {
        const mt_celltet tet = mt_cell_tet(t);
        if ((k == 0 ? tet.F : k == 1 ? tet.a : tet.b) == q) m |= 1u << t;
    }
    return m;
}

// Set bits of a 32-bit word; plain operations, the same on every backend.
__host__ __device__ inline int mt_bitcount(unsigned int v)
{
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return int((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// The triangles of the cell whose points q have positive values for bit q of pos and negative
// ones for bit q of neg (neither: zero or NaN): mt_count_triangles_of summed over the 24
// tetrahedra, all of them at once, one bit each.
__host__ __device__ inline int mt_count_cell_triangles(unsigned int pos, unsigned int neg)
{
    const unsigned int c = 1u << mt_cell_centre;
    const unsigned int zero = ~(pos | neg);
    // Points opposite the centre's class: the negative ones for a positive centre.
    const unsigned int opp = (pos & c) != 0 ? neg : pos;
    unsigned int oF = 0, oa = 0, ob = 0, zF = 0, za = 0, zb = 0;
    mt_each_cell_point([&](auto p) {
        constexpr int q = decltype(p)::value;
        constexpr unsigned int mF = mt_tets_at(q, 0), ma = mt_tets_at(q, 1), mb = mt_tets_at(q, 2);
        const unsigned int o = 0u - ((opp >> q) & 1u), z = 0u - ((zero >> q) & 1u);
        oF |= o & mF;
        oa |= o & ma;
        ob |= o & mb;
        zF |= z & mF;
        za |= z & ma;
        zb |= z & mb;
    });
    // Two of the three others zero beside a zero centre, or all three beside a signed one: the
    // face of the zero corners. Else, beside a signed centre, one triangle for one or three
    // opposite corners and two for two.
    const unsigned int twozero = (zF & za & ~zb) | (zF & ~za & zb) | (~zF & za & zb);
    if ((zero & c) != 0) return mt_bitcount(twozero);
    const unsigned int twoopp = (oF & oa & ~ob) | (oF & ~oa & ob) | (~oF & oa & ob);
    return mt_bitcount(zF & za & zb) + mt_bitcount(oF ^ oa ^ ob) + 2 * mt_bitcount(twoopp);
}

// The point where the linear interpolation of the values along the edge from corner i to
// corner j is zero, computed from corner i in a fixed order so that every backend produces
// the same bits. Only called when fi and fj differ.
__host__ __device__ inline cuvec3f mt_crossing(const cuvec3f& pi, const cuvec3f& pj, float fi,
                                               float fj)
{
    const float d = fj - fi;
    const float u = fi / d;
    const float wi = u + 1.0f;
    const float wj = -u;
    return pi * wi + pj * wj;
}

// The least share of an edge between a level surface's crossing and either end (a power of
// two: exact).
constexpr float mt_crossing_margin = 1.0f / 256.0f;

// The crossing of a level surface (values stored less the level, none zero): computed from the
// corner of the lower value whichever order the caller names them in, so the tetrahedra that
// share an edge place its vertex on the same bits and the surface closes when welded; and kept
// mt_crossing_margin of the edge from both ends, since the field spans many decades (up to 1e6
// beside values near the level) and a crossing could otherwise round onto a corner, where the
// crossings of different edges would meet and pinch the surface.
__host__ __device__ inline cuvec3f mt_level_crossing(const cuvec3f& pa, const cuvec3f& pb, float fa,
                                                     float fb)
{
    const bool swap = fb < fa;
    const cuvec3f pi = swap ? pb : pa, pj = swap ? pa : pb;
    const float fi = swap ? fb : fa, fj = swap ? fa : fb;
    const float u = fi / (fj - fi);
    float wj = -u;
    wj = wj < mt_crossing_margin ? mt_crossing_margin : wj;
    wj = wj > 1.0f - mt_crossing_margin ? 1.0f - mt_crossing_margin : wj;
    return pi * (1.0f - wj) + pj * wj;
}

// The triangles of one tetrahedron: the first in t1, the second (if any) in t2. Returns the
// count, always equal to mt_count_triangles(fe); t1 and t2 are untouched when it is 0. In a
// positively oriented tetrahedron every normal points toward the higher values, also for the
// triangle spanned by three zero corners. levelled: the values are a level surface's
// (mt_level_values), whose crossings mt_level_crossing places.
__host__ __device__ inline int mt_find_triangles(const tetrahedron& tet,
                                                 const tetrahedron_feinds& fe, triangle& t1,
                                                 triangle& t2, bool levelled = false)
{
    const cuvec3f P[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
    const float* f = fe.fvals;
    int s[4];
    int nzero = 0;
    for (int k = 0; k < 4; ++k) {
        s[k] = isignf(f[k]);
        if (s[k] == 0) ++nzero;
    }

    if (nzero == 3) {
        // The face of the three zero corners, its normal toward the non-zero corner when that
        // is positive and away from it when negative.
        int nz = 0;
        while (s[nz] == 0) ++nz;
        const bool pos = s[nz] > 0;
        switch (nz) {
            case 3: t1 = pos ? triangle(P[0], P[1], P[2]) : triangle(P[1], P[0], P[2]); break;
            case 2: t1 = pos ? triangle(P[1], P[0], P[3]) : triangle(P[0], P[1], P[3]); break;
            case 1: t1 = pos ? triangle(P[0], P[2], P[3]) : triangle(P[2], P[0], P[3]); break;
            default: t1 = pos ? triangle(P[2], P[1], P[3]) : triangle(P[1], P[2], P[3]); break;
        }
        return 1;
    }
    if (s[0] == 0) return 0;

    // Corners strictly opposite to corner 0, as a bit set over corners 1..3.
    int o = 0;
    for (int k = 1; k < 4; ++k) {
        if (s[k] == -s[0]) o |= 1 << k;
    }
#define TOVCU_C(i, j) \
    (levelled ? mt_level_crossing(P[i], P[j], f[i], f[j]) : mt_crossing(P[i], P[j], f[i], f[j]))
    int r;
    switch (o) {
        case 0: return 0;
        case 2 | 4 | 8:
            t1 = triangle(TOVCU_C(0, 1), TOVCU_C(0, 2), TOVCU_C(0, 3));
            r = 1;
            break;
        case 2:
            t1 = triangle(TOVCU_C(1, 0), TOVCU_C(1, 2), TOVCU_C(1, 3));
            r = 1;
            break;
        case 4:
            t1 = triangle(TOVCU_C(2, 1), TOVCU_C(2, 0), TOVCU_C(2, 3));
            r = 1;
            break;
        case 8:
            t1 = triangle(TOVCU_C(3, 0), TOVCU_C(3, 1), TOVCU_C(3, 2));
            r = 1;
            break;
        case 4 | 8: {
            const cuvec3f c02 = TOVCU_C(0, 2), c31 = TOVCU_C(3, 1);
            t1 = triangle(c02, TOVCU_C(0, 3), c31);
            t2 = triangle(TOVCU_C(1, 2), c02, c31);
            r = 2;
            break;
        }
        case 2 | 8: {
            const cuvec3f c01 = TOVCU_C(0, 1), c32 = TOVCU_C(3, 2);
            t1 = triangle(c01, c32, TOVCU_C(0, 3));
            t2 = triangle(TOVCU_C(1, 2), c32, c01);
            r = 2;
            break;
        }
        default: {  // 2 | 4
            const cuvec3f c02 = TOVCU_C(0, 2), c31 = TOVCU_C(3, 1);
            t1 = triangle(TOVCU_C(0, 1), c02, c31);
            t2 = triangle(c31, c02, TOVCU_C(3, 2));
            r = 2;
            break;
        }
    }
#undef TOVCU_C
    if (s[0] > 0) {
        cuvec3f tmp = t1.p0;
        t1.p0 = t1.p1;
        t1.p1 = tmp;
        if (r == 2) {
            tmp = t2.p0;
            t2.p0 = t2.p1;
            t2.p1 = tmp;
        }
    }
    return r;
}

// One grid cell: two opposite corners and the field at its 15 points (8 corners, the centre,
// the 6 face centres). Plain value type; each GPU thread reuses one for all its cells.
class mtcube {
public:
    cuvec3f pmin;
    cuvec3f pmax;
    float fvals[mt_cell_points];
    bool levelled = false;  // the values are a level surface's (mtgetcube sets it)

    __host__ __device__ mtcube()
    {
        for (int i = 0; i < mt_cell_points; ++i) fvals[i] = 0.0f;
    }

    // Cell point i (numbering of mt_cell_point); (0, 0, 0) for any i outside 0..14.
    __host__ __device__ cuvec3f get_point(int i) const
    {
        if (i < 0 || i >= mt_cell_points) return cuvec3f(0.0f, 0.0f, 0.0f);
        const mt_cellpoint o = mt_cell_point(i);
        return cuvec3f(mt_cell_coord(o.x, pmin.x, pmax.x), mt_cell_coord(o.y, pmin.y, pmax.y),
                       mt_cell_coord(o.z, pmin.z, pmax.z));
    }

    // Tetrahedron t (0..23) with corners (centre, face centre, a, b); a default tetrahedron
    // for any other t.
    __host__ __device__ tetrahedron get_tetrahedron(int t) const
    {
        if (t < 0 || t >= mt_cell_tets) return tetrahedron();
        cuvec3f p[mt_cell_points];
        points(p);
        return tetrahedron_of(p, t);
    }

    // Point numbers and field values of tetrahedron t; indices 0 and four copies of the value
    // at point 0 for any other t.
    __host__ __device__ tetrahedron_feinds get_feinds(int t) const
    {
        tetrahedron_feinds fe;
        int F = 0, a = 0, b = 0;
        int c = 0;
        if (mtcube_tetpoints(t, F, a, b)) c = mt_cell_centre;
        fe.inds[0] = c;
        fe.inds[1] = F;
        fe.inds[2] = a;
        fe.inds[3] = b;
        for (int k = 0; k < 4; ++k) fe.fvals[k] = fvals[fe.inds[k]];
        return fe;
    }

    // The field at the 15 points, in the device's own math (main_function_batch); reads only
    // the corners.
    __host__ __device__ void eval_function(main_functionpars& pars)
    {
        cuvec3f p[mt_cell_points];
        points(p);
        main_function_batch(p, mt_cell_points, pars, fvals);
    }

    // Triangles of the cell, 0 to 48; needs no geometry.
    __host__ __device__ int count_triangles()
    {
        // Each point's class once; the tetrahedra share them.
        unsigned int pos = 0, neg = 0;
        for (int q = 0; q < mt_cell_points; ++q) {
            pos |= unsigned(fvals[q] > 0.0f) << q;
            neg |= unsigned(fvals[q] < 0.0f) << q;
        }
        return mt_count_cell_triangles(pos, neg);
    }

    // Writes the cell's triangles, 9 floats each, from buffer[pos] on, in tetrahedron order
    // (t1 before t2), and advances pos. The caller guarantees room for 9 * count_triangles()
    // floats.
    __host__ __device__ void fill_trianglebuffer(float* buffer, long& pos)
    {
        cuvec3f p[mt_cell_points];
        points(p);
        triangle t1, t2;
        for (int t = 0; t < mt_cell_tets; ++t) {
            const int r = mt_find_triangles(tetrahedron_of(p, t), get_feinds(t), t1, t2, levelled);
            if (r >= 1) {
                put(buffer, pos, t1);
                if (r == 2) put(buffer, pos, t2);
            }
        }
    }

    // Summed area of the cell's triangles, in tetrahedron order, single precision.
    __host__ __device__ float count_triarea()
    {
        cuvec3f p[mt_cell_points];
        points(p);
        triangle t1, t2;
        float sum = 0.0f;
        for (int t = 0; t < mt_cell_tets; ++t) {
            const int r = mt_find_triangles(tetrahedron_of(p, t), get_feinds(t), t1, t2, levelled);
            if (r >= 1) {
                sum = t1.area() + sum;
                if (r == 2) sum = sum + t2.area();
            }
        }
        return sum;
    }

private:
    // The 15 points at once, each formed as get_point forms it (the cell's walks need them all).
    __host__ __device__ void points(cuvec3f* p) const
    {
        mt_each_cell_point([&](auto i) {
            constexpr int k = decltype(i)::value;
            constexpr mt_cellpoint o = mt_cell_point(k);
            p[k] = cuvec3f(mt_cell_coord(o.x, pmin.x, pmax.x), mt_cell_coord(o.y, pmin.y, pmax.y),
                           mt_cell_coord(o.z, pmin.z, pmax.z));
        });
    }

    // Tetrahedron t (0..23) of the cell's points p.
    __host__ __device__ static tetrahedron tetrahedron_of(const cuvec3f* p, int t)
    {
        const mt_celltet c = mt_cell_tet(t);
        tetrahedron tet;
        tet.p0 = p[mt_cell_centre];
        tet.p1 = p[c.F];
        tet.p2 = p[c.a];
        tet.p3 = p[c.b];
        return tet;
    }

    __host__ __device__ static void put(float* buffer, long& pos, const triangle& tr)
    {
        float* o = buffer + pos;
        o[0] = tr.p0.x;
        o[1] = tr.p0.y;
        o[2] = tr.p0.z;
        o[3] = tr.p1.x;
        o[4] = tr.p1.y;
        o[5] = tr.p1.z;
        o[6] = tr.p2.x;
        o[7] = tr.p2.y;
        o[8] = tr.p2.z;
        pos += 9;
    }
};

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

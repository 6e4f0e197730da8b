// The field, the simplex types, the cell and its triangulation, on the host.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "app/cell/tovcufracls_misc.h"
#include "app/cell/tovcufracls_mtcube.h"
#include "app/cell/tovcufracls_tetrahedron.h"
#include "app/field/tovcufracls_function.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

const float qnan = std::numeric_limits<float>::quiet_NaN();

void expect_vec(const cuvec3f& v, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

bool same_bits(const cuvec3f& a, const cuvec3f& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

tetrahedron unit_tet()
{
    tetrahedron t;
    t.p1 = cuvec3f(1, 0, 0);
    t.p2 = cuvec3f(0, 1, 0);
    t.p3 = cuvec3f(0, 0, 1);
    return t;
}

tetrahedron_feinds values(float a, float b, float c, float d)
{
    tetrahedron_feinds fe;
    fe.fvals[0] = a;
    fe.fvals[1] = b;
    fe.fvals[2] = c;
    fe.fvals[3] = d;
    return fe;
}

mtcube unit_cell()
{
    mtcube c;
    c.pmax = cuvec3f(1, 1, 1);
    return c;
}

main_functionpars field(int iter, float scale, bool julia = false, cuvec3f c = cuvec3f())
{
    main_functionpars p;
    p.fractaliter = iter;
    p.threshold = 0.0f;
    p.freezethresh = 0.0f;
    p.scale = scale;
    p.isjulia = julia;
    p.juliac = c;
    return p;
}

}  // namespace

TEST(Isignf, ThreeClassesWithZeroAndNanTogether)
{
    struct {
        float x;
        int s;
    } cases[] = {
        {2.5f, 1},
        {-2.5f, -1},
        {0.0f, 0},
        {-0.0f, 0},
        {qnan, 0},
        {std::numeric_limits<float>::denorm_min(), 1},
        {-std::numeric_limits<float>::denorm_min(), -1},
        {std::numeric_limits<float>::infinity(), 1},
        {-std::numeric_limits<float>::infinity(), -1},
    };
    for (auto& c : cases) EXPECT_EQ(isignf(c.x), c.s) << c.x;
}

TEST(Triangle, NormalFollowsVertexOrderAreaDoesNot)
{
    triangle t(cuvec3f(0, 0, 0), cuvec3f(1, 0, 0), cuvec3f(0, 1, 0));
    expect_vec(t.normal(), 0, 0, 1);
    EXPECT_FLOAT_EQ(t.area(), 0.5f);
    triangle s(cuvec3f(0, 0, 0), cuvec3f(0, 1, 0), cuvec3f(1, 0, 0));
    expect_vec(s.normal(), 0, 0, -1);
    EXPECT_FLOAT_EQ(s.area(), 0.5f);
}

TEST(Triangle, DegenerateHasZeroAreaAndZeroNormal)
{
    triangle pts[] = {
        triangle(cuvec3f(1, 2, 3), cuvec3f(1, 2, 3), cuvec3f(1, 2, 3)),
        triangle(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1), cuvec3f(2, 2, 2)),
        triangle(),
    };
    for (auto& t : pts) {
        EXPECT_EQ(t.area(), 0.0f);
        expect_vec(t.normal(), 0, 0, 0);
    }
}

TEST(Tetrahedron, SignedVolume)
{
    tetrahedron t = unit_tet();
    EXPECT_EQ(t.volume(), 0.16666667f);
    EXPECT_EQ(t.volume_sign(), 1);
    std::swap(t.p1, t.p2);
    EXPECT_EQ(t.volume(), -0.16666667f);
    EXPECT_EQ(t.volume_sign(), -1);
    t = unit_tet();
    t.p3 = cuvec3f(0.3f, 0.4f, 0.0f);
    EXPECT_EQ(t.volume(), 0.0f);
    EXPECT_EQ(t.volume_sign(), 0);
    tetrahedron_feinds fe;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(fe.inds[k], 0);
        EXPECT_EQ(fe.fvals[k], 0.0f);
    }
}

TEST(MainFunction, ValuesAtKnownPoints)
{
    struct {
        const char* what;
        cuvec3f p;
        main_functionpars pars;
        float expected;
    } cases[] = {
        {"no iterations", cuvec3f(0.1f, 0.2f, 0.3f), field(0, 1.0f), 1.0e6f},
        {"negative iterations", cuvec3f(0.1f, 0.2f, 0.3f), field(-4, -5.0f), 1.0e6f},
        {"escaped before the first step", cuvec3f(0, 9, 0), field(75, -5.0f), 1.0e6f},
        {"escaped, negative y", cuvec3f(3, -8.5f, 1), field(10, 2.0f, true), 1.0e6f},
        {"origin, one step", cuvec3f(), field(1, 1.0f), 0.5714286f},
        {"origin, two steps", cuvec3f(), field(2, 1.0f), 0.43243244f},
        {"origin, julia", cuvec3f(), field(1, 1.0f, true), 1.3333334f},
        {"origin, damped negative scale", cuvec3f(), field(1, -1.0f), 0.5839416f},
        {"scale 0, point form", cuvec3f(0.7f, -3.0f, 2.0f), field(20, 0.0f), 1.0f},
        {"scale -0, point form", cuvec3f(0.7f, 3.0f, 2.0f), field(20, -0.0f), 1.0f},
        {"scale 0, julia", cuvec3f(0.7f, -3.0f, 2.0f), field(20, 0.0f, true), 1.0e6f},
        {"dr overflows to infinity", cuvec3f(), field(200, 5.0f), 0.0f},
    };
    for (auto& c : cases) EXPECT_FLOAT_EQ(main_function(c.p, c.pars), c.expected) << c.what;
}

TEST(MainFunction, NeverNegativeAndIgnoresThresholds)
{
    main_functionpars a = field(75, -5.0f);
    main_functionpars b = a;
    b.threshold = 0.5f;
    b.freezethresh = -3.0f;
    int zeros = 0;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 40; ++j) {
            cuvec3f p(-1.2f + 0.06f * i, -1.2f + 0.06f * j, 0.3f);
            const float v = main_function(p, a);
            EXPECT_GE(v, 0.0f);
            EXPECT_EQ(v, main_function(p, b));
            if (v == 0.0f) ++zeros;
        }
    }
    // The default parameters must give both classes, or nothing would be meshed.
    EXPECT_GT(zeros, 0);
    EXPECT_LT(zeros, 1600);
}

TEST(MtCube, PointNumbering)
{
    mtcube c = unit_cell();
    const float e[15][3] = {{0, 0, 0},       {1, 0, 0},     {1, 1, 0},     {0, 1, 0},
                            {0, 0, 1},       {1, 0, 1},     {1, 1, 1},     {0, 1, 1},
                            {.5f, .5f, .5f}, {.5f, 0, .5f}, {.5f, 1, .5f}, {0, .5f, .5f},
                            {1, .5f, .5f},   {.5f, .5f, 0}, {.5f, .5f, 1}};
    for (int i = 0; i < 15; ++i) expect_vec(c.get_point(i), e[i][0], e[i][1], e[i][2]);
    expect_vec(c.get_point(15), 0, 0, 0);
    expect_vec(c.get_point(-1), 0, 0, 0);
}

TEST(MtCube, TetrahedraFillTheCellPositivelyOriented)
{
    mtcube c = unit_cell();
    float sum = 0.0f;
    for (int t = 0; t < 24; ++t) {
        tetrahedron tet = c.get_tetrahedron(t);
        EXPECT_FLOAT_EQ(tet.volume(), 1.0f / 24.0f) << t;
        EXPECT_EQ(tet.volume_sign(), 1) << t;
        expect_vec(tet.p0, 0.5f, 0.5f, 0.5f);
        sum += tet.volume();
    }
    EXPECT_FLOAT_EQ(sum, 1.0f);
    EXPECT_EQ(c.get_tetrahedron(24).volume(), 0.0f);
    EXPECT_EQ(c.get_tetrahedron(-1).volume(), 0.0f);
}

TEST(MtCube, OrientationFlipsWithEachReversedAxis)
{
    struct {
        cuvec3f pmin, pmax;
        int sign;
    } cases[] = {
        {cuvec3f(1, 0, 0), cuvec3f(0, 1, 1), -1},
        {cuvec3f(0, 1, 0), cuvec3f(1, 0, 1), -1},
        {cuvec3f(1, 1, 0), cuvec3f(0, 0, 1), 1},
        {cuvec3f(1, 1, 1), cuvec3f(0, 0, 0), -1},
    };
    for (auto& k : cases) {
        mtcube c;
        c.pmin = k.pmin;
        c.pmax = k.pmax;
        for (int t = 0; t < 24; ++t) EXPECT_EQ(c.get_tetrahedron(t).volume_sign(), k.sign) << t;
    }
}

// The face triangles (F, a, b) of a cell are those of its neighbour on the shared face, in
// reverse orientation, so the tetrahedra of neighbouring cells meet face to face.
TEST(MtCube, NeighbourCellsShareFaceTriangles)
{
    struct {
        int flo, fhi;
        cuvec3f shift;
    } axes[] = {{11, 12, cuvec3f(1, 0, 0)}, {9, 10, cuvec3f(0, 1, 0)}, {13, 14, cuvec3f(0, 0, 1)}};
    for (auto& ax : axes) {
        mtcube a = unit_cell();
        mtcube b;
        b.pmin = ax.shift;
        b.pmax = cuvec3f(1, 1, 1) + ax.shift;
        for (int ta = 0; ta < 24; ++ta) {
            if (a.get_feinds(ta).inds[1] != ax.fhi) continue;
            tetrahedron x = a.get_tetrahedron(ta);
            int matches = 0;
            for (int tb = 0; tb < 24; ++tb) {
                if (b.get_feinds(tb).inds[1] != ax.flo) continue;
                tetrahedron y = b.get_tetrahedron(tb);
                // same face triangle with the edge ends swapped
                if (same_bits(x.p1, y.p1) && same_bits(x.p2, y.p3) && same_bits(x.p3, y.p2))
                    ++matches;
            }
            EXPECT_EQ(matches, 1) << "face " << ax.fhi << " tetrahedron " << ta;
        }
    }
}

TEST(MtCube, FeindsFollowTheTable)
{
    mtcube c = unit_cell();
    for (int i = 0; i < 15; ++i) c.fvals[i] = 100.0f + i;
    tetrahedron_feinds fe = c.get_feinds(5);
    const int inds[4] = {8, 10, 3, 7};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(fe.inds[k], inds[k]);
        EXPECT_EQ(fe.fvals[k], 100.0f + inds[k]);
    }
    for (int t : {24, -1}) {
        fe = c.get_feinds(t);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(fe.inds[k], 0);
            EXPECT_EQ(fe.fvals[k], 100.0f);
        }
    }
    // Corner k of the feinds is corner k of the tetrahedron, for every row.
    for (int t = 0; t < 24; ++t) {
        fe = c.get_feinds(t);
        tetrahedron tet = c.get_tetrahedron(t);
        const cuvec3f p[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(same_bits(p[k], c.get_point(fe.inds[k])));
    }
}

TEST(MtCube, EvalFunctionFillsAllFifteenPoints)
{
    main_functionpars pars = field(1, 1.0f);
    mtcube d;
    for (int i = 0; i < 15; ++i) d.fvals[i] = -7.0f;
    d.eval_function(pars);
    for (int i = 0; i < 15; ++i) EXPECT_FLOAT_EQ(d.fvals[i], 0.5714286f) << i;

    pars = field(75, -5.0f);
    mtcube c;
    c.pmin = cuvec3f(-0.3f, -0.1f, 0.2f);
    c.pmax = cuvec3f(-0.2f, 0.0f, 0.3f);
    c.eval_function(pars);
    // The cell evaluates with the device's field, point by point the same as a batch of one.
    for (int i = 0; i < 15; ++i) {
        cuvec3f q = c.get_point(i);
        float want = 0.0f;
        main_function_batch(&q, 1, pars, &want);
        EXPECT_EQ(c.fvals[i], want) << i;
    }
}

// ---- one tetrahedron ----

TEST(TetTriangles, SpecifiedCases)
{
    struct {
        float f[4];
        int n;
        float t1[9];
    } cases[] = {
        {{-1, 1, 1, 1}, 1, {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f}},
        {{1, -1, -1, -1}, 1, {0, 0.5f, 0, 0.5f, 0, 0, 0, 0, 0.5f}},
        {{-1, -1, 1, 1}, 2, {0, 0.5f, 0, 0, 0, 0.5f, 0.5f, 0, 0.5f}},
    };
    for (auto& c : cases) {
        triangle t1, t2;
        tetrahedron_feinds fe = values(c.f[0], c.f[1], c.f[2], c.f[3]);
        ASSERT_EQ(mt_find_triangles(unit_tet(), fe, t1, t2), c.n);
        expect_vec(t1.p0, c.t1[0], c.t1[1], c.t1[2]);
        expect_vec(t1.p1, c.t1[3], c.t1[4], c.t1[5]);
        expect_vec(t1.p2, c.t1[6], c.t1[7], c.t1[8]);
    }
    triangle t1, t2;
    mt_find_triangles(unit_tet(), values(-1, 1, 1, 1), t1, t2);
    const float r = 1.0f / std::sqrt(3.0f);
    expect_vec(t1.normal(), r, r, r);
    EXPECT_FLOAT_EQ(t1.area(), 0.21650635f);

    mt_find_triangles(unit_tet(), values(-1, -1, 1, 1), t1, t2);
    expect_vec(t2.p0, 0.5f, 0.5f, 0);
    expect_vec(t2.p1, 0, 0.5f, 0);
    expect_vec(t2.p2, 0.5f, 0, 0.5f);

    mt_find_triangles(unit_tet(), values(-1, 3, 1, 1), t1, t2);
    expect_vec(t1.p0, 0.25f, 0, 0);

    ASSERT_EQ(mt_find_triangles(unit_tet(), values(1, 0, -1, -1), t1, t2), 2);
    EXPECT_EQ(t2.area(), 0.0f);
    expect_vec(t2.p1, 1, 0, 0);
    expect_vec(t2.p2, 1, 0, 0);
}

TEST(TetTriangles, NoTriangleLeavesOutputsUntouched)
{
    const float cases[][4] = {{0, -1, 1, 1}, {1, 2, 3, 4}, {-1, -2, -3, -4},
                              {0, 0, 0, 0},  {1, 0, 0, 2}, {qnan, -1, 1, 1}};
    for (auto& f : cases) {
        triangle t1(cuvec3f(7, 7, 7), cuvec3f(7, 7, 7), cuvec3f(7, 7, 7));
        triangle t2 = t1;
        tetrahedron_feinds fe = values(f[0], f[1], f[2], f[3]);
        EXPECT_EQ(mt_count_triangles(fe), 0);
        EXPECT_EQ(mt_find_triangles(unit_tet(), fe, t1, t2), 0);
        EXPECT_TRUE(same_bits(t1.p0, cuvec3f(7, 7, 7)) && same_bits(t2.p2, cuvec3f(7, 7, 7)));
    }
}

// The face of three zero corners: normal toward the non-zero corner when it is positive, away
// from it when negative; exactly these vertex orders.
TEST(TetTriangles, ThreeZeroCornersOrientedByTheCommonRule)
{
    struct {
        int nonzero;
        float s;
        int order[3];
    } cases[] = {
        {3, 1, {0, 1, 2}}, {3, -1, {1, 0, 2}}, {2, 1, {1, 0, 3}}, {2, -1, {0, 1, 3}},
        {1, 1, {0, 2, 3}}, {1, -1, {2, 0, 3}}, {0, 1, {2, 1, 3}}, {0, -1, {1, 2, 3}},
    };
    tetrahedron tet = unit_tet();
    const cuvec3f P[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
    for (auto& c : cases) {
        float f[4] = {0, 0, 0, 0};
        f[c.nonzero] = 2.0f * c.s;
        tetrahedron_feinds fe = values(f[0], f[1], f[2], f[3]);
        triangle t1, t2;
        ASSERT_EQ(mt_count_triangles(fe), 1);
        ASSERT_EQ(mt_find_triangles(tet, fe, t1, t2), 1);
        EXPECT_TRUE(same_bits(t1.p0, P[c.order[0]]) && same_bits(t1.p1, P[c.order[1]]) &&
                    same_bits(t1.p2, P[c.order[2]]))
            << "non-zero corner " << c.nonzero << " sign " << c.s;
        const cuvec3f towards = P[c.nonzero] - t1.p0;
        EXPECT_GT(cuvec3f_dot(t1.normal(), towards) * c.s, 0.0f);
    }
}

// Over every combination of corner values: find agrees with count, and every triangle with an
// area faces the increasing field in a positive tetrahedron (against it in a negative one).
TEST(TetTriangles, CountAgreesAndNormalsFaceIncreasingField)
{
    const float v[] = {-2.0f, -0.5f, 0.0f, 0.7f, 3.0f, qnan};
    const int nv = sizeof(v) / sizeof(v[0]);
    for (int flip = 0; flip < 2; ++flip) {
        tetrahedron tet = unit_tet();
        if (flip) std::swap(tet.p1, tet.p2);
        for (int a = 0; a < nv; ++a)
            for (int b = 0; b < nv; ++b)
                for (int c = 0; c < nv; ++c)
                    for (int d = 0; d < nv; ++d) {
                        tetrahedron_feinds fe = values(v[a], v[b], v[c], v[d]);
                        triangle t[2];
                        const int n = mt_find_triangles(tet, fe, t[0], t[1]);
                        ASSERT_EQ(n, mt_count_triangles(fe));
                        // A NaN value is classed as zero but has no crossing point.
                        if (a == nv - 1 || b == nv - 1 || c == nv - 1 || d == nv - 1) continue;
                        // Gradient of the linear interpolant over the unit tetrahedron.
                        const float* f = fe.fvals;
                        cuvec3f g(f[1] - f[0], f[2] - f[0], f[3] - f[0]);
                        if (flip) g = cuvec3f(f[2] - f[0], f[1] - f[0], f[3] - f[0]);
                        for (int k = 0; k < n; ++k) {
                            if (t[k].area() == 0.0f) continue;
                            const float dir = cuvec3f_dot(t[k].normal(), g);
                            if (flip)
                                EXPECT_LT(dir, 0.0f) << a << b << c << d;
                            else
                                EXPECT_GT(dir, 0.0f) << a << b << c << d;
                        }
                    }
    }
}

// Each crossing point is computed from the base corner the triangle table names: C(i, j) and
// C(j, i) are the same point but not the same bits, and the mesh bytes depend on which is taken.
// Irregular corners and values make every such pair differ, so a swapped base shows.
TEST(TetTriangles, CrossingPointsFromTheTabledBaseCorner)
{
    tetrahedron tet;
    tet.p0 = cuvec3f(0.1f, 0.2f, 0.3f);
    tet.p1 = cuvec3f(1.3f, 0.05f, 0.7f);
    tet.p2 = cuvec3f(0.2f, 1.7f, 0.4f);
    tet.p3 = cuvec3f(0.6f, 0.3f, 1.9f);
    const cuvec3f P[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
    const float mag[4] = {2.9f, 4.4f, 7.3f, 8.0f};
    // Opposite corners (bit k for corner k) and the table's triangles as (base, toward) pairs.
    struct {
        int o;
        int n;
        int v[2][3][2];
    } cases[] = {
        {2 | 4 | 8, 1, {{{0, 1}, {0, 2}, {0, 3}}}},
        {2, 1, {{{1, 0}, {1, 2}, {1, 3}}}},
        {4, 1, {{{2, 1}, {2, 0}, {2, 3}}}},
        {8, 1, {{{3, 0}, {3, 1}, {3, 2}}}},
        {4 | 8, 2, {{{0, 2}, {0, 3}, {3, 1}}, {{1, 2}, {0, 2}, {3, 1}}}},
        {2 | 8, 2, {{{0, 1}, {3, 2}, {0, 3}}, {{1, 2}, {3, 2}, {0, 1}}}},
        {2 | 4, 2, {{{0, 1}, {0, 2}, {3, 1}}, {{3, 1}, {0, 2}, {3, 2}}}},
    };
    auto crossing = [&](const float* f, int i, int j) {
        const float d = f[j] - f[i];
        const float u = f[i] / d;
        return P[i] * (u + 1.0f) + P[j] * (-u);
    };
    for (auto& c : cases) {
        for (float s0 : {1.0f, -1.0f}) {
            float f[4];
            for (int k = 0; k < 4; ++k) f[k] = mag[k] * ((c.o >> k) & 1 ? -s0 : s0);
            triangle t[2];
            ASSERT_EQ(mt_find_triangles(tet, values(f[0], f[1], f[2], f[3]), t[0], t[1]), c.n);
            for (int m = 0; m < c.n; ++m) {
                cuvec3f want[3];
                for (int q = 0; q < 3; ++q) {
                    const int i = c.v[m][q][0], j = c.v[m][q][1];
                    want[q] = crossing(f, i, j);
                    ASSERT_FALSE(same_bits(want[q], crossing(f, j, i))) << i << j;
                }
                if (s0 > 0) std::swap(want[0], want[1]);
                EXPECT_TRUE(same_bits(t[m].p0, want[0]) && same_bits(t[m].p1, want[1]) &&
                            same_bits(t[m].p2, want[2]))
                    << "opposite set " << c.o << " corner 0 sign " << s0 << " triangle " << m;
            }
        }
    }
}

// ---- whole cell ----

TEST(CellOutput, NegativeCentreGivesShrunkBoundary)
{
    mtcube c = unit_cell();
    for (int i = 0; i < 15; ++i) c.fvals[i] = 1.0f;
    c.fvals[8] = -1.0f;
    EXPECT_EQ(c.count_triangles(), 24);
    std::vector<float> buf(216 + 9, 42.0f);
    long pos = 0;
    c.fill_trianglebuffer(buf.data(), pos);
    EXPECT_EQ(pos, 216);
    EXPECT_EQ(buf[216], 42.0f);
    const float first[9] = {0.5f, 0.25f, 0.5f, 0.25f, 0.25f, 0.25f, 0.75f, 0.25f, 0.25f};
    for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(buf[k], first[k]) << k;
    for (int t = 0; t < 24; ++t) {
        const triangle tr = triangle_from_floats(&buf[9 * t]);
        cuvec3f out = tr.p0 + tr.p1 + tr.p2 - cuvec3f(1.5f, 1.5f, 1.5f);
        EXPECT_GT(cuvec3f_dot(tr.normal(), out), 0.0f) << t;
    }
    EXPECT_FLOAT_EQ(c.count_triarea(), 1.5f);

    mtcube r = c;
    for (int i = 0; i < 15; ++i) r.fvals[i] = -c.fvals[i];
    EXPECT_EQ(r.count_triangles(), 24);
    std::vector<float> rbuf(216);
    pos = 0;
    r.fill_trianglebuffer(rbuf.data(), pos);
    EXPECT_EQ(pos, 216);
    for (int t = 0; t < 24; ++t) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(rbuf[9 * t + k], buf[9 * t + 3 + k]);
            EXPECT_EQ(rbuf[9 * t + 3 + k], buf[9 * t + k]);
            EXPECT_EQ(rbuf[9 * t + 6 + k], buf[9 * t + 6 + k]);
        }
    }
    EXPECT_FLOAT_EQ(r.count_triarea(), 1.5f);
}

TEST(CellOutput, OneSignWritesNothing)
{
    for (float v : {1.0f, -1.0f}) {
        mtcube c = unit_cell();
        for (int i = 0; i < 15; ++i) c.fvals[i] = v * (1.0f + i);
        float sentinel = 5.0f;
        long pos = 3;
        c.fill_trianglebuffer(&sentinel - 3, pos);
        EXPECT_EQ(pos, 3);
        EXPECT_EQ(sentinel, 5.0f);
        EXPECT_EQ(c.count_triangles(), 0);
        EXPECT_EQ(c.count_triarea(), 0.0f);
    }
}

// A cell whose values are zero except at one corner: the star of that corner, every facet
// facing the corner (the zero region lies on the other side).
TEST(CellOutput, ZeroCellWithOnePositiveCornerFacesTheCorner)
{
    mtcube c = unit_cell();
    for (int i = 0; i < 15; ++i) c.fvals[i] = 0.0f;
    c.fvals[6] = 1.0e6f;
    const int n = c.count_triangles();
    EXPECT_EQ(n, 6);  // the six tetrahedra that have corner 6
    std::vector<float> buf(9 * n);
    long pos = 0;
    c.fill_trianglebuffer(buf.data(), pos);
    ASSERT_EQ(pos, 9 * n);
    float area = 0.0f;
    for (int t = 0; t < n; ++t) {
        const triangle tr = triangle_from_floats(&buf[9 * t]);
        EXPECT_GT(cuvec3f_dot(tr.normal(), c.get_point(6) - tr.p0), 0.0f) << t;
        area = tr.area() + area;
    }
    EXPECT_EQ(c.count_triarea(), area);
}

// Fill, count and area agree for arbitrary values, zeros included.
TEST(CellOutput, FillCountAndAreaAgree)
{
    unsigned int seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % 5;
    };
    const float v[5] = {0.0f, 0.0f, 0.3f, 1.0f, -0.6f};
    for (int trial = 0; trial < 200; ++trial) {
        mtcube c;
        c.pmin = cuvec3f(-0.5f, 0.25f, 1.0f);
        c.pmax = cuvec3f(0.5f, 0.75f, 1.5f);
        for (int i = 0; i < 15; ++i) c.fvals[i] = v[next()];
        const int n = c.count_triangles();
        ASSERT_LE(n, 48);
        std::vector<float> buf(9 * n + 1, -99.0f);
        long pos = 0;
        c.fill_trianglebuffer(buf.data(), pos);
        ASSERT_EQ(pos, 9 * n);
        EXPECT_EQ(buf[9 * n], -99.0f);
        float area = 0.0f;
        for (int t = 0; t < n; ++t) {
            area += triangle_from_floats(&buf[9 * t]).area();
        }
        EXPECT_FLOAT_EQ(c.count_triarea(), area);
    }
}

// The cell's count, taken for all 24 tetrahedra at once from its points' sign bits, is the sum
// of the tetrahedra's own counts: every centre class, zeros of both signs and NaNs, from cells
// of nearly one class to cells of every class mixed.
TEST(CellOutput, CellCountIsTheSumOverItsTetrahedra)
{
    unsigned int seed = 2024;
    auto next = [&seed](unsigned int n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const float v[6] = {-1.5f, -0.0f, 0.0f, 2.0f, qnan, 1e-30f};
    for (int trial = 0; trial < 100000; ++trial) {
        mtcube c;
        // A base value for most points, the others anything: one class more or less often.
        const unsigned int base = next(6), others = 1 + next(15);
        for (int i = 0; i < 15; ++i) c.fvals[i] = v[next(15) < others ? next(6) : base];
        int n = 0;
        for (int t = 0; t < mt_cell_tets; ++t) n += mt_count_triangles(c.get_feinds(t));
        ASSERT_EQ(c.count_triangles(), n) << "trial " << trial;
    }
}

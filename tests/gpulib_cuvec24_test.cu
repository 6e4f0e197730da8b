#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gpulib/cuvec2.h"
#include "gpulib/cuvec2f.h"
#include "gpulib/cuvec2i.h"
#include "gpulib/cuvec4.h"
#include "gpulib/cuvec4f.h"
#include "gpulib/cuvec4i.h"

namespace {

using namespace tovcuda;

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// ---- vectors ----------------------------------------------------------------------------

TEST(Cuvec24Index, OutOfRangeIndexAddressesX)
{
    struct Case {
        int index;
        float expect;
    };
    const Case cases2[] = {{0, 1}, {1, 2}, {2, 1}, {-1, 1}, {100, 1}};
    for (const Case& c : cases2) {
        const cuvec2f v(1, 2);
        EXPECT_EQ(v[c.index], c.expect) << "cuvec2f index " << c.index;
        cuvec2i vi(1, 2);
        EXPECT_EQ(vi[c.index], int(c.expect)) << "cuvec2i index " << c.index;
    }
    const Case cases4[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 1}, {-1, 1}, {100, 1}};
    for (const Case& c : cases4) {
        const cuvec4f v(1, 2, 3, 4);
        EXPECT_EQ(v[c.index], c.expect) << "cuvec4f index " << c.index;
        const cuvec4 vd(1, 2, 3, 4);
        EXPECT_EQ(vd[c.index], c.expect) << "cuvec4 index " << c.index;
        const cuvec4i vi(1, 2, 3, 4);
        EXPECT_EQ(vi[c.index], int(c.expect)) << "cuvec4i index " << c.index;
    }

    // The writable form writes x and leaves the other components alone.
    cuvec4f w(1, 2, 3, 4);
    w[7] = 9;
    w[3] = 8;
    EXPECT_EQ(w.x, 9);
    EXPECT_EQ(w.y, 2);
    EXPECT_EQ(w.z, 3);
    EXPECT_EQ(w.w, 8);
    cuvec2 w2(1, 2);
    w2[-3] = 5;
    EXPECT_EQ(w2.x, 5);
    EXPECT_EQ(w2.y, 2);
}

TEST(Cuvec24Arithmetic, ComponentwiseAndScalarForms)
{
    const cuvec4f a(1, 2, 3, 4), b(4, 5, 6, 8);
    const cuvec4f prod = a * b;  // componentwise, not a dot product
    EXPECT_EQ(prod.x, 4);
    EXPECT_EQ(prod.w, 32);
    const cuvec4f quot = b / a;
    EXPECT_EQ(quot.y, 2.5f);
    EXPECT_EQ(quot.w, 2);
    const cuvec4f sv = 2.0f / cuvec4f(1, 2, 4, 8);
    EXPECT_EQ(sv.x, 2);
    EXPECT_EQ(sv.y, 1);
    EXPECT_EQ(sv.z, 0.5f);
    EXPECT_EQ(sv.w, 0.25f);
    const cuvec4f vs = a / 2.0f;
    EXPECT_EQ(vs.x, 0.5f);
    EXPECT_EQ(vs.w, 2);
    const cuvec4f ls = 3.0f * a - a * 2.0f;
    EXPECT_EQ(ls.z, 3);

    cuvec2 c(1, 2);
    c += cuvec2(10, 20);
    c -= cuvec2(1, 1);
    c *= 2.0;
    c /= 4.0;
    EXPECT_EQ(c.x, 5);
    EXPECT_EQ(c.y, 10.5);
    const cuvec2 sd = 3.0 / cuvec2(2, -4);
    EXPECT_EQ(sd.x, 1.5);
    EXPECT_EQ(sd.y, -0.75);

    // Negation flips the sign of a zero as well.
    const cuvec2f n = -cuvec2f(0.0f, 1.0f);
    EXPECT_TRUE(std::signbit(n.x));
    EXPECT_EQ(n.y, -1);
}

TEST(Cuvec24Arithmetic, IntegerVectorsTruncate)
{
    const cuvec2i q = cuvec2i(-7, 7) / 2;
    EXPECT_EQ(q.x, -3);
    EXPECT_EQ(q.y, 3);
    const cuvec4i r = cuvec4i(-7, 7, 9, -9) / cuvec4i(2, -2, 4, 4);
    EXPECT_EQ(r.x, -3);
    EXPECT_EQ(r.y, -3);
    EXPECT_EQ(r.z, 2);
    EXPECT_EQ(r.w, -2);
    const cuvec4i s = 10 / cuvec4i(3, -3, 10, 20);
    EXPECT_EQ(s.x, 3);
    EXPECT_EQ(s.y, -3);
    EXPECT_EQ(s.z, 1);
    EXPECT_EQ(s.w, 0);
    cuvec4i t(1, 2, 3, 4);
    t += cuvec4i(1, 1, 1, 1);
    t *= -3;
    t /= 2;
    EXPECT_EQ(t.x, -3);
    EXPECT_EQ(t.w, -7);
    const cuvec2i m = 2 * -cuvec2i(1, -2) * cuvec2i(3, 3);
    EXPECT_EQ(m.x, -6);
    EXPECT_EQ(m.y, 12);
}

TEST(Cuvec24Functions, CrossOfTwoVectorsIsSigned)
{
    EXPECT_EQ(cuvec2f_cross(cuvec2f(1, 0), cuvec2f(0, 1)), 1.0f);
    EXPECT_EQ(cuvec2f_cross(cuvec2f(0, 1), cuvec2f(1, 0)), -1.0f);
    EXPECT_EQ(cuvec2_cross(cuvec2(2, 3), cuvec2(5, 7)), 2.0 * 7 - 3.0 * 5);
}

TEST(Cuvec24Functions, DotNormNormalizeProj)
{
    EXPECT_EQ(cuvec4f_dot(cuvec4f(1, 2, 3, 4), cuvec4f(5, 6, 7, 8)), 70.0f);
    EXPECT_EQ(cuvec2_dot(cuvec2(1, 2), cuvec2(3, -4)), -5.0);
    EXPECT_EQ(cuvec4_norm(cuvec4(1, 2, 2, 4)), 5.0);
    EXPECT_EQ(cuvec2f_norm(cuvec2f(3, 4)), 5.0f);

    const cuvec2f n2 = cuvec2f_normalize(cuvec2f(3, -4));
    EXPECT_FLOAT_EQ(n2.x, 0.6f);
    EXPECT_FLOAT_EQ(n2.y, -0.8f);
    const cuvec4 n4 = cuvec4_normalize(cuvec4(0, 0, 0, -2));
    EXPECT_EQ(n4.w, -1.0);

    // Zero and NaN vectors have no direction: both give the zero vector.
    const cuvec4f z4 = cuvec4f_normalize(cuvec4f(0, 0, 0, 0));
    const cuvec4f nan4 = cuvec4f_normalize(cuvec4f(1, float(kNan), 0, 0));
    const cuvec2 nan2 = cuvec2_normalize(cuvec2(kNan, 1));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(z4[k], 0.0f);
        EXPECT_EQ(nan4[k], 0.0f);
    }
    EXPECT_EQ(nan2.x, 0.0);
    EXPECT_EQ(nan2.y, 0.0);

    const cuvec4f p = cuvec4f_proj(cuvec4f(3, 4, 5, 6), cuvec4f(0, 0, 2, 0));
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_FLOAT_EQ(p.z, 5);
    EXPECT_EQ(p.w, 0);
    const cuvec2 p0 = cuvec2_proj(cuvec2(3, 4), cuvec2(0, 0));
    EXPECT_EQ(p0.x, 0);
    EXPECT_EQ(p0.y, 0);
    const cuvec2f pf = cuvec2f_proj(cuvec2f(2, 5), cuvec2f(1, 1));
    EXPECT_FLOAT_EQ(pf.x, 3.5f);
    EXPECT_FLOAT_EQ(pf.y, 3.5f);
}

TEST(Cuvec24Functions, DoubleVectorsKeepDoubleRange)
{
    EXPECT_EQ(cuvec2_norm(cuvec2(1e30, 0)), 1e30);
    EXPECT_EQ(cuvec4_norm(cuvec4(1e30, 0, 0, 0)), 1e30);
    EXPECT_EQ(cuvec4_normalize(cuvec4(1e-30, 0, 0, 0)).x, 1.0);
    EXPECT_DOUBLE_EQ(cuvec2_normalize(cuvec2(0, 1e-150)).y, 1.0);
}

// ---- matrices ---------------------------------------------------------------------------

TEST(Cumat24Layout, ElementListIsRowOrderStorageIsColumnMajor)
{
    const cumat4f a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const float expect[16] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(a.data()[k], expect[k]) << "position " << k;
    EXPECT_EQ(a(0, 1), 2);
    EXPECT_EQ(a.at(3, 0), 13);
    EXPECT_EQ(a(2, 3), 12);

    // The pointer form reads column-major: it reproduces a from its own storage.
    const cumat4 b(cumat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16).data());
    for (int k = 0; k < 16; ++k) EXPECT_EQ(b[k], expect[k]) << "position " << k;

    const cumat2f c(1, 2, 3, 4);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 3);
    EXPECT_EQ(c[2], 2);
    EXPECT_EQ(c[3], 4);
    EXPECT_EQ(c(0, 1), 2);
    const double raw[4] = {1, 2, 3, 4};
    const cumat2 d(raw);
    EXPECT_EQ(d(1, 0), 2);
    EXPECT_EQ(d(0, 1), 3);

    EXPECT_EQ(cumat2().data()[3], 0);
    EXPECT_EQ(cumat4f().data()[15], 0);
}

TEST(Cumat24Layout, OutOfRangePositionIsPositionZero)
{
    cumat2f a(1, 2, 3, 4);
    EXPECT_EQ(a[4], 1);
    EXPECT_EQ(a[-1], 1);
    a[9] = 7;
    EXPECT_EQ(a(0, 0), 7);
    EXPECT_EQ(a(1, 1), 4);

    cumat4 b(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(b[16], 1);
    EXPECT_EQ(b[-1], 1);
    // Only the combined position is guarded: (4, 0) is position 4, row 0 column 1.
    EXPECT_EQ(b(4, 0), 2);
    EXPECT_EQ(b(4, 3), 1);
    b.at(-5, 0) = 0;
    EXPECT_EQ(b(0, 0), 0);
}

TEST(Cumat24Arithmetic, ProductsKeepTheirOrientation)
{
    // Non-commuting pair: a transposed product would show at once.
    const cumat2f a(1, 2, 3, 4), b(0, 1, 1, 0);
    const cumat2f ab = a * b;
    EXPECT_EQ(ab(0, 0), 2);
    EXPECT_EQ(ab(0, 1), 1);
    EXPECT_EQ(ab(1, 0), 4);
    EXPECT_EQ(ab(1, 1), 3);
    cumat2f c = a;
    c *= b;  // the left operand stays on the left
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c[k], ab[k]);

    const cuvec2f av = a * cuvec2f(1, 10);  // column vector
    EXPECT_EQ(av.x, 21);
    EXPECT_EQ(av.y, 43);
    const cuvec2f va = cuvec2f(1, 10) * a;  // row vector
    EXPECT_EQ(va.x, 31);
    EXPECT_EQ(va.y, 42);

    const cumat4 p(1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3, 0, 0, 0, 1);
    const cumat4 q(1, 0, 0, 0, 5, 1, 0, 0, 0, 0, 1, 0, 0, 0, 7, 1);
    const cumat4 pq = p * q;
    const cumat4 expect(11, 2, 0, 0, 5, 1, 0, 0, 0, 0, 22, 3, 0, 0, 7, 1);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(pq[k], expect[k]) << "position " << k;
    cumat4 r = p;
    r *= q;
    for (int k = 0; k < 16; ++k) EXPECT_EQ(r[k], expect[k]) << "position " << k;

    const cumat4f m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const cuvec4f mv = m * cuvec4f(1, 0, 0, 1);
    EXPECT_EQ(mv.x, 5);
    EXPECT_EQ(mv.w, 29);
    const cuvec4f vm = cuvec4f(1, 0, 0, 1) * m;
    EXPECT_EQ(vm.x, 14);
    EXPECT_EQ(vm.w, 20);
    const cumat4f mt = m.transpose();
    EXPECT_EQ(mt(0, 1), 5);
    EXPECT_EQ(mt(3, 0), 4);
    EXPECT_EQ(m(0, 1), 2);  // transpose leaves the matrix alone
}

TEST(Cumat24Arithmetic, ElementwiseAndScalarForms)
{
    cumat2 a(1, 2, 3, 4);
    const cumat2 s = (a + a) - cumat2(1, 1, 1, 1);
    EXPECT_EQ(s(0, 1), 3);
    EXPECT_EQ(s(1, 1), 7);
    const cumat2 n = -a;
    EXPECT_EQ(n(1, 0), -3);
    const cumat2 h = a / 2.0;
    EXPECT_EQ(h(0, 1), 1);
    const cumat2 t = 3.0 * a * 2.0;
    EXPECT_EQ(t(1, 1), 24);
    a += cumat2(1, 1, 1, 1);
    a -= cumat2(0, 0, 0, 2);
    a *= 4.0;
    a /= 2.0;
    EXPECT_EQ(a(0, 0), 4);
    EXPECT_EQ(a(1, 1), 6);

    cumat4f b(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    b -= cumat4f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16) * 0.5f;
    b /= 0.5f;
    EXPECT_EQ(b(3, 3), 16);
    EXPECT_EQ((-(2.0f * b) + b)(2, 1), -10);
}

TEST(Cumat24Functions, RotationTurnsCounterClockwise)
{
    const cuvec2f v = cumat2f_rot_from_angle(float(M_PI / 2)) * cuvec2f(1, 0);
    EXPECT_NEAR(v.x, 0, 1e-7);
    EXPECT_NEAR(v.y, 1, 1e-7);
    const cuvec2f row = cuvec2f(1, 0) * cumat2f_rot_from_angle(float(M_PI / 2));
    EXPECT_NEAR(row.x, 0, 1e-7);
    EXPECT_NEAR(row.y, -1, 1e-7);
    // Double sine and cosine: a small angle keeps its double precision.
    const cuvec2 d = cumat2_rot_from_angle(1e-12) * cuvec2(1, 0);
    EXPECT_EQ(d.y, std::sin(1e-12));
    EXPECT_EQ(d.x, 1.0);
    const cumat2 r = cumat2_rot_from_angle(0.3);
    EXPECT_NEAR(r.det(), 1.0, 1e-15);
}

// Determinants and inverses, the same cases for both precisions.
template <typename M>
class Cumat4Inverse : public ::testing::Test {
};
using Mat4Types = ::testing::Types<cumat4f, cumat4>;
TYPED_TEST_SUITE(Cumat4Inverse, Mat4Types);

template <typename M>
M mat_from_rows(const double (&v)[16])
{
    M a;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) a(i, j) = v[4 * i + j];
    return a;
}

template <typename M>
M diag4(double d)
{
    M a;
    for (int i = 0; i < 4; ++i) a(i, i) = d;
    return a;
}

template <typename M>
void expect_all_inf(const M& a, const char* what)
{
    for (int k = 0; k < 16; ++k) EXPECT_EQ(double(a[k]), kInf) << what << ", position " << k;
}

TYPED_TEST(Cumat4Inverse, DeterminantSignsEveryPermutation)
{
    struct Case {
        const char* name;
        double rows[16];
        double det;
    };
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1},
        {"one swap", {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, -1},
        {"two swaps", {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}, 1},
        {"3-cycle", {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1}, 1},
        {"4-cycle", {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0}, -1},
        {"upper triangular", {1, 9, 8, 7, 0, 2, 6, 5, 0, 0, 3, 4, 0, 0, 0, 4}, 24},
        {"corner coupling", {2, 0, 0, 1, 0, 3, 0, 0, 0, 0, 4, 0, 1, 0, 0, 5}, 108},
        {"general", {4, 1, 0, 2, 1, 5, 1, 0, 0, 2, 6, 1, 3, 0, 1, 7}, 548},
        {"rank two", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0},
    };
    for (const Case& c : cases) {
        const TypeParam a = mat_from_rows<TypeParam>(c.rows);
        EXPECT_EQ(double(a.det()), c.det) << c.name;
        EXPECT_EQ(double(a.transpose().det()), c.det) << c.name << ", transposed";
    }
}

TYPED_TEST(Cumat4Inverse, InverseIsTwoSided)
{
    const double rows[16] = {4, 1, 0, 2, 1, 5, 1, 0, 0, 2, 6, 1, 3, 0, 1, 7};
    const TypeParam a = mat_from_rows<TypeParam>(rows);
    const TypeParam before = a;
    const TypeParam inv = a.inverse();
    for (int k = 0; k < 16; ++k) EXPECT_EQ(a[k], before[k]) << "inverse changed the matrix";
    const TypeParam left = inv * a, right = a * inv;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_NEAR(double(left(i, j)), i == j ? 1.0 : 0.0, 1e-6) << i << "," << j;
            EXPECT_NEAR(double(right(i, j)), i == j ? 1.0 : 0.0, 1e-6) << i << "," << j;
        }
    }
    // One element against its adjugate value: inv(0, 3) = cofactor(3, 0) / det = -57 / 548.
    EXPECT_NEAR(double(inv(0, 3)), -57.0 / 548.0, 1e-7);
}

TYPED_TEST(Cumat4Inverse, SmallDeterminantIsStillInvertible)
{
    struct Case {
        double diag;
        double inv;
    };
    const Case cases[] = {{0.01, 100}, {0.1, 10}, {1e-3, 1e3}, {-0.01, -100}};
    for (const Case& c : cases) {
        const TypeParam inv = diag4<TypeParam>(c.diag).inverse();
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                if (i == j)
                    EXPECT_NEAR(double(inv(i, j)), c.inv, std::fabs(c.inv) * 1e-5)
                        << "diag " << c.diag;
                else
                    EXPECT_EQ(double(inv(i, j)), 0.0) << "diag " << c.diag;
            }
        }
    }
}

// A determinant below the normal range has no finite reciprocal, yet the inverse is
// representable.
TYPED_TEST(Cumat4Inverse, SubnormalDeterminantStillInverts)
{
    const bool single = sizeof(TypeParam().m[0]) == 4;
    for (double sign : {1.0, -1.0}) {
        const double d = single ? 1e-10 : 1e-78;
        TypeParam a = diag4<TypeParam>(d);
        a(3, 3) = sign * d;
        const TypeParam inv = a.inverse();
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                const double want = i != j ? 0.0 : (i == 3 ? sign / d : 1.0 / d);
                EXPECT_NEAR(double(inv(i, j)), want, 1e-4 / d)
                    << "sign " << sign << ", " << i << "," << j;
            }
        }
    }
}

TYPED_TEST(Cumat4Inverse, SingularOrNonFiniteDeterminantGivesAllInfinity)
{
    const double equal_rows[16] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 0, 0, 0, 1};
    expect_all_inf(mat_from_rows<TypeParam>(equal_rows).inverse(), "equal rows");
    expect_all_inf(TypeParam().inverse(), "zero matrix");
    TypeParam with_nan = diag4<TypeParam>(1);
    with_nan(2, 1) = kNan;
    expect_all_inf(with_nan.inverse(), "NaN element");
    TypeParam with_inf = diag4<TypeParam>(1);
    with_inf(1, 1) = kInf;
    expect_all_inf(with_inf.inverse(), "infinite element");
    // A determinant that overflows the element type.
    expect_all_inf(diag4<TypeParam>(sizeof(TypeParam().m[0]) == 4 ? 1e12 : 1e80).inverse(),
                   "overflowed determinant");
}

TEST(Cumat2Inverse, DividesByTheDeterminant)
{
    const cumat2f inv = cumat2f(1, 2, 3, 4).inverse();
    EXPECT_EQ(inv(0, 0), -2);
    EXPECT_EQ(inv(0, 1), 1);
    EXPECT_EQ(inv(1, 0), 1.5f);
    EXPECT_EQ(inv(1, 1), -0.5f);
    EXPECT_EQ(cumat2f(1, 2, 3, 4).det(), -2);

    const cumat2 invd = cumat2(2, 0, 1, 4).inverse();
    EXPECT_EQ(invd(0, 0), 0.5);
    EXPECT_EQ(invd(0, 1), 0);
    EXPECT_EQ(invd(1, 0), -0.125);
    EXPECT_EQ(invd(1, 1), 0.25);

    // Tiny but non-zero determinants are inverted; only an exact zero is singular.
    EXPECT_NEAR(cumat2(1e-5, 0, 0, 1e-5).inverse()(1, 1), 1e5, 1e-6);
    const cumat2f sing = cumat2f(1, 2, 2, 4).inverse();
    const cumat2 singd = cumat2(0, 0, 3, 4).inverse();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(double(sing[k]), kInf);
        EXPECT_EQ(singd[k], kInf);
    }
    // A NaN determinant is not zero: the NaN reaches every element.
    const cumat2 n = cumat2(kNan, 0, 0, 1).inverse();
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(n[k]));
}

}  // namespace

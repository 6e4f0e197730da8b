#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>

#include "gpulib/cuvec3.h"
#include "gpulib/cuvec3f.h"
#include "gpulib/cuvec3i.h"

namespace {

using namespace tovcuda;

// The float and double families share their contract; each test below runs on both.
struct FloatFamily {
    typedef float S;
    typedef cuvec3f V;
    typedef cumat3f M;
    static S dot(const V& a, const V& b) { return cuvec3f_dot(a, b); }
    static V cross(const V& a, const V& b) { return cuvec3f_cross(a, b); }
    static S norm(const V& v) { return cuvec3f_norm(v); }
    static V normalize(const V& v) { return cuvec3f_normalize(v); }
    static V proj(const V& a, const V& b) { return cuvec3f_proj(a, b); }
    static M eye() { return cumat3f_eye(); }
    static M zeros() { return cumat3f_zeros(); }
    static S infinity() { return finf; }
    static S tol() { return 1e-6f; }
};

struct DoubleFamily {
    typedef double S;
    typedef cuvec3 V;
    typedef cumat3 M;
    static S dot(const V& a, const V& b) { return cuvec3_dot(a, b); }
    static V cross(const V& a, const V& b) { return cuvec3_cross(a, b); }
    static S norm(const V& v) { return cuvec3_norm(v); }
    static V normalize(const V& v) { return cuvec3_normalize(v); }
    static V proj(const V& a, const V& b) { return cuvec3_proj(a, b); }
    static M eye() { return cumat3_eye(); }
    static M zeros() { return cumat3_zeros(); }
    static S infinity() { return inf; }
    static S tol() { return 1e-14; }
};

template <typename F>
class Vec3Family : public ::testing::Test {
protected:
    typedef typename F::S S;
    typedef typename F::V V;
    typedef typename F::M M;

    static void expect_vec(const V& v, S x, S y, S z, S tol = 0)
    {
        EXPECT_NEAR(v.x, x, tol);
        EXPECT_NEAR(v.y, y, tol);
        EXPECT_NEAR(v.z, z, tol);
    }
    static void expect_mat(const M& a, const M& b, S tol)
    {
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(a[k], b[k], tol) << "position " << k;
    }
};

typedef ::testing::Types<FloatFamily, DoubleFamily> Families;
TYPED_TEST_SUITE(Vec3Family, Families);

TYPED_TEST(Vec3Family, LayoutIsThreePlainComponents)
{
    typedef typename TypeParam::S S;
    typedef typename TypeParam::V V;
    typedef typename TypeParam::M M;
    static_assert(sizeof(V) == 3 * sizeof(S), "vector is three scalars");
    static_assert(sizeof(M) == 9 * sizeof(S), "matrix is nine scalars");
    static_assert(std::is_trivially_copyable<V>::value && std::is_standard_layout<V>::value,
                  "raw copies");
    static_assert(std::is_trivially_copyable<M>::value && std::is_standard_layout<M>::value,
                  "raw copies");
    V vs[2] = {V(1, 2, 3), V(4, 5, 6)};
    S raw[6];
    std::memcpy(raw, vs, sizeof vs);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(raw[k], S(k + 1));
    this->expect_vec(V(), 0, 0, 0);
}

TYPED_TEST(Vec3Family, IndexOutsideRangeIsX)
{
    typedef typename TypeParam::V V;
    V v(1, 2, 3);
    const V& cv = v;
    const int xs[] = {0, 3, -1, 100};
    for (int i : xs) EXPECT_EQ(cv[i], 1) << i;
    EXPECT_EQ(cv[1], 2);
    EXPECT_EQ(cv[2], 3);
    v[3] = 7;
    v[-1] += 1;
    this->expect_vec(v, 8, 2, 3);
    v[1] = 5;
    v[2] = 6;
    this->expect_vec(v, 8, 5, 6);
}

TYPED_TEST(Vec3Family, ComponentwiseArithmetic)
{
    typedef typename TypeParam::S S;
    typedef typename TypeParam::V V;
    const V a(1, 2, 3), b(4, 5, 6);
    this->expect_vec(a + b, 5, 7, 9);
    this->expect_vec(a - b, -3, -3, -3);
    this->expect_vec(a * b, 4, 10, 18);  // not a dot product
    this->expect_vec(b / V(2, 5, 4), 2, 1, 1.5);
    this->expect_vec(a * S(2), 2, 4, 6);
    this->expect_vec(S(2) * a, 2, 4, 6);
    this->expect_vec(S(2) / V(1, 2, 4), 2, 1, 0.5);
    this->expect_vec(b / S(2), 2, 2.5, 3);

    V c = a;
    c += b;
    this->expect_vec(c, 5, 7, 9);
    c -= a;
    this->expect_vec(c, 4, 5, 6);
    c *= S(3);
    this->expect_vec(c, 12, 15, 18);
    c /= S(3);
    this->expect_vec(c, 4, 5, 6);

    V n = -V(0, 1, -2);
    EXPECT_TRUE(std::signbit(n.x));  // +0 becomes -0
    this->expect_vec(n, 0, -1, 2);
}

TYPED_TEST(Vec3Family, DivisionByScalarIsTrueDivision)
{
    typedef typename TypeParam::S S;
    typedef typename TypeParam::V V;
    // 5 / 3 and 5 * (1 / 3) round differently in both precisions.
    const S x = 5, s = 3;
    ASSERT_NE(x / s, x * (S(1) / s));
    V v(x, x, x);
    this->expect_vec(v / s, x / s, x / s, x / s);
    v /= s;
    this->expect_vec(v, x / s, x / s, x / s);
}

TYPED_TEST(Vec3Family, DotCrossNorm)
{
    typedef typename TypeParam::S S;
    typedef typename TypeParam::V V;
    typedef TypeParam F;
    EXPECT_EQ(F::dot(V(1, 2, 3), V(4, -5, 6)), S(12));
    // Summation order is fixed as (x + y) + z so both backends round alike.
    const S big = sizeof(S) == 4 ? S(1e8) : S(1e17);
    EXPECT_EQ(F::dot(V(1, big, -big), V(1, 1, 1)), S(0));

    this->expect_vec(F::cross(V(1, 0, 0), V(0, 1, 0)), 0, 0, 1);
    this->expect_vec(F::cross(V(1, 2, 3), V(4, 5, 6)), -3, 6, -3);
    this->expect_vec(F::cross(V(4, 5, 6), V(1, 2, 3)), 3, -6, 3);

    EXPECT_EQ(F::norm(V(3, 0, 4)), S(5));
    EXPECT_EQ(F::norm(V(1, 1, 0)), std::sqrt(S(2)));
}

TYPED_TEST(Vec3Family, NormalizeAndProject)
{
    typedef typename TypeParam::S S;
    typedef typename TypeParam::V V;
    typedef TypeParam F;
    this->expect_vec(F::normalize(V(3, 0, 4)), S(3) / S(5), 0, S(4) / S(5));
    this->expect_vec(F::normalize(V(0, 0, 0)), 0, 0, 0);
    this->expect_vec(F::normalize(V(std::numeric_limits<S>::quiet_NaN(), 1, 1)), 0, 0, 0);

    this->expect_vec(F::proj(V(1, 2, 3), V(0, 0, 2)), 0, 0, 3);
    this->expect_vec(F::proj(V(1, 2, 3), V(0, 0, 0)), 0, 0, 0);
    V p = F::proj(V(1, 2, 3), V(1, 1, 0));
    this->expect_vec(p, 1.5, 1.5, 0, F::tol() * 4);
}

TYPED_TEST(Vec3Family, MatrixLayoutAndIndexing)
{
    typedef typename TypeParam::S S;
    typedef typename TypeParam::M M;
    M a(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const S stored[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(a.data()[k], stored[k]) << k;
    EXPECT_EQ(a(0, 1), 2);
    EXPECT_EQ(a.at(2, 0), 7);
    EXPECT_EQ(a(3, 0), 2);  // only i + 3j is guarded: position 3 is row 0, column 1
    EXPECT_EQ(a[9], 1);
    EXPECT_EQ(a[-1], 1);
    a[9] = 10;
    EXPECT_EQ(a.data()[0], 10);
    a(1, 2) = 11;
    EXPECT_EQ(a[7], 11);

    const M b(stored);  // read as column-major, as stored
    for (int k = 0; k < 9; ++k) EXPECT_EQ(b[k], stored[k]);
    EXPECT_EQ(b(0, 2), 3);

    const M z;
    for (int k = 0; k < 9; ++k) EXPECT_EQ(z[k], 0);
    this->expect_mat(TypeParam::zeros(), z, 0);
    this->expect_mat(TypeParam::eye(), M(1, 0, 0, 0, 1, 0, 0, 0, 1), 0);
    this->expect_mat(a.transpose(), M(10, 4, 7, 2, 5, 8, 3, 11, 9), 0);
}

TYPED_TEST(Vec3Family, MatrixArithmetic)
{
    typedef typename TypeParam::S S;
    typedef typename TypeParam::V V;
    typedef typename TypeParam::M M;
    const M a(1, 2, 0, 0, 1, 3, 4, 0, 1);
    const M b(2, 0, 1, 1, 3, 0, 0, 1, 5);
    this->expect_mat(a * b, M(4, 6, 1, 1, 6, 15, 8, 1, 9), 0);
    this->expect_mat(b * a, M(6, 4, 1, 1, 5, 9, 20, 1, 8), 0);
    this->expect_mat(a + b, M(3, 2, 1, 1, 4, 3, 4, 1, 6), 0);
    this->expect_mat(a - b, M(-1, 2, -1, -1, -2, 3, 4, -1, -4), 0);
    this->expect_mat(-a, M(-1, -2, 0, 0, -1, -3, -4, 0, -1), 0);
    this->expect_mat(a * S(2), M(2, 4, 0, 0, 2, 6, 8, 0, 2), 0);
    this->expect_mat(S(2) * a, a * S(2), 0);
    this->expect_mat(a / S(2), M(0.5, 1, 0, 0, 0.5, 1.5, 2, 0, 0.5), 0);

    // A v is the column vector, v A the row vector.
    const V v(1, 2, 3);
    this->expect_vec(a * v, 5, 11, 7);
    this->expect_vec(v * a, 13, 4, 9);

    M c = a;
    c *= b;  // the left operand stays on the left
    this->expect_mat(c, a * b, 0);
    c = a;
    c *= c;
    this->expect_mat(c, a * a, 0);
    c = a;
    c += b;
    this->expect_mat(c, a + b, 0);
    c -= b;
    this->expect_mat(c, a, 0);
    c *= S(4);
    this->expect_mat(c, a * S(4), 0);
    c /= S(4);
    this->expect_mat(c, a, 0);
}

TYPED_TEST(Vec3Family, DeterminantAndInverse)
{
    typedef typename TypeParam::S S;
    typedef typename TypeParam::M M;
    typedef TypeParam F;
    const M a(1, 2, 3, 4, 5, 6, 7, 8, 10);
    EXPECT_NEAR(a.det(), S(-3), F::tol() * 100);
    EXPECT_EQ(M(2, 0, 0, 0, 4, 0, 0, 0, 8).det(), S(64));

    this->expect_mat(F::eye().inverse(), F::eye(), 0);
    this->expect_mat(M(2, 0, 0, 0, 4, 0, 0, 0, 8).inverse(), M(0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125),
                     0);

    // A non-symmetric matrix catches cofactors taken from the wrong element or with the
    // wrong sign.
    const M b(2, -1, 0, 1, 3, 2, 0, 5, 4);
    const M binv = b.inverse();
    this->expect_mat(b * binv, F::eye(), F::tol() * 10);
    this->expect_mat(binv * b, F::eye(), F::tol() * 10);
    this->expect_mat(a * a.inverse(), F::eye(), F::tol() * 100);
    // det() and inverse() leave the matrix alone.
    this->expect_mat(b, M(2, -1, 0, 1, 3, 2, 0, 5, 4), 0);

    // Two equal rows: singular, every element +infinity.
    const M s = M(1, 2, 3, 1, 2, 3, 0, 1, 5).inverse();
    for (int k = 0; k < 9; ++k) EXPECT_EQ(s[k], F::infinity()) << k;
    // A NaN determinant is not zero: the result is NaN, not infinity.
    const S qnan = std::numeric_limits<S>::quiet_NaN();
    const M n = M(qnan, 0, 0, 0, 1, 0, 0, 0, 1).inverse();
    EXPECT_TRUE(std::isnan(n[0]));
}

TYPED_TEST(Vec3Family, HodgeDuals)
{
    typedef typename TypeParam::V V;
    typedef typename TypeParam::M M;
    typedef TypeParam F;
    const V v(1, 2, 3), w(-4, 0.5, 7);
    this->expect_mat(hodge_dual(v), M(0, 3, -2, -3, 0, 1, 2, -1, 0), 0);
    this->expect_vec(hodge_dual(v) * w, F::cross(w, v).x, F::cross(w, v).y, F::cross(w, v).z, 0);
    this->expect_vec(hodge_dual(hodge_dual(v)), 1, 2, 3);
    // Only the antisymmetric part counts.
    this->expect_vec(hodge_dual(M(5, 3, 1, 1, 6, 4, 7, 2, 9)), 1, 3, 1);
}

TYPED_TEST(Vec3Family, RotationFromAxisAngle)
{
    typedef typename TypeParam::S S;
    typedef typename TypeParam::V V;
    typedef typename TypeParam::M M;
    typedef TypeParam F;
    const S quarter = S(0.5 * tovcuda::pi);
    const S tol = F::tol() * 10;

    const M r = rotmat_from_axisangle(V(0, 0, 1), quarter);
    this->expect_mat(r, M(0, 1, 0, -1, 0, 0, 0, 0, 1), tol);
    this->expect_vec(r * V(1, 0, 0), 0, -1, 0, tol);
    this->expect_vec(V(1, 0, 0) * r, 0, 1, 0, tol);
    // The axis is normalised first.
    this->expect_mat(rotmat_from_axisangle(V(0, 0, 5), quarter), r, 0);
    // A zero axis gives the identity for any angle.
    this->expect_mat(rotmat_from_axisangle(V(0, 0, 0), S(1.234)), F::eye(), 0);

    // A general rotation is orthogonal, keeps its axis and turns by the angle.
    const V axis(1, -2, 0.5);
    const S angle = S(0.7);
    const M g = rotmat_from_axisangle(axis, angle);
    this->expect_mat(g.transpose() * g, F::eye(), tol);
    EXPECT_NEAR(g.det(), S(1), tol);
    const V ax = g * axis;
    this->expect_vec(ax, axis.x, axis.y, axis.z, tol);
    const V p = F::normalize(F::cross(axis, V(0, 0, 1)));
    EXPECT_NEAR(F::dot(p, g * p), std::cos(angle), tol);
}

TEST(Cuvec3Double, KeepsDoubleRangeAndPrecision)
{
    EXPECT_EQ(cuvec3_norm(cuvec3(1e30, 0, 0)), 1e30);
    const cuvec3 u = cuvec3_normalize(cuvec3(1e-30, 0, 0));
    EXPECT_EQ(u.x, 1.0);
    EXPECT_EQ(u.y, 0.0);
    EXPECT_EQ(u.z, 0.0);
    // The rotation takes the double cosine: near pi/2 the float one is off by orders of
    // magnitude. Within a few ulps, not bit for bit: the compiler may fold a cosine of a
    // constant correctly rounded where the library's result is one ulp off.
    const double a = 0.5 * tovcuda::pi;
    const cumat3 r = rotmat_from_axisangle(cuvec3(0, 0, 1), a);
    EXPECT_DOUBLE_EQ(r(0, 0), std::cos(a));
    static_assert(std::is_same<decltype(cuvec3_norm(cuvec3())), double>::value, "double norm");
    static_assert(std::is_same<decltype(cumat3().det()), double>::value, "double det");
}

TEST(Cuvec3Int, ArithmeticTruncates)
{
    const cuvec3i a(7, -7, 8), b(2, 2, -3);
    struct Case {
        cuvec3i got;
        int x, y, z;
    };
    const Case cases[] = {
        {a + b, 9, -5, 5},    {a - b, 5, -9, 11},   {a * b, 14, -14, -24}, {a / b, 3, -3, -2},
        {a + 1, 8, -6, 9},    {1 + a, 8, -6, 9},    {a - 1, 6, -8, 7},     {1 - a, -6, 8, -7},
        {a * 3, 21, -21, 24}, {3 * a, 21, -21, 24}, {a / 2, 3, -3, 4},     {100 / a, 14, -14, 12},
        {-a, -7, 7, -8},      {cuvec3i(), 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.x, c.x);
        EXPECT_EQ(c.got.y, c.y);
        EXPECT_EQ(c.got.z, c.z);
    }

    cuvec3i c = a;
    c += b;
    c -= cuvec3i(1, 1, 1);
    c *= 2;
    c /= 4;
    EXPECT_EQ(c.x, 4);
    EXPECT_EQ(c.y, -3);
    EXPECT_EQ(c.z, 2);

    c[5] = 42;
    EXPECT_EQ(c.x, 42);
    EXPECT_EQ(c[-3], 42);
    EXPECT_EQ(c[2], 2);
    static_assert(sizeof(cuvec3i) == 3 * sizeof(int), "three ints");
}

}  // namespace

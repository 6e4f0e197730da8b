#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "gpulib/tovcu_comp128.h"
#include "gpulib/tovcu_comp64.h"

namespace {

using tovcuda::cmp::cucomp128;
using tovcuda::cmp::cucomp64;

const double kPi = 3.14159265358979323846;
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The same cases run for both precisions; S is the part type, tol a few units of its precision
// around values of order 1.
template <typename C>
struct traits;
template <>
struct traits<cucomp128> {
    typedef double S;
    static constexpr double tol = 1e-14;
};
template <>
struct traits<cucomp64> {
    typedef float S;
    static constexpr double tol = 2e-6;
};

template <typename C>
class Complex : public ::testing::Test {
protected:
    typedef typename traits<C>::S S;
    static C c(double re, double im) { return C(S(re), S(im)); }
    static void expect_near(const C& z, double re, double im, const char* what)
    {
        EXPECT_NEAR(double(z.r), re, traits<C>::tol * (1 + std::fabs(re))) << what << " (real)";
        EXPECT_NEAR(double(z.i), im, traits<C>::tol * (1 + std::fabs(im))) << what << " (imag)";
    }
    static void expect_exact(const C& z, double re, double im, const char* what)
    {
        EXPECT_EQ(double(z.r), re) << what << " (real)";
        EXPECT_EQ(double(z.i), im) << what << " (imag)";
    }
};
using ComplexTypes = ::testing::Types<cucomp128, cucomp64>;
TYPED_TEST_SUITE(Complex, ComplexTypes);

TYPED_TEST(Complex, ConstructionAssignmentAndIndex)
{
    typedef typename TestFixture::S S;
    this->expect_exact(TypeParam(), 0, 0, "default");
    this->expect_exact(TypeParam(S(3)), 3, 0, "real");
    TypeParam z(S(1), S(2));
    z = S(5);  // a real clears the imaginary part
    this->expect_exact(z, 5, 0, "assigned real");

    const TypeParam w(S(4), S(-6));
    EXPECT_EQ(w[0], S(4));
    for (int k : {1, -1, 7}) EXPECT_EQ(w[k], S(-6)) << "index " << k;
    z[3] = S(9);
    z[0] = S(8);
    this->expect_exact(z, 8, 9, "written through operator[]");
    EXPECT_EQ(real(w), S(4));
    EXPECT_EQ(imag(w), S(-6));
    this->expect_exact(conj(w), 4, 6, "conj");
    this->expect_exact(w.conj(), 4, 6, "member conj");
}

TYPED_TEST(Complex, ArithmeticWithComplexAndRealOperands)
{
    typedef typename TestFixture::S S;
    const TypeParam a = this->c(1, 1), b = this->c(1, -1), p = this->c(1, 2);
    struct Case {
        const char* what;
        TypeParam got;
        double re, im;
    };
    const Case cases[] = {
        {"a + p", a + p, 2, 3},      {"a - p", a - p, 0, -1},    {"a * b", a * b, 2, 0},
        {"p * p", p * p, -3, 4},     {"a / b", a / b, 0, 1},     {"p / a", p / a, 1.5, 0.5},
        {"p + s", p + S(2), 3, 2},   {"s + p", S(2) + p, 3, 2},  {"p - s", p - S(2), -1, 2},
        {"s - p", S(3) - p, 2, -2},  {"p * s", p * S(3), 3, 6},  {"s * p", S(3) * p, 3, 6},
        {"p / s", p / S(2), 0.5, 1}, {"s / a", S(2) / a, 1, -1}, {"-p", -p, -1, -2},
    };
    for (const Case& k : cases) this->expect_exact(k.got, k.re, k.im, k.what);
}

TYPED_TEST(Complex, CompoundAssignmentReadsTheOldValue)
{
    typedef typename TestFixture::S S;
    TypeParam z = this->c(1, 2);
    z *= z;
    this->expect_exact(z, -3, 4, "z *= z");
    z /= z;
    this->expect_exact(z, 1, 0, "z /= z");
    z += this->c(2, 3);
    z -= this->c(1, 1);
    this->expect_exact(z, 2, 2, "+= and -=");
    z *= this->c(0, 1);
    this->expect_exact(z, -2, 2, "*= i");
    z /= this->c(1, 1);
    this->expect_exact(z, 0, 2, "/= (1 + i)");
    z += S(3);
    z -= S(1);
    this->expect_exact(z, 2, 2, "real += and -= touch the real part only");
    z *= S(2);
    z /= S(4);
    this->expect_exact(z, 1, 1, "real *= and /= scale both parts");
}

TYPED_TEST(Complex, ComparisonsAreLexicographic)
{
    const TypeParam nanre = this->c(kNan, 1), nanim = this->c(1, kNan);
    struct Case {
        TypeParam z, w;
        bool gt, lt, ge, le, eq;
    };
    const Case cases[] = {
        {this->c(1, 5), this->c(1, 2), true, false, true, false, false},
        {this->c(2, 0), this->c(1, 9), true, false, true, false, false},
        {this->c(1, 5), this->c(2, -9), false, true, false, true, false},
        {this->c(1, 2), this->c(1, 2), false, false, true, true, true},
        {this->c(-0.0, 2), this->c(0, 2), false, false, true, true, true},
        {nanre, this->c(0, 0), false, false, false, false, false},
        {this->c(0, 0), nanre, false, false, false, false, false},
        {nanim, this->c(1, 0), false, false, false, false, false},
        {nanim, this->c(0, 0), true, false, true, false, false},
    };
    int n = 0;
    for (const Case& k : cases) {
        EXPECT_EQ(k.z > k.w, k.gt) << "case " << n;
        EXPECT_EQ(k.z < k.w, k.lt) << "case " << n;
        EXPECT_EQ(k.z >= k.w, k.ge) << "case " << n;
        EXPECT_EQ(k.z <= k.w, k.le) << "case " << n;
        EXPECT_EQ(k.z == k.w, k.eq) << "case " << n;
        EXPECT_EQ(k.z != k.w, !k.eq) << "case " << n;
        ++n;
    }
    EXPECT_FALSE(nanre == nanre);
    EXPECT_TRUE(nanre != nanre);
}

TYPED_TEST(Complex, ClassificationIsExact)
{
    typedef typename TestFixture::S S;
    const double big = double(std::numeric_limits<S>::max());
    EXPECT_TRUE(this->c(3, 0).isreal());
    EXPECT_TRUE(this->c(3, -0.0).isreal());
    EXPECT_FALSE(this->c(3, 1e-30).isreal());
    EXPECT_TRUE(this->c(-0.0, 2).isimag());
    EXPECT_FALSE(this->c(1e-30, 2).isimag());
    EXPECT_TRUE(this->c(-0.0, 0).iszero());
    EXPECT_FALSE(this->c(0, 1e-30).iszero());

    EXPECT_TRUE(this->c(kInf, 0).isinf());
    EXPECT_TRUE(this->c(0, -kInf).isinf());
    EXPECT_FALSE(this->c(big, -big).isinf());
    EXPECT_FALSE(this->c(kNan, 0).isinf());
    EXPECT_TRUE(this->c(kNan, 0).isnan());
    EXPECT_TRUE(this->c(0, kNan).isnan());
    EXPECT_FALSE(this->c(kInf, 0).isnan());
}

TYPED_TEST(Complex, MagnitudeAndArgument)
{
    typedef typename TestFixture::S S;
    EXPECT_EQ(this->c(3, -4).mag(), S(5));
    EXPECT_EQ(abs(this->c(3, 4)), S(5));
    EXPECT_EQ(this->c(-3, 4).abs(), S(5));

    struct Case {
        double re, im, arg;
    };
    // In [0, 2 pi): the lower half plane wraps round to angles above pi.
    const Case cases[] = {
        {1, 0, 0},    {0, 1, kPi / 2}, {-1, 0, kPi},         {0, -1, 3 * kPi / 2},
        {0, 0, 0},    {1, 1, kPi / 4}, {1, -1, 7 * kPi / 4}, {-1, -1e-3, kPi + std::atan(1e-3)},
        {kNan, 1, 0},
    };
    for (const Case& k : cases) {
        const TypeParam z = this->c(k.re, k.im);
        EXPECT_NEAR(double(z.arg()), k.arg, traits<TypeParam>::tol * 4)
            << k.re << " + " << k.im << "i";
        EXPECT_EQ(arg(z), z.arg());
    }
}

TEST(ComplexRange, MagnitudeIsUnscaled)
{
    EXPECT_EQ(cucomp128(1e200, 0).mag(), kInf);
    EXPECT_DOUBLE_EQ(cucomp128(1e150, 0).mag(), 1e150);
    EXPECT_EQ(double(cucomp64(1e20f, 0).mag()), kInf);
    EXPECT_FLOAT_EQ(cucomp64(1e18f, 0).mag(), 1e18f);
}

TEST(ComplexPrecision, ResultsKeepThePrecisionOfTheType)
{
    // A tiny angle and a tiny magnitude survive in double and are lost in float.
    EXPECT_GT(cucomp128(1, 1e-20).arg(), 0.0);
    EXPECT_NEAR(log(cucomp128(1 + 1e-12, 0)).r, 1e-12, 1e-15);
    EXPECT_NEAR(exp(cucomp128(0, 1e-10)).i, 1e-10, 1e-25);
    // The float type's angle sits just below 2 pi after the wrap and narrows to the float 2 pi.
    EXPECT_EQ(cucomp64(1, -1e-9f).arg(), float(2 * kPi));
}

TYPED_TEST(Complex, LogarithmBranchCutIsThePositiveRealAxis)
{
    this->expect_near(log(this->c(-1, 0)), 0, kPi, "log(-1)");
    this->expect_near(log(this->c(0, 1)), 0, kPi / 2, "log(i)");
    this->expect_near(log(this->c(0, -2)), std::log(2.0), 3 * kPi / 2, "log(-2i)");
    this->expect_near(log(this->c(std::exp(1.0), 0)), 1, 0, "log(e)");
    // Either side of the cut: just below it the angle is close to 2 pi, just above close to 0.
    EXPECT_NEAR(double(log(this->c(1, -1e-9)).i), 2 * kPi, 1e-6);
    EXPECT_NEAR(double(log(this->c(1, 1e-9)).i), 0, 1e-6);
    EXPECT_EQ(double(log(this->c(0, 0)).r), -kInf);
}

TYPED_TEST(Complex, PowerFollowsTheLogarithm)
{
    this->expect_near(pow(this->c(0, 1), this->c(2, 0)), -1, 0, "i^2");
    this->expect_near(pow(this->c(2, 0), this->c(0.5, 0)), std::sqrt(2.0), 0, "2^0.5");
    // With the cut on the positive real axis, (-1)^0.5 is +i and (-i)^0.5 lies in the 2nd quadrant.
    this->expect_near(pow(this->c(-1, 0), this->c(0.5, 0)), 0, 1, "(-1)^0.5");
    this->expect_near(pow(this->c(0, -1), this->c(0.5, 0)), -std::sqrt(0.5), std::sqrt(0.5),
                      "(-i)^0.5");
    const std::complex<double> e = std::exp(std::log(std::complex<double>(1, 2)) *
                                            std::complex<double>(0.5, -1));
    this->expect_near(pow(this->c(1, 2), this->c(0.5, -1)), e.real(), e.imag(), "(1+2i)^(0.5-i)");
    // A zero base is 0 whatever the exponent, 0^0 included; so is a NaN magnitude.
    this->expect_exact(pow(this->c(0, 0), this->c(0, 0)), 0, 0, "0^0");
    this->expect_exact(pow(this->c(-0.0, 0), this->c(1, 1)), 0, 0, "0^(1+i)");
    this->expect_exact(pow(this->c(kNan, 1), this->c(2, 0)), 0, 0, "NaN^2");
}

TYPED_TEST(Complex, ElementaryFunctionsMatchTheirDefinitions)
{
    typedef std::complex<double> R;
    struct Case {
        const char* what;
        TypeParam (*f)(const TypeParam&);
        R (*ref)(const R&);
    };
    const Case cases[] = {
        {"exp", tovcuda::cmp::exp, [](const R& z) { return std::exp(z); }},
        {"sin", tovcuda::cmp::sin, [](const R& z) { return std::sin(z); }},
        {"cos", tovcuda::cmp::cos, [](const R& z) { return std::cos(z); }},
        {"tan", tovcuda::cmp::tan, [](const R& z) { return std::tan(z); }},
        {"sinh", tovcuda::cmp::sinh, [](const R& z) { return std::sinh(z); }},
        {"cosh", tovcuda::cmp::cosh, [](const R& z) { return std::cosh(z); }},
        {"tanh", tovcuda::cmp::tanh, [](const R& z) { return std::tanh(z); }},
    };
    const R points[] = {R(0, 0), R(1, 1), R(-0.5, 2), R(2, -0.25), R(0, -1.5)};
    for (const Case& k : cases) {
        for (const R& p : points) {
            const R want = k.ref(p);
            const TypeParam got = k.f(this->c(p.real(), p.imag()));
            const double scale = 1 + std::abs(want);
            EXPECT_NEAR(double(got.r), want.real(), 4 * traits<TypeParam>::tol * scale)
                << k.what << p;
            EXPECT_NEAR(double(got.i), want.imag(), 4 * traits<TypeParam>::tol * scale)
                << k.what << p;
        }
    }
    this->expect_near(exp(this->c(0, kPi)), -1, 0, "exp(pi i)");
    this->expect_exact(sin(this->c(0, 0)), 0, 0, "sin(0)");
    this->expect_exact(cos(this->c(0, 0)), 1, 0, "cos(0)");
    this->expect_exact(tan(this->c(0, 0)), 0, 0, "tan(0)");
}

TYPED_TEST(Complex, SignIsTheUnitDirection)
{
    this->expect_near(csgn(this->c(3, 4)), 0.6, 0.8, "csgn(3 + 4i)");
    this->expect_exact(csgn(this->c(-2, 0)), -1, 0, "csgn(-2)");
    this->expect_exact(csgn(this->c(0, 0)), 0, 0, "csgn(0)");
    this->expect_exact(csgn(this->c(kNan, 0)), 0, 0, "csgn(NaN)");
}

}  // namespace

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gpulib/tovcumath.h"

namespace tovcuda {
// Unqualified calls from inside the namespace, as the library's own modules make them.
double fabs_of_double_inside_namespace(double v) { return fabs(v); }
float fabs_of_float_inside_namespace(float v) { return fabs(v); }
}  // namespace tovcuda

namespace {

using namespace tovcuda;

std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(TovcuMathConstants, BitPatterns)
{
    EXPECT_EQ(bits(tovcuda::nan), 0x7FF8000000000000ull);
    EXPECT_EQ(bits(tovcuda::fnan), 0x7FC00000u);
    EXPECT_EQ(bits(tovcuda::inf), 0x7FF0000000000000ull);
    EXPECT_EQ(bits(tovcuda::finf), 0x7F800000u);
    EXPECT_EQ(bits(tovcuda::pi), 0x400921FB54442D19ull);
    EXPECT_EQ(bits(tovcuda::pif), 0x40490FDBu);
    // The derived constants carry pi's excess: 2pi and pi/2 as the helpers use them.
    EXPECT_EQ(bits(2.0 * tovcuda::pi), 0x401921FB54442D19ull);
    EXPECT_EQ(bits(0.5 * tovcuda::pi), 0x3FF921FB54442D19ull);
}

TEST(TovcuMathConstants, IntegerValues)
{
    EXPECT_EQ(tovcu_defnblocks, 256);
    EXPECT_EQ(tovcu_defnthreads, 512);
    EXPECT_EQ(tovcu_defcputhreads, 8);
    EXPECT_EQ(tovcu_success, 1);
    EXPECT_EQ(tovcu_meh, 0);
    EXPECT_EQ(tovcu_failure, -1);
}

TEST(TovcuMathAbs, SignTestKeepsNegativeZeroAndNan)
{
    EXPECT_EQ(tovcuda::dabs(-2.5), 2.5);
    EXPECT_EQ(tovcuda::dabs(3.0), 3.0);
    EXPECT_TRUE(std::signbit(tovcuda::dabs(-0.0)));
    EXPECT_TRUE(std::isnan(tovcuda::dabs(tovcuda::nan)));

    EXPECT_EQ(tovcuda::fabs(-2.5f), 2.5f);
    EXPECT_TRUE(std::signbit(tovcuda::fabs(-0.0f)));
    EXPECT_TRUE(std::isnan(tovcuda::fabs(tovcuda::fnan)));
    static_assert(std::is_same<decltype(tovcuda::fabs(1.0f)), float>::value, "fabs is float");
}

TEST(TovcuMathAbs, NamespaceFabsLeavesOtherCallsAlone)
{
    // A double reaching fabs inside the namespace must not be narrowed to float.
    EXPECT_EQ(tovcuda::fabs_of_double_inside_namespace(-1e300), 1e300);
    EXPECT_EQ(tovcuda::fabs_of_double_inside_namespace(-0.1), 0.1);
    EXPECT_TRUE(std::signbit(tovcuda::fabs_of_float_inside_namespace(-0.0f)));
    // With the namespace opened the standard functions still resolve (std clears the sign).
    EXPECT_FALSE(std::signbit(::fabsf(-0.0f)));
    EXPECT_FALSE(std::signbit(std::fabs(-0.0f)));
    EXPECT_FALSE(std::signbit(fabs(-0.0)));
    EXPECT_EQ(std::min(2, 3), 2);
    EXPECT_EQ(std::max(2.0, 3.0), 3.0);
}

TEST(TovcuMathMod, FloatingRemainderIsNonNegative)
{
    struct Case {
        double x, a, expect;
    };
    const Case cases[] = {
        {-0.5, 2.0, 1.5}, {5.5, 2.0, 1.5}, {-4.0, 2.0, 0.0}, {7.0, 3.0, 1.0}, {-7.0, 3.0, 2.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tovcuda::mod(c.x, c.a), c.expect) << c.x << " mod " << c.a;
        EXPECT_EQ(tovcuda::mod(float(c.x), float(c.a)), float(c.expect)) << c.x << " mod " << c.a;
    }
    EXPECT_TRUE(std::isnan(tovcuda::mod(5.0, 0.0)));
    EXPECT_TRUE(std::isnan(tovcuda::mod(5.0f, 0.0f)));
    static_assert(std::is_same<decltype(tovcuda::mod(1.0f, 2.0f)), float>::value, "float mod");
}

TEST(TovcuMathMod, IntegerRemainder)
{
    struct Case {
        int x, a, expect;
    };
    const Case cases[] = {
        {-7, 3, 2}, {7, 3, 1}, {-6, 3, 0}, {0, 3, 0}, {INT_MIN, 3, 1}, {INT_MIN, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tovcuda::mod(c.x, c.a), c.expect) << c.x << " mod " << c.a;

    // 64-bit operands stay 64-bit throughout.
    EXPECT_EQ(tovcuda::mod(-50000000000L, 60000000000L), 10000000000L);
    EXPECT_EQ(tovcuda::mod(LONG_MIN, 10L), 2L);
    static_assert(std::is_same<decltype(tovcuda::mod(1L, 2L)), long>::value, "long mod");
}

TEST(TovcuMathTruediv, FloorQuotientTable)
{
    struct Case {
        int x, y, expect;
    };
    const Case cases[] = {
        {7, 2, 3},
        {-7, 2, -4},
        {7, -2, -4},
        {-7, -2, 3},
        {5, 0, 0},
        {-5, 0, 0},
        // Exact quotients of opposite-sign operands stay exact.
        {-6, 3, -2},
        {6, -3, -2},
        {0, -3, 0},
        {0, 3, 0},
        {INT_MIN, 1, INT_MIN},
        {INT_MIN, 2, INT_MIN / 2},
        {INT_MAX, -1, -INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tovcuda::truediv(c.x, c.y), c.expect) << c.x << " / " << c.y;

    EXPECT_EQ(tovcuda::truediv(-90000000000L, 20000000000L), -5L);
    EXPECT_EQ(tovcuda::truediv(-80000000000L, 20000000000L), -4L);
    EXPECT_EQ(tovcuda::truediv(90000000000L, -20000000000L), -5L);
    EXPECT_EQ(tovcuda::truediv(5L, 0L), 0L);
}

TEST(TovcuMathTruediv, AgreesWithFloorAndModOverARange)
{
    for (int x = -40; x <= 40; ++x) {
        for (int y = -7; y <= 7; ++y) {
            if (y == 0) continue;
            int q = tovcuda::truediv(x, y);
            ASSERT_EQ(q, int(std::floor(double(x) / double(y)))) << x << " / " << y;
            ASSERT_EQ(long(q), tovcuda::truediv(long(x), long(y))) << x << " / " << y;
            if (y > 0) ASSERT_EQ(q * y + tovcuda::mod(x, y), x) << x << " mod " << y;
        }
    }
}

TEST(TovcuMathMinMax, NanAndSignedZeros)
{
    const double n = tovcuda::nan;
    EXPECT_EQ(tovcuda::min(n, 1.0), 1.0);
    EXPECT_EQ(tovcuda::min(1.0, n), 1.0);
    EXPECT_EQ(tovcuda::max(n, 1.0), 1.0);
    EXPECT_EQ(tovcuda::max(1.0, n), 1.0);
    EXPECT_TRUE(std::isnan(tovcuda::min(n, n)));
    EXPECT_EQ(tovcuda::min(2.0, -3.0), -3.0);
    EXPECT_EQ(tovcuda::max(2.0, -3.0), 2.0);
    // Ties: min keeps the first argument, max the second.
    EXPECT_FALSE(std::signbit(tovcuda::min(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(tovcuda::max(0.0, -0.0)));

    const float fn = tovcuda::fnan;
    EXPECT_EQ(tovcuda::min(fn, 1.0f), 1.0f);
    EXPECT_EQ(tovcuda::max(1.0f, fn), 1.0f);
    EXPECT_FALSE(std::signbit(tovcuda::min(0.0f, -0.0f)));
    EXPECT_TRUE(std::signbit(tovcuda::max(0.0f, -0.0f)));
    EXPECT_EQ(tovcuda::min(tovcuda::finf, 4.0f), 4.0f);
}

TEST(TovcuMathArg, AnglesInZeroToTwoPi)
{
    const double twopi = 2.0 * tovcuda::pi;
    struct Case {
        double a, b, expect;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0},          {1.0, 0.0, 0.5 * M_PI},
        {0.0, 1.0, 0.0},          {-1.0, 0.0, -0.5 * M_PI + twopi},
        {0.0, -1.0, M_PI},        {-1.0, 1.0, -0.25 * M_PI + twopi},
        {tovcuda::nan, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tovcuda::arg(c.a, c.b), c.expect) << "arg(" << c.a << ", " << c.b << ")";
        double t = tovcuda::arg(c.a, c.b);
        EXPECT_TRUE(t >= 0.0 && t < twopi);
    }
}

TEST(TovcuMathArg, SinglePrecisionWrapsInDouble)
{
    static_assert(std::is_same<decltype(tovcuda::argf(1.0f, 1.0f)), double>::value,
                  "argf is double");
    EXPECT_EQ(tovcuda::argf(0.0f, 0.0f), 0.0);
    EXPECT_EQ(tovcuda::argf(1.0f, 0.0f), double(::atan2f(1.0f, 0.0f)));
    EXPECT_EQ(tovcuda::argf(-1.0f, 0.0f), double(::atan2f(-1.0f, 0.0f)) + 2.0 * tovcuda::pi);
    EXPECT_EQ(tovcuda::argf(tovcuda::fnan, 0.0f), 0.0);
}

TEST(TovcuMathAzel, DirectionsTable)
{
    const double halfpi = 0.5 * tovcuda::pi;
    struct Case {
        double x, y, z, az, el;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},        {0, 0, -2, 0, -halfpi}, {0, 0, 3, 0, halfpi},
        {1, 0, 0, M_PI / 2, 0},  // from atan2, not the half-pi constant
        {0, 1, 1, 0, M_PI / 4}, {0, -1, 0, M_PI, 0},    {tovcuda::nan, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        double az = -9, el = -9;
        tovcuda::get_azel(c.x, c.y, c.z, az, el);
        EXPECT_EQ(az, c.az) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(el, c.el) << c.x << " " << c.y << " " << c.z;

        double paz = -9, pel = -9;
        tovcuda::get_azel(c.x, c.y, c.z, &paz, &pel);
        EXPECT_EQ(paz, c.az);
        EXPECT_EQ(pel, c.el);

        float faz = -9, fel = -9;
        tovcuda::get_azelf(float(c.x), float(c.y), float(c.z), faz, fel);
        EXPECT_FLOAT_EQ(faz, float(c.az));
        EXPECT_FLOAT_EQ(fel, float(c.el));
    }
    // The vertical elevations are exactly the half-pi constants.
    float faz, fel;
    tovcuda::get_azelf(0.0f, 0.0f, -1.0f, faz, fel);
    EXPECT_EQ(bits(fel), 0xBFC90FDBu);
    double az, el;
    tovcuda::get_azel(0.0, 0.0, 1.0, az, el);
    EXPECT_EQ(bits(el), 0x3FF921FB54442D19ull);
}

TEST(TovcuMathAzel, NullOutputsAreSkipped)
{
    double el = -9;
    tovcuda::get_azel(1.0, 0.0, 0.0, nullptr, &el);
    EXPECT_EQ(el, 0.0);
    double az = -9;
    tovcuda::get_azel(1.0, 0.0, 0.0, &az, nullptr);
    EXPECT_EQ(az, M_PI / 2);
    tovcuda::get_azel(0.0, 0.0, 0.0, nullptr, nullptr);
    tovcuda::get_azel(0.0, 0.0, 1.0, nullptr, nullptr);
}

TEST(TovcuMathAzel, OutputsMayAliasInputs)
{
    float v[3] = {1.0f, 0.0f, 0.0f};
    tovcuda::get_azelf(v[0], v[1], v[2], v[0], v[1]);
    EXPECT_FLOAT_EQ(v[0], float(0.5 * tovcuda::pi));
    EXPECT_EQ(v[1], 0.0f);
}

}  // namespace

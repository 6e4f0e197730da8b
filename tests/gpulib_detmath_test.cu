#include "gpulib/tovcu_detmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

float from_bits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Error of got in units in the last place of the float nearest to ref (subnormal spacing
// below the normal range); infinite and NaN references must be met exactly.
double ulp_error(float got, double ref)
{
    if (std::isnan(ref)) return std::isnan(got) ? 0.0 : 1e30;
    const float rf = float(ref);
    if (std::isinf(rf)) return got == rf ? 0.0 : 1e30;
    int e;
    std::frexp(std::fabs(ref) > 0x1p-126 ? ref : 0x1p-126, &e);
    return std::fabs(double(got) - ref) / std::ldexp(1.0, e - 24);
}

struct worst {
    double err = 0.0;
    float at = 0.0f;
    void see(double e, float x)
    {
        if (e > err) {
            err = e;
            at = x;
        }
    }
};

}  // namespace

TEST(DetMath, WithinOneUlpOverASampleOfEveryFloatRange)
{
    // Every 1021st bit pattern (all exponents, both signs, subnormals, infinities and NaNs),
    // then runs of neighbours at the places where the reductions change: multiples of pi/2,
    // the switch to the exact reduction at 12800, and the ends of exp's range.
    worst ws, wc, we;
    auto check = [&](float x) {
        float s, c;
        tovcuda::detmath::sincosf(x, &s, &c);
        ws.see(ulp_error(s, std::sin(double(x))), x);
        wc.see(ulp_error(c, std::cos(double(x))), x);
        we.see(ulp_error(tovcuda::detmath::expf(x), std::exp(double(x))), x);
    };
    for (std::uint64_t u = 0; u < (1ull << 32); u += 1021) check(from_bits(std::uint32_t(u)));
    const float centres[] = {0.7853982f,  1.5707964f, 3.1415927f, 4.712389f, 12800.0f,
                             102943.69f,  6381956.0f, 1.0e30f,    88.72284f, -87.33655f,
                             -103.27893f, -104.0f,    0.34657359f};
    for (float c : centres)
        for (int d = -3000; d <= 3000; ++d)
            for (float sgn : {1.0f, -1.0f})
                check(from_bits(std::uint32_t(std::int64_t(bits(c)) + d)) * sgn);
    for (int k = 1; k < 8200; ++k) check(float(k * 1.5707963267948966));
    EXPECT_LE(ws.err, 1.0) << "sin at " << ws.at;
    EXPECT_LE(wc.err, 1.0) << "cos at " << wc.at;
    EXPECT_LE(we.err, 1.0) << "exp at " << we.at;
}

TEST(DetMath, ExactValues)
{
    const float inf = INFINITY, nan = NAN;
    struct Case {
        const char* what;
        float x, sin, cos, exp;
        bool trig_exact;  // false: sin and cos are only checked to within 1 ulp
    } cases[] = {
        {"zero", 0.0f, 0.0f, 1.0f, 1.0f, true},
        {"negative zero", -0.0f, -0.0f, 1.0f, 1.0f, true},
        {"smallest subnormal", 0x1p-149f, 0x1p-149f, 1.0f, 1.0f, true},
        {"tiny", -0x1p-30f, -0x1p-30f, 1.0f, 1.0f, true},
        {"infinity", inf, nan, nan, inf, true},
        {"negative infinity", -inf, nan, nan, 0.0f, true},
        {"NaN", nan, nan, nan, nan, true},
        {"exp overflows", 89.0f, 0.0f, 0.0f, inf, false},
        {"exp underflows", -104.5f, 0.0f, 0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        float s, co;
        tovcuda::detmath::sincosf(c.x, &s, &co);
        const float e = tovcuda::detmath::expf(c.x);
        if (std::isnan(c.sin)) {
            EXPECT_TRUE(std::isnan(s) && std::isnan(co)) << c.what;
        } else if (!c.trig_exact) {
            EXPECT_LE(ulp_error(s, std::sin(double(c.x))), 1.0) << c.what;
            EXPECT_LE(ulp_error(co, std::cos(double(c.x))), 1.0) << c.what;
        } else {
            EXPECT_EQ(bits(s), bits(c.sin)) << c.what;
            EXPECT_EQ(bits(co), bits(c.cos)) << c.what;
        }
        if (std::isnan(c.exp))
            EXPECT_TRUE(std::isnan(e)) << c.what;
        else
            EXPECT_EQ(bits(e), bits(c.exp)) << c.what;
    }
    // The smallest results of exp are subnormal and rounded once.
    EXPECT_EQ(tovcuda::detmath::expf(-103.27893f), float(std::exp(-103.27893)));
}

TEST(DetMath, SinhAndCoshFromOneExponential)
{
    // The field's range |y| <= 8 and a little beyond: odd sinh, even cosh, and within 2 ulps
    // (the cancellation of e - 1/e above 1 costs up to a factor coth 1 of exp's error).
    worst wsh, wch;
    for (int i = -20000; i <= 20000; ++i) {
        const float y = float(i) * 0.0005f + (i % 7) * 1.0e-5f;
        float sh, ch, msh, mch;
        tovcuda::detmath::sinhcoshf(y, &sh, &ch);
        tovcuda::detmath::sinhcoshf(-y, &msh, &mch);
        ASSERT_EQ(bits(-sh), bits(msh)) << y;
        ASSERT_EQ(bits(ch), bits(mch)) << y;
        wsh.see(ulp_error(sh, std::sinh(double(y))), y);
        wch.see(ulp_error(ch, std::cosh(double(y))), y);
    }
    EXPECT_LE(wsh.err, 2.0) << "sinh at " << wsh.at;
    EXPECT_LE(wch.err, 2.0) << "cosh at " << wch.at;
    float sh, ch;
    tovcuda::detmath::sinhcoshf(0.0f, &sh, &ch);
    EXPECT_EQ(bits(sh), 0u);
    EXPECT_EQ(ch, 1.0f);
}

// Built with -ffp-contract=fast -march=native (tests/CMakeLists.txt): the deterministic math and
// the field are inline header code, so they are compiled here with this file's flags. Their
// results must still be the bits the default build computes, written down below.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "app/field/tovcufracls_function.h"
#include "gpulib/tovcu_detmath.h"
#include "gpulib/tovcu_real_t.h"

using namespace tovcuda;

namespace {

std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float from_bits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// FNV-1a over the bits of a run of results.
struct digest {
    std::uint64_t h = 14695981039346656037ull;
    void add(float f)
    {
        h ^= bits(f);
        h *= 1099511628211ull;
    }
};

// A multiply-add written plainly: with this file's flags the compiler fuses it where the
// processor can, which is what the headers must not let happen to their code.
float plain_multiply_add(float a, float b, float c) { return a * b + c; }

fractallevelset::main_functionpars field(bool julia)
{
    fractallevelset::main_functionpars p;
    p.fractaliter = 75;
    p.threshold = 0.0f;
    p.freezethresh = 0.0f;
    p.scale = -5.0f;
    p.isjulia = julia;
    p.juliac = cuvec3f(0.3f, -0.4f, 0.2f);
    return p;
}

}  // namespace

TEST(FpContractGuard, ThisFileIsReallyContracted)
{
#if defined(__FMA__)
    // 1 + 2^-12 squared needs 25 bits; the fused form keeps the 2^-24 the product alone loses.
    const float a = 1.0f + 0x1p-12f;
    volatile float va = a, vc = -1.0f;
    EXPECT_EQ(plain_multiply_add(va, va, vc), 0x1p-11f + 0x1p-24f);
#else
    GTEST_SKIP() << "no FMA on this processor: nothing to contract";
#endif
}

TEST(FpContractGuard, DeterministicMathKeepsItsBits)
{
    struct Case {
        std::uint32_t x, sin, cos, exp, sinh, cosh;
    } cases[] = {
        {0x3f000000u, 0x3ef57744u, 0x3f60a940u, 0x3fd3094cu, 0x3f056680u, 0x3f90560cu},  // 0.5
        {0xbfc90fdbu, 0xbf800000u, 0xb33bbd2eu, 0x3e54de62u, 0xc013487cu, 0x40209662u},  // -pi/2
        {0x40490fdbu, 0xb3bbbd2eu, 0xbf800000u, 0x41b92024u, 0x4138c7a3u, 0x413978a5u},  // pi
        {0x41200000u, 0xbf0b44f8u, 0xbf56cd64u, 0x46ac14eeu, 0x462c14eeu, 0x462c14eeu},  // 10
        {0x46480000u, 0x3f69d3c4u, 0x3ed06e3eu, 0x7f800000u, 0x7f800000u, 0x7f800000u},  // 12800
        {0x4c3ebc20u, 0x3f535d96u, 0x3f106e96u, 0x7f800000u, 0x7f800000u,
         0x7f800000u},  // 5e7 (exact reduction)
        {0xc2c80000u, 0x3f01a12eu, 0x3f5cc0eeu, 0x0000001bu, 0xff800000u,
         0x7f800000u},  // -100 (exp subnormal)
        {0x3d4ccccdu, 0x3d4cb6f5u, 0x3f7fae19u, 0x3f86900du, 0x3d4ce2a6u, 0x3f8028f8u},  // 0.05
    };
    for (const Case& c : cases) {
        const float x = from_bits(c.x);
        float s, co, sh, ch;
        detmath::sincosf(x, &s, &co);
        detmath::sinhcoshf(x, &sh, &ch);
        EXPECT_EQ(bits(s), c.sin) << "sin " << x;
        EXPECT_EQ(bits(co), c.cos) << "cos " << x;
        EXPECT_EQ(bits(detmath::expf(x)), c.exp) << "exp " << x;
        EXPECT_EQ(bits(sh), c.sinh) << "sinh " << x;
        EXPECT_EQ(bits(ch), c.cosh) << "cosh " << x;
        // The library's float functions are the same math.
        EXPECT_EQ(bits(tovcu_real<float>::sin(x)), c.sin) << "tovcu_real sin " << x;
        EXPECT_EQ(bits(tovcu_real<float>::cos(x)), c.cos) << "tovcu_real cos " << x;
        EXPECT_EQ(bits(tovcu_real<float>::exp(x)), c.exp) << "tovcu_real exp " << x;
    }

    // Every 4099th bit pattern, all five functions.
    digest d;
    for (std::uint64_t u = 0; u < (1ull << 32); u += 4099) {
        const float x = from_bits(std::uint32_t(u));
        float s, co, sh, ch;
        detmath::sincosf(x, &s, &co);
        detmath::sinhcoshf(x, &sh, &ch);
        d.add(s);
        d.add(co);
        d.add(detmath::expf(x));
        d.add(sh);
        d.add(ch);
    }
    EXPECT_EQ(d.h, 0x923287c72d997af9ull) << std::hex << d.h;
}

TEST(FpContractGuard, FieldKeepsItsBits)
{
    // The field on a 24^3 lattice over the default box (-1.2 to 1.1), point and Julia forms.
    const std::uint64_t expected[2] = {0x74b913b5c3f5a9a2ull, 0xa23ab89a5a6ad664ull};
    for (int julia = 0; julia < 2; ++julia) {
        fractallevelset::main_functionpars pars = field(julia == 1);
        digest d;
        for (int k = 0; k < 24; ++k)
            for (int j = 0; j < 24; ++j)
                for (int i = 0; i < 24; ++i) {
                    // Products only: this file's own arithmetic must not be contracted.
                    const cuvec3f p(0.1f * float(i - 12), 0.1f * float(j - 12),
                                    0.1f * float(k - 12));
                    d.add(fractallevelset::main_function(p, pars));
                }
        EXPECT_EQ(d.h, expected[julia]) << (julia ? "julia " : "point ") << std::hex << d.h;
    }
}

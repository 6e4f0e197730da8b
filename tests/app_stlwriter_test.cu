#include "app/mesh/tovcufracls_stlwriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

std::string printf_g6(float v)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%1.6g", double(v));
    return std::string(buf, std::size_t(n));
}

std::string fast_g6(float v)
{
    char buf[stl_value_maxchars];
    char* end = stl_format_value(buf, v);
    return std::string(buf, end);
}

float from_bits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

std::uint32_t xorshift(std::uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// The file text the formatted writer produces, line by line with fprintf.
std::string reference_stl(const std::vector<float>& d)
{
    std::string s = "solid levelset\n";
    char line[256];
    for (std::size_t i = 0; i + 9 <= d.size(); i += 9) {
        cuvec3f p0(d[i], d[i + 1], d[i + 2]), p1(d[i + 3], d[i + 4], d[i + 5]),
            p2(d[i + 6], d[i + 7], d[i + 8]);
        cuvec3f n = cuvec3f_normalize(cuvec3f_cross(p1 - p0, p2 - p0));
        std::snprintf(line, sizeof line, "facet normal %1.6g %1.6g %1.6g\n", double(n.x),
                      double(n.y), double(n.z));
        s += line;
        s += "\touter loop\n";
        for (int k = 0; k < 3; ++k) {
            std::snprintf(line, sizeof line, "\t\tvertex %1.6g %1.6g %1.6g\n", double(d[i + 3 * k]),
                          double(d[i + 3 * k + 1]), double(d[i + 3 * k + 2]));
            s += line;
        }
        s += "\tendloop\n";
        s += "endfacet\n";
    }
    s += "endsolid levelset\n";
    return s;
}

std::string written_stl(const std::vector<float>& d)
{
    FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return "";
    EXPECT_TRUE(stl_write_ascii(f, d.data(), long(d.size() / 9)));
    std::fflush(f);
    long size = std::ftell(f);
    std::rewind(f);
    std::string s(std::size_t(size), '\0');
    EXPECT_EQ(std::fread(&s[0], 1, s.size(), f), s.size());
    std::fclose(f);
    return s;
}

}  // namespace

TEST(StlFormatValue, MatchesPrintfOnSpecialValues)
{
    const float cases[] = {
        0.0f,
        -0.0f,
        INFINITY,
        -INFINITY,
        NAN,
        -NAN,
        from_bits(0x00000001u),  // smallest denormal: exponent form with two-digit exponent
        from_bits(0x807fffffu),  // largest negative denormal
        from_bits(0x7f7fffffu),  // largest float: e+38
        1.0f,
        -1.0f,
        0.5f,
        0.57735f,
        0.1f,
        1e-4f,
        9.99999e-5f,
        1e-5f,
        0.000123456f,
        123456.0f,
        999999.0f,
        999999.5f,
        999999.4f,
        1e6f,
        1234565.0f,
        1234575.0f,
        9.999995f,
        99999.95f,
        0.00999999f,
        1e10f,
        -3.4e38f,
        8.0f,
        12.5f};
    for (float v : cases) EXPECT_EQ(fast_g6(v), printf_g6(v)) << "value " << v;
}

TEST(StlFormatValue, MatchesPrintfOnRandomBitPatterns)
{
    // Every class of float: denormals, NaNs with payloads, both signs, all exponents.
    std::uint32_t s = 12345u;
    for (int i = 0; i < 1000000; ++i) {
        float v = from_bits(xorshift(s));
        ASSERT_EQ(fast_g6(v), printf_g6(v)) << std::hex << "bits 0x" << s;
    }
}

TEST(StlFormatValue, MatchesPrintfNextToRoundingTies)
{
    // Floats nearest to six digits followed by a 5, and their neighbours: where the rounding
    // of the seventh digit is closest to undecided.
    std::uint32_t s = 777u;
    char text[64];
    for (int i = 0; i < 200000; ++i) {
        unsigned digits = 1000000u + xorshift(s) % 9000000u;
        digits = digits / 10u * 10u + 5u;
        int exp10 = int(xorshift(s) % 80u) - 45;
        std::snprintf(text, sizeof text, "%ue%d", digits, exp10);
        float v = std::strtof(text, nullptr);
        for (float w : {v, std::nextafterf(v, 0.0f), std::nextafterf(v, INFINITY), -v})
            ASSERT_EQ(fast_g6(w), printf_g6(w)) << text;
    }
}

TEST(StlWriteAscii, SameBytesAsFormattedWriter)
{
    std::vector<float> d = {0.5f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f,
                            // degenerate: normal 0 0 0
                            1.0f, 2.0f, 3.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f,
                            // negative zeros and exponent forms
                            -0.0f, 1e-7f, -2.5e-5f, 1e7f, -0.0f, 3.0f, 0.0f, -1.0f, 123456.7f};
    EXPECT_EQ(written_stl(d), reference_stl(d));
    EXPECT_EQ(written_stl({}), "solid levelset\nendsolid levelset\n");
}

TEST(StlWriteAscii, SameBytesAcrossBufferFlushes)
{
    // More than one buffer of text, so facets straddle the flush points.
    std::vector<float> d(9 * 12000);
    std::uint32_t s = 99u;
    for (float& v : d) v = (float(xorshift(s) >> 8) - 8388608.0f) * 1.0e-6f;
    std::string ref = reference_stl(d);
    ASSERT_GT(ref.size(), std::size_t(2) << 20);
    EXPECT_EQ(written_stl(d), ref);
}

TEST(StlWriteAscii, ReportsAFailedWrite)
{
    FILE* f = std::fopen("/dev/full", "w");
    if (f == nullptr) GTEST_SKIP() << "no /dev/full";
    std::vector<float> d(9 * 10, 1.0f);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(stl_write_ascii(f, d.data(), 10, "/dev/full"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "save_stl error: could not write /dev/full: no space left on the device.\n");
    std::fclose(f);
}

// The preview picture: what is drawn where, and the PNG file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/mesh/tovcufracls_preview.h"
#include "tests/test_scratchroot.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

const cuvec3f bmin(-1.2f, -1.2f, -1.2f), bmax(1.2f, 1.2f, 1.2f);

std::vector<unsigned char> render(const std::vector<float>& tris, int w = 160, int h = 120)
{
    std::vector<unsigned char> rgb(size_t(3) * w * h);
    EXPECT_EQ(render_preview(rgb.data(), w, h, tris.empty() ? nullptr : tris.data(),
                             long(tris.size()), bmin, bmax),
              1);
    return rgb;
}

// Pixels that differ between two pictures.
long differing(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    long n = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3) {
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++n;
    }
    return n;
}

// A horizontal square through the box centre, as two facets, normal +z or -z.
std::vector<float> square(bool up)
{
    std::vector<float> t = {-0.8f, -0.8f, 0, 0.8f, -0.8f, 0, 0.8f,  0.8f, 0,
                            -0.8f, -0.8f, 0, 0.8f, 0.8f,  0, -0.8f, 0.8f, 0};
    if (!up) {
        for (int f = 0; f < 2; ++f) {
            for (int k = 0; k < 3; ++k) std::swap(t[9 * f + 3 + k], t[9 * f + 6 + k]);
        }
    }
    return t;
}

std::string slurp(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

uint32_t u32be(const std::string& s, size_t at)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

TEST(Preview, SurfaceIsDrawnInTheMiddleAndSidesDiffer)
{
    const std::vector<unsigned char> empty = render({});
    const std::vector<unsigned char> up = render(square(true));
    const std::vector<unsigned char> down = render(square(false));
    // The box outline alone already marks the empty picture; the square covers a good part
    // of the middle.
    EXPECT_GT(differing(up, empty), 160L * 120 / 20);
    const size_t centre = 3 * (size_t(60) * 160 + 80);
    EXPECT_NE(up[centre] + 256 * up[centre + 1], empty[centre] + 256 * empty[centre + 1]);
    // Seen from above, the upward side shows; the reversed square shows its back colour.
    EXPECT_GT(differing(up, down), 160L * 120 / 20);
    // Corners of the picture are background in all three.
    EXPECT_EQ(up[0], empty[0]);
    EXPECT_EQ(down[0], empty[0]);
}

TEST(Preview, NearerSurfaceHidesTheFartherOne)
{
    // Two squares, the higher one (nearer to a viewer above) in front; the order of drawing
    // must not matter.
    std::vector<float> low = square(true), high = square(false);
    for (size_t i = 2; i < high.size(); i += 3) high[i] = 0.5f;
    std::vector<float> a = low, b = high;
    a.insert(a.end(), high.begin(), high.end());
    b.insert(b.end(), low.begin(), low.end());
    EXPECT_EQ(differing(render(a), render(b)), 0);
    // Seen obliquely the lower square peeks out, so a differs from high only a little.
    EXPECT_LT(differing(render(a), render(high)), differing(render(a), render(low)));
}

TEST(Preview, DegenerateAndOffPictureFacetsDrawNothing)
{
    const float nan = std::nanf("");
    std::vector<float> t = {0,   0,   0,   0,    0,   0,   1,   1,   1,    // degenerate
                            0,   0,   0,   0.5f, 0,   0,   1,   0,   0,    // collinear
                            100, 100, 100, 101,  100, 100, 100, 101, 100,  // off the picture
                            nan, 0,   0,   1,    0,   0,   0,   1,   0};   // not a number
    EXPECT_EQ(differing(render(t), render({})), 0);
}

TEST(Preview, PngFileHasTheStatedSize)
{
    if (!preview_png_supported()) GTEST_SKIP() << "built without libpng";
    const std::string p = testscratch::root() + "/app_preview.png";
    const std::vector<float> t = square(true);
    ASSERT_EQ(save_preview(p.c_str(), t.data(), long(t.size()), bmin, bmax), 1);
    const std::string s = slurp(p);
    ASSERT_GT(s.size(), 33u);
    EXPECT_EQ(s.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(s.substr(12, 4), "IHDR");
    EXPECT_EQ(u32be(s, 16), uint32_t(preview_width));
    EXPECT_EQ(u32be(s, 20), uint32_t(preview_height));
    EXPECT_EQ(s.substr(s.size() - 8, 4), "IEND");
    std::remove(p.c_str());
}

TEST(Preview, UnwritablePathIsReported)
{
    const std::string p = testscratch::root() + "/no-such-dir/x.png";
    testing::internal::CaptureStdout();
    EXPECT_EQ(save_preview(p.c_str(), nullptr, 0, bmin, bmax), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "save_preview error: could not open " + p + " for writing: the folder " +
                  testscratch::root() + "/no-such-dir does not exist.\n");
    struct stat st;
    EXPECT_NE(stat(p.c_str(), &st), 0);
}

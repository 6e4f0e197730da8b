// Facet normals and areas at every finite scale: the edges are scaled by a power of two before
// the cross product, which leaves ordinary facets' bits as they were.

#include "app/cell/tovcufracls_tetrahedron.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace fl = tovcuda::fractallevelset;
using tovcuda::cuvec3f;

namespace {

fl::triangle scaled(float s, float offset)
{
    return fl::triangle(cuvec3f(offset, offset, offset), cuvec3f(offset + 3.0f * s, offset, offset),
                        cuvec3f(offset, offset + 2.0f * s, offset + 1.0f * s));
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

}  // namespace

TEST(TriangleScale, NormalAndAreaAtAnyFiniteScale)
{
    // Exact: normal (0, -1, 2) / sqrt 5, area 1.5 sqrt 5 s^2.
    const double ny = -1.0 / std::sqrt(5.0), nz = 2.0 / std::sqrt(5.0);
    for (float s : {1e-30f, 1e-20f, 1e-11f, 1e-9f, 1.0f, 1e9f, 1e11f, 1e15f, 1e18f}) {
        for (float offset : {0.0f, 7.0f * s}) {
            const fl::triangle t = scaled(s, offset);
            const cuvec3f n = t.normal();
            EXPECT_NEAR(n.x, 0.0, 1e-6) << s;
            EXPECT_NEAR(n.y, ny, 1e-6) << s;
            EXPECT_NEAR(n.z, nz, 1e-6) << s;
            const double exact = 1.5 * std::sqrt(5.0) * double(s) * double(s);
            if (exact < 3e38 && exact > 1e-37) EXPECT_NEAR(t.area() / exact, 1.0, 1e-6) << s;
        }
    }
}

TEST(TriangleScale, OrdinaryFacetsKeepTheUnscaledBits)
{
    // The unscaled formula where it neither overflows nor underflows.
    const fl::triangle ts[] = {
        scaled(0.01f, 0.3f),
        fl::triangle(cuvec3f(0.1f, -1.2f, 0.7f), cuvec3f(0.13f, -1.1f, 0.69f),
                     cuvec3f(0.11f, -1.17f, 0.75f)),
        fl::triangle(cuvec3f(-2.0f, 1.0f, 3.0f), cuvec3f(5.0f, 0.25f, -1.0f),
                     cuvec3f(0.5f, 0.5f, 0.5f)),
    };
    for (const fl::triangle& t : ts) {
        const cuvec3f c = tovcuda::cuvec3f_cross(t.p1 - t.p0, t.p2 - t.p0);
        const cuvec3f n = tovcuda::cuvec3f_normalize(c);
        const cuvec3f m = t.normal();
        EXPECT_TRUE(same_bits(n.x, m.x) && same_bits(n.y, m.y) && same_bits(n.z, m.z));
        EXPECT_TRUE(same_bits(0.5f * tovcuda::cuvec3f_norm(c), t.area()));
    }
}

TEST(TriangleScale, DegenerateAndNonFiniteGiveTheCanonicalZero)
{
    const float inf = INFINITY, nan = NAN;
    const fl::triangle ts[] = {
        fl::triangle(cuvec3f(1, 1, 1), cuvec3f(1, 1, 1), cuvec3f(1, 1, 1)),
        fl::triangle(cuvec3f(0, 0, 0), cuvec3f(inf, 0, 0), cuvec3f(0, 1, 0)),
        fl::triangle(cuvec3f(0, 0, 0), cuvec3f(1, nan, 0), cuvec3f(0, 1, 0)),
        fl::triangle(cuvec3f(-3e38f, 0, 0), cuvec3f(3e38f, 0, 0), cuvec3f(0, 1, 0)),
    };
    for (const fl::triangle& t : ts) {
        const cuvec3f n = t.normal();
        EXPECT_TRUE(same_bits(n.x, 0.0f) && same_bits(n.y, 0.0f) && same_bits(n.z, 0.0f));
        EXPECT_EQ(t.area(), 0.0f);
    }
}

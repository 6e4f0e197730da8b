// The triangle budget: simplified meshes stay closed and manifold and meet the budget.

#include "app/mesh/tovcufracls_meshstats.h"
#include "app/mesh/tovcufracls_simplify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace fl = tovcuda::fractallevelset;

namespace {

// A closed, outward box surface with every face cut into n x n squares (2 n^2 facets a face),
// bulged towards a sphere so that the collapses have curvature to keep.
void add_ball(std::vector<float>& tris, float cx, float r, int n)
{
    auto point = [&](int face, int i, int j, float* p) {
        const float u = -1.0f + 2.0f * float(i) / float(n), v = -1.0f + 2.0f * float(j) / float(n);
        float q[3];
        const int axis = face / 2;
        const float side = face % 2 ? 1.0f : -1.0f;
        q[axis] = side;
        q[(axis + 1) % 3] = face % 2 ? u : v;
        q[(axis + 2) % 3] = face % 2 ? v : u;
        const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        p[0] = cx + r * q[0] / len;
        p[1] = r * q[1] / len;
        p[2] = r * q[2] / len;
    };
    for (int face = 0; face < 6; ++face) {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                float a[3], b[3], c[3], d[3];
                point(face, i, j, a);
                point(face, i + 1, j, b);
                point(face, i + 1, j + 1, c);
                point(face, i, j + 1, d);
                const float* t[6] = {a, b, c, a, c, d};
                for (const float* p : t) tris.insert(tris.end(), p, p + 3);
            }
        }
    }
}

void expect_closed(const fl::weldedmesh& wm, const char* what)
{
    fl::meshstats s;
    ASSERT_EQ(fl::meshstats_compute(wm, &s), 1);
    EXPECT_EQ(s.open_edges, 0) << what;
    EXPECT_EQ(s.nonmanifold_edges, 0) << what;
    EXPECT_EQ(s.unpaired_edges, 0) << what;
    EXPECT_GT(s.volume, 0.0) << what;
}

}  // namespace

TEST(Simplify, MeetsTheBudgetAndStaysClosed)
{
    if (!fl::mesh_simplify_available()) GTEST_SKIP() << "built without meshoptimizer";
    std::vector<float> tris;
    add_ball(tris, 0.0f, 1.0f, 40);  // 19,200 facets
    fl::weldedmesh wm;
    ASSERT_EQ(wm.weld(tris.data(), long(tris.size())), 1);
    expect_closed(wm, "before");
    // Orientation is the facets' own: its sign is checked by expect_closed's volume.
    fl::simplifyresult r;
    ASSERT_EQ(fl::mesh_simplify(&wm, 2000, 0.05, &r), 1);
    EXPECT_EQ(r.facets_before, 19200);
    EXPECT_LE(r.facets, 2000);
    EXPECT_EQ(r.facets, wm.nfaces);
    EXPECT_EQ(r.pieces_dropped, 0);
    expect_closed(wm, "after");
}

TEST(Simplify, DropsTheSmallestPiecesWhenCollapsesStop)
{
    if (!fl::mesh_simplify_available()) GTEST_SKIP() << "built without meshoptimizer";
    std::vector<float> tris;
    add_ball(tris, 0.0f, 1.0f, 20);
    for (int k = 0; k < 60; ++k) add_ball(tris, 3.0f + 0.2f * float(k), 0.05f, 1);  // 12 facets
    fl::weldedmesh wm;
    ASSERT_EQ(wm.weld(tris.data(), long(tris.size())), 1);
    fl::simplifyresult r;
    ASSERT_EQ(fl::mesh_simplify(&wm, 300, 0.05, &r), 1);
    EXPECT_LE(r.facets, 300);
    EXPECT_GT(r.pieces_dropped, 0);
    expect_closed(wm, "after");
    fl::meshstats s;
    ASSERT_EQ(fl::meshstats_compute(wm, &s), 1);
    EXPECT_GT(s.volume, 3.0) << "the large piece is kept";
}

TEST(Simplify, SameResultEveryTime)
{
    if (!fl::mesh_simplify_available()) GTEST_SKIP() << "built without meshoptimizer";
    std::vector<float> tris;
    add_ball(tris, 0.0f, 1.0f, 24);
    fl::weldedmesh a, b;
    ASSERT_EQ(a.weld(tris.data(), long(tris.size())), 1);
    ASSERT_EQ(b.weld(tris.data(), long(tris.size())), 1);
    fl::simplifyresult ra, rb;
    ASSERT_EQ(fl::mesh_simplify(&a, 500, 0.0, &ra), 1);
    ASSERT_EQ(fl::mesh_simplify(&b, 500, 0.0, &rb), 1);
    ASSERT_EQ(a.nfaces, b.nfaces);
    ASSERT_EQ(a.nvertices, b.nvertices);
    EXPECT_EQ(0, std::memcmp(a.faces, b.faces, sizeof(int32_t) * std::size_t(3 * a.nfaces)));
    EXPECT_EQ(0, std::memcmp(a.vertices, b.vertices, sizeof(float) * std::size_t(3 * a.nvertices)));
}

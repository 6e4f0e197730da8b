// Mesh statistics against meshes whose figures are known by construction.

#include "app/mesh/tovcufracls_meshstats.h"

#include <gtest/gtest.h>

#include <vector>

namespace fl = tovcuda::fractallevelset;

namespace {

// The 12 outward facets of the axis box [o, o + size]^3.
void add_cube(std::vector<float>& tris, float ox, float oy, float oz, float size)
{
    auto P = [&](int i, int j, int k, float* q) {
        q[0] = ox + size * float(i);
        q[1] = oy + size * float(j);
        q[2] = oz + size * float(k);
    };
    // Each face as two triangles, corners counter-clockwise seen from outside.
    const int quads[6][4][3] = {
        {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},  // z = 0
        {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},  // z = 1
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},  // y = 0
        {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},  // y = 1
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},  // x = 0
        {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},  // x = 1
    };
    for (const auto& q : quads) {
        const int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& t : tri) {
            for (int c : t) {
                float p[3];
                P(q[c][0], q[c][1], q[c][2], p);
                tris.insert(tris.end(), p, p + 3);
            }
        }
    }
}

fl::meshstats stats_of(const std::vector<float>& tris)
{
    fl::weldedmesh wm;
    EXPECT_EQ(wm.weld(tris.data(), long(tris.size())), 1);
    fl::meshstats s;
    EXPECT_EQ(fl::meshstats_compute(wm, &s), 1);
    return s;
}

}  // namespace

TEST(MeshStats, ClosedCube)
{
    std::vector<float> tris;
    add_cube(tris, 1000.0f, -2.0f, 3.0f, 2.0f);
    const fl::meshstats s = stats_of(tris);
    EXPECT_EQ(s.facets, 12);
    EXPECT_EQ(s.vertices, 8);
    EXPECT_EQ(s.edges, 18);
    EXPECT_EQ(s.pieces, 1);
    EXPECT_EQ(s.open_edges, 0);
    EXPECT_EQ(s.nonmanifold_edges, 0);
    EXPECT_EQ(s.unpaired_edges, 0);
    EXPECT_DOUBLE_EQ(s.volume, 8.0);
    EXPECT_DOUBLE_EQ(s.area, 24.0);
    EXPECT_FLOAT_EQ(s.bbmin[0], 1000.0f);
    EXPECT_FLOAT_EQ(s.bbmax[2], 5.0f);
}

TEST(MeshStats, FaultsAreCounted)
{
    struct row {
        const char* what;
        void (*edit)(std::vector<float>&);
        long pieces, open, nonmanifold, unpaired;
        double volume;
    };
    const row rows[] = {
        // Two cubes meeting along one edge: that edge has four facets.
        {"edge contact", [](std::vector<float>& t) { add_cube(t, 1.0f, 1.0f, 0.0f, 1.0f); }, 2, 0,
         1, 0, 2.0},
        // A facet gone: its three edges are open.
        {"missing facet", [](std::vector<float>& t) { t.resize(t.size() - 9); }, 1, 3, 0, 0,
         0.0 /* unchecked */},
        // A facet turned over: its three edges run the same way as their neighbours'.
        {"reversed facet",
         [](std::vector<float>& t) {
             for (int a = 0; a < 3; ++a) std::swap(t[3 + a], t[6 + a]);
         },
         1, 0, 0, 3, 0.0},
        // A second cube apart from the first.
        {"two pieces", [](std::vector<float>& t) { add_cube(t, 5.0f, 0.0f, 0.0f, 1.0f); }, 2, 0, 0,
         0, 2.0},
    };
    for (const row& r : rows) {
        std::vector<float> tris;
        add_cube(tris, 0.0f, 0.0f, 0.0f, 1.0f);
        r.edit(tris);
        const fl::meshstats s = stats_of(tris);
        EXPECT_EQ(s.pieces, r.pieces) << r.what;
        EXPECT_EQ(s.open_edges, r.open) << r.what;
        EXPECT_EQ(s.nonmanifold_edges, r.nonmanifold) << r.what;
        EXPECT_EQ(s.unpaired_edges, r.unpaired) << r.what;
        if (r.volume != 0.0) EXPECT_DOUBLE_EQ(s.volume, r.volume) << r.what;
    }
}

TEST(MeshStats, EmptyMesh)
{
    fl::weldedmesh wm;
    fl::meshstats s;
    ASSERT_EQ(fl::meshstats_compute(wm, &s), 1);
    EXPECT_EQ(s.facets, 0);
    EXPECT_EQ(s.pieces, 0);
    EXPECT_EQ(s.area, 0.0);
}

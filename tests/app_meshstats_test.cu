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

TEST(MeshStats, PiecesCarryTheirOwnFigures)
{
    std::vector<float> tris;
    add_cube(tris, 0.0f, 0.0f, 0.0f, 2.0f);
    add_cube(tris, 5.0f, 0.0f, 0.0f, 1.0f);
    tris.resize(tris.size() - 9);  // the small cube opened
    fl::weldedmesh wm;
    ASSERT_EQ(wm.weld(tris.data(), long(tris.size())), 1);
    fl::meshstats s;
    fl::meshpieces pieces;
    ASSERT_EQ(fl::meshstats_compute(wm, &s, &pieces), 1);
    ASSERT_EQ(pieces.count, 2);
    EXPECT_EQ(pieces.piece[0].facets, 12);
    EXPECT_EQ(pieces.piece[0].open_edges, 0);
    EXPECT_DOUBLE_EQ(pieces.piece[0].volume, 8.0);
    EXPECT_EQ(pieces.piece[1].facets, 11);
    EXPECT_EQ(pieces.piece[1].open_edges, 3);
    EXPECT_EQ(pieces.of_facet[0], 0);
    EXPECT_EQ(pieces.of_facet[12], 1);
}

TEST(MeshStats, PieceFilter)
{
    // Closed cubes of volume 27, 8, 1 and 0.001, and an open piece.
    struct row {
        double minpiece;
        long keeppieces;
        long kept, dropped;
        double volume;  // of what is left, the open piece's about the box corner aside
    };
    const row rows[] = {
        {0.0, 0, 5, 0, 36.001}, {0.01, 0, 4, 1, 36.0}, {0.1, 0, 3, 2, 35.0},
        {0.0, 1, 2, 3, 27.0},   {0.0, 2, 3, 2, 35.0},  {0.5, 3, 2, 3, 27.0},
    };
    for (const row& r : rows) {
        std::vector<float> tris;
        add_cube(tris, 0.0f, 0.0f, 0.0f, 1.0f);   // 1
        add_cube(tris, 10.0f, 0.0f, 0.0f, 3.0f);  // 27
        add_cube(tris, 20.0f, 0.0f, 0.0f, 0.1f);  // 0.001
        add_cube(tris, 30.0f, 0.0f, 0.0f, 2.0f);  // 8
        const std::size_t open_from = tris.size();
        add_cube(tris, 40.0f, 0.0f, 0.0f, 1.0f);
        tris.resize(open_from + 9);  // one lone facet
        fl::weldedmesh wm;
        ASSERT_EQ(wm.weld(tris.data(), long(tris.size())), 1);
        fl::piecefilter pf;
        ASSERT_EQ(fl::mesh_filter_pieces(&wm, r.minpiece, r.keeppieces, &pf), 1);
        EXPECT_EQ(pf.kept, r.kept) << r.minpiece << " " << r.keeppieces;
        EXPECT_EQ(pf.dropped, r.dropped) << r.minpiece << " " << r.keeppieces;
        fl::meshstats s;
        fl::meshpieces pieces;
        ASSERT_EQ(fl::meshstats_compute(wm, &s, &pieces), 1);
        EXPECT_EQ(s.pieces, r.kept);
        double closed = 0.0;
        for (long p = 0; p < pieces.count; ++p)
            if (pieces.piece[p].open_edges == 0) closed += pieces.piece[p].volume;
        EXPECT_NEAR(closed, r.volume, 1e-5) << r.minpiece << " " << r.keeppieces;
        // Every vertex is used and the facets still index them.
        std::vector<bool> used(std::size_t(wm.nvertices), false);
        for (long i = 0; i < 3 * wm.nfaces; ++i) {
            ASSERT_LT(wm.faces[i], wm.nvertices);
            used[std::size_t(wm.faces[i])] = true;
        }
        for (bool u : used) EXPECT_TRUE(u);
    }
}

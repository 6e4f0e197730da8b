// Mesh cleaning: zero-area facets, double-sided sheets, open edges.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/mesh/tovcufracls_meshclean.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

struct P {
    float x, y, z;
};

// The unit tetrahedron's corners.
const P O = {0, 0, 0}, X = {1, 0, 0}, Y = {0, 1, 0}, Z = {0, 0, 1};
// A point beside the face O-X-Y, for a sheet hanging off the edge O-X.
const P S = {0.5f, -1, 0};

void add(std::vector<float>* m, P a, P b, P c)
{
    for (P p : {a, b, c}) {
        m->push_back(p.x);
        m->push_back(p.y);
        m->push_back(p.z);
    }
}

// The closed, outward-oriented tetrahedron.
std::vector<float> tetra()
{
    std::vector<float> m;
    add(&m, O, Y, X);
    add(&m, O, X, Z);
    add(&m, O, Z, Y);
    add(&m, X, Y, Z);
    return m;
}

meshclean_stats clean(std::vector<float>* m)
{
    meshclean_stats st;
    EXPECT_EQ(meshclean(m->data(), long(m->size()), &st), 1);
    m->resize(size_t(9 * st.nout));
    return st;
}

}  // namespace

TEST(MeshClean, ClosedSurfaceIsLeftAlone)
{
    std::vector<float> m = tetra();
    const std::vector<float> before = m;
    const meshclean_stats st = clean(&m);
    EXPECT_EQ(st.nin, 4);
    EXPECT_EQ(st.nzeroarea + st.npaired, 0);
    EXPECT_EQ(st.nout, 4);
    EXPECT_EQ(st.nopenedges, 0);
    EXPECT_EQ(m, before);
}

TEST(MeshClean, DoubleSidedSheetOnAClosedSurfaceGoes)
{
    // The sheet's two sides, in the two vertex orders a zero layer between positive cells
    // gives, hang off the edge O-X: before cleaning that edge has four facets.
    std::vector<float> m;
    add(&m, O, S, X);
    std::vector<float> t = tetra();
    m.insert(m.end(), t.begin(), t.begin() + 18);
    add(&m, S, O, X);
    m.insert(m.end(), t.begin() + 18, t.end());
    const meshclean_stats st = clean(&m);
    EXPECT_EQ(st.npaired, 2);
    EXPECT_EQ(st.nzeroarea, 0);
    EXPECT_EQ(st.nout, 4);
    EXPECT_EQ(st.nopenedges, 0);
    // The survivors are the tetrahedron, in their order.
    EXPECT_EQ(m, tetra());
}

TEST(MeshClean, ZeroAreaFacetsGo)
{
    std::vector<float> m = tetra();
    add(&m, X, X, Y);              // two equal vertices
    add(&m, O, P{0.5f, 0, 0}, X);  // collinear
    add(&m, Z, Z, Z);
    const meshclean_stats st = clean(&m);
    EXPECT_EQ(st.nzeroarea, 3);
    EXPECT_EQ(st.npaired, 0);
    EXPECT_EQ(st.nopenedges, 0);
    EXPECT_EQ(m, tetra());
}

TEST(MeshClean, PairsNeedOppositeOrientationAndTakeTheEarliest)
{
    struct P3 {
        P a, b, c;
    };
    const P3 up1 = {O, X, Y}, up2 = {X, Y, O}, down = {O, Y, X};
    struct {
        const char* name;
        std::vector<P3> facets;
        std::vector<int> survivors;  // positions in facets
        long openedges;
    } cases[] = {
        // Same vertex set and orientation twice (a rotation): a doubled facet, not a sheet;
        // its edges are each used twice, so the edge count cannot tell.
        {"same orientation", {up1, up2}, {0, 1}, 0},
        {"one pair", {up1, down}, {}, 0},
        // Two up, one down: the first up goes with the down; the second up stays.
        {"two against one", {up1, up2, down}, {1}, 3},
        {"down first", {down, up1, up2, down}, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<float> m, want;
        for (const P3& f : c.facets) add(&m, f.a, f.b, f.c);
        for (int i : c.survivors) add(&want, c.facets[i].a, c.facets[i].b, c.facets[i].c);
        const meshclean_stats st = clean(&m);
        EXPECT_EQ(st.npaired, long(c.facets.size() - c.survivors.size())) << c.name;
        EXPECT_EQ(m, want) << c.name;
        EXPECT_EQ(st.nopenedges, c.openedges) << c.name;
    }
}

TEST(MeshClean, OpenEdgesOfAnOpenAndANonManifoldSurface)
{
    struct {
        const char* name;
        std::vector<int32_t> faces;
        long open, border;
    } cases[] = {
        {"empty", {}, 0, 0},
        {"one facet", {0, 1, 2}, 3, 3},
        {"two facets on an edge", {0, 1, 2, 2, 1, 3}, 4, 4},
        // Three facets on edge 0-1: not shared by exactly two, but no border either.
        {"fin", {0, 1, 2, 1, 0, 3, 0, 1, 4}, 7, 6},
        {"closed tetrahedron", {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}, 0, 0},
        // Two tetrahedra touching along the edge 0-1: closed, but that edge has four facets.
        {"edge-touching tetrahedra",
         {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3, 0, 1, 4, 0, 5, 1, 0, 4, 5, 1, 5, 4},
         1,
         0},
    };
    for (const auto& c : cases) {
        long border = -1;
        EXPECT_EQ(count_openedges(c.faces.data(), long(c.faces.size() / 3), &border), c.open)
            << c.name;
        EXPECT_EQ(border, c.border) << c.name;
    }
}

TEST(MeshClean, TrailingFloatsAndFloatsAfterTheSurvivorsAreKept)
{
    std::vector<float> m;
    add(&m, O, X, Y);
    add(&m, O, Y, X);
    add(&m, X, Y, Z);
    m.push_back(42.0f);  // not a whole triangle
    meshclean_stats st;
    ASSERT_EQ(meshclean(m.data(), long(m.size()), &st), 1);
    EXPECT_EQ(st.nin, 3);
    EXPECT_EQ(st.nout, 1);
    EXPECT_EQ(std::vector<float>(m.begin(), m.begin() + 9),
              (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(m[27], 42.0f);
}

TEST(MeshClean, ReportLine)
{
    meshclean_stats st;
    st.nin = 10;
    st.nzeroarea = 2;
    st.npaired = 4;
    st.nout = 4;
    st.nopenedges = 5;
    st.nborderedges = 3;
    testing::internal::CaptureStdout();
    st.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cleanmesh: removed 6 of 10 facets (2 of zero area, 4 in double-sided pairs), 4 "
              "left; 5 edges not shared by exactly two facets (3 of one facet, 2 of more than "
              "two)\n");
}

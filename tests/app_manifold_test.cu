// The vertex split of welded meshes by facet fans, and the area-weighted vertex normals, on
// small solids whose answer is known: closed tetrahedra touching along an edge or at a point.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/mesh/tovcufracls_manifold.h"
#include "app/mesh/tovcufracls_vertexnormals.h"
#include "app/mesh/tovcufracls_weld.h"

using namespace tovcuda::fractallevelset;

namespace {

typedef std::array<float, 3> pt;

// The four facets of the tetrahedron a b c d, each turned to face away from the fourth point.
void add_tetrahedron(std::vector<float>* tris, pt a, pt b, pt c, pt d)
{
    const pt v[4] = {a, b, c, d};
    const int faces[4][4] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 3, 1}, {1, 2, 3, 0}};
    for (const auto& f : faces) {
        pt p = v[f[0]], q = v[f[1]], r = v[f[2]];
        const pt& o = v[f[3]];
        const double ux = q[0] - p[0], uy = q[1] - p[1], uz = q[2] - p[2];
        const double wx = r[0] - p[0], wy = r[1] - p[1], wz = r[2] - p[2];
        const double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
        if (nx * (o[0] - p[0]) + ny * (o[1] - p[1]) + nz * (o[2] - p[2]) > 0) std::swap(q, r);
        for (const pt* s : {&p, &q, &r}) tris->insert(tris->end(), s->begin(), s->end());
    }
}

// Every edge of exactly two facets running it opposite ways (the solids are closed), and each
// vertex's facets one fan.
void expect_closed_manifold(const weldedmesh& wm)
{
    std::map<std::pair<int, int>, int> directed;
    for (long i = 0; i < wm.nfaces; ++i) {
        for (int k = 0; k < 3; ++k) {
            ++directed[{wm.faces[3 * i + k], wm.faces[3 * i + (k + 1) % 3]}];
        }
    }
    for (const auto& e : directed) {
        EXPECT_EQ(e.second, 1) << e.first.first << "->" << e.first.second;
        EXPECT_EQ(directed.count({e.first.second, e.first.first}), 1u)
            << e.first.first << "->" << e.first.second << " has no opposite";
    }
}

// The vertex numbers the first n facets use.
std::set<int> vertices_of(const weldedmesh& wm, long first, long n)
{
    std::set<int> s;
    for (long i = first; i < first + n; ++i) {
        for (int k = 0; k < 3; ++k) s.insert(wm.faces[3 * i + k]);
    }
    return s;
}

const pt O = {0, 0, 0}, X = {1, 0, 0};

}  // namespace

TEST(ManifoldSplit, PiecesTouchingAlongAnEdgeOrAtAPointGetTheirOwnVertices)
{
    struct {
        const char* what;
        pt a[4], b[4];
        long welded, split;
    } cases[] = {
        // Wedges on opposite sides of the edge O-X, and on neighbouring sides, where the pairing
        // by angle must not join a facet of one solid to the other.
        {"edge, opposite",
         {O, X, {0.5f, 1, 0}, {0.5f, 0, 1}},
         {O, X, {0.5f, -1, 0}, {0.5f, 0, -1}},
         6,
         8},
        {"edge, neighbours",
         {O, X, {0.5f, 1, 0}, {0.5f, 0, 1}},
         {O, X, {0.5f, -1, 1}, {0.5f, -1, -1}},
         6,
         8},
        {"point", {O, X, {0, 1, 0}, {0, 0, 1}}, {O, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 7, 8},
    };
    for (const auto& c : cases) {
        std::vector<float> tris;
        add_tetrahedron(&tris, c.a[0], c.a[1], c.a[2], c.a[3]);
        add_tetrahedron(&tris, c.b[0], c.b[1], c.b[2], c.b[3]);
        weldedmesh wm;
        ASSERT_EQ(wm.weld(tris.data(), long(tris.size())), 1);
        EXPECT_EQ(wm.nvertices, c.welded) << c.what;
        long added = -1;
        ASSERT_EQ(split_nonmanifold(&wm, &added), 1);
        EXPECT_EQ(wm.nvertices, c.split) << c.what;
        EXPECT_EQ(added, c.split - c.welded) << c.what;
        expect_closed_manifold(wm);
        // Each solid keeps to its own four vertices, at their own places.
        const std::set<int> a = vertices_of(wm, 0, 4), b = vertices_of(wm, 4, 4);
        EXPECT_EQ(a.size(), 4u) << c.what;
        EXPECT_EQ(b.size(), 4u) << c.what;
        for (int v : a) EXPECT_EQ(b.count(v), 0u) << c.what << ": vertex " << v << " shared";
        for (long q = 0; q < 3 * wm.nfaces; ++q) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(wm.vertices[3 * long(wm.faces[q]) + k], tris[3 * q + k]) << c.what;
            }
        }
    }
}

TEST(ManifoldSplit, AManifoldMeshKeepsTheWeldExactly)
{
    std::vector<float> tris;
    add_tetrahedron(&tris, O, X, {0, 1, 0}, {0, 0, 1});
    add_tetrahedron(&tris, {3, 0, 0}, {4, 0, 0}, {3, 1, 0}, {3, 0, 1});
    // An open piece too: one facet, three boundary edges.
    tris.insert(tris.end(), {5, 0, 0, 6, 0, 0, 5, 1, 0});
    weldedmesh a, b;
    ASSERT_EQ(a.weld(tris.data(), long(tris.size())), 1);
    ASSERT_EQ(b.weld(tris.data(), long(tris.size())), 1);
    long added = -1;
    ASSERT_EQ(split_nonmanifold(&b, &added), 1);
    EXPECT_EQ(added, 0);
    ASSERT_EQ(a.nvertices, b.nvertices);
    ASSERT_EQ(a.nfaces, b.nfaces);
    EXPECT_EQ(std::vector<int32_t>(a.faces, a.faces + 3 * a.nfaces),
              std::vector<int32_t>(b.faces, b.faces + 3 * b.nfaces));
    EXPECT_EQ(std::vector<float>(a.vertices, a.vertices + 3 * a.nvertices),
              std::vector<float>(b.vertices, b.vertices + 3 * b.nvertices));
}

TEST(ManifoldSplit, AnOddEdgePairsTheFacetsThatChooseEachOther)
{
    // Three facets on one edge (a box face cuts the surface there): the flat sheet of the first
    // two, whose zero region lies below it, pairs across the edge; the upright third facet is
    // left with its own copy of the edge's two vertices.
    const std::vector<float> tris = {
        0, 0, 0, 1, 0, 0, 0, 1,  0,  // normal +z
        1, 0, 0, 0, 0, 0, 0, -1, 0,  // normal +z
        0, 0, 0, 1, 0, 0, 0, 0,  1,  // normal -y
    };
    weldedmesh wm;
    ASSERT_EQ(wm.weld(tris.data(), long(tris.size())), 1);
    ASSERT_EQ(wm.nvertices, 5);
    ASSERT_EQ(split_nonmanifold(&wm, nullptr), 1);
    EXPECT_EQ(wm.nvertices, 7);
    EXPECT_EQ(wm.faces[0], wm.faces[4]);
    EXPECT_EQ(wm.faces[1], wm.faces[3]);
    const std::set<int> sheet = vertices_of(wm, 0, 2), upright = vertices_of(wm, 2, 1);
    for (int v : upright) EXPECT_EQ(sheet.count(v), 0u) << v;
}

TEST(VertexNormals, AreaWeightedAndOfUnitLength)
{
    // Two facets of a roof: the shared vertices' normal leans toward the larger facet.
    const std::vector<float> tris = {
        0, 0, 0, 1, 0, 0, 0, 1, 0,  // area 1/2, normal +z
        1, 0, 0, 0, 0, 0, 0, 0, 3,  // area 3/2, normal +y
    };
    weldedmesh wm;
    ASSERT_EQ(wm.weld(tris.data(), long(tris.size())), 1);
    ASSERT_EQ(wm.nvertices, 4);
    std::vector<float> n(3 * 4, -9.0f);
    ASSERT_EQ(vertex_normals(wm, n.data()), 1);
    const double s = std::sqrt(10.0);
    const double expect[4][3] = {{0, 3 / s, 1 / s}, {0, 3 / s, 1 / s}, {0, 0, 1}, {0, 1, 0}};
    for (int v = 0; v < 4; ++v) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[3 * v + k], expect[v][k], 1e-7) << v << k;
    }
}

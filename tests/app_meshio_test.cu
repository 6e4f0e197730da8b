// Binary STL, PLY and OBJ writers and vertex welding, byte for byte on small meshes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/cell/tovcufracls_tetrahedron.h"
#include "app/mesh/tovcufracls_meshio.h"
#include "app/mesh/tovcufracls_weld.h"
#include "tests/app_scratchdir.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

std::string scratch(const std::string& name) { return testscratch::root() + "/app_meshio_" + name; }

using apptest::exists;
using apptest::slurp;

uint32_t u32le(const std::string& s, size_t at)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

float f32le(const std::string& s, size_t at)
{
    const uint32_t v = u32le(s, at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

uint32_t bits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Two facets sharing the edge (1,0,0)-(0,1,0), then a degenerate one on the shared lattice.
const std::vector<float> square = {
    0, 0, 0, 1, 0, 0, 0, 1, 0,  // facet 0: normal +z
    1, 0, 0, 1, 1, 0, 0, 1, 0,  // facet 1: normal +z, shares two vertices
    1, 1, 0, 1, 1, 0, 0, 0, 0,  // facet 2: two equal vertices, normal 0
};

}  // namespace

TEST(MeshFileFormat, ChosenByExtensionInAnyCase)
{
    struct {
        const char* path;
        meshfileformat f;
    } cases[] = {
        {"out.stl", meshfile_stl},     {"out.STL", meshfile_stl},
        {"out.ply", meshfile_ply},     {"dir.obj/out.PlY", meshfile_ply},
        {"out.obj", meshfile_obj},     {"OUT.OBJ", meshfile_obj},
        {"out.txt", meshfile_stl},     {"out", meshfile_stl},
        {"ply", meshfile_stl},         {".ply", meshfile_ply},
        {"out.ply.stl", meshfile_stl}, {"out.objx", meshfile_stl},
    };
    for (const auto& c : cases) EXPECT_EQ(meshfileformat_from_path(c.path), c.f) << c.path;
}

TEST(BinaryStl, LayoutNormalsAndSizes)
{
    const std::string p = scratch("one.stl");
    const float tri[9] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
    ASSERT_EQ(save_binarystl(p.c_str(), tri, 9), 1);
    const std::string s = slurp(p);
    ASSERT_EQ(s.size(), 84u + 50u);
    EXPECT_NE(s.compare(0, 5, "solid"), 0);
    EXPECT_EQ(u32le(s, 80), 1u);
    const cuvec3f n =
        triangle(cuvec3f(0.5f, 0, 0), cuvec3f(0, 0.5f, 0), cuvec3f(0, 0, 0.5f)).normal();
    EXPECT_EQ(bits(f32le(s, 84)), bits(n.x));
    EXPECT_EQ(bits(f32le(s, 88)), bits(n.y));
    EXPECT_EQ(bits(f32le(s, 92)), bits(n.z));
    for (int k = 0; k < 9; ++k) EXPECT_EQ(bits(f32le(s, 96 + 4 * k)), bits(tri[k])) << k;
    EXPECT_EQ(s[132], 0);
    EXPECT_EQ(s[133], 0);
    std::remove(p.c_str());

    // Whole triangles only; the trailing floats are ignored as the ASCII writer does.
    struct {
        long nfloats;
        size_t bytes;
    } sizes[] = {{0, 84}, {8, 84}, {20, 184}, {27, 234}};
    for (const auto& c : sizes) {
        ASSERT_EQ(save_binarystl(p.c_str(), c.nfloats ? square.data() : nullptr, c.nfloats), 1);
        const std::string t = slurp(p);
        EXPECT_EQ(t.size(), c.bytes) << c.nfloats;
        EXPECT_EQ(u32le(t, 80), uint32_t(c.nfloats / 9)) << c.nfloats;
        std::remove(p.c_str());
    }
}

TEST(BinaryStl, DegenerateFacetHasZeroNormalAndOrderIsKept)
{
    const std::string p = scratch("square.stl");
    ASSERT_EQ(save_binarystl(p.c_str(), square.data(), long(square.size())), 1);
    const std::string s = slurp(p);
    ASSERT_EQ(s.size(), 84u + 3 * 50u);
    for (int f = 0; f < 3; ++f) {
        const size_t at = 84 + 50 * size_t(f);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(f32le(s, at + 12 + 4 * k), square[9 * f + k]);
    }
    EXPECT_EQ(f32le(s, 84 + 8), 1.0f);
    EXPECT_EQ(f32le(s, 84 + 50 + 8), 1.0f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(f32le(s, 84 + 100 + 4 * k)), 0u);
    std::remove(p.c_str());
}

TEST(Weld, SharedVerticesInOrderOfFirstAppearance)
{
    weldedmesh wm;
    ASSERT_EQ(wm.weld(square.data(), long(square.size())), 1);
    ASSERT_EQ(wm.nvertices, 4);
    ASSERT_EQ(wm.nfaces, 3);
    const float v[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(wm.vertices[k], v[k]);
    const int32_t f[9] = {0, 1, 2, 1, 3, 2, 3, 3, 0};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(wm.faces[k], f[k]) << k;
}

TEST(Weld, OnlyBitIdenticalCoordinatesMerge)
{
    // -0 and +0, and two floats one ulp apart, are different vertices.
    const float next = std::nextafter(1.0f, 2.0f);
    const std::vector<float> t = {0.0f, 0, 0, 1, 0, 0, 0, 1, 0, -0.0f, 0, 0, next, 0, 0, 0, 1, 0};
    weldedmesh wm;
    ASSERT_EQ(wm.weld(t.data(), long(t.size())), 1);
    EXPECT_EQ(wm.nvertices, 5);
    const int32_t f[6] = {0, 1, 2, 3, 4, 2};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(wm.faces[k], f[k]) << k;
}

TEST(Weld, AgreesWithAnOrderedMapOnALargeLatticeMesh)
{
    // Enough distinct vertices to grow the table several times, on a lattice whose regular
    // bit patterns are what the real meshes have.
    std::vector<float> t;
    unsigned s = 12345u;
    auto next = [&s]() {
        s = s * 1103515245u + 12345u;
        return (s >> 8) % 40u;
    };
    for (int i = 0; i < 30000; ++i) {
        for (int k = 0; k < 9; ++k) t.push_back(-1.2f + float(next()) * 0.06f);
    }
    weldedmesh wm;
    ASSERT_EQ(wm.weld(t.data(), long(t.size())), 1);
    std::map<std::array<uint32_t, 3>, int32_t> ref;
    std::vector<std::array<uint32_t, 3>> order;
    for (size_t q = 0; q < t.size() / 3; ++q) {
        std::array<uint32_t, 3> key = {bits(t[3 * q]), bits(t[3 * q + 1]), bits(t[3 * q + 2])};
        auto it = ref.find(key);
        int32_t n;
        if (it == ref.end()) {
            n = int32_t(order.size());
            ref[key] = n;
            order.push_back(key);
        } else {
            n = it->second;
        }
        ASSERT_EQ(wm.faces[q], n) << q;
    }
    ASSERT_EQ(wm.nvertices, long(order.size()));
    for (size_t v = 0; v < order.size(); ++v) {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(bits(wm.vertices[3 * v + k]), order[v][k]);
    }
}

TEST(Ply, HeaderVerticesAndFaces)
{
    const std::string p = scratch("square.ply");
    ASSERT_EQ(save_ply(p.c_str(), square.data(), long(square.size())), 1);
    const std::string s = slurp(p);
    const std::string header =
        "ply\nformat binary_little_endian 1.0\ncomment tovcufracls levelset\n"
        "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 3\nproperty list uchar int vertex_indices\nend_header\n";
    ASSERT_EQ(s.compare(0, header.size(), header), 0) << s.substr(0, header.size());
    ASSERT_EQ(s.size(), header.size() + 4 * 12 + 3 * 13);
    const float v[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(f32le(s, header.size() + 4 * k), v[k]);
    const uint32_t f[9] = {0, 1, 2, 1, 3, 2, 3, 3, 0};
    const size_t at = header.size() + 48;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s[at + 13 * i], 3);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(u32le(s, at + 13 * i + 1 + 4 * k), f[3 * i + k]);
    }
    std::remove(p.c_str());
}

TEST(Obj, TextReadsBackToTheSameFloats)
{
    const std::string p = scratch("odd.obj");
    // Values whose shortest decimal text is long, tiny or negative zero.
    const std::vector<float> t = {0.1f, -1.2f, 1e-8f, 1.0f / 3.0f, -0.0f, 123456.79f,
                                  0.1f, -1.2f, 1e-8f, 0.1f,        -1.2f, 1e-8f,  // repeats p0
                                  7.0f, 8.0f,  9.0f,  1.0f / 3.0f, -0.0f, 123456.79f};
    ASSERT_EQ(save_obj(p.c_str(), t.data(), long(t.size())), 1);
    std::istringstream in(slurp(p));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "# tovcufracls levelset");
    std::vector<float> v;
    std::vector<int> f;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag == "v") {
            std::string x;
            while (ls >> x) v.push_back(std::strtof(x.c_str(), nullptr));
        } else if (tag == "f") {
            int i;
            while (ls >> i) f.push_back(i);
        } else {
            ADD_FAILURE() << "unexpected line " << line;
        }
    }
    ASSERT_EQ(v.size(), 3u * 3u);
    const float want[9] = {0.1f, -1.2f, 1e-8f, 1.0f / 3.0f, -0.0f, 123456.79f, 7.0f, 8.0f, 9.0f};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(bits(v[k]), bits(want[k])) << k;
    EXPECT_EQ(f, (std::vector<int>{1, 2, 1, 1, 3, 2}));
    std::remove(p.c_str());
}

TEST(Writers, EmptyMeshes)
{
    const std::string p = scratch("empty");
    ASSERT_EQ(save_ply(p.c_str(), nullptr, 0), 1);
    EXPECT_NE(slurp(p).find("element vertex 0\n"), std::string::npos);
    EXPECT_NE(slurp(p).find("element face 0\n"), std::string::npos);
    ASSERT_EQ(save_obj(p.c_str(), nullptr, 5), 1);
    EXPECT_EQ(slurp(p), "# tovcufracls levelset\n");
    std::remove(p.c_str());
}

TEST(Writers, UnwritablePathIsReportedAndLeavesNoFile)
{
    const std::string p = scratch("missing-dir") + "/out";
    typedef int (*writer)(const char*, const float*, long);
    struct {
        writer w;
        const char* name;
    } cases[] = {
        {save_binarystl, "save_binarystl"}, {save_ply, "save_ply"}, {save_obj, "save_obj"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.w(p.c_str(), square.data(), long(square.size())), -1) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string(c.name) + " error: could not open " + p +
                           " for writing: the folder " + scratch("missing-dir") +
                           " does not exist.\n");
        EXPECT_FALSE(exists(p));
    }
}

TEST(Writers, FullDeviceIsAWriteError)
{
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    typedef int (*writer)(const char*, const float*, long);
    struct {
        writer w;
        const char* name;
    } cases[] = {
        {save_binarystl, "save_binarystl"}, {save_ply, "save_ply"}, {save_obj, "save_obj"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.w("/dev/full", square.data(), long(square.size())), -1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(c.name) +
                      " error: could not write /dev/full: no space left on the device.\n");
    }
}

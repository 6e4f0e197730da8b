// The mesh and its ASCII STL text.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <string>

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "tests/app_scratchdir.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

using apptest::slurp;

class Stl : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override { path = testscratch::root() + "/app_stl_test.stl"; }
    void TearDown() override { std::remove(path.c_str()); }

    void set(bagoftriangles& m, std::initializer_list<float> v)
    {
        m.trianglebuffer.resize(int(v.size()));
        int i = 0;
        for (float x : v) m.trianglebuffer.data[i++] = x;
    }
};

const char* facet_of_corner_triangle =
    "facet normal 0.57735 0.57735 0.57735\n"
    "\touter loop\n"
    "\t\tvertex 0.5 0 0\n"
    "\t\tvertex 0 0.5 0\n"
    "\t\tvertex 0 0 0.5\n"
    "\tendloop\n"
    "endfacet\n";

}  // namespace

TEST_F(Stl, EmptyMeshIsTwoLines)
{
    bagoftriangles m;
    ASSERT_EQ(m.save_stl(path.c_str()), 1);
    EXPECT_EQ(slurp(path), "solid levelset\nendsolid levelset\n");
}

TEST_F(Stl, ExactTextOfFacets)
{
    bagoftriangles m;
    // the corner triangle, then a degenerate one with negative zeros and small and large
    // magnitudes
    set(m, {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, -0.0f, 1.0e-7f, 123456789.0f, -0.0f, 1.0e-7f,
            123456789.0f, 2, 2, 2});
    ASSERT_EQ(m.save_stl(path.c_str()), 1);
    EXPECT_EQ(slurp(path), std::string("solid levelset\n") + facet_of_corner_triangle +
                               "facet normal 0 0 0\n"
                               "\touter loop\n"
                               "\t\tvertex -0 1e-07 1.23457e+08\n"
                               "\t\tvertex -0 1e-07 1.23457e+08\n"
                               "\t\tvertex 2 2 2\n"
                               "\tendloop\n"
                               "endfacet\n"
                               "endsolid levelset\n");
    // saving again rewrites the whole file
    set(m, {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f});
    ASSERT_EQ(m.save_stl(path.c_str()), 1);
    EXPECT_EQ(slurp(path),
              std::string("solid levelset\n") + facet_of_corner_triangle + "endsolid levelset\n");
}

TEST_F(Stl, TrailingFloatsAreIgnored)
{
    bagoftriangles m;
    set(m, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(m.save_stl(path.c_str()), 1);
    EXPECT_EQ(slurp(path), "solid levelset\nendsolid levelset\n");

    m.trianglebuffer.resize(20);
    for (int i = 0; i < 20; ++i) m.trianglebuffer.data[i] = 0.0f;
    const float t[9] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
    for (int i = 0; i < 9; ++i) m.trianglebuffer.data[i] = m.trianglebuffer.data[9 + i] = t[i];
    ASSERT_EQ(m.save_stl(path.c_str()), 1);
    EXPECT_EQ(slurp(path), std::string("solid levelset\n") + facet_of_corner_triangle +
                               facet_of_corner_triangle + "endsolid levelset\n");
}

TEST_F(Stl, UnwritablePathIsReported)
{
    bagoftriangles m;
    const std::string missing = testscratch::root() + "/no/such/dir/out.stl";
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.save_stl(missing.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "save_stl error: could not open " + missing + " for writing: the folder " +
                  testscratch::root() + "/no/such/dir does not exist.\n");
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

// A full device must not pass as a written file.
TEST_F(Stl, WriteErrorIsReported)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    bagoftriangles m;
    set(m, {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f});
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.save_stl("/dev/full"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "save_stl error: could not write /dev/full: no space left on the device.\n");
}

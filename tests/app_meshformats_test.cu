// The program's binary STL, PLY and OBJ output, mesh cleaning and preview picture, read back with
// independent readers (Debian's admesh, numpy-stl and meshio, through tests/app_meshreaders.py
// under the system Python).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/mesh/tovcufracls_preview.h"
#include "tests/app_scratchdir.h"

namespace {

const std::string python = "/usr/bin/python3";

// The independent readers are Debian packages that CI installs; elsewhere the tests that need
// them skip, so the suite runs on a machine without them.
bool readers_installed()
{
    static const bool ok = std::system((python +
                                        " -c 'import numpy, stl, meshio' >/dev/null 2>&1 && "
                                        "admesh --version >/dev/null 2>&1")
                                           .c_str()) == 0;
    return ok;
}

#define TOVCU_NEED_READERS()  \
    if (!readers_installed()) \
    GTEST_SKIP() << "needs python3-numpy, python3-stl, python3-meshio and admesh"

using apptest::run_result;

class MeshFormats : public apptest::scratchdir {
protected:
    MeshFormats() : scratchdir("app_meshformats_") {}

    // Runs a job of the given text writing to out (standard error to the null device).
    run_result job(const std::string& text, const std::string& out) const
    {
        write("job.inp", text);
        return shell(program() + " job.inp " + out + " 2>/dev/null");
    }

    // The reader script's verdict: its output must start with "ok".
    void check(const std::string& args) const
    {
        const run_result r = shell(python + " '" + std::string(TOVCU_TEST_SOURCE_DIR) +
                                   "/tests/app_meshreaders.py' " + args + " 2>&1");
        EXPECT_EQ(r.status, 0) << args << ": " << r.out;
        EXPECT_EQ(r.out.compare(0, 2, "ok"), 0) << args << ": " << r.out;
    }
};

// A quick grid with a few thousand facets and double-sided sheets.
const std::string grid = "Nx = 16\nNy = 16\nNz = 16\n";

std::string line_with(const std::string& text, const std::string& tag)
{
    const size_t at = text.find(tag);
    if (at == std::string::npos) return "<missing " + tag + ">";
    return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

TEST_F(MeshFormats, ReadersAreInstalled)
{
    // CI installs them and must not skip the tests that read the outputs back.
    if (std::getenv("CI") == nullptr) TOVCU_NEED_READERS();
    const run_result r = shell(python + " -c 'import numpy, stl, meshio' 2>&1 && admesh --version");
    EXPECT_EQ(r.status, 0) << "the tests need python3-numpy, python3-stl, python3-meshio and "
                              "admesh: "
                           << r.out;
}

TEST_F(MeshFormats, BinaryStlIsTheAsciiStlInBinary)
{
    TOVCU_NEED_READERS();
    ASSERT_EQ(job(grid, "a.stl").status, 0);
    ASSERT_EQ(job(grid + "binarystl = 1\n", "b.stl").status, 0);
    check("stl a.stl b.stl");
    const run_result a = shell("admesh a.stl");
    const run_result b = shell("admesh b.stl");
    EXPECT_EQ(line_with(a.out, "File type"), "File type          : ASCII STL file");
    EXPECT_EQ(line_with(b.out, "File type"), "File type          : Binary STL file");
    for (const char* tag : {"Number of facets", "Min X", "Min Y", "Min Z"}) {
        EXPECT_EQ(line_with(a.out, tag), line_with(b.out, tag)) << tag;
    }
}

TEST_F(MeshFormats, PlyAndObjCarryTheSameFacetsWelded)
{
    TOVCU_NEED_READERS();
    ASSERT_EQ(job(grid + "binarystl = 1\n", "b.stl").status, 0);
    struct {
        const char* out;
        const char* keys;
    } cases[] = {
        {"m.ply", ""},
        {"M.PLY", ""},
        {"m.obj", ""},
        {"m.Obj", ""},
        // binarystl is about STL files only.
        {"n.ply", "binarystl = 1\n"},
        {"n.obj", "binarystl = 1\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(job(grid + c.keys, c.out).status, 0) << c.out;
        check(std::string("indexed b.stl ") + c.out);
    }
    EXPECT_EQ(read("m.obj").compare(0, 2, "# "), 0);
    EXPECT_EQ(read("m.ply").compare(0, 4, "ply\n"), 0);
}

// A path without an extension is an STL; an extension of no format the program writes is
// refused before any work rather than written as STL under a misleading name.
TEST_F(MeshFormats, NoExtensionIsAnStlAndAnUnknownOneIsRefused)
{
    ASSERT_EQ(job(grid, "a.stl").status, 0);
    ASSERT_EQ(job(grid, "plain").status, 0);
    EXPECT_EQ(read("plain"), read("a.stl"));
    ASSERT_EQ(job(grid + "binarystl = 1\n", "b.stl").status, 0);
    ASSERT_EQ(job(grid + "binarystl = 1\n", "bplain").status, 0);
    EXPECT_EQ(read("bplain"), read("b.stl"));
    for (const char* name : {"m.txt", "out.png", "a.vtk"}) {
        const run_result r = job(grid, name);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.out.find("no output format has the extension"), std::string::npos) << r.out;
        EXPECT_FALSE(exists(name)) << name;
    }
}

TEST_F(MeshFormats, NewKeysAtTheirDefaultsChangeNothing)
{
    const std::string base = grid + "verbosity = 1\n";
    const run_result plain = job(base, "a.stl");
    const run_result expl = job(
        base + "binarystl = 0\ncleanmesh = 0\nvertexnormals = 0\nclosesurface = 0\n", "e.stl");
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, expl.out);
    EXPECT_EQ(read("a.stl"), read("e.stl"));
    for (const char* key :
         {"binarystl", "cleanmesh", "vertexnormals", "closesurface", "previewfile"}) {
        EXPECT_EQ(plain.out.find(key), std::string::npos) << key;
    }
    const run_result set = job(base + "binarystl = yes\ncleanmesh = 1\npreviewfile = p.png\n",
                               "s.stl");
    EXPECT_NE(set.out.find("\t scale = -5.000\n\t binarystl = 1\n\t cleanmesh = 1\n"
                           "\t previewfile = p.png\n"),
              std::string::npos)
        << set.out;
    const run_result bad = job(grid + "cleanmesh = maybe\n", "x.stl");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("parse_input error: cleanmesh = maybe is not a number"),
              std::string::npos)
        << bad.out;
}

TEST_F(MeshFormats, CleanMeshRemovesSheetsAndModesTwoAndThreeMeasureTheResult)
{
    TOVCU_NEED_READERS();
    const run_result raw = job(grid + "operatingmode = 2\n", "x.stl");
    const run_result one = job(grid + "cleanmesh = 1\nverbosity = 1\n", "c.stl");
    ASSERT_EQ(one.status, 0);
    check("clean c.stl");
    // The report counts what went and what is left.
    long removed = -1, of = -1, zero = -1, paired = -1, left = -1, edges = -1;
    const std::string rep = line_with(one.out, "cleanmesh:");
    ASSERT_EQ(std::sscanf(rep.c_str(),
                          "cleanmesh: removed %ld of %ld facets (%ld of zero area, %ld in "
                          "double-sided pairs), %ld left; %ld edges",
                          &removed, &of, &zero, &paired, &left, &edges),
              6)
        << rep;
    EXPECT_EQ(raw.out,
              "TOV Cuda Fractal Levelset Tests.\ntriangle count = " + std::to_string(of) + "\n");
    EXPECT_GT(paired, 0) << "this grid has double-sided sheets";
    EXPECT_EQ(removed, zero + paired);
    EXPECT_EQ(left, of - removed);

    const run_result two = job(grid + "cleanmesh = 1\noperatingmode = 2\n", "x.stl");
    EXPECT_EQ(two.out,
              "TOV Cuda Fractal Levelset Tests.\ntriangle count = " + std::to_string(left) + "\n");
    const run_result three = job(grid + "cleanmesh = 1\noperatingmode = 3\n", "x.stl");
    double area = -1.0;
    ASSERT_EQ(std::sscanf(line_with(three.out, "area = ").c_str(), "area = %lf", &area), 1);
    const run_result py = shell(python + " '" + std::string(TOVCU_TEST_SOURCE_DIR) +
                                "/tests/app_meshreaders.py' clean c.stl 2>&1");
    double pyarea = -2.0;
    long pyfacets = -1;
    ASSERT_EQ(std::sscanf(py.out.c_str(), "ok %ld facets area %lf", &pyfacets, &pyarea), 2)
        << py.out;
    EXPECT_EQ(pyfacets, left);
    EXPECT_NEAR(area, pyarea, 1e-4 * pyarea);
    // Without verbosity the cleaning says nothing.
    EXPECT_EQ(job(grid + "cleanmesh = 1\n", "q.stl").out, "TOV Cuda Fractal Levelset Tests.\n");
    EXPECT_EQ(read("q.stl"), read("c.stl"));
}

TEST_F(MeshFormats, PreviewIsAPngOfTheStatedSizeAndLeavesTheResultsAlone)
{
    if (!tovcuda::fractallevelset::preview_png_supported()) GTEST_SKIP() << "built without libpng";
    TOVCU_NEED_READERS();
    ASSERT_EQ(job(grid + "previewfile = p.png\n", "a.stl").status, 0);
    check("png p.png 800 600");
    ASSERT_EQ(job(grid, "ref.stl").status, 0);
    EXPECT_EQ(read("a.stl"), read("ref.stl"));
    for (const char* mode : {"2", "3"}) {
        const std::string keys = grid + "operatingmode = " + mode + "\n";
        const run_result plain = job(keys, "x.stl");
        const run_result pic = job(keys + "previewfile = q" + mode + ".png\n", "x.stl");
        EXPECT_EQ(pic.out, plain.out) << mode;
        check(std::string("png q") + mode + ".png 800 600");
    }
}

TEST_F(MeshFormats, UnwritablePathsAreReported)
{
    struct {
        const char* keys;
        const char* out;
        const char* message;
    } cases[] = {
        {"previewfile = nodir/p.png\n", "a.stl",
         "save_preview error: could not open nodir/p.png for writing: the folder nodir does not exist.\n"},
        {"", "nodir/m.ply",
         "save_ply error: could not open nodir/m.ply for writing: the folder nodir does not exist.\n"},
        {"", "nodir/m.obj",
         "save_obj error: could not open nodir/m.obj for writing: the folder nodir does not exist.\n"},
        {"binarystl = 1\n", "nodir/m.stl",
         "save_binarystl error: could not open nodir/m.stl for writing: the folder nodir does not exist.\n"},
    };
    for (const auto& c : cases) {
        const run_result r = job(grid + c.keys, c.out);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, std::string("TOV Cuda Fractal Levelset Tests.\n") + c.message);
        // Every output is tried before any work: none is written when one cannot be.
        EXPECT_FALSE(exists(c.out)) << c.out;
    }
}

// With cleanmesh the welded outputs give each piece of surface its own vertices: no edge of
// more than two facets, the two of an edge opposite, one fan per vertex (the surface is still
// open where the box cuts it), and the facets those of the cleaned STL.
TEST_F(MeshFormats, CleanedPlyAndObjAreManifold)
{
    TOVCU_NEED_READERS();
    for (const char* example : {"default", "julia"}) {
        const std::string text = apptest::slurp(std::string(TOVCU_TEST_SOURCE_DIR) + "/examples/" +
                                                example + ".inp") +
                                 "\noperatingmode = 1\ncleanmesh = 1\n";
        ASSERT_EQ(job(text + "binarystl = 1\n", "c.stl").status, 0) << example;
        // OBJ, as the slower read, on the default job only.
        for (const char* out : {"c.ply", "c.obj"}) {
            if (std::string(out) == "c.obj" && std::string(example) != "default") continue;
            ASSERT_EQ(job(text, out).status, 0) << example << " " << out;
            check(std::string("manifold ") + out);
            check(std::string("split c.stl ") + out);
        }
        const run_result a = shell("admesh c.stl");
        long facets = -1;
        ASSERT_EQ(std::sscanf(line_with(a.out, "Number of facets").c_str(),
                              "Number of facets : %ld", &facets),
                  1)
            << a.out;
        const run_result m = shell(python + " '" + std::string(TOVCU_TEST_SOURCE_DIR) +
                                   "/tests/app_meshreaders.py' manifold c.ply 2>&1");
        EXPECT_EQ(
            m.out.compare(0, 3 + std::to_string(facets).size(), "ok " + std::to_string(facets)), 0)
            << m.out;
    }
    // Without cleanmesh the welded mesh keeps the pieces joined, which the check sees.
    ASSERT_EQ(job(grid, "raw.ply").status, 0);
    const run_result raw = shell(python + " '" + std::string(TOVCU_TEST_SOURCE_DIR) +
                                 "/tests/app_meshreaders.py' manifold raw.ply 2>&1");
    EXPECT_NE(raw.status, 0) << raw.out;
}

// closesurface with cleanmesh gives a printable solid: the welded PLY is manifold and closed
// (each edge in two facets run opposite ways), its volume positive and the sum of its closed
// pieces'; admesh adds, removes and fixes nothing on the STL, and meshio reads the facets
// admesh reads and mode 2 counts.
// A box given high to low is the same box, so the same bytes.
TEST_F(MeshFormats, ClosedSurfaceIsAPrintableSolid)
{
    TOVCU_NEED_READERS();
    const std::string dir = std::string(TOVCU_TEST_SOURCE_DIR) + "/examples/";
    struct {
        const char* what;
        std::string text;
    } jobs[] = {
        {"default", apptest::slurp(dir + "default.inp")},
        {"julia", apptest::slurp(dir + "julia.inp")},
        {"closed.inp, 96^3", apptest::slurp(dir + "closed.inp")},
    };
    for (const auto& j : jobs) {
        const std::string text = j.text + "\noperatingmode = 1\ncleanmesh = 1\nclosesurface = 1\n";
        ASSERT_EQ(job(text, "c.ply").status, 0) << j.what;
        ASSERT_EQ(job(text + "binarystl = 1\n", "c.stl").status, 0) << j.what;
        check("manifold c.ply");
        check("split c.stl c.ply");
        const run_result c = shell(python + " '" + std::string(TOVCU_TEST_SOURCE_DIR) +
                                   "/tests/app_meshreaders.py' closed c.ply 2>&1");
        long facets = -1, vertices = -1, pieces = -1;
        double volume = 0.0;
        ASSERT_EQ(std::sscanf(c.out.c_str(), "ok %ld facets %ld vertices %ld pieces volume %lf",
                              &facets, &vertices, &pieces, &volume),
                  4)
            << j.what << ": " << c.out;
        EXPECT_GT(volume, 0.0) << j.what;

        const run_result a = shell("admesh c.stl");
        long before = -1, after = -1;
        ASSERT_EQ(std::sscanf(line_with(a.out, "Number of facets").c_str(),
                              "Number of facets : %ld %ld", &before, &after),
                  2)
            << a.out;
        EXPECT_EQ(before, facets) << j.what;
        EXPECT_EQ(after, facets) << j.what;
        // Not its reversals: an STL has no vertex sharing, so where two closed pieces touch
        // along an edge admesh pairs the four facets there as it finds them.
        for (const char* tag :
             {"Edges fixed", "Facets added", "Facets removed", "Degenerate facets"}) {
            long n = -1;
            ASSERT_EQ(std::sscanf(line_with(a.out, tag).c_str() + std::strlen(tag), " : %ld", &n),
                      1)
                << tag << ": " << a.out;
            EXPECT_EQ(n, 0) << j.what << ": " << tag;
        }

        // Mode 2 counts the same closed, cleaned mesh.
        write("job.inp", text + "operatingmode = 2\n");
        const run_result m2 = shell(program() + " job.inp 2>/dev/null");
        EXPECT_NE(m2.out.find("triangle count = " + std::to_string(facets) + "\n"),
                  std::string::npos)
            << j.what << ": " << m2.out;
    }
    // The mirrored box: the same closed, outward solid, byte for byte.
    const std::string text = "operatingmode = 1\ncleanmesh = 1\nclosesurface = 1\n";
    ASSERT_EQ(job(text, "up.ply").status, 0);
    ASSERT_EQ(
        job(text + "xyz_min = (1.2, -1.2, 1.2)\nxyz_max = (-1.2, 1.2, -1.2)\n", "down.ply").status,
        0);
    EXPECT_EQ(read("up.ply"), read("down.ply"));
}

TEST_F(MeshFormats, VertexNormalsInPlyAndObj)
{
    TOVCU_NEED_READERS();
    ASSERT_EQ(job(grid + "binarystl = 1\n", "b.stl").status, 0);
    for (const char* out : {"n.ply", "n.obj"}) {
        // The zero set's double-sided sheets have no normal: refused without cleaning.
        const run_result raw = job(grid + "vertexnormals = 1\n", out);
        EXPECT_EQ(raw.status, 1) << out;
        EXPECT_NE(raw.out.find("vertexnormals needs cleanmesh = 1"), std::string::npos) << raw.out;
        // A level surface has none: it is written, closed.
        ASSERT_EQ(job(grid + "vertexnormals = 1\nisolevel = 0.01\nclosesurface = 1\n", out).status,
                  0)
            << out;
        check(std::string("closed ") + out);
        ASSERT_EQ(job(grid + "vertexnormals = 1\ncleanmesh = 1\n", out).status, 0) << out;
        check(std::string("normals ") + out);
        check(std::string("manifold ") + out);
    }
    // Off, the files are the plain ones.
    ASSERT_EQ(job(grid, "p.ply").status, 0);
    ASSERT_EQ(job(grid + "vertexnormals = 0\n", "q.ply").status, 0);
    EXPECT_EQ(read("p.ply"), read("q.ply"));
    ASSERT_EQ(job(grid, "p.obj").status, 0);
    ASSERT_EQ(job(grid + "vertexnormals = no\n", "q.obj").status, 0);
    EXPECT_EQ(read("p.obj"), read("q.obj"));
}

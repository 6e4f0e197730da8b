// The program's binary STL, PLY and OBJ output, mesh cleaning, preview picture and progress
// line, read back with independent readers (Debian's admesh, numpy-stl and meshio, through
// tests/app_meshreaders.py under the system Python).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/mesh/tovcufracls_preview.h"
#include "tests/app_scratchdir.h"

using namespace std::chrono;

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

TEST_F(MeshFormats, AnyOtherExtensionIsAnStl)
{
    ASSERT_EQ(job(grid, "a.stl").status, 0);
    ASSERT_EQ(job(grid, "m.txt").status, 0);
    ASSERT_EQ(job(grid, "plain").status, 0);
    EXPECT_EQ(read("m.txt"), read("a.stl"));
    EXPECT_EQ(read("plain"), read("a.stl"));
    ASSERT_EQ(job(grid + "binarystl = 1\n", "b.stl").status, 0);
    ASSERT_EQ(job(grid + "binarystl = 1\n", "m.txt").status, 0);
    EXPECT_EQ(read("m.txt"), read("b.stl"));
}

TEST_F(MeshFormats, NewKeysAtTheirDefaultsChangeNothing)
{
    const std::string base = grid + "verbosity = 1\n";
    const run_result plain = job(base, "a.stl");
    const run_result expl = job(base + "binarystl = 0\ncleanmesh = 0\nvertexnormals = 0\n",
                                "e.stl");
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, expl.out);
    EXPECT_EQ(read("a.stl"), read("e.stl"));
    for (const char* key : {"binarystl", "cleanmesh", "vertexnormals", "previewfile"}) {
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
         "save_preview error: could not open nodir/p.png for writing.\n"},
        {"", "nodir/m.ply", "save_ply error: could not open nodir/m.ply for writing.\n"},
        {"", "nodir/m.obj", "save_obj error: could not open nodir/m.obj for writing.\n"},
        {"binarystl = 1\n", "nodir/m.stl",
         "save_binarystl error: could not open nodir/m.stl for writing.\n"},
    };
    for (const auto& c : cases) {
        const run_result r = job(grid + c.keys, c.out);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, std::string("TOV Cuda Fractal Levelset Tests.\n") + c.message);
        // Every output is tried before any work: none is written when one cannot be.
        EXPECT_FALSE(exists(c.out)) << c.out;
    }
}

TEST_F(MeshFormats, ProgressOnlyOnATerminalAndNeverOnStandardOutput)
{
    // Long enough to pass the two seconds after which the line appears on most machines.
    const std::string keys = "Nx = 256\nNy = 256\nNz = 256\noperatingmode = 2\n";
    write("job.inp", keys);
    const run_result piped = shell(program() + " job.inp x.stl 2>err.txt");
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(read("err.txt"), "");
    if (shell("command -v script >/dev/null").status != 0) GTEST_SKIP() << "no script(1)";
    // script gives the program a terminal; its standard output goes to a file.
    const auto t0 = steady_clock::now();
    const run_result tty = shell("script -qec \"" + program() +
                                 " job.inp x.stl > out.txt\" /dev/null > tty.txt");
    const double seconds = duration<double>(steady_clock::now() - t0).count();
    ASSERT_EQ(tty.status, 0);
    EXPECT_EQ(read("out.txt"), piped.out);
    const std::string screen = read("tty.txt");
    if (seconds < 3.0 && screen.find("counting cells") == std::string::npos) {
        GTEST_SKIP() << "the run took only " << seconds << " s";
    }
    EXPECT_NE(screen.find("\rcounting cells "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" elapsed, "), std::string::npos) << screen;
    // The line is cleared at the end: the screen ends with "\r", blanks, "\r".
    ASSERT_GE(screen.size(), 2u);
    ASSERT_EQ(screen.back(), '\r') << screen;
    const size_t start = screen.rfind('\r', screen.size() - 2);
    ASSERT_NE(start, std::string::npos);
    const std::string blank = screen.substr(start + 1, screen.size() - start - 2);
    EXPECT_GT(blank.size(), 20u);
    EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << blank;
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

TEST_F(MeshFormats, VertexNormalsInPlyAndObj)
{
    TOVCU_NEED_READERS();
    ASSERT_EQ(job(grid + "binarystl = 1\n", "b.stl").status, 0);
    for (const char* out : {"n.ply", "n.obj"}) {
        ASSERT_EQ(job(grid + "vertexnormals = 1\n", out).status, 0) << out;
        check(std::string("normals ") + out);
        check(std::string("indexed b.stl ") + out);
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

// Every stage after the device passes moves the line too: welding, cleaning, writing and the
// picture each show a share between 1 and 99 percent on a run long enough to see them.
TEST_F(MeshFormats, ProgressMovesAfterThePipeline)
{
    if (shell("command -v script >/dev/null").status != 0) GTEST_SKIP() << "no script(1)";
    write("job.inp", "Nx = 192\nNy = 192\nNz = 192\ncleanmesh = 1\n");
    const auto t0 = steady_clock::now();
    const run_result tty = shell("script -qec \"" + program() +
                                 " job.inp m.ply > out.txt\" /dev/null > tty.txt");
    const double seconds = duration<double>(steady_clock::now() - t0).count();
    ASSERT_EQ(tty.status, 0);
    EXPECT_EQ(read("out.txt"), "TOV Cuda Fractal Levelset Tests.\n");
    const std::string screen = read("tty.txt");
    if (screen.find("\rfilling mesh") == std::string::npos) {
        GTEST_SKIP() << "the run took only " << seconds << " s";
    }
    bool moved = false;
    for (const char* stage :
         {"welding vertices", "cleaning mesh", "splitting vertices", "writing mesh"}) {
        for (size_t at = screen.find(std::string("\r") + stage); at != std::string::npos;
             at = screen.find(std::string("\r") + stage, at + 1)) {
            const int percent = std::atoi(screen.c_str() + at + 1 + std::strlen(stage));
            moved |= percent > 0 && percent < 100;
        }
    }
    EXPECT_TRUE(moved) << screen;
    // The summary comes after the line is cleared, on a line of its own.
    EXPECT_NE(screen.find("\rtovcufracls: wrote m.ply (binary PLY, "), std::string::npos) << screen;
}

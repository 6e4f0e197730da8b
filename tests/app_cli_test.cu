// The command line as a user meets it, through the built program: what used to surprise
// (silently wrong outputs, arguments ignored, mesh bytes mixed with messages), the statistics,
// and the printable level surface read back by independent tools.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/mesh/tovcufracls_preview.h"
#include "app/mesh/tovcufracls_simplify.h"
#include "app/pipeline/tovcufracls_launch.h"
#include "tests/app_defaultjob.h"
#include "tests/app_scratchdir.h"

namespace {

using apptest::run_result;

const std::string python = "/usr/bin/python3";

class Cli : public apptest::scratchdir {
protected:
    Cli() : scratchdir("cli") {}
    void SetUp() override
    {
        scratchdir::SetUp();
        write("job.inp", "Nx = 12\nNy = 10\nNz = 14\n");
    }
    run_result run(const std::string& args) const { return shell(program() + " " + args); }
    bool has_tools(const std::string& check) const
    {
        return shell(check + " > /dev/null 2>&1").status == 0;
    }
};

}  // namespace

// Each of these once exited 0 and did something other than what was asked: now a refusal
// naming the nearest valid choice, exit 1, nothing written.
TEST_F(Cli, SlipsAreRefusedWithTheNearestChoice)
{
    struct row {
        const char* args;
        const char* says;
        const char* not_written;
    };
    const row rows[] = {
        {"job.inp out.png", "did you mean .ply?", "out.png"},
        {"job.inp a.vtk", "no output format has the extension .vtk", "a.vtk"},
        {"job.inp a.stl b.stl", "unexpected argument b.stl", "a.stl"},
        {"job.inp o.stl nx=256", "unknown key nx on the command line; did you mean Nx?", "o.stl"},
        {"job.inp --hepl", "unknown option --hepl; did you mean --help?", "--hepl"},
        {"job.inp -x o.stl", "unknown option -x", "o.stl"},
        {"job.inp o.stl --format=ply", "--format=ply, but the extension of o.stl names STL",
         "o.stl"},
        {"job.inp o.vtk --format=vtk", "unknown format --format=vtk; did you mean stl?", "o.vtk"},
        {"job.inp o.obj --format", "--format needs a format", "o.obj"},
        {"job.inp - --stats 2>&1", "the mesh and --stats cannot both go to standard output", "-"},
        {"job.inp - --stats=/dev/stdout 2>&1", "cannot both go to standard output", "-"},
    };
    for (const row& r : rows) {
        const run_result res = run(r.args);
        EXPECT_EQ(res.status, 1) << r.args;
        EXPECT_NE(res.out.find(r.says), std::string::npos) << r.args << ": " << res.out;
        EXPECT_FALSE(exists(r.not_written)) << r.args;
    }
}

// Options stand anywhere: --help and --version after the input file do not name outputs.
TEST_F(Cli, OptionsAnywhere)
{
    const run_result help = run("job.inp --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("printable"), std::string::npos);
    EXPECT_FALSE(exists("--help"));
    for (const char* v : {"-V", "--version"}) {
        const run_result r = run(std::string("job.inp ") + v);
        EXPECT_EQ(r.status, 0) << v;
        EXPECT_NE(r.out.find("tovcufracls "), std::string::npos) << v;
    }
    const run_result quiet = run("-q job.inp q.stl");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "") << "no banner";
}

// A mesh on standard output is the only thing there, in every format (named by --format, as
// "-" and /dev/stdout have no extension), through a pipe and a redirect alike, byte for byte the
// file the same job writes; a 3MF so written is still a zip its reader opens. Modes 2 and 3 keep
// their result line there.
TEST_F(Cli, StandardOutputCarriesTheMeshAlone)
{
    struct row {
        const char* file;
        const char* args;
    };
    const row rows[] = {
        {"f.stl", "--format=stl"}, {"b.stl", "binarystl=1"},  {"f.ply", "--format=ply"},
        {"f.obj", "--format=obj"}, {"f.3mf", "--format=3mf"},
    };
    for (const row& r : rows) {
        const std::string keys = std::string(" ") + r.args + " ";
        ASSERT_EQ(run(std::string("job.inp ") + r.file + keys + "2> /dev/null").status, 0);
        for (const char* out : {"-", "/dev/stdout"}) {
            const std::string cmd = std::string("job.inp ") + out + keys;
            ASSERT_EQ(run(cmd + "2> /dev/null | cat > piped").status, 0) << cmd;
            EXPECT_EQ(read("piped"), read(r.file)) << cmd << " through a pipe";
            ASSERT_EQ(run(cmd + "> redirected 2> /dev/null").status, 0) << cmd;
            EXPECT_EQ(read("redirected"), read(r.file)) << cmd << " redirected";
        }
    }
    ASSERT_EQ(run("job.inp - --format=3mf 2> /dev/null | cat > piped.3mf").status, 0);
    const run_result zip = shell("python3 '" TOVCU_TEST_SOURCE_DIR
                                 "/tests/app_threemf_reader.py' piped.3mf 2>&1");
    EXPECT_EQ(zip.out.rfind("ok ", 0), 0u) << zip.out;
    // A file whose extension names no format takes --format's.
    ASSERT_EQ(run("job.inp mesh.dat --format=obj 2> /dev/null").status, 0);
    EXPECT_EQ(read("mesh.dat"), read("f.obj"));
    // A name that is standard output and has a format's extension takes that format there.
    ASSERT_EQ(shell("ln -s /dev/stdout so.ply").status, 0);
    const run_result ply = run("job.inp so.ply 2> /dev/null | cat > piped.ply");
    EXPECT_EQ(ply.status, 0);
    EXPECT_EQ(read("piped.ply"), read("f.ply"));
    const run_result m2 = run("job.inp - operatingmode=2 2> /dev/null");
    EXPECT_EQ(m2.status, 0);
    EXPECT_NE(m2.out.find("triangle count = "), std::string::npos) << m2.out;
}

// --stats on standard output is the only thing there, whatever the verbosity prints (the
// listing, the launch line, the summary and the result lines go to standard error).
TEST_F(Cli, StatisticsAloneOnStandardOutput)
{
    const std::string parse = " 2> err | " + python +
                              " -c 'import json, sys; print(json.load(sys.stdin)[\"facets\"])'";
    for (const char* mode : {"operatingmode=1", "operatingmode=2", "operatingmode=3"}) {
        for (const char* v : {"verbosity=1", "verbosity=2"}) {
            for (const char* stats : {"--stats", "--stats=-", "--stats=/dev/stdout"}) {
                const std::string args = std::string("job.inp o.stl ") + mode + " " + v + " " +
                                         stats;
                const run_result r = run(args + parse);
                EXPECT_EQ(r.status, 0) << args << ": " << r.out << read("err");
                EXPECT_NE(read("err").find("inputpars:"), std::string::npos) << args;
            }
        }
    }
    const run_result m2 = run("job.inp operatingmode=2 --stats 2> err");
    EXPECT_EQ(m2.out.find("triangle count"), std::string::npos) << m2.out;
    EXPECT_NE(read("err").find("triangle count = "), std::string::npos) << read("err");
}

// The job from standard input.
TEST_F(Cli, JobFromStandardInput)
{
    ASSERT_EQ(run("job.inp a.stl 2> /dev/null").status, 0);
    ASSERT_EQ(shell("cat job.inp | " + program() + " - b.stl 2> /dev/null").status, 0);
    EXPECT_EQ(read("b.stl"), read("a.stl"));
}

// --stats is one JSON object whose figures agree with the summary line and with what mesh
// tools read from the file.
TEST_F(Cli, StatisticsAreJsonAndAgreeWithTheFile)
{
    if (!has_tools(python + " -c 'import json, meshio'")) GTEST_SKIP() << "needs meshio";
    write("c.inp", "Nx = 24\nNy = 24\nNz = 24\nclosesurface = 1\nisolevel = 0.01\n");
    const run_result r = run("c.inp c.ply --stats=s.json -q");
    ASSERT_EQ(r.status, 0) << r.out;
    const run_result check = shell(
        python +
        " -c \"import json, meshio; s = json.load(open('s.json')); m = meshio.read('c.ply'); "
        "f = len(m.cells_dict['triangle']); v = len(m.points); "
        "print('ok' if (s['facets'], s['vertices']) == (f, v) and s['open_edges'] == 0 "
        "and s['nonmanifold_edges'] == 0 and s['pieces'] >= 1 and s['volume'] > 0 and "
        "s['build']['backend'] else 'mismatch', f, v, s)\" 2>&1");
    EXPECT_EQ(check.out.rfind("ok", 0), 0u) << check.out;
}

// A level surface is a closed, manifold, outward solid that admesh leaves as it is and, as
// 3MF, the zip and XML readers (and lib3mf where installed) read back.
TEST_F(Cli, PrintableSolidNeedsNoRepair)
{
    if (!has_tools("admesh --version")) GTEST_SKIP() << "needs admesh";
    write("p.inp", "Nx = 32\nNy = 32\nNz = 32\nprintable = 1\nprintsize = 60\n");
    ASSERT_EQ(run("p.inp p.stl -q").status, 0);
    const run_result a = shell("admesh p.stl 2>&1");
    for (const char* line : {"Facets reversed       :     0", "Edges fixed           :     0",
                             "Facets added          :     0", "Backwards edges       :     0",
                             "Number of parts       :     1"}) {
        EXPECT_NE(a.out.find(line), std::string::npos) << line << "\n" << a.out;
    }
    ASSERT_EQ(run("p.inp p.3mf -q").status, 0);
    const run_result x = shell("python3 '" TOVCU_TEST_SOURCE_DIR
                               "/tests/app_threemf_reader.py' p.3mf 2>&1");
    EXPECT_EQ(x.out.rfind("ok ", 0), 0u) << x.out;
    // The budget: fewer facets, still one closed solid.
    if (!tovcuda::fractallevelset::mesh_simplify_available()) {
        const run_result refused = run("p.inp b.stl maxtriangles=20000 -q");
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.out.find("needs a build with meshoptimizer"), std::string::npos);
        return;
    }
    ASSERT_EQ(run("p.inp b.stl maxtriangles=20000 -q").status, 0);
    const run_result b = shell("admesh b.stl 2>&1");
    EXPECT_NE(b.out.find("Edges fixed           :     0"), std::string::npos) << b.out;
    EXPECT_NE(b.out.find("Number of parts       :     1"), std::string::npos) << b.out;
}

// Failures say why. The read-only file system is a fresh mount in a mount namespace of the
// run's own (root's, or a user namespace's), which goes away with it.
TEST_F(Cli, FileFailuresCarryTheirReasons)
{
    struct row {
        const char* out;
        const char* reason;
        const char* before;  // run first, in the same shell as the program; null: none
    };
    ASSERT_EQ(shell("mkdir folder ro").status, 0);
    const char* mount_ro = "mount -t tmpfs -o ro,size=1m none ro";
    const row rows[] = {
        {"missing/o.stl", "does not exist", nullptr},
        {"folder", "is a folder", nullptr},
        {"ro/o.stl", "read-only file system", mount_ro},
    };
    for (const row& r : rows) {
        std::string cmd = program() + " job.inp " + r.out;
        if (r.before != nullptr) {
            std::string ns;
            for (const char* u : {"unshare -m", "unshare -rm"}) {
                if (ns.empty() &&
                    shell(std::string(u) + " sh -c '" + r.before + "' > /dev/null 2>&1").status ==
                        0)
                    ns = u;
            }
            if (ns.empty()) {
                std::printf("skipped %s: no mount namespace to be had (unshare -m or -rm)\n",
                            r.out);
                continue;
            }
            cmd = ns + " sh -c \"" + r.before + " && " + cmd + "\"";
        }
        const run_result res = shell(cmd);
        EXPECT_EQ(res.status, 1) << r.out;
        EXPECT_NE(res.out.find(r.reason), std::string::npos) << res.out;
    }
}

// Modes 2 and 3 print their result only once every output is in place: a picture that cannot
// be written leaves no result line behind it.
TEST_F(Cli, ResultLineOnlyAfterEveryOutput)
{
    if (!tovcuda::fractallevelset::preview_png_supported()) GTEST_SKIP() << "built without libpng";
    for (const char* mode : {"operatingmode=2", "operatingmode=3"}) {
        const run_result r = run(std::string("job.inp ") + mode + " previewfile=/dev/full");
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.out.find(" = "), std::string::npos) << mode << ": " << r.out;
        EXPECT_NE(r.out.find("no space left"), std::string::npos) << r.out;
    }
}

// A grid with more cells than nblockdiv's launch has int threads for (4096^3 at the defaults)
// walks more cells per thread: the least nblockdiv whose launch fits. A launch that fits keeps
// its nblockdiv and so its thread count, which decides the output order.
TEST(LaunchPlan, RaisesNblockdivOnlyWhereTheLaunchCannotFit)
{
    namespace fl = tovcuda::fractallevelset;
    struct row {
        int nx, ny, nz, nblockdiv, nthreads;
        int expect;
    };
    const row rows[] = {
        {4096, 4096, 4096, 32, 256, 33},  {4096, 4096, 4096, 64, 256, 64},
        {4096, 4096, 4096, 1, 1024, 33},  {40000, 40000, 8, 1, 256, 6},
        {2048, 2048, 2048, 32, 256, 32},  {32, 32, 32, 1, 1, 1},
        {4096, 4096, 4096, 32, 2048, 32},  // no launch has 2048 threads a block: left to refuse
    };
    for (const row& r : rows) {
        const fl::marchingtet_pars p = apptest::default_job(r.nx, r.ny, r.nz);
        const int d = fl::mt_launch_nblockdiv(p, r.nblockdiv, r.nthreads);
        EXPECT_EQ(d, r.expect) << r.nx << " " << r.nblockdiv << " " << r.nthreads;
        if (d == r.nblockdiv) continue;
        EXPECT_EQ(fl::mt_launch_geometry(p, d, r.nthreads, nullptr, nullptr),
                  tovcuda::tovcu_success);
        EXPECT_EQ(fl::mt_launch_geometry(p, d - 1, r.nthreads, nullptr, nullptr),
                  tovcuda::tovcu_failure);
    }
}

// The program takes such a grid past its checks at the defaults and says so; the run then
// stops at the unwritable output before any work.
TEST_F(Cli, Grid4096CubedGetsPastTheLaunchPlan)
{
    const run_result r = run("job.inp missing/o.stl Nx=4096 Ny=4096 Nz=4096 -v 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("nblockdiv raised from 32 to 33"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("missing does not exist"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("cannot launch"), std::string::npos) << r.out;
}

// The command line beyond the input file: --help, --version, key=value overrides, the summary
// line on standard error, and boxes given with an axis high to low.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/run/tovcufracls_help.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "tests/app_scratchdir.h"

using namespace tovcuda::fractallevelset;

namespace {

const std::string banner = "TOV Cuda Fractal Levelset Tests.\n";

using apptest::run_result;

class CommandLine : public apptest::scratchdir {
protected:
    CommandLine() : scratchdir("app_commandline_") {}

    // The program with the arguments; standard error goes to err.txt.
    run_result run(const std::string& args) const
    {
        return shell(program() + " " + args + " 2>err.txt");
    }
};

std::string listing_line(const std::string& out, const std::string& key)
{
    const std::string tag = "\t " + key + " = ";
    const size_t at = out.find(tag);
    if (at == std::string::npos) return "<missing>";
    const size_t end = out.find('\n', at);
    return out.substr(at + tag.size(), end - at - tag.size());
}

// Signed volume of an ASCII STL, from its vertex lines.
double stl_volume(const std::string& text)
{
    std::istringstream in(text);
    std::string word;
    double v[9];
    int k = 0;
    double vol = 0.0;
    while (in >> word) {
        if (word != "vertex") continue;
        in >> v[k] >> v[k + 1] >> v[k + 2];
        k += 3;
        if (k == 9) {
            vol += (v[0] * (v[4] * v[8] - v[5] * v[7]) - v[1] * (v[3] * v[8] - v[5] * v[6]) +
                    v[2] * (v[3] * v[7] - v[4] * v[6])) /
                   6.0;
            k = 0;
        }
    }
    return vol;
}

}  // namespace

TEST_F(CommandLine, HelpAndVersion)
{
    for (const char* flag : {"--help", "-h"}) {
        const run_result r = run(flag);
        EXPECT_EQ(r.status, 0) << flag;
        // One usage text: the help opens with the line a bare call prints.
        const std::string usage = "useage: (execname) [inputfile.inp] [optional outputfile.stl]\n";
        EXPECT_EQ(r.out.compare(0, banner.size() + usage.size(), banner + usage), 0) << r.out;
        EXPECT_EQ(read("err.txt"), "");
    }
    const run_result v = run("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, banner + "tovcufracls " + tovcufracls_version + "\n");
}

TEST_F(CommandLine, OverridesFollowTheFileAndTakeItsChecks)
{
    write("job.inp", "operatingmode = 2\nverbosity = 1\nNx = 4\nNy = 4\nNz = 4\nscale = 2\n");
    struct {
        const char* args;
        const char* key;
        const char* shown;
    } cases[] = {
        {"x.stl Nx=5", "Nx", "5"},
        {"x.stl 'Nx = 6'", "Nx", "6"},
        {"Nx=7", "Nx", "7"},             // no output path
        {"Nx=7 x.stl Nx=8", "Nx", "8"},  // the last one wins, the path in between
        {"x.stl juliac=0.1,0.2,0.3", "juliac", "(0.1,0.2,0.3)"},
        {"x.stl isjulia=yes", "isjulia", "1"},
        {"x.stl", "scale", "2.000"},  // the file's value without an override
        {"x.stl scale=-3", "scale", "-3.000"},
        {"x.stl cleanmesh=1", "cleanmesh", "1"},
    };
    for (const auto& c : cases) {
        const run_result r = run(std::string("job.inp ") + c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.out;
        EXPECT_EQ(listing_line(r.out, c.key), c.shown) << c.args;
    }
    struct {
        const char* args;
        const char* message;
    } bad[] = {
        {"x.stl Nx=abc", "parse_input error: Nx = abc is not a number\n"},
        {"x.stl Nx=1e10", "parse_input error: Nx = 1e10 is outside the 32-bit integer range\n"},
        {"x.stl isjulia=maybe",
         "parse_input error: isjulia = maybe is not a number or true/false, yes/no, on/off\n"},
        {"x.stl Nx=", "parse_input error: argument Nx= is not key=value\n"},
        {"x.stl =3", "parse_input error: argument =3 is not key=value\n"},
        {"x.stl operatingmode=4", "inputmain error: operatingmode = 4 is not 1, 2 or 3\n"},
        // Every bad argument is reported, as every bad line of the file is.
        {"x.stl Nx= Ny=q",
         "parse_input error: argument Nx= is not key=value\n"
         "parse_input error: Ny = q is not a number\n"},
    };
    for (const auto& c : bad) {
        const run_result r = run(std::string("job.inp ") + c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, banner + c.message) << c.args;
    }
}

TEST_F(CommandLine, APathWithAnEqualsSignIsStillAPath)
{
    write("job.inp", "Nx = 4\nNy = 4\nNz = 4\n");
    ASSERT_EQ(run("job.inp ./a=b.stl").status, 0);
    EXPECT_TRUE(exists("a=b.stl"));
    EXPECT_FALSE(exists("output.stl"));
}

// One line on standard error at the end of a mode 1 run; standard output stays the banner.
TEST_F(CommandLine, SummaryLineNamesWhatWasWritten)
{
    write("job.inp", "Nx = 8\nNy = 8\nNz = 8\n");
    const run_result count = run("job.inp x.stl operatingmode=2");
    ASSERT_EQ(count.status, 0);
    EXPECT_EQ(read("err.txt"), "");
    const long facets = std::atol(count.out.c_str() + count.out.find(" = ") + 3);
    ASSERT_GT(facets, 0);
    struct {
        const char* out;
        const char* keys;
        const char* format;
        bool welded;
    } cases[] = {
        {"m.stl", "", "ASCII STL", false},
        {"m.stl", "binarystl=1", "binary STL", false},
        {"m.ply", "", "binary PLY", true},
        {"m.obj", "", "OBJ", true},
    };
    for (const auto& c : cases) {
        const run_result r = run(std::string("job.inp ") + c.out + " " + c.keys);
        ASSERT_EQ(r.status, 0) << c.out;
        EXPECT_EQ(r.out, banner);
        const std::string err = read("err.txt");
        const std::string head = std::string("tovcufracls: wrote ") + c.out + " (" + c.format +
                                 ", " + std::to_string(facets) + " facets, ";
        ASSERT_EQ(err.compare(0, head.size(), head), 0) << err;
        long vertices = -1, bytes = -1;
        double seconds = -1.0;
        const char* rest = err.c_str() + head.size();
        if (c.welded) {
            ASSERT_EQ(
                std::sscanf(rest, "%ld vertices, %ld bytes) in %lf s", &vertices, &bytes, &seconds),
                3)
                << err;
            EXPECT_GT(vertices, 0);
            EXPECT_LT(vertices, 3 * facets);
        } else {
            ASSERT_EQ(std::sscanf(rest, "%ld bytes) in %lf s", &bytes, &seconds), 2) << err;
        }
        EXPECT_EQ(bytes, long(read(c.out).size())) << err;
        EXPECT_GE(seconds, 0.0);
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
    // A failed run writes no summary.
    EXPECT_EQ(run("job.inp nodir/m.stl").status, 1);
    EXPECT_EQ(read("err.txt"), "");
}

// An axis given high to low is the proper box: the same facets, byte for byte, facing out.
TEST_F(CommandLine, AnInvertedBoxGivesTheSameOutwardMesh)
{
    write("job.inp", "Nx = 12\nNy = 10\nNz = 14\n");
    struct {
        const char* lo;
        const char* hi;
    } cases[] = {
        {"1,-1.2,-1.1", "-1.3,1.2,1.1"},  // x only
        {"-1.3,1.2,1.1", "1,-1.2,-1.1"},  // all three
        {"-1.3,1.2,-1.1", "1,-1.2,1.1"},  // y only
    };
    ASSERT_EQ(run("job.inp ref.stl xyz_min=-1.3,-1.2,-1.1 xyz_max=1,1.2,1.1").status, 0);
    const std::string ref = read("ref.stl");
    const double volume = stl_volume(ref);
    EXPECT_GT(volume, 0.0);
    for (const auto& c : cases) {
        const run_result r = run(std::string("job.inp inv.stl xyz_min=") + c.lo +
                                 " xyz_max=" + c.hi);
        ASSERT_EQ(r.status, 0) << c.lo;
        const std::string inv = read("inv.stl");
        EXPECT_EQ(inv, ref) << c.lo << " / " << c.hi;
        EXPECT_GT(stl_volume(inv), 0.0);
    }
}

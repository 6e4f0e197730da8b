// The program as a user runs it: command line, input file, messages, files and exit status.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/mesh/tovcufracls_preview.h"
#include "app/run/tovcufracls_inputmain.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "gpulib/cpu/tovcu_cpudevice.h"
#include "tests/app_scratchdir.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

const std::string banner = "TOV Cuda Fractal Levelset Tests.\n";

using apptest::run_result;

// A scratch directory per test; the program runs with it as working directory.
class Program : public apptest::scratchdir {
protected:
    Program() : scratchdir("app_program_") {}

    run_result run(const std::string& args) const { return shell(program() + " " + args); }

    // Runs an input file of the given text.
    run_result job(const std::string& text, const std::string& extra = "") const
    {
        write("job.inp", text);
        return run("job.inp" + extra);
    }
};

// A small, quick grid with the listing on, in count mode.
const std::string small = "operatingmode = 2\nverbosity = 1\nNx = 2\nNy = 2\nNz = 2\n";

std::string listing_line(const std::string& out, const std::string& key)
{
    const std::string tag = "\t " + key + " = ";
    size_t at = out.find(tag);
    if (at == std::string::npos) return "<missing>";
    size_t end = out.find('\n', at);
    return out.substr(at + tag.size(), end - at - tag.size());
}

struct stl_facets {
    long count = 0;
    double area = 0.0;
    double volume = 0.0;
};

stl_facets parse_stl(const std::string& text)
{
    stl_facets s;
    std::istringstream in(text);
    std::string word;
    std::vector<double> v;
    while (in >> word) {
        if (word != "vertex") continue;
        double x, y, z;
        in >> x >> y >> z;
        v.insert(v.end(), {x, y, z});
        if (v.size() == 9) {
            const double ax = v[3] - v[0], ay = v[4] - v[1], az = v[5] - v[2];
            const double bx = v[6] - v[0], by = v[7] - v[1], bz = v[8] - v[2];
            const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
            s.area += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
            s.volume += (v[0] * (v[4] * v[8] - v[5] * v[7]) - v[1] * (v[3] * v[8] - v[5] * v[6]) +
                         v[2] * (v[3] * v[7] - v[4] * v[6])) /
                        6.0;
            ++s.count;
            v.clear();
        }
    }
    return s;
}

long number_after(const std::string& out, const std::string& tag)
{
    size_t at = out.find(tag);
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + tag.size());
}

}  // namespace

TEST_F(Program, NoArgumentsPrintsUsage)
{
    run_result r = run("");
    EXPECT_EQ(r.out, banner + "useage: (execname) [inputfile.inp] [optional outputfile.stl]\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Program, OutputPathDefaultAndGiven)
{
    run_result r = job("operatingmode = 1\nNx = 8\nNy = 8\nNz = 8\n");
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(exists("output.stl"));
    std::string first = read(path("output.stl"));
    EXPECT_EQ(first.rfind("solid levelset\n", 0), 0u);

    r = run("job.inp mine.stl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read(path("mine.stl")), first);
    // A third path is a slip (an override without "=", a second output): refused, nothing
    // written, rather than ignored.
    std::remove(path("mine.stl").c_str());
    r = run("job.inp mine.stl other.stl");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("unexpected argument other.stl"), std::string::npos) << r.out;
    EXPECT_FALSE(exists("mine.stl"));
    EXPECT_FALSE(exists("other.stl"));
}

// Facets written = triangle count, printed area = sum of the facet areas; the surface faces out
// of the zero region.
TEST_F(Program, ModesAgree)
{
    write("count.inp", "operatingmode = 2\n");
    write("area.inp", "operatingmode = 3\n");
    write("mesh.inp", "operatingmode = 1\n");
    run_result c = run("count.inp");
    run_result a = run("area.inp");
    run_result m = run("mesh.inp out.stl");
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(m.status, 0);
    const long count = number_after(c.out, "triangle count = ");
    EXPECT_GT(count, 1000);
    const double area = std::atof(a.out.c_str() + a.out.find("area = ") + 7);
    stl_facets s = parse_stl(read(path("out.stl")));
    EXPECT_EQ(s.count, count);
    EXPECT_NEAR(area, s.area, 1e-3 * s.area);
    EXPECT_GT(s.volume, 0.0);
    EXPECT_EQ(c.out, banner + "triangle count = " + std::to_string(count) + "\n");
}

TEST_F(Program, VerboseCountListsParametersFirst)
{
    run_result r = job("operatingmode = 2\nverbosity = 1\nexponent = 3.25\n");
    ASSERT_EQ(r.status, 0);
    const long n = number_after(r.out, "marchingtets_gpu_tricount: triangle count = ");
    EXPECT_GT(n, 0);
    EXPECT_EQ(r.out, banner +
                         "inputpars:\n"
                         "\t operatingmode = 2 \n"
                         "\t verbosity = 1\n"
                         "\t xyz_min = (-1.2,-1.2,-1.2)\n"
                         "\t xyz_max = (1.2,1.2,1.2)\n"
                         "\t Nx = 32\n\t Ny = 32\n\t Nz = 32\n"
                         "\t nblockdiv = 32\n\t nthreads = 256\n"
                         "\t isjulia = 0\n"
                         "\t juliac = (0,0,0)\n"
                         "\t exponent = 3.250\n"
                         "\t fractaliter = 75\n"
                         "\t threshold = 0.000\n\t freezethresh = 0.000\n\t scale = -5.000\n"
                         "marchingtets_gpu_tricount: triangle count = " +
                         std::to_string(n) +
                         "\n"
                         "triangle count = " +
                         std::to_string(n) + "\n");
    // exponent changes nothing but the listing
    run_result q = job("operatingmode = 2\n");
    EXPECT_EQ(number_after(q.out, "triangle count = "), n);
}

TEST_F(Program, InputFileRules)
{
    struct {
        const char* what;
        std::string text;
        const char* key;
        const char* shown;
    } cases[] = {
        {"hash comment", "scale = 2.5 # 7\n", "scale", "2.500"},
        {"slash comment", "scale = 2.5 // 7\n", "scale", "2.500"},
        {"commented-out line", "# scale = 7\n", "scale", "-5.000"},
        {"slashes before hash", "scale = 1 // 2 # 3\n", "scale", "1.000"},
        {"last occurrence wins", "threshold = 1\nthreshold = 2\n", "threshold", "2.000"},
        {"key letter case matters", "SCALE = 3\nfractalIter = 9\n", "scale", "-5.000"},
        {"int truncates", "fractaliter = 64.9\n", "fractaliter", "64"},
        {"negative int truncates", "verbosity = 1\nfractaliter = -3.7\n", "fractaliter", "-3"},
        {"exponent form", "fractaliter = 1e2\n", "fractaliter", "100"},
        {"spaces-only value skipped", "scale =    \t\n", "scale", "-5.000"},
        {"no equals sign", "scale 3\n", "scale", "-5.000"},
        {"empty key", " = 3\n", "scale", "-5.000"},
        {"nothing after equals", "scale =\n", "scale", "-5.000"},
        {"CRLF lines", "scale = 4\r\nthreshold = 1\r\n", "scale", "4.000"},
        {"last line without line break", "threshold = 3", "threshold", "3.000"},
        {"vector in parentheses", "juliac = (0.3, 0.2, 0.1)\n", "juliac", "(0.3,0.2,0.1)"},
        {"vector with commas", "juliac = 0.3,0.2,0.1\n", "juliac", "(0.3,0.2,0.1)"},
        {"vector with spaces", "juliac = 0.3 0.2 0.1\n", "juliac", "(0.3,0.2,0.1)"},
        {"vector of one number", "juliac = 5\n", "juliac", "(5,0,0)"},
        {"vector in brackets", "juliac = [1 2 3]\n", "juliac", "(1,2,3)"},
        {"vector with blanks around commas", "juliac = ( 1 ,2 , 3 )\n", "juliac", "(1,2,3)"},
        {"vector of signed exponents", "xyz_min = (-1.2e+00, -1.2e+00, -1.2e+00)\n", "xyz_min",
         "(-1.2,-1.2,-1.2)"},
        {"vector with an exponent first", "juliac = 1e+3, 2, 3\n", "juliac", "(1e+03,2,3)"},
        {"vector of negative exponents", "juliac = 5E-1 -25e-1\n", "juliac", "(0.5,-2.5,0)"},
        {"int with signed exponent", "fractaliter = 1e+2\n", "fractaliter", "100"},
        {"float with negative exponent", "scale = 25e-1\n", "scale", "2.500"},
        {"float with leading point", "scale = .5\n", "scale", "0.500"},
        {"float with trailing point", "scale = +5.\n", "scale", "5.000"},
        {"float that underflows", "threshold = 1e-60\n", "threshold", "0.000"},
        {"CR-only lines", "scale = 4\rthreshold = 1\r", "scale", "4.000"},
        {"CR-only line after it", "scale = 4\rthreshold = 1\r", "threshold", "1.000"},
        {"vector with plus signs", "juliac = +2, -1\n", "juliac", "(2,-1,0)"},
        {"box corner", "xyz_min = -2,-1.5,-1\n", "xyz_min", "(-2,-1.5,-1)"},
        {"bool word false", "isjulia = false\n", "isjulia", "0"},
        {"bool number 0", "isjulia = 1\nisjulia = 0\n", "isjulia", "0"},
        {"bool number", "isjulia = 2\n", "isjulia", "1"},
        {"bool TRUE", "isjulia = TRUE\n", "isjulia", "1"},
        {"bool On", "isjulia = On\n", "isjulia", "1"},
        {"bool yes", "isjulia = yes\n", "isjulia", "1"},
        {"bool OFF", "isjulia = 1\nisjulia = OFF\n", "isjulia", "0"},
        {"bool No", "isjulia = 1\nisjulia = No\n", "isjulia", "0"},
    };
    for (auto& c : cases) {
        run_result r = job(small + c.text);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
        EXPECT_EQ(listing_line(r.out, c.key), c.shown) << c.what << "\n" << r.out;
    }
}

// A value the run cannot use stops it before any work: one line each, exit status 1.
TEST_F(Program, RejectedInput)
{
    struct {
        const char* what;
        std::string text;
        std::string lines;
    } cases[] = {
        {"int not a number", "Nx = abc\n", "parse_input error: Nx = abc is not a number\n"},
        {"int out of range", "Nz = 3e9\n",
         "parse_input error: Nz = 3e9 is outside the 32-bit integer range\n"},
        {"negative int out of range", "verbosity = -2147483649\n",
         "parse_input error: verbosity = -2147483649 is outside the 32-bit integer range\n"},
        {"float not a number", "scale = fast\n",
         "parse_input error: scale = fast is not a number\n"},
        {"float NaN", "threshold = nan\n", "parse_input error: threshold = nan is not a number\n"},
        {"bool other word", "isjulia = maybe\n",
         "parse_input error: isjulia = maybe is not a number or true/false, yes/no, on/off\n"},
        {"vector without numbers", "juliac = none\n",
         "parse_input error: juliac = none is not a vector of up to three numbers\n"},
        {"vector token not a number", "xyz_max = 1, e, 1\n",
         "parse_input error: xyz_max = 1, e, 1 is not a vector of up to three numbers\n"},
        {"every bad value reported", "Nx = x\nscale = y\n",
         "parse_input error: Nx = x is not a number\nparse_input error: scale = y is not a number\n"},
        {"operating mode", "operatingmode = 4\n",
         "inputmain error: operatingmode = 4 is not 1, 2 or 3\n"},
        {"no threads", "nthreads = 0\n", "inputmain error: nthreads = 0 is outside 1 to 1024\n"},
        {"threads beyond a block", "nthreads = 1025\n",
         "inputmain error: nthreads = 1025 is outside 1 to 1024\n"},
        {"nblockdiv", "nblockdiv = 0\n", "inputmain error: nblockdiv = 0 is below 1\n"},
        {"cell counts", "Nx = 0\nNz = -4\n",
         "inputmain error: Nx = 0 is below 1\ninputmain error: Nz = -4 is below 1\n"},
        {"layer beyond int", "Nx = 65536\nNy = 65536\n",
         "inputmain error: Nx * Ny = 65536 * 65536 is beyond the 32-bit range\n"},
        {"box corner overflows", "xyz_min = 1e39, 0, 0\n",
         "parse_input error: xyz_min = 1e39, 0, 0 is not a vector of up to three numbers\n"},
        {"launch beyond int", "Nx = 46340\nNy = 46340\nNz = 46340\nnblockdiv = 1\n",
         "inputmain error: nthreads = 256 and nblockdiv = 1 cannot launch 99510312104000 cells "
         "within the 32-bit thread and triangle counts\n"},
        // A closed surface walks two more cells along each axis: the checks count those.
        {"closed layer beyond int", "Nx = 46340\nNy = 46340\nclosesurface = 1\n",
         "inputmain error: closesurface = 1 walks (Nx + 2) * (Ny + 2) * (Nz + 2) = "
         "46342 * 46342 * 34 cells, beyond the 32-bit range\n"},
        {"closed launch beyond int",
         "Nx = 46338\nNy = 46338\nNz = 46338\nnblockdiv = 1\nclosesurface = 1\n",
         "inputmain error: nthreads = 256 and nblockdiv = 1 cannot launch 99510312104000 cells "
         "within the 32-bit thread and triangle counts\n"},
    };
    for (auto& c : cases) {
        run_result r = job("operatingmode = 1\nverbosity = 1\n" + c.text);
        EXPECT_EQ(r.out, banner + c.lines) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_FALSE(exists("output.stl")) << c.what;
    }
}

// A number is the whole value or an error: nothing is read from the front of a longer text.
TEST_F(Program, ValuesThatAreNotWhollyNumbers)
{
    struct {
        const char* key;
        const char* value;
        const char* what;
    } cases[] = {
        {"Nx", "5abc", "is not a number"},
        {"Nx", "5 6", "is not a number"},
        {"Nx", "0x10", "is not a number"},
        {"Nx", "1e", "is not a number"},
        {"Nx", "e5", "is not a number"},
        {"Nx", "-", "is not a number"},
        {"Nx", "1e400", "is outside the 32-bit integer range"},
        {"scale", "1,5", "is not a number"},
        {"scale", "2 = 3", "is not a number"},
        {"scale", "+ 1", "is not a number"},
        {"scale", "1e400", "is not a number"},
        {"scale", "1e39", "is not a number"},
        {"scale", "-1e39", "is not a number"},
        {"scale", "inf", "is not a number"},
        {"scale", "infinity", "is not a number"},
        {"scale", "0x1p3", "is not a number"},
        {"isjulia", "1x", "is not a number or true/false, yes/no, on/off"},
        {"isjulia", "yes please", "is not a number or true/false, yes/no, on/off"},
        {"juliac", "0x10, 1, 2", "is not a vector of up to three numbers"},
        {"juliac", "1.5.5 2 3", "is not a vector of up to three numbers"},
        {"juliac", "1 2 3 4", "is not a vector of up to three numbers"},
        {"juliac", "1,,2", "is not a vector of up to three numbers"},
        {"juliac", "1, 2,", "is not a vector of up to three numbers"},
        {"juliac", ", 1", "is not a vector of up to three numbers"},
        {"juliac", "(1, 2", "is not a vector of up to three numbers"},
        {"juliac", "()", "is not a vector of up to three numbers"},
        {"juliac", "1; 2; 3", "is not a vector of up to three numbers"},
        {"juliac", "inf, 0, 0", "is not a vector of up to three numbers"},
    };
    for (auto& c : cases) {
        const std::string text = std::string(c.key) + " = " + c.value;
        run_result r = job("operatingmode = 2\n" + text + "\n");
        EXPECT_EQ(r.out, banner + "parse_input error: " + text + " " + c.what + "\n") << text;
        EXPECT_EQ(r.status, 1) << text;
    }
}

// The reading of a file is the same with a leading byte-order mark or CR-only line ends; an
// unknown key or one in the wrong letter case is named on standard error with the nearest
// known key, and the run goes on with standard output as without it.
TEST_F(Program, ByteOrderMarkLineEndsAndUnknownKeys)
{
    const std::string plain = "operatingmode = 2\nverbosity = 1\nNx = 3\nNy = 2\nNz = 2\n";
    write("plain.inp", plain);
    const run_result ref = run("plain.inp 2>err.txt");
    ASSERT_EQ(ref.status, 0) << ref.out;
    EXPECT_EQ(read("err.txt"), "");
    struct {
        const char* what;
        std::string text;
        std::string err;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + plain, ""},
        {"CR-only line ends", "operatingmode = 2\rverbosity = 1\rNx = 3\rNy = 2\rNz = 2\r", ""},
        {"unknown keys", plain + "Nxx = 4\nfoo = 1\nNxx = 5\n",
         "parse_input warning: unknown key Nxx (did you mean Nx?)\n"
         "parse_input warning: unknown key foo (did you mean Nx?)\n"},
        {"letter case", plain + "nx = 4\nSCALE = 1\n",
         "parse_input warning: unknown key nx (did you mean Nx? keys are case-sensitive)\n"
         "parse_input warning: unknown key SCALE (did you mean scale? keys are case-sensitive)\n"},
        {"misspelt", plain + "fractaliters = 9\n",
         "parse_input warning: unknown key fractaliters (did you mean fractaliter?)\n"},
    };
    for (auto& c : cases) {
        write("job.inp", c.text);
        const run_result r = run("job.inp 2>err.txt");
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, ref.out) << c.what;
        EXPECT_EQ(read("err.txt"), c.err) << c.what;
    }
}

TEST_F(Program, UnreadableInputFile)
{
    run_result r = run("missing.inp");
    EXPECT_EQ(r.out, banner +
                         "readtextfile: could not open missing.inp for reading.\n"
                         "parse_input error: could not open missing.inp for reading.\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Program, UnwritableOutputFile)
{
    run_result r = job("Nx = 4\nNy = 4\nNz = 4\n", " nodir/out.stl");
    EXPECT_EQ(r.out, banner +
                         "save_stl error: could not open nodir/out.stl for writing: the folder "
                         "nodir does not exist.\n");
    EXPECT_EQ(r.status, 1);
}

// The shipped default job, read by an independent STL reader.
TEST_F(Program, DefaultJobIsReadableStl)
{
    run_result r = run("'" + std::string(TOVCU_TEST_SOURCE_DIR) +
                       "/examples/default.inp' default.stl");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    const long facets = parse_stl(read(path("default.stl"))).count;
    EXPECT_GT(facets, 1000);
    if (shell("command -v admesh >/dev/null").status != 0) GTEST_SKIP() << "admesh not installed";
    run_result a = shell("admesh default.stl");
    ASSERT_EQ(a.status, 0) << a.out;
    EXPECT_NE(a.out.find("File type          : ASCII STL file"), std::string::npos) << a.out;
    EXPECT_EQ(number_after(a.out, "Number of facets                 : "), facets) << a.out;
}

// inputmain itself, for the failures a user cannot provoke from outside: a failed device
// allocation ends the run with status 1 and no result.
TEST_F(Program, InputmainReportsPipelineFailure)
{
    for (int mode = 1; mode <= 3; ++mode) {
        write("job.inp", "Nx = 4\nNy = 4\nNz = 4\noperatingmode = " + std::to_string(mode) + "\n");
        std::string in = path("job.inp"), out = path("out.stl");
        char* argv[] = {const_cast<char*>("tovcufracls"), &in[0], &out[0], nullptr};
        testing::internal::CaptureStdout();
        cpudevice::fail_allocation_after(0);
        const int status = inputmain(3, argv);
        cpudevice::fail_allocation_after(-1);
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 1) << mode;
        EXPECT_EQ(text,
                  "marchingtets_gpu error: failed to allocate counting buffers\n"
                  "marchingtets_gpu error: out of memory\n")
            << mode;
        EXPECT_FALSE(exists("out.stl")) << mode;

        testing::internal::CaptureStdout();
        EXPECT_EQ(inputmain(3, argv), 0) << mode;
        testing::internal::GetCapturedStdout();
        std::remove(out.c_str());
    }
}

TEST_F(Program, KeyValueListOfAFile)
{
    write("list.inp", "  a = 1  \n# only a comment\nb=(1, 2)//x\n\nno equals\nc = x = y\nd =  \n");
    inputlist list;
    list.resize(3);  // emptied first
    std::string p = path("list.inp");
    ASSERT_EQ(load_inputfile(p.c_str(), &list), 1);
    const char* want[][2] = {{"a", "1"}, {"b", "(1, 2)"}, {"c", "x = y"}};
    ASSERT_EQ(list.length, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(list[i][0] == want[i][0]) << i;
        EXPECT_TRUE(list[i][1] == want[i][1]) << i;
    }

    testing::internal::CaptureStdout();
    EXPECT_EQ(load_inputfile(p.c_str(), nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "parse_input error: stringpars is NULL\n");

    inputpars pars;
    pars.Nx = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_input(path("none.inp").c_str(), &pars), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pars.Nx, 7);
}

// A result that does not reach standard output is no result: exit status 1, and a line on
// standard error. A reader that leaves a pipe early makes a failure, not a death by SIGPIPE.
TEST_F(Program, ResultThatCannotReachStandardOutput)
{
    write("job.inp", "operatingmode = 2\nNx = 4\nNy = 4\nNz = 4\n");
    const std::string line = "inputmain error: could not write to standard output.\n";
    run_result r = run("job.inp > /dev/full 2>err.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("err.txt"), line);
    r = run("job.inp >&- 2>err.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("err.txt"), line);
    r = run("job.inp 2>err.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("err.txt"), "");

    // A mesh through a pipe whose reader takes one byte, in every format the path can ask for.
    write("mesh.inp", "Nx = 48\nNy = 48\nNz = 48\n");
    for (const char* extra : {"", "binarystl = 1\n"}) {
        write("mesh.inp", std::string("Nx = 48\nNy = 48\nNz = 48\n") + extra);
        r = shell("(" + program() +
                  " mesh.inp /dev/stdout; echo $? > rc.txt) | head -c 1 >/dev/null");
        EXPECT_EQ(read("rc.txt"), "1\n") << extra;
    }
}

// SIGINT while the mesh is being written: the program ends by the signal, the previous file is
// as it was and no temporary is left.
TEST_F(Program, InterruptDuringTheWriteLeavesThePreviousFile)
{
    const std::string previous = "the previous mesh\n";
    bool caught = false;
    for (int n : {128, 192, 256}) {
        write("m.stl", previous);
        write("job.inp", "Nx = " + std::to_string(n) + "\nNy = " + std::to_string(n) +
                             "\nNz = " + std::to_string(n) + "\n");
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(3);
            freopen("/dev/null", "w", stdout);
            execl(TOVCU_TEST_PROGRAM, "tovcufracls", "job.inp", "m.stl",
                  static_cast<char*>(nullptr));
            _exit(4);
        }
        // The temporary that grows is the mesh being written (the folder check's stays empty).
        int status = 0;
        bool done = false;
        while (!done) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                done = true;
                break;
            }
            DIR* d = opendir(dir.c_str());
            while (struct dirent* e = d != nullptr ? readdir(d) : nullptr) {
                struct stat st;
                if (std::strstr(e->d_name, ".m.stl.tovcufracls-") == e->d_name &&
                    stat(path(e->d_name).c_str(), &st) == 0 && st.st_size > 0) {
                    kill(pid, SIGINT);
                    caught = true;
                }
            }
            if (d != nullptr) closedir(d);
            if (caught) {
                waitpid(pid, &status, 0);
                done = true;
            } else {
                usleep(200);
            }
        }
        if (!caught) continue;  // written before it was seen: a larger grid
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_EQ(read("m.stl"), previous);
        const run_result left = shell("ls -A | grep tovcufracls- || true");
        EXPECT_EQ(left.out, "");
        break;
    }
    if (!caught) GTEST_SKIP() << "every write finished before it could be interrupted";
}

// Paths that name the same file, however they are written, are refused before any work with
// one line naming both; the input is left as it was.
TEST_F(Program, OutputsThatNameTheSameFile)
{
    const std::string keys = "Nx = 4\nNy = 4\nNz = 4\n";
    ASSERT_EQ(shell("ln -s job.inp link.inp && mkdir sub").status, 0);
    struct {
        const char* what;
        std::string extra;
        std::string args;
        std::string line;
    } cases[] = {
        {"output is the input", "", "job.inp job.inp",
         "inputmain error: output job.inp and input job.inp are the same file\n"},
        {"output through another path", "", "job.inp sub/../job.inp",
         "inputmain error: output sub/../job.inp and input job.inp are the same file\n"},
        {"output is a link to the input", "", "job.inp link.inp",
         "inputmain error: output link.inp and input job.inp are the same file\n"},
        {"output is a hard link to the input", "", "job.inp hard.inp",
         "inputmain error: output hard.inp and input job.inp are the same file\n"},
        {"picture is the input", "previewfile = ./job.inp\n", "job.inp out.stl",
         "inputmain error: previewfile ./job.inp and input job.inp are the same file\n"},
        {"picture is the new output", "previewfile = sub/../new.stl\n", "job.inp new.stl",
         "inputmain error: previewfile sub/../new.stl and output new.stl are the same file\n"},
    };
    for (auto& c : cases) {
        write("job.inp", keys + c.extra);
        std::remove(path("hard.inp").c_str());
        ASSERT_EQ(shell("ln job.inp hard.inp").status, 0);
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, banner + c.line) << c.what;
        EXPECT_EQ(read("job.inp"), keys + c.extra) << c.what;
        EXPECT_FALSE(exists("new.stl")) << c.what;
        EXPECT_FALSE(exists("out.stl")) << c.what;
    }
    // A picture beside the mesh, and mode 2 with the input as the unused output path, run.
    if (preview_png_supported()) {
        write("job.inp", keys + "previewfile = pic.png\n");
        EXPECT_EQ(run("job.inp new.stl").status, 0);
    }
    write("job.inp", keys + "operatingmode = 2\n");
    EXPECT_EQ(run("job.inp job.inp").status, 0);
    EXPECT_EQ(read("job.inp"), keys + "operatingmode = 2\n");
}

// Two runs writing the same path at once: the file left is one whole mesh, never a mixture.
TEST_F(Program, TwoRunsWritingOnePath)
{
    write("a.inp", "Nx = 40\nNy = 40\nNz = 40\n");
    write("b.inp", "Nx = 41\nNy = 39\nNz = 40\n");
    ASSERT_EQ(run("a.inp a.stl").status, 0);
    ASSERT_EQ(run("b.inp b.stl").status, 0);
    // Absolute names: the runs' records land in the scratch folder whatever the shell's folder.
    const std::string ra = "'" + path("ra.txt") + "'", rb = "'" + path("rb.txt") + "'";
    const run_result r = shell("{ (" + program() + " a.inp out.stl > " + ra + "; echo $? >> " + ra +
                               ") & " + program() + " b.inp out.stl > " + rb + "; echo $? >> " +
                               rb + "; wait; }");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("ra.txt"), banner + "0\n");
    EXPECT_EQ(read("rb.txt"), banner + "0\n");
    const std::string out = read("out.stl");
    EXPECT_TRUE(out == read("a.stl") || out == read("b.stl"));
    EXPECT_EQ(shell("ls -A | grep tovcufracls- || true").out, "");
}

// A replaced file keeps its permission bits; a new one gets 0666 less the umask.
TEST_F(Program, ReplacedFileKeepsItsMode)
{
    write("job.inp", "Nx = 4\nNy = 4\nNz = 4\n");
    write("old.stl", "old\n");
    ASSERT_EQ(chmod(path("old.stl").c_str(), 0640), 0);
    ASSERT_EQ(run("job.inp old.stl").status, 0);
    ASSERT_EQ(run("job.inp new.stl").status, 0);
    struct stat st;
    ASSERT_EQ(stat(path("old.stl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(read("old.stl"), "old\n");
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat(path("new.stl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

// The command line read into its parts: options anywhere, files, overrides and the refusals.

#include "app/run/tovcufracls_commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fl = tovcuda::fractallevelset;

namespace {

fl::commandline parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "tovcufracls");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    fl::commandline cl;
    fl::commandline_parse(int(args.size()), argv.data(), &cl);
    return cl;
}

}  // namespace

TEST(CommandLineParse, Accepted)
{
    struct row {
        std::vector<std::string> args;
        fl::commandline::action what;
        const char* input;
        const char* output;
        std::vector<std::string> overrides;
    };
    const row rows[] = {
        {{}, fl::commandline::usage, "", "", {}},
        {{"job.inp"}, fl::commandline::run, "job.inp", "", {}},
        {{"job.inp", "o.stl"}, fl::commandline::run, "job.inp", "o.stl", {}},
        {{"job.inp", "Nx=64", "o.PLY", "binarystl=1"},
         fl::commandline::run,
         "job.inp",
         "o.PLY",
         {"Nx=64", "binarystl=1"}},
        {{"Nx=8", "job.inp"}, fl::commandline::run, "job.inp", "", {"Nx=8"}},
        {{"job.inp", "--help"}, fl::commandline::help, "", "", {}},
        {{"-h"}, fl::commandline::help, "", "", {}},
        {{"job.inp", "-V"}, fl::commandline::version, "", "", {}},
        {{"--version", "--help"}, fl::commandline::help, "", "", {}},
        {{"-", "-"}, fl::commandline::run, "/dev/stdin", "-", {}},
        {{"job.inp", "Nx = 6", "=3"}, fl::commandline::run, "job.inp", "", {"Nx = 6", "=3"}},
        {{"job.inp", "/dev/stdout"}, fl::commandline::run, "job.inp", "/dev/stdout", {}},
        {{"job.inp", "out"}, fl::commandline::run, "job.inp", "out", {}},
        {{"job.inp", "--", "-o.stl"}, fl::commandline::run, "job.inp", "-o.stl", {}},
        {{"./a=b.inp", "o.obj"}, fl::commandline::run, "./a=b.inp", "o.obj", {}},
    };
    for (const row& r : rows) {
        std::string label;
        for (const auto& a : r.args) label += a + " ";
        const fl::commandline cl = parse(r.args);
        EXPECT_EQ(cl.what, r.what) << label;
        if (r.what != fl::commandline::run) continue;
        EXPECT_EQ(cl.input, r.input) << label;
        EXPECT_EQ(cl.output, r.output) << label;
        EXPECT_EQ(cl.overrides, r.overrides) << label;
    }
}

TEST(CommandLineParse, Switches)
{
    const fl::commandline cl = parse({"-q", "job.inp", "-vv", "--stats=s.json", "o.stl"});
    EXPECT_EQ(cl.what, fl::commandline::run);
    EXPECT_TRUE(cl.quiet);
    EXPECT_EQ(cl.verbose, 2);
    EXPECT_TRUE(cl.stats);
    EXPECT_EQ(cl.statsfile, "s.json");
    EXPECT_EQ(parse({"job.inp", "--json"}).statsfile, "");
    EXPECT_TRUE(parse({"job.inp", "--json"}).stats);
}

TEST(CommandLineParse, RefusedWithTheNearestChoice)
{
    struct row {
        std::vector<std::string> args;
        const char* says;
    };
    const row rows[] = {
        {{"job.inp", "a.stl", "b.stl"}, "unexpected argument b.stl"},
        {{"job.inp", "--hepl"}, "unknown option --hepl; did you mean --help?"},
        {{"job.inp", "--verison"}, "did you mean --version?"},
        {{"job.inp", "-x"}, "unknown option -x"},
        {{"job.inp", "--statz=x"}, "unknown option --statz; did you mean --stats?"},
        {{"Nx=4"}, "no input file"},
    };
    for (const row& r : rows) {
        testing::internal::CaptureStdout();
        const fl::commandline cl = parse(r.args);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(cl.what, fl::commandline::refused) << r.args.back();
        EXPECT_NE(out.find(r.says), std::string::npos) << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    }
}

TEST(CommandLineParse, OutputFormatsByExtension)
{
    struct row {
        const char* path;
        const char* says;  // null: accepted
    };
    const row rows[] = {
        {"o.stl", nullptr},          {"o.PLY", nullptr},
        {"o.obj", nullptr},          {"o.3mf", nullptr},
        {"plain", nullptr},          {"/dev/stdout", nullptr},
        {"d.x/plain", nullptr},      {"out.png", "did you mean .ply?"},
        {"a.vtk", "extension .vtk"}, {"m.txt", "no output format"},
    };
    for (const row& r : rows) {
        testing::internal::CaptureStdout();
        fl::meshfileformat format;
        const bool known = fl::commandline_output_format(fl::commandline(), r.path, &format);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(known, r.says == nullptr) << r.path;
        if (r.says != nullptr) EXPECT_NE(out.find(r.says), std::string::npos) << out;
    }
}

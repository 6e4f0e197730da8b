// The job estimate: the sampled triangle count against the true count, the jobs too small to
// sample, the output sizes, the free space and the refusal of an output that cannot fit.

#include <gtest/gtest.h>

#include <string>

#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/run/tovcufracls_estimate.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "app/util/tovcufracls_report.h"
#include "tests/app_scratchdir.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

std::string captured;
void capture(const char* text) { captured += text; }

// Failure lines into `captured` for one test.
struct capturedreports {
    capturedreports()
    {
        captured.clear();
        report_set_capture(capture);
    }
    ~capturedreports() { report_set_capture(nullptr); }
};

struct accuracycase {
    const char* name;
    int nx, ny, nz;
    bool julia;
    bool closed;
    int mode;
};

// 128^3 is the smallest grid that is sampled; the flat grid has fewer layers than slabs wanted.
const accuracycase accuracy_cases[] = {
    {"default", 128, 128, 128, false, false, 2}, {"julia", 128, 128, 128, true, false, 2},
    {"closed", 126, 126, 126, false, true, 1},   {"flat", 320, 320, 24, false, false, 1},
    {"narrow", 48, 40, 1200, false, false, 2},
};

class estimate_accuracy : public ::testing::TestWithParam<accuracycase> {};

// Seen: 0.95 to 1.10 of the true count on the shipped jobs from 128^3 to 512^3.
TEST_P(estimate_accuracy, SampledCountIsNearTheTrueCount)
{
    const accuracycase& c = GetParam();
    inputpars pars;
    pars.Nx = c.nx;
    pars.Ny = c.ny;
    pars.Nz = c.nz;
    pars.isjulia = c.julia;
    if (c.julia) pars.juliac = cuvec3f(0.3f, 0.2f, 0.1f);
    pars.closesurface = c.closed;
    pars.operatingmode = c.mode;
    jobestimate e;
    ASSERT_EQ(estimate_job(pars, "/dev/null", meshfile_stl, &e), tovcu_success);
    const marchingtet_pars mt = inputpars_to_marchingtet_pars(pars);
    EXPECT_TRUE(e.sampled);
    EXPECT_EQ(e.cells, double(mt_cell_count(mt)));
    int status = tovcu_failure;
    const long truth = marchingtets_tricount_gpu(mt, pars.nblockdiv, pars.nthreads, 0, &status);
    ASSERT_EQ(status, tovcu_success);
    ASSERT_GT(truth, 0);
    EXPECT_NEAR(e.triangles / double(truth), 1.0, 0.25) << e.triangles << " vs " << truth;
    EXPECT_GT(e.seconds, 0.0);
    // Not a regular file: no room taken, none asked.
    EXPECT_EQ(e.free_bytes, -1.0);
    if (c.mode == 1) {
        EXPECT_DOUBLE_EQ(e.bytes, e.triangles * 168.0);
    } else {
        EXPECT_EQ(e.bytes, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(jobs, estimate_accuracy, ::testing::ValuesIn(accuracy_cases),
                         [](const ::testing::TestParamInfo<accuracycase>& i) {
                             return std::string(i.param.name);
                         });

// The walked cells decide, a closed surface's outer layers among them: 126^3 closed walks
// 128^3 and is sampled, 127^3 open is not.
TEST(estimate_job, SmallJobsAreNotSampled)
{
    inputpars pars;
    pars.Nx = pars.Ny = pars.Nz = 127;
    jobestimate e;
    e.triangles = 5;
    ASSERT_EQ(estimate_job(pars, "/dev/null", meshfile_stl, &e), tovcu_success);
    EXPECT_FALSE(e.sampled);
    EXPECT_EQ(e.cells, 127.0 * 127.0 * 127.0);
    EXPECT_EQ(e.triangles, 0.0);
    EXPECT_EQ(e.bytes, 0.0);
    EXPECT_EQ(e.free_bytes, -1.0);
    EXPECT_EQ(e.seconds, 0.0);
}

TEST(estimate_job, FailingSampleCountFails)
{
    inputpars pars;
    pars.Nx = pars.Ny = pars.Nz = 256;
    pars.nthreads = 2048;  // beyond what a launch takes
    capturedreports reports;
    jobestimate e;
    EXPECT_EQ(estimate_job(pars, "/dev/null", meshfile_stl, &e), tovcu_failure);
    EXPECT_NE(captured.find("error"), std::string::npos) << captured;
}

class estimate_files : public apptest::scratchdir {
protected:
    estimate_files() : scratchdir("estimate_") {}
};

TEST_F(estimate_files, FreeSpaceOfTheOutputsFileSystem)
{
    // A file yet to be written counts its folder's space; one that exists, its own.
    EXPECT_GT(estimate_free_bytes(path("new.stl").c_str()), 0.0);
    write("old.stl", "solid x\n");
    EXPECT_GT(estimate_free_bytes(path("old.stl").c_str()), 0.0);
    EXPECT_EQ(estimate_free_bytes(path("missing/new.stl").c_str()), -1.0);
    EXPECT_EQ(estimate_free_bytes("/dev/null"), -1.0);
}

TEST_F(estimate_files, ModeOneOnAFileGetsBytesAndFreeSpace)
{
    inputpars pars;
    pars.Nx = pars.Ny = pars.Nz = 128;
    pars.binarystl = true;
    jobestimate e;
    ASSERT_EQ(estimate_job(pars, path("out.stl").c_str(), meshfile_stl, &e), tovcu_success);
    ASSERT_TRUE(e.sampled);
    EXPECT_DOUBLE_EQ(e.bytes, 84.0 + 50.0 * e.triangles);
    EXPECT_GT(e.free_bytes, 0.0);
    EXPECT_FALSE(apptest::exists(path("out.stl")));
}

TEST(estimate_output_bytes, ByFormat)
{
    const double t = 1000.0;
    EXPECT_EQ(estimate_output_bytes(t, meshfile_stl, true, false), 84.0 + 50.0 * t);
    EXPECT_EQ(estimate_output_bytes(t, meshfile_stl, false, false), 168.0 * t);
    // PLY: 13 bytes a face, 12 a vertex (24 with normals), about 0.48 vertices a facet.
    EXPECT_NEAR(estimate_output_bytes(t, meshfile_ply, false, false), 13.0 * t + 12.0 * 480.0,
                300.0);
    EXPECT_NEAR(estimate_output_bytes(t, meshfile_ply, true, true), 13.0 * t + 24.0 * 480.0, 300.0);
    const double obj = estimate_output_bytes(t, meshfile_obj, false, false);
    EXPECT_GT(obj, 30.0 * t);
    EXPECT_LT(obj, 50.0 * t);
    const double tmf = estimate_output_bytes(t, meshfile_3mf, false, false);
    EXPECT_GT(tmf, 70.0 * t);
    EXPECT_LT(tmf, 100.0 * t);
}

struct refusalcase {
    double bytes, free_bytes;
    bool refuses;
};

TEST(estimate_refuses, OnlyWhenTheOutputClearlyCannotFit)
{
    const refusalcase cases[] = {
        {2e9, 1e9, true},                          // twice the free space
        {1e6, 0.0, true},                          // a full disk
        {1.2e9, 1e9, true},                        // 0.9 of it still more than is free
        {1.1e9, 1e9, false},                       // within the estimate's error
        {1e9, 1e9, false},   {5e12, -1.0, false},  // free space unknown
        {0.0, 0.0, false},                         // modes 2 and 3 write nothing
    };
    for (const refusalcase& c : cases) {
        jobestimate e;
        e.sampled = true;
        e.bytes = c.bytes;
        e.free_bytes = c.free_bytes;
        capturedreports reports;
        EXPECT_EQ(estimate_refuses(e, "out.stl"), c.refuses) << c.bytes << " " << c.free_bytes;
        EXPECT_EQ(captured.empty(), !c.refuses) << captured;
    }
    jobestimate e;
    e.bytes = 2.5e9;
    e.free_bytes = 1.2e9;
    capturedreports reports;
    EXPECT_TRUE(estimate_refuses(e, "big.stl"));
    EXPECT_EQ(captured,
              "inputmain error: the output would take about 2.5 GB, but its file system has "
              "1.2 GB free; make room or write big.stl elsewhere\n");
}

// Binary STL's 32-bit facet count: refused before the count only when even the low end of the
// sample passes it, so a job that may fit is left to the writer's exact check.
TEST(estimate_refuses_binarystl, OnlyWhenEvenTheLowEndPassesTheCount)
{
    struct row {
        double triangles;
        bool sampled, binary, refuses;
    };
    const double most = 4294967295.0;
    const row rows[] = {
        {6.4e9, true, true, true},  // 4096^3 at the defaults
        {most / 0.8 + 1e3, true, true, true},
        {most / 0.8 - 1e3, true, true, false},
        {most + 1.0, true, true, false},  // might be 20 % under: the count decides
        {6.4e9, true, false, false},      // ASCII STL has no count
        {6.4e9, false, true, false},      // not sampled: no figure to go by
    };
    for (const row& r : rows) {
        jobestimate e;
        e.sampled = r.sampled;
        e.triangles = r.triangles;
        capturedreports reports;
        EXPECT_EQ(estimate_refuses_binarystl(e, r.binary), r.refuses) << r.triangles;
        EXPECT_EQ(captured.empty(), !r.refuses) << captured;
    }
    jobestimate e;
    e.sampled = true;
    e.triangles = 6.4e9;
    capturedreports reports;
    EXPECT_TRUE(estimate_refuses_binarystl(e, true));
    EXPECT_EQ(captured,
              "inputmain error: binary STL holds at most 4294967295 facets, and this job makes "
              "about 6.4 G (at least 5.1 G); write ASCII STL (binarystl = 0), or PLY or OBJ (up "
              "to 2147483647 vertices)\n");
}

TEST(print_estimate, LeavesOutWhatDoesNotApply)
{
    struct linecase {
        jobestimate e;
        const char* line;
    };
    jobestimate small;
    small.cells = 32768;
    jobestimate counted;
    counted.sampled = true;
    counted.cells = 134217728;
    counted.triangles = 16.6e6;
    counted.seconds = 4.27;
    jobestimate written = counted;
    written.bytes = 2.84e9;
    written.seconds = 12.6;
    jobestimate tofile = written;
    tofile.free_bytes = 77.3e9;
    const linecase cases[] = {
        {small, "tovcufracls: about 33 K cells\n"},
        {counted, "tovcufracls: about 134 M cells, ~17 M triangles, ~4.3 s\n"},
        {written, "tovcufracls: about 134 M cells, ~17 M triangles, ~2.8 GB written, ~13 s\n"},
        {tofile,
         "tovcufracls: about 134 M cells, ~17 M triangles, ~2.8 GB written (77 GB free), ~13 s\n"},
    };
    for (const linecase& c : cases) {
        ::testing::internal::CaptureStderr();
        print_estimate(c.e);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
}

}  // namespace

// The run under failure and at its limits: every allocation of the pipeline failing in turn,
// outputs and inputs that cannot be used, cell indexes past 32 bits, and the same bytes on
// every repeat and with any number of CPU device workers.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/pipeline/tovcufracls_mtlattice.h"
#include "app/run/tovcufracls_inputmain.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "tests/app_allocfail.h"
#include "tests/app_scratchdir.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

using apptest::run_result;

// A scratch directory per test; on the way out no device memory may be left allocated and the
// CPU device is back to its defaults.
class Robust : public apptest::scratchdir {
protected:
    Robust() : scratchdir("app_robust_") {}

    void SetUp() override
    {
        scratchdir::SetUp();
        if (HasFatalFailure()) return;
        reset();
    }
    void TearDown() override
    {
        reset();
        cpudevice::set_workers(0);
        marchingtets_set_lattice(true);
        marchingtets_set_lattice_budget(0);
        EXPECT_EQ(cpudevice::allocations_in_use(), 0u);
        EXPECT_EQ(cpudevice::memory_in_use(), 0u);
        scratchdir::TearDown();
    }
    static void reset()
    {
        cpudevice::fail_allocation_after(-1);
        apptest::fail_host_allocation_after(-1);
    }

    // The whole run in this process, as main hands it the command line.
    static run_result inputmain_run(const std::string& in, const std::string& out)
    {
        std::string a = in, b = out;
        char* argv[] = {const_cast<char*>("tovcufracls"), &a[0], &b[0], nullptr};
        testing::internal::CaptureStdout();
        const int status = inputmain(3, argv);
        return run_result{testing::internal::GetCapturedStdout(), status};
    }

    // A job in the scratch directory: small enough to run dozens of times.
    std::string job(int mode, const std::string& extra = "") const
    {
        write("job.inp", "operatingmode = " + std::to_string(mode) +
                             "\nNx = 6\nNy = 5\nNz = 7\nnthreads = 16\nnblockdiv = 4\n" + extra);
        return path("job.inp");
    }
};

marchingtet_pars grid(int nx, int ny, int nz)
{
    marchingtet_pars p;
    p.xyz_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    p.xyz_max = cuvec3f(1.2f, 1.2f, 1.2f);
    p.Nx = nx;
    p.Ny = ny;
    p.Nz = nz;
    p.fpars.fractaliter = 75;
    p.fpars.threshold = 0.0f;
    p.fpars.freezethresh = 0.0f;
    p.fpars.scale = -5.0f;
    p.fpars.isjulia = false;
    p.fpars.juliac = cuvec3f(0.0f, 0.0f, 0.0f);
    return p;
}

const char* const counting_device =
    "marchingtets_gpu error: failed to allocate counting buffers\n"
    "marchingtets_gpu error: out of memory\n";
const char* const mesh_device =
    "marchingtets_gpu error: failed to allocate mesh buffers\n"
    "marchingtets_gpu error: out of memory\n";
const char* const counting_host = "marchingtets_gpu error: failed to allocate counting buffers\n";

}  // namespace

// Device allocation n fails, for n = 0, 1, ... past the last one the run makes. Each failure
// either ends the run with its lines, status 1 and no file, or is absorbed (a smaller working
// buffer) and the run gives exactly what it gives without it; no device memory is left.
TEST_F(Robust, EveryDeviceAllocationFailingInTurn)
{
    for (int mode = 1; mode <= 3; ++mode) {
        const std::string in = job(mode), out = path("out.stl");
        const run_result clean = inputmain_run(in, out);
        ASSERT_EQ(clean.status, 0) << clean.out;
        const std::string clean_stl = mode == 1 ? read(out) : "";
        std::remove(out.c_str());
        int failures = 0;
        for (long n = 0; n < 12; ++n) {
            const std::string where = "mode " + std::to_string(mode) + " allocation " +
                                      std::to_string(n);
            cpudevice::fail_allocation_after(n);
            run_result r = inputmain_run(in, out);
            cpudevice::fail_allocation_after(-1);
            EXPECT_EQ(cpudevice::allocations_in_use(), 0u) << where;
            if (r.status == 0) {
                EXPECT_EQ(r.out, clean.out) << where;
                EXPECT_TRUE(mode != 1 || read(out) == clean_stl) << where;
            } else {
                ++failures;
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_TRUE(r.out == counting_device || (mode == 1 && r.out == mesh_device))
                    << where << ":\n" << r.out;
                EXPECT_FALSE(exists(out)) << where;
            }
            std::remove(out.c_str());
            if (n == 11) EXPECT_EQ(r.status, 0) << "more device allocations than expected";
        }
        EXPECT_GE(failures, 1) << "mode " << mode;
    }
}

// The same for the host buffers of each pipeline entry; a failed mode 1 leaves the caller's
// mesh as it was, and no host or device allocation outlives the call.
TEST_F(Robust, EveryHostAllocationOfAPipelineEntryFailingInTurn)
{
    const marchingtet_pars p = grid(6, 5, 7);
    // The CPU device's worker threads hold host memory while they live: start them first.
    cpudevice::workers();
    for (int mode = 1; mode <= 3; ++mode) {
        int failures = 0;
        std::vector<float> clean_mesh;
        long clean_count = -1;
        float clean_area = -1.0f;
        for (long n = -1; n < 40; ++n) {
            bagoftriangles mesh;
            mesh.trianglebuffer.resize(9);
            mesh.trianglebuffer.data[4] = 3.5f;
            int status = 0;
            long count = -1;
            float area = -1.0f;
            testing::internal::CaptureStdout();
            const long live = apptest::host_allocations_in_use();
            apptest::fail_host_allocation_after(n);
            if (mode == 1) status = marchingtets_gpu(p, &mesh, 4, 16, 0);
            if (mode == 2) count = marchingtets_tricount_gpu(p, 4, 16, 0, &status);
            if (mode == 3) area = marchingtets_area_gpu(p, 4, 16, 0, &status);
            const bool failed = apptest::host_allocation_failed();
            apptest::fail_host_allocation_after(-1);
            // The mesh holds one buffer before and after, whatever its length.
            const long leaked = apptest::host_allocations_in_use() - live;
            const std::string out = testing::internal::GetCapturedStdout();
            const std::vector<float> floats(mesh.trianglebuffer.data,
                                            mesh.trianglebuffer.data + mesh.trianglebuffer.length);
            const std::string where = "mode " + std::to_string(mode) + " allocation " +
                                      std::to_string(n) + ":\n" + out;
            EXPECT_EQ(leaked, 0) << where;
            EXPECT_EQ(cpudevice::allocations_in_use(), 0u) << where;
            if (n < 0) {  // the run without a failure, to compare against
                ASSERT_EQ(status, tovcu_success) << where;
                clean_mesh = floats;
                clean_count = count;
                clean_area = area;
                continue;
            }
            if (!failed) {
                EXPECT_EQ(status, tovcu_success) << where;
                break;
            }
            if (status == tovcu_success) {  // absorbed: the same result as without it
                EXPECT_TRUE(floats == clean_mesh) << where;
                EXPECT_EQ(count, clean_count) << where;
                EXPECT_EQ(area, clean_area) << where;
                continue;
            }
            ++failures;
            const bool mesh_line =
                mode == 1 && out.find("cuarray::resize error: cannot allocate ") == 0 &&
                out.find("\nmarchingtets_gpu error: failed to allocate mesh buffers\n") !=
                    std::string::npos &&
                std::count(out.begin(), out.end(), '\n') == 2;
            EXPECT_TRUE(out == counting_host || mesh_line) << where;
            EXPECT_TRUE(floats.size() == 9 && floats[4] == 3.5f) << where;
        }
        EXPECT_GE(failures, 1) << "mode " << mode;
    }
}

// An output that cannot be written ends the run with one line and status 1, and leaves no
// file behind, not even a cut-off one.
TEST_F(Robust, OutputThatCannotBeWritten)
{
    const std::string in = job(1);
    struct { const char* what; std::string out; std::string line; } cases[] = {
        {"missing directory", path("nodir/out.stl"),
         "save_stl error: could not open " + path("nodir/out.stl") + " for writing.\n"},
        {"a directory", dir, "save_stl error: could not open " + dir + " for writing.\n"},
        {"full device", "/dev/full", "save_stl error: could not write /dev/full.\n"},
    };
    for (auto& c : cases) {
        run_result r = inputmain_run(in, c.out);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, c.line) << c.what;
    }
    EXPECT_FALSE(exists(path("nodir")));
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);  // a device is never removed
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A regular file whose writing stops part way (here at the file size limit, as on a full
    // disk) is removed.
    const std::string cut = path("cut.stl");
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    void (*oldsig)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    run_result r = inputmain_run(in, cut);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldsig);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "save_stl error: could not write " + cut + ".\n");
    EXPECT_FALSE(exists(cut));

    // The same job writes its file when nothing is in the way.
    r = inputmain_run(in, cut);
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(read(cut).size(), 4096u);
}

TEST_F(Robust, InputThatCannotBeRead)
{
    const std::string out = path("out.stl");
    struct { const char* what; std::string in; } cases[] = {
        {"missing file", path("missing.inp")},
        {"a directory", dir},
    };
    for (auto& c : cases) {
        run_result r = inputmain_run(c.in, out);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "readtextfile: could not open " + c.in + " for reading.\n"
                         "parse_input error: could not open " + c.in + " for reading.\n")
            << c.what;
        EXPECT_FALSE(exists(out)) << c.what;
    }
}

// Cells of a grid of 40000 x 40000 x 8 (12.8e9 cells): indexes past 2^31 and 2^32 land on the
// cell they stand for, built here from (i, j, k) the other way round.
TEST(Limits, CellIndexesPast32Bits)
{
    const marchingtet_pars p = grid(40000, 40000, 8);
    const float dx = 2.4f / 40000.0f, dy = dx, dz = 2.4f / 8.0f;
    struct { long i, j, k; } cells[] = {
        {0, 0, 0},         {39999, 0, 0},    {0, 13421, 1},    {7, 13422, 1},
        {23647, 13421, 1}, {123, 26843, 2},  {39999, 39999, 3}, {1, 2, 6},
        {39999, 39999, 7},
    };
    for (auto& c : cells) {
        const long index = c.i + 40000L * (c.j + 40000L * c.k);
        mtcube cube;
        mtgetcube(p, index, cube);
        EXPECT_EQ(cube.pmin.x, -1.2f + float(c.i) * dx) << index;
        EXPECT_EQ(cube.pmin.y, -1.2f + float(c.j) * dy) << index;
        EXPECT_EQ(cube.pmin.z, -1.2f + float(c.k) * dz) << index;
        EXPECT_EQ(cube.pmax.x, -1.2f + float(c.i + 1) * dx) << index;
        EXPECT_EQ(cube.pmax.y, -1.2f + float(c.j + 1) * dy) << index;
        EXPECT_EQ(cube.pmax.z, -1.2f + float(c.k + 1) * dz) << index;
    }
    // The last cell closes the box.
    mtcube last;
    mtgetcube(p, 40000L * 40000L * 8L - 1, last);
    EXPECT_NEAR(last.pmax.x, 1.2f, 1e-5f);
    EXPECT_NEAR(last.pmax.y, 1.2f, 1e-5f);
    EXPECT_FLOAT_EQ(last.pmax.z, 1.2f);
}

// Such a grid still launches within 32-bit thread counts; where the threads themselves would
// pass the range the run is refused before any work, with a line that says why.
TEST(Limits, LaunchesOfGridsPast2To31Cells)
{
    int nblocks = 0, total = 0;
    ASSERT_EQ(mt_launch_geometry(grid(40000, 40000, 8), 1024, 1024, &nblocks, &total),
              tovcu_success);
    // ((12.8e9 / 1024) + 1) / 1024 + 1 in 64 bits.
    EXPECT_EQ(nblocks, 12208);
    EXPECT_EQ(total, 12208 * 1024);
    EXPECT_EQ(mt_launch_geometry(grid(40000, 40000, 8), 1, 1024, &nblocks, &total),
              tovcu_failure);

    inputpars pars;
    pars.Nx = 40000;
    pars.Ny = 40000;
    pars.Nz = 8;
    pars.nblockdiv = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(inputpars_check(pars), tovcu_failure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "inputmain error: nthreads = 256 and nblockdiv = 1 cannot launch 12800000000 "
              "cells within the 32-bit thread and triangle counts\n");
    pars.nblockdiv = 1024;
    testing::internal::CaptureStdout();
    EXPECT_EQ(inputpars_check(pars), tovcu_success);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The largest grids the streamed run allows: 4096^3 passes the thread range at the default
// nblockdiv and launches at 64; the slab walk's thread ranges stay within 32 bits there.
TEST(Limits, GridsOf4096CubedLaunchAtASuitableNblockdiv)
{
    int nblocks = 0, total = 0;
    const marchingtet_pars p = grid(4096, 4096, 4096);
    EXPECT_EQ(mt_launch_geometry(p, 32, 256, &nblocks, &total), tovcu_failure);
    ASSERT_EQ(mt_launch_geometry(p, 64, 256, &nblocks, &total), tovcu_success);
    EXPECT_EQ(nblocks, 4194305);
    const long cells = 1L << 36, layer = 1L << 24;
    for (int k0 : {0, 63, 64, 4095}) {
        mtlattice L{};
        L.Nx = L.Ny = 4096;
        L.k0 = k0;
        L.nk = 1;
        mtlattice_set_threads(L, cells, unsigned(total));
        EXPECT_EQ(long(L.tcount), layer) << k0;
        EXPECT_EQ(long(L.tfirst), (long(k0) * layer) % long(total)) << k0;
        // The launch's last thread, before the wrap past P, still fits 32 bits.
        EXPECT_LT(long(L.tfirst) + long(L.tcount), 2L * total) << k0;
        EXPECT_EQ(L.clo, long(k0) * layer);
        EXPECT_EQ(L.chi, long(k0 + 1) * layer);
    }

    inputpars pars;
    pars.Nx = pars.Ny = pars.Nz = 4096;
    testing::internal::CaptureStdout();
    EXPECT_EQ(inputpars_check(pars), tovcu_failure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "inputmain error: nthreads = 256 and nblockdiv = 32 cannot launch 68719476736 "
              "cells within the 32-bit thread and triangle counts\n");
    pars.nblockdiv = 64;
    testing::internal::CaptureStdout();
    EXPECT_EQ(inputpars_check(pars), tovcu_success);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Every mode gives the same standard output and the same STL bytes on every repeat, with any
// number of CPU device workers, and whether the grid is walked cell by cell or on the point
// lattices in one slab or in several.
TEST_F(Robust, SameBytesAcrossRepeatsWorkerCountsAndWalks)
{
    const int workers[] = {1, 2, 3, 7, 0};
    struct { const char* what; bool lattice; int slab_layers; } walks[] = {
        {"lattice, one slab", true, 0},
        {"lattice, slabs of 3 layers", true, 3},
        {"cell by cell", false, 0},
    };
    for (int mode = 1; mode <= 3; ++mode) {
        const std::string in = job(mode, "verbosity = 2\nNx = 11\nNy = 9\nNz = 10\n");
        const std::string out = path("out.stl");
        std::string first_out, first_stl;
        for (auto& walk : walks) {
            marchingtets_set_lattice(walk.lattice);
            marchingtets_set_lattice_budget(
                walk.slab_layers == 0 ? 0 : mtlattice_floats(11, 9, walk.slab_layers) * 4);
            for (int w : workers) {
                cpudevice::set_workers(w);
                for (int repeat = 0; repeat < 2; ++repeat) {
                    std::remove(out.c_str());
                    run_result r = inputmain_run(in, out);
                    ASSERT_EQ(r.status, 0) << r.out;
                    const std::string stl = mode == 1 ? read(out) : "";
                    if (first_out.empty()) {
                        first_out = r.out;
                        first_stl = stl;
                        if (mode == 1) EXPECT_GT(stl.size(), 10000u);
                        continue;
                    }
                    const std::string where = "mode " + std::to_string(mode) + ", " +
                                              walk.what + ", " + std::to_string(w) + " workers";
                    EXPECT_EQ(r.out, first_out) << where;
                    EXPECT_TRUE(stl == first_stl) << where;
                }
            }
        }
    }
}

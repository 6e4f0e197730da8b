// The run under failure and at its limits: every allocation of the pipeline failing in turn,
// outputs and inputs that cannot be used, cell indexes past 32 bits, and the same bytes on
// every repeat and with any number of CPU device workers.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/mesh/tovcufracls_meshoutput.h"
#include "app/mesh/tovcufracls_preview.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/pipeline/tovcufracls_mtlattice.h"
#include "app/run/tovcufracls_inputmain.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "gpulib/cpu/tovcu_cpudevice.h"
#include "tests/app_allocfail.h"
#include "tests/app_defaultjob.h"
#include "tests/app_scratchdir.h"
#include "textlib/tovarray.h"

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
        mtlattice_set_enabled(true);
        mtlattice_set_budget(0);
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

// The default job (box (-1.2, 1.2)^3, the default field) on an nx x ny x nz grid.
marchingtet_pars grid(int nx, int ny, int nz) { return apptest::default_job(nx, ny, nz); }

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
                    << where << ":\n"
                    << r.out;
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

// An output that cannot be written ends the run with one line saying why and status 1, and
// leaves no file behind, not even a cut-off one. What can be known before the work is refused
// before it (the parameter listing of verbosity 1 comes after the checks).
TEST_F(Robust, OutputThatCannotBeWritten)
{
    const std::string in = job(1, "verbosity = 1\n");
    ASSERT_EQ(symlink("loop.stl", path("loop.stl").c_str()), 0);
    const std::string sock = path("sock.stl");
    const int sfd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sfd, 0);
    struct sockaddr_un sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof(sa.sun_path));
    std::memcpy(sa.sun_path, sock.c_str(), sock.size());
    ASSERT_EQ(bind(sfd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)), 0);
    const std::string longname = path(std::string(252, 'n') + ".stl");
    const std::string open = "save_stl error: could not open ";
    struct {
        const char* what;
        std::string out;
        std::string line;
        bool before_work;
    } cases[] = {
        {"missing directory", path("nodir/out.stl"),
         open + path("nodir/out.stl") + " for writing: the folder " + path("nodir") +
             " does not exist.\n",
         true},
        {"a directory", dir, open + dir + " for writing: it is a folder.\n", true},
        {"a loop of symbolic links", path("loop.stl"),
         open + path("loop.stl") + " for writing: its symbolic links go round in a loop.\n", true},
        {"a name longer than its folder allows", longname,
         open + longname + " for writing: the name is longer than the 255 bytes its folder " +
             "allows.\n",
         true},
        {"a socket", sock, open + sock + " for writing: it is a socket.\n", true},
        {"full device", "/dev/full",
         "save_stl error: could not write /dev/full: no space left on the device.\n", false},
    };
    for (auto& c : cases) {
        run_result r = inputmain_run(in, c.out);
        EXPECT_EQ(r.status, 1) << c.what;
        if (c.before_work) {
            EXPECT_EQ(r.out, c.line) << c.what;
        } else {
            EXPECT_GE(r.out.size(), c.line.size()) << c.what;
            EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.line.size())), c.line)
                << c.what;
        }
    }
    close(sfd);
    struct stat lst;
    ASSERT_EQ(lstat(path("loop.stl").c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode)) << "the looping link is left as it was";
    EXPECT_FALSE(exists(path("nodir")));
    EXPECT_FALSE(exists(longname));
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
    const std::string line = "save_stl error: could not write " + cut +
                             ": the file would pass the file size limit.\n";
    EXPECT_NE(r.out.find("\n" + line), std::string::npos) << r.out;
    EXPECT_FALSE(exists(cut));

    // The same job writes its file when nothing is in the way.
    r = inputmain_run(in, cut);
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(read(cut).size(), 4096u);
}

TEST_F(Robust, InputThatCannotBeRead)
{
    const std::string out = path("out.stl");
    struct {
        const char* what;
        std::string in;
    } cases[] = {
        {"missing file", path("missing.inp")},
        {"a directory", dir},
    };
    for (auto& c : cases) {
        run_result r = inputmain_run(c.in, out);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "readtextfile: could not open " + c.in +
                             " for reading.\n"
                             "parse_input error: could not open " +
                             c.in + " for reading.\n")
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
    struct {
        long i, j, k;
    } cells[] = {
        {0, 0, 0},       {39999, 0, 0},     {0, 13421, 1}, {7, 13422, 1},     {23647, 13421, 1},
        {123, 26843, 2}, {39999, 39999, 3}, {1, 2, 6},     {39999, 39999, 7},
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
    EXPECT_EQ(mt_launch_geometry(grid(40000, 40000, 8), 1, 1024, &nblocks, &total), tovcu_failure);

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
    struct {
        const char* what;
        bool lattice;
        int slab_layers;
    } walks[] = {
        {"lattice, one slab", true, 0},
        {"lattice, slabs of 3 layers", true, 3},
        {"cell by cell", false, 0},
    };
    for (int mode = 1; mode <= 3; ++mode) {
        const std::string in = job(mode, "verbosity = 2\nNx = 11\nNy = 9\nNz = 10\n");
        const std::string out = path("out.stl");
        std::string first_out, first_stl;
        for (auto& walk : walks) {
            mtlattice_set_enabled(walk.lattice);
            mtlattice_set_budget(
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
                    const std::string where = "mode " + std::to_string(mode) + ", " + walk.what +
                                              ", " + std::to_string(w) + " workers";
                    EXPECT_EQ(r.out, first_out) << where;
                    EXPECT_TRUE(stl == first_stl) << where;
                }
            }
        }
    }
}

// Worker threads that cannot be started never end the run: the CPU device's pool and the text
// library's copies run with the threads they got, down to the calling thread, and give the
// same bytes.
TEST_F(Robust, ThreadsThatCannotStart)
{
    for (int mode = 1; mode <= 3; ++mode) {
        const std::string in = job(mode, "Nx = 12\nNy = 11\nNz = 10\n");
        const std::string out = path("out.stl");
        const run_result clean = inputmain_run(in, out);
        ASSERT_EQ(clean.status, 0) << clean.out;
        const std::string clean_stl = mode == 1 ? read(out) : "";
        for (long started : {0L, 2L}) {
            std::remove(out.c_str());
            cpudevice::fail_thread_start_after(started);
            cpudevice::set_workers(0);
            cpudevice::fail_thread_start_after(-1);
            tov::threaded_execute_fail_after(started);
            const run_result r = inputmain_run(in, out);
            tov::threaded_execute_fail_after(-1);
            const std::string where = "mode " + std::to_string(mode) + ", " +
                                      std::to_string(started) + " threads started";
            EXPECT_EQ(cpudevice::workers(), int(started) + 1) << where;
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_EQ(r.out, clean.out) << where;
            if (mode == 1) EXPECT_TRUE(read(out) == clean_stl) << where;
        }
        cpudevice::set_workers(0);
    }
}

// The same through a real limit: a program whose address space leaves room for only some of
// its worker threads' stacks still runs and prints what it prints without the limit.
TEST_F(Robust, ProgramUnderAnAddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
#endif
    // The MPI build's start-up (MPI_Init) alone needs more than the limit.
    if (shell("ulimit -v 40000 && " + program() + " --version").status != 0) {
        GTEST_SKIP() << "the program cannot start under the limit at all";
    }
    write("job.inp", "operatingmode = 2\nNx = 30\nNy = 30\nNz = 30\n");
    const run_result clean = shell(program() + " job.inp");
    ASSERT_EQ(clean.status, 0) << clean.out;
    const run_result limited = shell("ulimit -v 40000 && " + program() + " job.inp");
    EXPECT_EQ(limited.status, 0) << limited.out;
    EXPECT_EQ(limited.out, clean.out);

    // A whole mesh (cleanmesh needs it) larger than the whole limit is refused once its size
    // is known, before it is allocated, with the estimate; no file is written.
    write("big.inp", "Nx = 192\nNy = 192\nNz = 192\ncleanmesh = 1\n");
    const run_result big = shell("ulimit -v 60000 && " + program() + " big.inp big.stl");
    EXPECT_EQ(big.status, 1) << big.out;
    EXPECT_NE(big.out.find("\nmarchingtets_gpu error: the mesh of "), std::string::npos) << big.out;
    EXPECT_NE(big.out.find(" MiB of memory; "), std::string::npos) << big.out;
    EXPECT_EQ(std::count(big.out.begin(), big.out.end(), '\n'), 2) << big.out;
    EXPECT_FALSE(exists("big.stl"));
}

// ---------------------------------------------------------------------------------------------
// Every output under every fault: the file that was there before survives byte for byte, and
// nothing partial is left, no temporary either.
// ---------------------------------------------------------------------------------------------

namespace {

struct output_kind {
    const char* what;
    const char* name;  // file name of the output in the scratch directory
    const char* keys;
    const char* writer;
    bool png;
};

const output_kind output_kinds[] = {
    {"ASCII STL", "m.stl", "", "save_stl", false},
    {"binary STL", "m.stl", "binarystl = 1\n", "save_binarystl", false},
    {"PLY", "m.ply", "", "save_ply", false},
    {"OBJ", "m.obj", "", "save_obj", false},
    {"PNG", "p.png", "", "save_preview", true},
};

const std::string previous = "the previous file\n";

// Names in folder that look like one of our temporaries.
std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> found;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return found;
    while (struct dirent* e = readdir(d)) {
        if (std::strstr(e->d_name, ".tovcufracls-") != nullptr) found.push_back(e->d_name);
    }
    closedir(d);
    return found;
}

// Runs f in a child process whose standard output goes to a pipe; the child's wait status and
// what it printed.
template <typename F>
std::pair<int, std::string> in_child(F f)
{
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        _exit(f());
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, out};
}

// The signal the file size limit's handler raises in a child.
int limit_signal = SIGTERM;
extern "C" void raise_on_file_size_limit(int) { raise(limit_signal); }

}  // namespace

// One output kind per case, each fault its own test: a failing row hides none of the others.
class RobustOutputs : public Robust, public ::testing::WithParamInterface<output_kind> {
protected:
    const std::string grid_keys = "Nx = 16\nNy = 15\nNz = 14\nnthreads = 64\nnblockdiv = 4\n";

    void SetUp() override
    {
        Robust::SetUp();
        if (HasFatalFailure()) return;
        if (GetParam().png && !preview_png_supported()) GTEST_SKIP() << "built without libpng";
        signal(SIGPIPE, SIG_IGN);
        const marchingtet_pars p = grid(16, 15, 14);
        testing::internal::CaptureStdout();
        const int status = marchingtets_gpu(p, &mesh, 4, 64, 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, tovcu_success);
        boxmin = p.xyz_min;
        boxmax = p.xyz_max;
    }
    void TearDown() override
    {
        if (!IsSkipped()) EXPECT_TRUE(temporaries(dir).empty()) << GetParam().what;
        Robust::TearDown();
    }

    // The program's run writing the output of kind k to target (a PNG through previewfile).
    run_result program_run(const output_kind& k, const std::string& target)
    {
        std::string keys = grid_keys + k.keys;
        if (k.png) keys += "operatingmode = 2\npreviewfile = " + target + "\n";
        write("job.inp", keys);
        return inputmain_run(path("job.inp"), k.png ? path("unused.stl") : target);
    }

    // The writer alone, on the mesh made once (for child processes, which must not launch).
    int writer_run(const output_kind& k, const std::string& target)
    {
        if (k.png) {
            return save_preview(target.c_str(), mesh.trianglebuffer.data,
                                mesh.trianglebuffer.length, boxmin, boxmax);
        }
        return save_mesh(target.c_str(), &mesh, std::strcmp(k.writer, "save_binarystl") == 0);
    }

    // What a run without any fault writes.
    std::string good_output(const output_kind& k)
    {
        const std::string p = path(std::string("good_") + k.name);
        const run_result r = program_run(k, p);
        EXPECT_EQ(r.status, 0) << k.what << r.out;
        const std::string bytes = read(p);
        std::remove(p.c_str());
        EXPECT_GT(bytes.size(), 4096u) << k.what;
        return bytes;
    }

    // Runs f with the file size limit at 2048 bytes (a full disk), SIGXFSZ ignored so that the
    // write fails instead of the process; both restored after.
    template <typename F>
    static void at_file_size_limit(F f)
    {
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        small.rlim_cur = 2048;
        void (*oldsig)(int) = signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        f();
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldsig);
    }

    bagoftriangles mesh;
    cuvec3f boxmin, boxmax;
};

TEST_P(RobustOutputs, FullDiskKeepsThePreviousFile)
{
    const output_kind& k = GetParam();
    const std::string target = path(k.name);
    write(k.name, previous);
    run_result r;
    at_file_size_limit([&] { r = program_run(k, target); });
    EXPECT_EQ(r.status, 1);
    // The welded formats may fail first on the vertex and face data spooled beside the output.
    const std::string why = ": the file would pass the file size limit.\n";
    const std::string cannot_write = std::string(k.writer) + " error: could not write " + target +
                                     why;
    const std::string spool = std::string(k.writer) +
                              " error: could not write a temporary file beside " + target + why;
    EXPECT_TRUE(r.out.find(cannot_write) != std::string::npos ||
                r.out.find(spool) != std::string::npos)
        << r.out;
    EXPECT_TRUE(read(k.name) == previous);
}

// A signal part way through the write, any whose default action ends the process: the limit's
// signal raises it. The process still ends by that signal.
TEST_P(RobustOutputs, SignalPartWayKeepsThePreviousFile)
{
    const output_kind& k = GetParam();
    const std::string target = path(k.name);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) {
        write(k.name, previous);
        const auto child = in_child([&] {
            limit_signal = sig;
            signal(SIGXFSZ, raise_on_file_size_limit);
            struct rlimit small;
            getrlimit(RLIMIT_FSIZE, &small);
            small.rlim_cur = 2048;
            setrlimit(RLIMIT_FSIZE, &small);
            const struct rlimit nocore = {0, 0};  // SIGQUIT and SIGXCPU would dump one
            setrlimit(RLIMIT_CORE, &nocore);
            writer_run(k, target);
            return 0;
        });
        EXPECT_TRUE(WIFSIGNALED(child.first) && WTERMSIG(child.first) == sig)
            << strsignal(sig) << ": status " << child.first;
        EXPECT_TRUE(read(k.name) == previous) << strsignal(sig);
        EXPECT_TRUE(temporaries(dir).empty()) << strsignal(sig);
    }
}

TEST_P(RobustOutputs, UnwritableFolderKeepsThePreviousFile)
{
    const output_kind& k = GetParam();
    ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
    write(std::string("ro/") + k.name, previous);
    chmod(path("ro").c_str(), 0555);
    const std::string ro_target = path(std::string("ro/") + k.name);
    const auto child = in_child([&] {
        // As root the folder's mode binds nobody: write as an ordinary user.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
        return writer_run(k, ro_target) == tovcu_failure ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(child.first) && WEXITSTATUS(child.first) == 0) << child.first;
    EXPECT_EQ(child.second, std::string(k.writer) + " error: could not open " + ro_target +
                                " for writing: permission denied.\n");
    EXPECT_TRUE(read(ro_target) == previous);
    EXPECT_TRUE(temporaries(path("ro")).empty());
    chmod(path("ro").c_str(), 0755);
}

// A failed write through a symbolic link leaves link and target; a good one replaces the target
// and keeps the link.
TEST_P(RobustOutputs, ThroughASymbolicLink)
{
    const output_kind& k = GetParam();
    const std::string good = good_output(k);
    ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
    const std::string real = path(std::string("real/") + k.name);
    const std::string link = path(std::string("link_") + k.name);
    write(std::string("real/") + k.name, previous);
    ASSERT_EQ(symlink(("real/" + std::string(k.name)).c_str(), link.c_str()), 0);
    run_result r;
    at_file_size_limit([&] { r = program_run(k, link); });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read(real) == previous);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    r = program_run(k, link);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(read(real) == good) << "through the link";
    EXPECT_TRUE(temporaries(path("real")).empty());
}

// A FIFO is written directly: a reader gets the whole output; one that leaves early makes a
// failure line, not a hang or a silent end.
TEST_P(RobustOutputs, IntoAFifo)
{
    const output_kind& k = GetParam();
    const std::string good = good_output(k);
    const std::string fifo = path(std::string("fifo_") + k.name);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const bool whole : {true, false}) {
        std::string got;
        std::atomic<bool> read_done(false);
        std::thread reader([&] {
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            char buf[65536];
            ssize_t n;
            while (fd >= 0 && (n = ::read(fd, buf, whole ? sizeof(buf) : 1)) > 0) {
                got.append(buf, std::size_t(n));
                if (!whole) break;
            }
            if (fd >= 0) close(fd);
            read_done.store(true);
        });
        const run_result r = program_run(k, fifo);
        // A run that never opened the FIFO leaves the reader waiting in open(): a writer of our
        // own that opens and closes at once lets it see the end.
        while (!read_done.load()) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::yield();
        }
        reader.join();
        if (whole) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(got == good) << "the whole FIFO";
        } else if (good.size() > 256 * 1024) {  // more than any pipe holds
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(std::string(k.writer) + " error: could not write " + fifo),
                      std::string::npos)
                << r.out;
        }
    }
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The output named as the input is refused before any work.
TEST_P(RobustOutputs, NamedAsTheInputIsRefused)
{
    const output_kind& k = GetParam();
    const std::string keys = grid_keys + k.keys +
                             (k.png ? "operatingmode = 2\npreviewfile = " + path("job.inp") + "\n"
                                    : std::string());
    write("job.inp", keys);
    const run_result r = inputmain_run(path("job.inp"),
                                       k.png ? path("unused.stl") : path("job.inp"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("inputmain error: ") + (k.png ? "previewfile " : "output ") +
                         path("job.inp") + " and input " + path("job.inp") +
                         " are the same file\n");
    EXPECT_EQ(read("job.inp"), keys);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RobustOutputs, ::testing::ValuesIn(output_kinds),
                         [](const ::testing::TestParamInfo<output_kind>& i) {
                             std::string name = i.param.what;
                             for (char& c : name) {
                                 if (c == ' ') c = '_';
                             }
                             return name;
                         });

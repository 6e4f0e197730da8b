// The streamed mode 1 against the whole-mesh path: for every format, the file the streamed
// writers make from marchingtets_stream is byte for byte the one save_mesh makes from the mesh
// of marchingtets_gpu, however the thread range is cut into windows and the grid into slabs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cell/tovcufracls_tetrahedron.h"
#include "app/mesh/tovcufracls_meshbytes.h"
#include "app/mesh/tovcufracls_meshoutput.h"
#include "app/mesh/tovcufracls_meshstream.h"
#include "app/mesh/tovcufracls_stllayout.h"
#include "app/mesh/tovcufracls_stlwriter.h"
#include "app/pipeline/tovcufracls_mtlattice.h"
#include "tests/app_allocfail.h"
#include "tests/app_scratchdir.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

marchingtet_pars grid(int nx, int ny, int nz, bool julia)
{
    marchingtet_pars p;
    p.xyz_min = cuvec3f(-1.2f, -1.1f, -1.3f);
    p.xyz_max = cuvec3f(1.25f, 1.2f, 1.15f);
    p.Nx = nx;
    p.Ny = ny;
    p.Nz = nz;
    p.fpars.fractaliter = 75;
    p.fpars.scale = -5.0f;
    p.fpars.isjulia = julia;
    p.fpars.juliac = cuvec3f(0.3f, 0.2f, 0.1f);
    return p;
}

// Facets of varied values, enough for several pieces per round of the STL writers.
std::vector<float> varied_facets(long n)
{
    std::vector<float> tris;
    for (long i = 0; i < n; ++i) {
        const float a = float(i) * 0.001f;
        const float v[9] = {a, 1.0f, 2.0f - a, a + 0.5f, 1.0f, -a, a, 3.0f, a * a};
        tris.insert(tris.end(), v, v + 9);
    }
    return tris;
}

class MeshStream : public apptest::scratchdir {
protected:
    MeshStream() : apptest::scratchdir("meshstream_") {}
    void TearDown() override
    {
        mtlattice_set_enabled(true);
        apptest::scratchdir::TearDown();
    }

    // The streamed file at path; "" after a failure.
    std::string stream(const marchingtet_pars& p, const std::string& name, bool binary,
                       int nblockdiv, int nthreads, std::size_t chunkbytes, int workers)
    {
        const std::string out = path(name);
        FILE* f = std::fopen(out.c_str(), "wb");
        if (f == nullptr) return "";
        std::unique_ptr<meshstream> w = meshstream_make(meshfileformat_from_path(out.c_str()),
                                                        binary, f, out.c_str(), workers);
        int status = marchingtets_stream(p, w.get(), nblockdiv, nthreads, 0, chunkbytes);
        if (status == tovcu_success) status = w->finish();
        w.reset();  // it may still be writing after a failure
        std::fclose(f);
        return status == tovcu_success ? apptest::slurp(out) : "";
    }
};

TEST_F(MeshStream, SameBytesAsTheWholeMeshWritersInEveryFormat)
{
    // Windows of a few threads up to all of them, slabs of one layer up to the whole grid
    // (whose samples the fill then reuses), bands that wrap past P, more threads than cells,
    // the walk with and without the lattice.
    struct Case {
        const char* what;
        marchingtet_pars p;
        int nblockdiv, nthreads;
        std::size_t chunkbytes;
        bool lattice;
    } cases[] = {
        {"whole grid held, one window", grid(13, 11, 9, false), 32, 256, std::size_t(64) << 20,
         true},
        {"whole grid held, small windows", grid(13, 11, 9, false), 3, 7, 4 * 3000, true},
        {"one-layer slabs, windows of a few triangles", grid(13, 11, 9, false), 3, 7, 4 * 36 * 5,
         true},
        {"few-layer slabs, windows of some threads", grid(17, 9, 12, true), 2, 33, 4 * 5000, true},
        {"many bands per window", grid(12, 10, 11, false), 200, 1, 4 * 2000, true},
        {"more threads than cells", grid(3, 4, 5, false), 1, 1024, 4 * 100, true},
        {"cell kernels", grid(13, 11, 9, false), 3, 7, 4 * 3000, false},
        // The count keeps the values of the cells with triangles in half the budget: all of
        // them (the fill samples nothing), or the first ones (the fill samples for the rest).
        {"values kept, all", grid(24, 22, 20, false), 4, 32, std::size_t(256) << 10, true},
        {"values kept, the first", grid(24, 22, 20, false), 4, 32, std::size_t(40) << 10, true},
        {"values kept, the first few", grid(24, 22, 20, true), 4, 32, std::size_t(12) << 10, true},
    };
    struct Format {
        const char* name;
        bool binary;
    } formats[] = {{"a.stl", false}, {"b.stl", true}, {"c.ply", false}, {"d.obj", false}};
    for (const Case& c : cases) {
        mtlattice_set_enabled(c.lattice);
        bagoftriangles mesh;
        ASSERT_EQ(marchingtets_gpu(c.p, &mesh, c.nblockdiv, c.nthreads, 0), tovcu_success);
        ASSERT_GT(mesh.trianglebuffer.length, 0) << c.what;
        for (const Format& f : formats) {
            const std::string ref = path(std::string("ref_") + f.name);
            ASSERT_EQ(save_mesh(ref.c_str(), &mesh, f.binary), tovcu_success);
            const std::string want = apptest::slurp(ref);
            for (int workers : {1, 3}) {
                EXPECT_EQ(
                    stream(c.p, f.name, f.binary, c.nblockdiv, c.nthreads, c.chunkbytes, workers),
                    want)
                    << c.what << ", " << f.name << ", " << workers << " workers";
                if (f.name[2] != 's') break;  // workers matter for STL only
            }
        }
    }
}

// The STL bytes of facets spelled one at a time, apart from the piece and round machinery.
std::string stl_one_by_one(const std::vector<float>& tris, bool binary)
{
    std::string s;
    const long n = long(tris.size() / 9);
    if (binary) {
        unsigned char head[stl_binary_header_bytes] = {};
        std::memcpy(head, stl_binary_title, sizeof(stl_binary_title) - 1);
        put_u32le(head + stl_binary_title_bytes, uint32_t(n));
        s.append(reinterpret_cast<const char*>(head), sizeof(head));
    } else {
        s += stl_ascii_opening;
    }
    for (long i = 0; i < n; ++i) {
        const float* v = tris.data() + 9 * i;
        const cuvec3f nrm = triangle_from_floats(v).normal();
        char buf[stl_facet_maxchars];
        char* end = buf;
        if (binary) {
            unsigned char* p = reinterpret_cast<unsigned char*>(buf);
            const float head3[3] = {nrm.x, nrm.y, nrm.z};
            for (float x : head3) p = put_f32le(p, x);
            for (int q = 0; q < 9; ++q) p = put_f32le(p, v[q]);
            *p++ = 0;
            *p++ = 0;
            end = reinterpret_cast<char*>(p);
        } else {
            end = stl_format_facet(buf, nrm, v);
        }
        s.append(buf, std::size_t(end - buf));
    }
    if (!binary) s += stl_ascii_closing;
    return s;
}

// Many rounds on several workers, alternating between the writer's two sets of buffers, in runs
// of uneven length as windows are, with a last round of fewer pieces, across the writer's 8 MiB
// blocks (binary: one and a part): the facets stay in order.
TEST_F(MeshStream, StlPiecesAndRoundsKeepTheFacetOrder)
{
    const std::vector<float> tris = varied_facets(16384 * 12 + 5);
    const long n = long(tris.size() / 9);
    for (bool binary : {false, true}) {
        const std::string want = stl_one_by_one(tris, binary);
        for (int workers : {1, 2, 5, 16}) {
            for (long run : {40000L, 3000L, n}) {
                const std::string out = path("s.stl");
                FILE* f = std::fopen(out.c_str(), "wb");
                ASSERT_NE(f, nullptr);
                auto w = meshstream_make(meshfile_stl, binary, f, out.c_str(), workers);
                ASSERT_TRUE(w->begin(n));
                for (long i0 = 0; i0 < n; i0 += run)
                    ASSERT_TRUE(w->put(tris.data() + 9 * i0, i0 + run < n ? run : n - i0));
                ASSERT_EQ(w->finish(), tovcu_success);
                w.reset();
                std::fclose(f);
                EXPECT_TRUE(apptest::slurp(out) == want)
                    << (binary ? "binary, " : "ASCII, ") << workers << " workers, runs of " << run;
            }
        }
    }
}

// The same bytes whichever way the file takes them: a named file in the writer's blocks, a file
// already begun by the caller or one without a name through its stream; the caller's bytes stay
// first, and the stream is left where the mesh ends.
TEST_F(MeshStream, StlToEveryKindOfFile)
{
    const std::vector<float> tris = varied_facets(16384 * 12 + 5);
    const long n = long(tris.size() / 9);
    const std::string before = "the caller's own line\n", after = "and its last\n";
    struct {
        const char* what;
        bool begun, unnamed;
    } kinds[] = {{"named", false, false}, {"begun", true, false}, {"unnamed", false, true}};
    for (bool binary : {false, true}) {
        const std::string want = stl_one_by_one(tris, binary);
        for (const auto& k : kinds) {
            const std::string out = path("k.stl");
            FILE* f = std::fopen(out.c_str(), "w+b");
            ASSERT_NE(f, nullptr);
            if (k.unnamed) std::remove(out.c_str());
            if (k.begun) std::fputs(before.c_str(), f);
            auto w = meshstream_make(meshfile_stl, binary, f, out.c_str(), 3);
            ASSERT_TRUE(w->begin(n));
            for (long i0 = 0; i0 < n; i0 += 50000)
                ASSERT_TRUE(w->put(tris.data() + 9 * i0, i0 + 50000 < n ? 50000 : n - i0));
            ASSERT_EQ(w->finish(), tovcu_success);
            w.reset();
            EXPECT_EQ(std::ftell(f), long((k.begun ? before.size() : 0) + want.size())) << k.what;
            std::fputs(after.c_str(), f);
            std::string got;
            ASSERT_EQ(std::fseek(f, 0, SEEK_SET), 0);
            for (int c; (c = std::fgetc(f)) != EOF;) got += char(c);
            std::fclose(f);
            EXPECT_TRUE(got == (k.begun ? before : "") + want + after)
                << (binary ? "binary, " : "ASCII, ") << k.what << ": " << got.size() << " bytes";
        }
    }
}

// The program's mode 1 streams: a pipe as the output (no seeking back) gets the same bytes
// as a file, in each format, and the streamed files match the in-memory path's (cleanmesh = 0
// with a preview takes that path and must write the same file).
TEST_F(MeshStream, ProgramWritesTheSameBytesToAPipeAndWithThePreviewPath)
{
    write("job.inp", "Nx = 20\nNy = 18\nNz = 16\nchunkmb = 1\n");
    write("bin.inp", "Nx = 20\nNy = 18\nNz = 16\nchunkmb = 1\nbinarystl = 1\n");
    write("prev.inp", "Nx = 20\nNy = 18\nNz = 16\npreviewfile = p.png\n");
    write("prevbin.inp", "Nx = 20\nNy = 18\nNz = 16\npreviewfile = p.png\nbinarystl = 1\n");
    // The closed surface's outside layer streams as the rest of the grid.
    write("closed.inp", "Nx = 20\nNy = 18\nNz = 16\nchunkmb = 1\nclosesurface = 1\n");
    write("prevclosed.inp", "Nx = 20\nNy = 18\nNz = 16\npreviewfile = p.png\nclosesurface = 1\n");
    struct {
        const char* job;
        const char* ref;
        const char* out;
    } cases[] = {{"job.inp", "prev.inp", "a.stl"},
                 {"bin.inp", "prevbin.inp", "b.stl"},
                 {"job.inp", "prev.inp", "c.ply"},
                 {"job.inp", "prev.inp", "d.obj"},
                 {"closed.inp", "prevclosed.inp", "e.ply"}};
    for (const auto& c : cases) {
        // A run that never opens the FIFO would leave cat waiting for a writer: opening it both
        // ways after the run lets cat see the end, and the timeout bounds it regardless.
        const std::string o = c.out, ref = "ref_" + o, piped = "piped_" + o;
        const std::string cmd = program() + " " + c.job + " " + o + " > /dev/null && " + program() +
                                " " + c.ref + " " + ref + " > /dev/null && " + "rm -f fifo_" + o +
                                " && mkfifo fifo_" + o + " && { timeout 120 cat fifo_" + o + " > " +
                                piped + " & " + program() + " " + c.job + " fifo_" + o +
                                " > /dev/null; st=$?; : <> fifo_" + o + "; wait; exit $st; }";
        ASSERT_EQ(shell(cmd).status, 0) << o;
        const std::string want = read(ref);
        EXPECT_GT(want.size(), 1000u) << o;
        EXPECT_TRUE(read(o) == want) << o;
        EXPECT_TRUE(read(piped) == want) << o;
    }
}

TEST_F(MeshStream, FailuresAreOneLine)
{
    // A binary STL count beyond 32 bits is refused before any facet.
    {
        const std::string out = path("big.stl");
        FILE* f = std::fopen(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        auto w = meshstream_make(meshfile_stl, true, f, out.c_str(), 1);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(w->begin(5000000000L));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "save_binarystl error: 5000000000 facets do not fit a binary STL.\n");
        std::fclose(f);
    }
    // A full device: one "could not write" line for each format, however many runs fail, and
    // whether the failed write is seen by a later run or only by finish.
    if (!apptest::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct {
        meshfileformat format;
        bool binary;
        const char* fn;
    } cases[] = {{meshfile_stl, false, "save_stl"},
                 {meshfile_stl, true, "save_binarystl"},
                 {meshfile_ply, false, "save_ply"},
                 {meshfile_obj, false, "save_obj"}};
    std::vector<float> tris(9 * 300000, 0.25f);
    for (int i = 0; i < int(tris.size()); ++i) tris[std::size_t(i)] = float(i % 977) * 0.5f;
    for (const auto& c : cases) {
        for (int runs : {4, 1}) {
            FILE* f = std::fopen("/dev/full", "wb");
            ASSERT_NE(f, nullptr);
            // The temporaries of PLY and OBJ go beside a writable name.
            const std::string named = c.format == meshfile_stl ? "/dev/full" : path("x");
            auto w = meshstream_make(c.format, c.binary, f, named.c_str(), 2);
            testing::internal::CaptureStdout();
            bool ok = w->begin(300000);
            for (int r = 0; ok && r < runs; ++r) ok = w->put(tris.data(), 100000);
            const int status = w->finish();
            w.reset();
            std::fclose(f);
            const std::string text = testing::internal::GetCapturedStdout();
            EXPECT_EQ(status, tovcu_failure) << c.fn << ", " << runs << " runs";
            EXPECT_EQ(text, std::string(c.fn) + " error: could not write " + named +
                                ": no space left on the device.\n")
                << c.fn << ", " << runs << " runs";
        }
    }
}

// A file size limit (as a full disk) inside the writer's first block, at its end, inside a later
// one: one line with the reason, and what reached the file is the mesh's beginning, nothing
// lost or doubled where the blocks' writes gave way to plain ones.
TEST_F(MeshStream, StlBlocksCutByTheFileSizeLimit)
{
    const std::vector<float> tris = varied_facets(16384 * 12 + 5);
    const long n = long(tris.size() / 9);
    const std::string want = stl_one_by_one(tris, false);
    const long mib = 1L << 20;
    for (long limit : {2048L, 8 * mib, 8 * mib + 2048, 12 * mib + 100}) {
        const std::string out = path("cut.stl");
        FILE* f = std::fopen(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        auto w = meshstream_make(meshfile_stl, false, f, out.c_str(), 3);
        struct rlimit old, small;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        small = old;
        small.rlim_cur = rlim_t(limit);
        void (*oldsig)(int) = signal(SIGXFSZ, SIG_IGN);
        testing::internal::CaptureStdout();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool ok = w->begin(n);
        for (long i0 = 0; ok && i0 < n; i0 += 50000)
            ok = w->put(tris.data() + 9 * i0, i0 + 50000 < n ? 50000 : n - i0);
        const int status = w->finish();
        w.reset();
        std::fclose(f);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldsig);
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, tovcu_failure) << limit;
        EXPECT_EQ(text, "save_stl error: could not write " + out +
                            ": the file would pass the file size limit.\n")
            << limit;
        EXPECT_TRUE(apptest::slurp(out) == want.substr(0, std::size_t(limit))) << limit;
    }
}

// Memory running out part way through the STL writers' piece buffers: a round uses the buffers
// it could get (the same bytes), a second set that cannot be had leaves the writer with one,
// and only when none can be had does the writer stop, with one line.
TEST_F(MeshStream, StlPieceBuffersRunningOutPartWay)
{
    const std::vector<float> tris = varied_facets(4 * 16384 + 100);
    const long n = long(tris.size() / 9);
    for (bool binary : {false, true}) {
        const std::string out = path("s.stl");
        auto write = [&](long fail_after, std::string* printed) {
            FILE* f = std::fopen(out.c_str(), "wb");
            EXPECT_NE(f, nullptr);
            if (f == nullptr) return false;
            auto w = meshstream_make(meshfile_stl, binary, f, out.c_str(), 4);
            testing::internal::CaptureStdout();
            apptest::fail_host_allocation_after(fail_after);
            bool ok = w->begin(n) && w->put(tris.data(), n) && w->finish() == tovcu_success;
            const bool failed = apptest::host_allocation_failed();
            apptest::fail_host_allocation_after(-1);
            *printed = testing::internal::GetCapturedStdout();
            w.reset();
            std::fclose(f);
            EXPECT_EQ(failed, fail_after >= 0) << fail_after;
            return ok;
        };
        std::string printed;
        ASSERT_TRUE(write(-1, &printed));
        const std::string want = apptest::slurp(out);
        // The first round's four buffers: none, one, two or three of them had; then the second
        // round's, the first of the second set, not had.
        for (long k = 0; k < 5; ++k) {
            const std::string what = (binary ? "binary, " : "ASCII, ") + std::to_string(k);
            const bool ok = write(k, &printed);
            if (k == 0) {
                EXPECT_FALSE(ok) << what;
                EXPECT_EQ(printed, std::string(binary ? "save_binarystl" : "save_stl") +
                                       " error: out of memory formatting " + out + ".\n")
                    << what;
            } else {
                EXPECT_TRUE(ok) << what << ": " << printed;
                EXPECT_TRUE(apptest::slurp(out) == want) << what;
            }
        }
    }
}

// Every allocation of each whole-mesh writer failing in turn: the file is written as without
// the failure, or the writer fails with one line, leaves the previous file as it was, no
// temporary beside it and no allocation behind.
TEST_F(MeshStream, WholeMeshWritersUnderEachAllocationFailing)
{
    const std::vector<float> tris = varied_facets(6000);
    bagoftriangles mesh;
    ASSERT_EQ(mesh.trianglebuffer.resize(int(tris.size())), tovcu_success);
    std::copy(tris.begin(), tris.end(), mesh.trianglebuffer.data);
    const std::string previous = "the previous file\n";
    struct {
        const char* name;
        bool binary;
    } cases[] = {{"a.stl", false}, {"b.stl", true}, {"c.ply", false}, {"d.obj", false}};
    for (const auto& c : cases) {
        const std::string target = path(c.name);
        ASSERT_EQ(save_mesh(target.c_str(), &mesh, c.binary), tovcu_success);
        const std::string want = read(c.name);
        int failures = 0;
        for (long k = 0; k < 200; ++k) {
            write(c.name, previous);
            testing::internal::CaptureStdout();
            const long live = apptest::host_allocations_in_use();
            apptest::fail_host_allocation_after(k);
            const int status = save_mesh(target.c_str(), &mesh, c.binary);
            const bool failed = apptest::host_allocation_failed();
            apptest::fail_host_allocation_after(-1);
            const long leaked = apptest::host_allocations_in_use() - live;
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string where = std::string(c.name) + ", allocation " + std::to_string(k) +
                                      ": " + out;
            EXPECT_EQ(leaked, 0) << where;
            EXPECT_EQ(shell("ls -A | grep -F .tovcufracls- || true").out, "") << where;
            if (!failed) {
                EXPECT_EQ(status, tovcu_success) << where;
                break;
            }
            if (status == tovcu_success) {
                EXPECT_TRUE(read(c.name) == want) << where;
                continue;
            }
            ++failures;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << where;
            EXPECT_NE(out.find(" error: "), std::string::npos) << where;
            EXPECT_EQ(read(c.name), previous) << where;
        }
        EXPECT_GT(failures, 0) << c.name;
    }
}

}  // namespace

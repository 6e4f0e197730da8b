// Grid partition, kernels and the host pipeline on the CPU device.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <vector>

#include "app/pipeline/tovcufracls_marchingtets.h"
#include "gpulib/cpu/tovcu_cpudevice.h"
#include "tests/app_defaultjob.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

// The default job on an n^3 grid (32^3 is the input's default).
marchingtet_pars default_pars(int n = 32) { return apptest::default_job(n, n, n); }

typedef std::array<float, 9> tri9;

std::vector<tri9> triangles_of(const bagoftriangles& m)
{
    std::vector<tri9> out(m.trianglebuffer.length / 9);
    for (size_t i = 0; i < out.size(); ++i)
        std::copy(m.trianglebuffer.data + 9 * i, m.trianglebuffer.data + 9 * i + 9, out[i].begin());
    return out;
}

// Cell walk of the kernels done on the host: thread t's cells t, t + P, ..., then the next
// thread; the order the pipeline promises for one launch geometry.
std::vector<float> host_mesh(const marchingtet_pars& pars, long nthreadstotal)
{
    std::vector<float> out;
    const long n = long(pars.Nx) * pars.Ny * pars.Nz;
    main_functionpars fp = pars.fpars;
    for (long t = 0; t < nthreadstotal; ++t) {
        for (long c = t; c < n; c += nthreadstotal) {
            mtcube cube;
            mtgetcube(pars, c, cube);
            cube.eval_function(fp);
            std::vector<float> buf(9 * cube.count_triangles());
            long pos = 0;
            cube.fill_trianglebuffer(buf.data(), pos);
            out.insert(out.end(), buf.begin(), buf.end());
        }
    }
    return out;
}

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override { cpudevice::fail_allocation_after(-1); }
    void TearDown() override
    {
        cpudevice::fail_allocation_after(-1);
        EXPECT_EQ(cpudevice::allocations_in_use(), 0u);
        EXPECT_EQ(cpudevice::memory_in_use(), 0u);
    }
};

}  // namespace

TEST(MtGetCube, CellIndexing)
{
    marchingtet_pars p = default_pars();
    p.Nx = 4;
    p.Ny = 3;
    p.Nz = 5;
    const float dx = 2.4f / 4, dy = 2.4f / 3, dz = 2.4f / 5;
    struct {
        long c;
        int i, j, k;
    } cases[] = {{0, 0, 0, 0},  {3, 3, 0, 0},  {4, 0, 1, 0},
                 {12, 0, 0, 1}, {59, 3, 2, 4}, {17, 1, 1, 1}};
    for (auto& c : cases) {
        mtcube cube;
        mtgetcube(p, c.c, cube);
        EXPECT_FLOAT_EQ(cube.pmin.x, -1.2f + c.i * dx) << c.c;
        EXPECT_FLOAT_EQ(cube.pmin.y, -1.2f + c.j * dy) << c.c;
        EXPECT_FLOAT_EQ(cube.pmin.z, -1.2f + c.k * dz) << c.c;
        EXPECT_FLOAT_EQ(cube.pmax.x, -1.2f + (c.i + 1) * dx) << c.c;
        EXPECT_FLOAT_EQ(cube.pmax.z, -1.2f + (c.k + 1) * dz) << c.c;
    }
    mtcube last;
    mtgetcube(p, 59, last);
    EXPECT_FLOAT_EQ(last.pmax.x, 1.2f);
    EXPECT_FLOAT_EQ(last.pmax.y, 1.2f);
    EXPECT_FLOAT_EQ(last.pmax.z, 1.2f);
}

// Neighbours share bit-identical faces, so no crack opens between their triangles.
TEST(MtGetCube, NeighboursShareFacesExactly)
{
    marchingtet_pars p = default_pars(7);
    p.xyz_min = cuvec3f(-0.37f, 0.11f, -2.9f);
    p.xyz_max = cuvec3f(1.3f, 0.93f, 0.7f);
    for (long c = 0; c < 7 * 7 * 7; ++c) {
        mtcube a, b;
        mtgetcube(p, c, a);
        if (c % 7 != 6) {
            mtgetcube(p, c + 1, b);
            EXPECT_EQ(a.pmax.x, b.pmin.x);
        }
        if ((c / 7) % 7 != 6) {
            mtgetcube(p, c + 7, b);
            EXPECT_EQ(a.pmax.y, b.pmin.y);
        }
        if (c / 49 != 6) {
            mtgetcube(p, c + 49, b);
            EXPECT_EQ(a.pmax.z, b.pmin.z);
        }
    }
}

// 2 x 2 x 2 cells on one block of 3 threads: threads 0, 1, 2 end on cells 6, 7, 5; surplus
// threads of a larger block keep their cleared slots.
TEST_F(Pipeline, ThreadsWalkCellsByStride)
{
    marchingtet_pars p = default_pars(2);
    float* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 15 * 5 * sizeof(float)), cudaSuccess);
    tovcu_launch(marchingtets_gpu_debug, 1, 5, p, dev);
    cudaDeviceSynchronize();
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<float> got(15 * 5);
    cudaMemcpy(got.data(), dev, got.size() * sizeof(float), cudaMemcpyDeviceToHost);
    // five threads: 0 -> 0, 5; 1 -> 1, 6; 2 -> 2, 7; 3 -> 3; 4 -> 4
    const long lastcell[5] = {5, 6, 7, 3, 4};
    for (int t = 0; t < 5; ++t) {
        mtcube cube;
        mtgetcube(p, lastcell[t], cube);
        cube.eval_function(p.fpars);
        for (int i = 0; i < 15; ++i) EXPECT_EQ(got[15 * t + i], cube.fvals[i]) << t << " " << i;
    }

    tovcu_launch(marchingtets_gpu_debug, 1, 3, p, dev);
    cudaDeviceSynchronize();
    cudaMemcpy(got.data(), dev, 45 * sizeof(float), cudaMemcpyDeviceToHost);
    const long last3[3] = {6, 7, 5};
    for (int t = 0; t < 3; ++t) {
        mtcube cube;
        mtgetcube(p, last3[t], cube);
        cube.eval_function(p.fpars);
        EXPECT_EQ(got[15 * t + 8], cube.fvals[8]) << t;
    }

    cudaFree(dev);
    dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 15 * 16 * sizeof(float)), cudaSuccess);
    int* counts = nullptr;
    ASSERT_EQ(cudaMalloc(&counts, 16 * sizeof(int)), cudaSuccess);
    std::vector<int> c(16, -1);  // 16 threads, 8 cells
    cudaMemcpy(counts, c.data(), 16 * sizeof(int), cudaMemcpyHostToDevice);
    tovcu_launch(marchingtets_gpu_debug, 2, 8, p, dev);
    tovcu_launch(marchingtets_gpu_tricount, 2, 8, p, counts);
    cudaDeviceSynchronize();
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<float> vals(15 * 16);
    cudaMemcpy(vals.data(), dev, vals.size() * sizeof(float), cudaMemcpyDeviceToHost);
    cudaMemcpy(c.data(), counts, 16 * sizeof(int), cudaMemcpyDeviceToHost);
    for (int t = 8; t < 16; ++t) {
        EXPECT_EQ(c[t], 0);
        for (int i = 0; i < 15; ++i) EXPECT_EQ(vals[15 * t + i], 0.0f);
    }
    cudaFree(dev);
    cudaFree(counts);
}

TEST_F(Pipeline, MiddleLayerSlice)
{
    marchingtet_pars p = default_pars(4);
    p.Nz = 5;
    std::vector<float> slice(16, -1.0f);
    float* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 16 * sizeof(float)), cudaSuccess);
    cudaMemcpy(dev, slice.data(), 16 * sizeof(float), cudaMemcpyHostToDevice);
    tovcu_launch(marchingtets_gpu_debug2, 2, 7, p, dev);
    cudaDeviceSynchronize();
    cudaMemcpy(slice.data(), dev, 16 * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(dev);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            mtcube cube;
            mtgetcube(p, i + 4 * j + 16 * 2, cube);
            cube.eval_function(p.fpars);
            EXPECT_EQ(slice[j * 4 + i], cube.fvals[8]);
        }
}

TEST(LaunchGeometry, DefaultsAndRejectedParameters)
{
    int nblocks = 0, total = 0;
    ASSERT_EQ(mt_launch_geometry(default_pars(), 32, 256, &nblocks, &total), tovcu_success);
    EXPECT_EQ(nblocks, 5);
    EXPECT_EQ(total, 1280);
    ASSERT_EQ(mt_launch_geometry(default_pars(128), 32, 256, &nblocks, &total), tovcu_success);
    EXPECT_EQ(nblocks, 257);

    struct {
        const char* what;
        int nx, ny, nz, nblockdiv, nthreads;
    } bad[] = {
        {"no threads", 32, 32, 32, 32, 0},
        {"beyond the block limit", 32, 32, 32, 32, 1025},
        {"nblockdiv 0", 32, 32, 32, 0, 256},
        {"negative nblockdiv", 32, 32, 32, -5, 256},
        {"Nx 0", 0, 32, 32, 32, 256},
        {"Nz negative", 32, 32, -1, 32, 256},
        {"Nx * Ny beyond int", 65536, 65536, 1, 32, 256},
        {"thread count beyond int", 46340, 46340, 46340, 1, 1024},
        {"too many cells for one thread's count", 40000, 40000, 1, 2000000000, 1},
    };
    for (auto& b : bad) {
        marchingtet_pars p = default_pars();
        p.Nx = b.nx;
        p.Ny = b.ny;
        p.Nz = b.nz;
        EXPECT_EQ(mt_launch_geometry(p, b.nblockdiv, b.nthreads, &nblocks, &total), tovcu_failure)
            << b.what;
    }
}

// The three modes describe the same surface.
TEST_F(Pipeline, ModesAgree)
{
    marchingtet_pars p = default_pars();
    bagoftriangles mesh;
    ASSERT_EQ(marchingtets_gpu(p, &mesh, 32, 256, 0), tovcu_success);
    int status = 0;
    const long count = marchingtets_tricount_gpu(p, 32, 256, 0, &status);
    EXPECT_EQ(status, tovcu_success);
    EXPECT_GT(count, 5000);
    EXPECT_EQ(long(mesh.trianglebuffer.length), 9 * count);

    status = 0;
    const float area = marchingtets_area_gpu(p, 32, 256, 0, &status);
    EXPECT_EQ(status, tovcu_success);
    double sum = 0.0;
    for (const tri9& t : triangles_of(mesh)) {
        sum += triangle_from_floats(t.data()).area();
    }
    EXPECT_NEAR(area, sum, 1e-4 * sum);
}

// Any launch geometry yields the same triangles; one geometry yields them in thread-then-cell
// order, bit for bit.
TEST_F(Pipeline, LaunchGeometryChangesOrderOnly)
{
    marchingtet_pars p = default_pars(12);
    bagoftriangles ref;
    ASSERT_EQ(marchingtets_gpu(p, &ref, 4, 5, 0), tovcu_success);
    int nblocks = 0, total = 0;
    ASSERT_EQ(mt_launch_geometry(p, 4, 5, &nblocks, &total), tovcu_success);
    std::vector<float> expected = host_mesh(p, total);
    ASSERT_GT(expected.size(), 0u);
    ASSERT_EQ(expected.size(), size_t(ref.trianglebuffer.length));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ref.trianglebuffer.data));

    std::vector<tri9> want = triangles_of(ref);
    std::sort(want.begin(), want.end());
    const int geometries[][2] = {{32, 256}, {1, 1}, {3, 7}, {1, 1024}, {1000000, 33}, {2, 64}};
    for (auto& g : geometries) {
        bagoftriangles m;
        ASSERT_EQ(marchingtets_gpu(p, &m, g[0], g[1], 0), tovcu_success);
        std::vector<tri9> got = triangles_of(m);
        std::sort(got.begin(), got.end());
        EXPECT_TRUE(got == want) << g[0] << " " << g[1];
        EXPECT_EQ(marchingtets_tricount_gpu(p, g[0], g[1], 0), long(want.size()));
    }
}

TEST_F(Pipeline, NoSignChangeGivesEmptyResults)
{
    marchingtet_pars p = default_pars(8);
    p.fpars.fractaliter = 0;  // 1.0e6 everywhere
    bagoftriangles mesh;
    mesh.trianglebuffer.resize(18);
    ASSERT_EQ(marchingtets_gpu(p, &mesh, 32, 256, 0), tovcu_success);
    EXPECT_EQ(mesh.trianglebuffer.length, 0);
    int status = 0;
    EXPECT_EQ(marchingtets_tricount_gpu(p, 32, 256, 0, &status), 0);
    EXPECT_EQ(status, tovcu_success);
    EXPECT_EQ(marchingtets_area_gpu(p, 32, 256, 0, &status), 0.0f);
    EXPECT_EQ(status, tovcu_success);
}

TEST_F(Pipeline, RepeatedRunReplacesTheMesh)
{
    marchingtet_pars p = default_pars(10);
    bagoftriangles mesh;
    mesh.trianglebuffer.resize(1000000);
    ASSERT_EQ(marchingtets_gpu(p, &mesh, 32, 256, 0), tovcu_success);
    std::vector<float> first(mesh.trianglebuffer.data,
                             mesh.trianglebuffer.data + mesh.trianglebuffer.length);
    ASSERT_EQ(marchingtets_gpu(p, &mesh, 32, 256, 0), tovcu_success);
    ASSERT_EQ(size_t(mesh.trianglebuffer.length), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), mesh.trianglebuffer.data));
}

TEST_F(Pipeline, VerbosityMessages)
{
    marchingtet_pars p = default_pars();
    const long n = marchingtets_tricount_gpu(p, 32, 256, 0);
    const std::string count = std::to_string(n);

    bagoftriangles mesh;
    testing::internal::CaptureStdout();
    marchingtets_gpu(p, &mesh, 32, 256, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "debug: launching marchingtets_gpu_tricount with <5,256>\n"
              "marchingtets_gpu: triangle count = " +
                  count + "\n");
    testing::internal::CaptureStdout();
    marchingtets_gpu(p, &mesh, 32, 256, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "marchingtets_gpu: triangle count = " + count + "\n");
    testing::internal::CaptureStdout();
    marchingtets_tricount_gpu(p, 32, 256, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "marchingtets_gpu_tricount: triangle count = " + count + "\n");
    testing::internal::CaptureStdout();
    marchingtets_gpu(p, &mesh, 32, 256, 0);
    marchingtets_tricount_gpu(p, 32, 256, 0);
    marchingtets_area_gpu(p, 32, 256, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Each device allocation of a run fails in turn: one message, nothing leaked (the fixture
// checks), the mesh left as it was and failure reported.
TEST_F(Pipeline, DeviceAllocationFailures)
{
    marchingtet_pars p = default_pars(8);
    struct {
        int mode;
        long n;
        const char* message;
    } cases[] = {
        {1, 0,
         "marchingtets_gpu error: failed to allocate counting buffers\n"
         "marchingtets_gpu error: out of memory\n"},
        {1, 1,
         "marchingtets_gpu error: failed to allocate counting buffers\n"
         "marchingtets_gpu error: out of memory\n"},
        // allocation 2 is the lattice slab, whose failure only makes the slab smaller
        {1, 3,
         "marchingtets_gpu error: failed to allocate mesh buffers\n"
         "marchingtets_gpu error: out of memory\n"},
        // a count alone allocates no offsets: its allocation 1 is the lattice slab
        {2, 0,
         "marchingtets_gpu error: failed to allocate counting buffers\n"
         "marchingtets_gpu error: out of memory\n"},
        {3, 0,
         "marchingtets_gpu error: failed to allocate counting buffers\n"
         "marchingtets_gpu error: out of memory\n"},
    };
    for (auto& c : cases) {
        bagoftriangles mesh;
        mesh.trianglebuffer.resize(9);
        mesh.trianglebuffer.data[4] = 3.5f;
        int status = 0;
        testing::internal::CaptureStdout();
        cpudevice::fail_allocation_after(c.n);
        if (c.mode == 1) {
            status = marchingtets_gpu(p, &mesh, 32, 256, 0);
        } else if (c.mode == 2) {
            EXPECT_EQ(marchingtets_tricount_gpu(p, 32, 256, 0, &status), 0);
        } else {
            EXPECT_EQ(marchingtets_area_gpu(p, 32, 256, 0, &status), 0.0f);
        }
        cpudevice::fail_allocation_after(-1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.mode << " " << c.n;
        EXPECT_EQ(status, tovcu_failure);
        EXPECT_EQ(mesh.trianglebuffer.length, 9);
        EXPECT_EQ(mesh.trianglebuffer.data[4], 3.5f);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cpudevice::allocations_in_use(), 0u);
    }
}

// A runtime error pending when a kernel has run stops the run: no result, failure reported.
TEST_F(Pipeline, RuntimeErrorStopsTheRun)
{
    marchingtet_pars p = default_pars(8);
    struct {
        int mode;
        const char* message;
    } cases[] = {
        {1, "marchingtets_gpu_tricount error: invalid argument\n"},
        {2, "marchingtets_gpu_tricount error: invalid argument\n"},
        {3, "marchingtets_gpu_areacount error: invalid argument\n"},
    };
    int notdevice = 0;
    for (auto& c : cases) {
        bagoftriangles mesh;
        int status = 0;
        long count = -1;
        float area = -1.0f;
        testing::internal::CaptureStdout();
        ASSERT_NE(cudaFree(&notdevice), cudaSuccess);  // leaves an error pending
        if (c.mode == 1) status = marchingtets_gpu(p, &mesh, 32, 256, 1);
        if (c.mode == 2) count = marchingtets_tricount_gpu(p, 32, 256, 1, &status);
        if (c.mode == 3) area = marchingtets_area_gpu(p, 32, 256, 1, &status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(status, tovcu_failure);
        EXPECT_EQ(mesh.trianglebuffer.length, 0);
        if (c.mode == 2) EXPECT_EQ(count, 0);
        if (c.mode == 3) EXPECT_EQ(area, 0.0f);
    }
}

TEST_F(Pipeline, OffsetsArePrefixSumsInFloats)
{
    const int nblocks = 2, nthreads = 3;
    const int counts[6] = {2, 0, 5, 1, 0, 3};
    int* devcounts = nullptr;
    long* devoffsets = nullptr;
    ASSERT_EQ(cudaMalloc(&devcounts, sizeof(counts)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&devoffsets, 6 * sizeof(long)), cudaSuccess);
    cudaMemcpy(devcounts, counts, sizeof(counts), cudaMemcpyHostToDevice);
    int hostcounts[6];
    long hostoffsets[6];
    EXPECT_EQ(mt_count_tris_and_accum_offset(hostcounts, devcounts, hostoffsets, devoffsets,
                                             nblocks, nthreads),
              11);
    const long expected[6] = {0, 18, 18, 63, 72, 72};
    long back[6];
    cudaMemcpy(back, devoffsets, sizeof(back), cudaMemcpyDeviceToHost);
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(hostcounts[j], counts[j]);
        EXPECT_EQ(hostoffsets[j], expected[j]);
        EXPECT_EQ(back[j], expected[j]);
    }
    float* devmesh = nullptr;
    int* hc = new int[1];
    long* ho = new long[1];
    marchingtets_gpu_cleanup(&devcounts, &hc, &devmesh, &devoffsets, &ho);
    EXPECT_TRUE(devcounts == nullptr && hc == nullptr && devoffsets == nullptr && ho == nullptr);
    marchingtets_gpu_cleanup(&devcounts, &hc, &devmesh, &devoffsets, &ho);  // all null: no-op
}

TEST_F(Pipeline, RejectsParametersItCannotLaunch)
{
    marchingtet_pars p = default_pars(8);
    bagoftriangles mesh;
    int status = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_gpu(p, &mesh, 32, 2000, 0), tovcu_failure);
    marchingtets_tricount_gpu(p, 0, 256, 0, &status);
    EXPECT_EQ(status, tovcu_failure);
    status = 0;
    marchingtets_area_gpu(p, 32, -1, 0, &status);
    EXPECT_EQ(status, tovcu_failure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "marchingtets_gpu error: grid or launch parameters out of range\n"
              "marchingtets_gpu error: grid or launch parameters out of range\n"
              "marchingtets_gpu error: grid or launch parameters out of range\n");
}

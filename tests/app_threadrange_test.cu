// Thread ranges of the pipeline entry points: the launch cut into contiguous ranges, each run
// apart (as the processes of an MPI run do), gives in range order the whole launch's triangles,
// counts and per-thread areas, bit for bit, with and without the lattice, with slabs of one
// layer up to the whole grid, with empty ranges and ranges of one thread.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/pipeline/tovcufracls_mtlattice.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

marchingtet_pars grid(int nx, int ny, int nz)
{
    marchingtet_pars p;
    p.xyz_min = cuvec3f(-1.2f, -1.1f, -1.3f);
    p.xyz_max = cuvec3f(1.25f, 1.2f, 1.15f);
    p.Nx = nx;
    p.Ny = ny;
    p.Nz = nz;
    p.fpars.fractaliter = 75;
    p.fpars.scale = -5.0f;
    return p;
}

// Collects the floats a stream hands over; the count given to begin too.
class collect : public trianglesink {
public:
    bool begin(long n) override
    {
        begun = n;
        return true;
    }
    bool put(const float* tris, long n) override
    {
        floats.insert(floats.end(), tris, tris + 9 * n);
        return true;
    }
    long begun = -1;
    std::vector<float> floats;
};

bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

struct rangecase {
    const char* what;
    int nx, ny, nz, nblockdiv, nthreads;
    std::size_t chunkbytes;  // the stream's budget
    bool lattice;
    std::vector<long> cuts;  // range bounds within [0, P]; P is appended
};

class ThreadRanges : public ::testing::TestWithParam<rangecase> {
protected:
    void TearDown() override
    {
        mtlattice_set_enabled(true);
        mtlattice_set_budget(0);
    }
};

TEST_P(ThreadRanges, JoinedInOrderGiveTheWholeLaunch)
{
    const rangecase& c = GetParam();
    mtlattice_set_enabled(c.lattice);
    mtlattice_set_budget(c.chunkbytes / 2);
    const marchingtet_pars p = grid(c.nx, c.ny, c.nz);
    int nblocks = 0, P = 0;
    ASSERT_EQ(mt_launch_geometry(p, c.nblockdiv, c.nthreads, &nblocks, &P), tovcu_success);
    std::vector<long> cuts = c.cuts;
    cuts.push_back(P);

    collect whole;
    ASSERT_EQ(marchingtets_stream(p, &whole, c.nblockdiv, c.nthreads, 0, c.chunkbytes),
              tovcu_success);
    int status = 0;
    const long count = marchingtets_tricount_gpu(p, c.nblockdiv, c.nthreads, 0, &status);
    ASSERT_EQ(status, tovcu_success);
    ASSERT_EQ(count, whole.begun);
    std::vector<float> areas;
    ASSERT_EQ(marchingtets_areas_gpu(p, c.nblockdiv, c.nthreads, mt_threadrange(), &areas),
              tovcu_success);
    float sum = 0.0f;
    for (float a : areas) sum += a;
    EXPECT_EQ(sum, marchingtets_area_gpu(p, c.nblockdiv, c.nthreads, 0, &status));

    collect joined;
    long counted = 0;
    std::vector<float> joinedareas;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        mt_threadrange r;
        r.t0 = cuts[i];
        r.t1 = cuts[i + 1];
        collect part;
        ASSERT_EQ(marchingtets_stream(p, &part, c.nblockdiv, c.nthreads, 0, c.chunkbytes, r),
                  tovcu_success);
        EXPECT_EQ(long(part.floats.size()), 9 * part.begun);
        joined.floats.insert(joined.floats.end(), part.floats.begin(), part.floats.end());
        counted += marchingtets_tricount_gpu(p, c.nblockdiv, c.nthreads, 0, &status, r);
        ASSERT_EQ(status, tovcu_success);
        std::vector<float> a;
        ASSERT_EQ(marchingtets_areas_gpu(p, c.nblockdiv, c.nthreads, r, &a), tovcu_success);
        ASSERT_EQ(long(a.size()), r.t1 - r.t0);
        joinedareas.insert(joinedareas.end(), a.begin(), a.end());
    }
    EXPECT_GT(whole.begun, 0);
    EXPECT_EQ(counted, whole.begun);
    EXPECT_TRUE(same_bits(joined.floats, whole.floats)) << c.what;
    EXPECT_TRUE(same_bits(joinedareas, areas)) << c.what;
}

const std::size_t big = std::size_t(64) << 20;
const std::size_t tiny = std::size_t(64) << 10;  // slabs of a layer or two, many windows

INSTANTIATE_TEST_SUITE_P(
    Cuts, ThreadRanges,
    ::testing::Values(
        rangecase{"grid in one slab, 3 ranges", 20, 18, 22, 4, 32, big, true, {0, 101, 202}},
        rangecase{"slabs of a layer, 3 ranges", 20, 18, 22, 4, 32, tiny, true, {0, 101, 202}},
        rangecase{"cell kernels", 20, 18, 22, 4, 32, big, false, {0, 101, 202}},
        rangecase{
            "empty and one-thread ranges", 16, 17, 15, 8, 16, tiny, true, {0, 0, 1, 2, 2, 150}},
        rangecase{"ranges shorter than a layer",
                  24,
                  20,
                  18,
                  2,
                  64,
                  tiny,
                  true,
                  {0, 7, 300, 311, 900, 1500, 2000}},
        rangecase{"one range of all", 20, 18, 22, 4, 32, tiny, true, {0}}));

TEST(ThreadRangesRefused, OutsideTheLaunch)
{
    const marchingtet_pars p = grid(8, 8, 8);
    int P = 0;
    ASSERT_EQ(mt_launch_geometry(p, 4, 32, nullptr, &P), tovcu_success);
    for (mt_threadrange r :
         {mt_threadrange{-1, 3}, mt_threadrange{5, 4}, mt_threadrange{0, P + 1}}) {
        collect sink;
        testing::internal::CaptureStdout();
        EXPECT_EQ(marchingtets_stream(p, &sink, 4, 32, 0, big, r), tovcu_failure);
        int status = 0;
        marchingtets_tricount_gpu(p, 4, 32, 0, &status, r);
        EXPECT_EQ(status, tovcu_failure);
        std::vector<float> a;
        EXPECT_EQ(marchingtets_areas_gpu(p, 4, 32, r, &a), tovcu_failure);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("marchingtets_gpu error: grid or launch parameters out of range"),
                  std::string::npos);
        EXPECT_EQ(sink.begun, -1);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <math.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpulib/cpu/tovcu_cpudevice.h"
#include "gpulib/tovcu_portability.h"
#include "gpulib/tovcuarray_dops.h"
#include "gpulib/tovcurandlcg.h"
#include "gpulib/tovcurandom1.h"
#include "gpulib/tovcurandom1_dbuff.h"

namespace {

using namespace tovcuda::random;
namespace lcg = tovcuda::random::lcg;
namespace cpudevice = tovcuda::cpudevice;

// A device buffer of n elements (plus one guard element past the end), and the host image.
template <typename T>
class DeviceBuffer {
public:
    explicit DeviceBuffer(int n, T fill = T(-7)) : n_(n)
    {
        EXPECT_EQ(cudaMalloc(&dev_, sizeof(T) * std::size_t(n + 1)), cudaSuccess);
        std::vector<T> init(n + 1, fill);
        EXPECT_EQ(cudaMemcpy(dev_, init.data(), sizeof(T) * init.size(), cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    ~DeviceBuffer() { cudaFree(dev_); }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    T* get() { return dev_; }
    void upload(const std::vector<T>& v)
    {
        ASSERT_LE(v.size(), std::size_t(n_ + 1));
        ASSERT_EQ(cudaMemcpy(dev_, v.data(), sizeof(T) * v.size(), cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    // All n elements and the guard.
    std::vector<T> download()
    {
        std::vector<T> v(n_ + 1);
        EXPECT_EQ(cudaMemcpy(v.data(), dev_, sizeof(T) * v.size(), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        return v;
    }

private:
    int n_;
    T* dev_ = nullptr;
};

bool same_state(const xs64ss_state& a, const xs64ss_state& b)
{
    return a.s0 == b.s0 && a.s1 == b.s1;
}

template <typename T>
bool same_bits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Device allocation failures in these tests are armed just before the call and disarmed
// after, so a failing assertion cannot leak the countdown into later tests.
class DeviceAllocFailure : public ::testing::Test {
protected:
    void TearDown() override { cpudevice::fail_allocation_after(-1); }
};

// ---- xoroshiro device fills ----

// Element i comes from thread g = i mod P, as its (i div P)-th draw, P = 128 * (n / 131072 + 1);
// thread g starts from the source with g added to s0, advanced once.
template <typename T, typename Draw>
std::vector<T> reference_device_fill(int n, xs64ss_state* source, Draw draw)
{
    const int nstates = 128 * (n / 131072 + 1);
    std::vector<xs64ss_state> table(nstates);
    for (int g = 0; g < nstates; ++g) {
        table[g] = *source;
        table[g].s0 += std::uint32_t(g);
        xoroshiro::xs64ss_next(&table[g]);
    }
    source->s0 += std::uint32_t(nstates);
    xoroshiro::xs64ss_next(source);
    std::vector<T> out(n);
    for (int i = 0; i < n; ++i) out[i] = draw(&table[i % nstates]);
    return out;
}

template <typename T, typename Fill, typename Draw>
void check_device_fill(const char* name, Fill fill, Draw draw)
{
    for (int n : {0, 1, 1000, 131071, 131072, 2 * 131072 + 17}) {
        SCOPED_TRACE(::testing::Message() << name << " n = " << n);
        DeviceBuffer<T> buf(n);
        xs64ss_state s(100u + std::uint32_t(n));
        xs64ss_state ref = s;
        ASSERT_EQ(fill(buf.get(), n, &s), 1);
        const std::vector<T> expect = reference_device_fill<T>(n, &ref, draw);
        const std::vector<T> got = buf.download();
        for (int i = 0; i < n; ++i) ASSERT_TRUE(same_bits(got[i], expect[i])) << "element " << i;
        EXPECT_EQ(got[n], T(-7)) << "wrote past the end";
        EXPECT_TRUE(same_state(s, ref)) << "source state";
    }
}

TEST(DeviceFill, EveryKindMatchesTheThreadDerivation)
{
    check_device_fill<float>(
        "dbuff_randf", [](float* b, int n, xs64ss_state* s) { return dbuff_randf(b, n, s); },
        [](xs64ss_state* s) { return randf(s); });
    check_device_fill<double>(
        "dbuff_rand", [](double* b, int n, xs64ss_state* s) { return dbuff_rand(b, n, s); },
        [](xs64ss_state* s) { return rand(s); });
    check_device_fill<float>(
        "dbuff_randnf", [](float* b, int n, xs64ss_state* s) { return dbuff_randnf(b, n, s); },
        [](xs64ss_state* s) { return randnf(s); });
    check_device_fill<double>(
        "dbuff_randn", [](double* b, int n, xs64ss_state* s) { return dbuff_randn(b, n, s); },
        [](xs64ss_state* s) { return randn(s); });
    check_device_fill<int>(
        "dbuff_randint",
        [](int* b, int n, xs64ss_state* s) { return dbuff_randint(b, n, -3, 70000, s); },
        [](xs64ss_state* s) { return randint(-3, 70000, s); });
}

TEST(DeviceFill, SourceMovesOnByTheLaunchedThreads)
{
    struct Case {
        int n, nstates;
    };
    const Case cases[] = {{0, 128}, {131071, 128}, {131072, 256}, {3 * 131072 - 1, 384}};
    for (const Case& c : cases) {
        DeviceBuffer<float> buf(c.n);
        xs64ss_state s(9u), ref(9u);
        ASSERT_EQ(dbuff_randf(buf.get(), c.n, &s), 1);
        rand_state_increment(c.nstates, &ref);
        EXPECT_TRUE(same_state(s, ref)) << "n = " << c.n;
    }
}

TEST(DeviceFill, RepeatedFillsDifferCopiesRepeat)
{
    const int n = 5000;
    DeviceBuffer<float> a(n), b(n), c(n);
    xs64ss_state s(3u);
    const xs64ss_state copy = s;
    ASSERT_EQ(dbuff_randf(a.get(), n, &s), 1);
    ASSERT_EQ(dbuff_randf(b.get(), n, &s), 1);
    xs64ss_state again = copy;
    ASSERT_EQ(dbuff_randf(c.get(), n, &again), 1);
    EXPECT_NE(a.download(), b.download());
    EXPECT_EQ(a.download(), c.download());
}

TEST(DeviceFill, NullStateSelectsTheGlobalState)
{
    const xs64ss_state saved = global_randstate;
    rand_seed(21u);
    xs64ss_state ref(21u);
    DeviceBuffer<float> buf(777);
    ASSERT_EQ(dbuff_randf(buf.get(), 777), 1);
    const std::vector<float> expect = reference_device_fill<float>(
        777, &ref, [](xs64ss_state* s) { return randf(s); });
    std::vector<float> got = buf.download();
    got.pop_back();
    EXPECT_EQ(got, expect);
    EXPECT_TRUE(same_state(global_randstate, ref));
    global_randstate = saved;
}

TEST_F(DeviceAllocFailure, DeviceFillReportsAndLeavesEverything)
{
    DeviceBuffer<float> buf(100);
    xs64ss_state s(5u);
    const xs64ss_state before = s;
    const std::size_t live = cpudevice::allocations_in_use();
    cpudevice::fail_allocation_after(0);
    ::testing::internal::CaptureStdout();
    const int r = dbuff_randf(buf.get(), 100, &s);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, "dbuff_randf: cuda error out of memory\n");
    EXPECT_TRUE(same_state(s, before));
    EXPECT_EQ(cpudevice::allocations_in_use(), live);
    for (float v : buf.download()) ASSERT_EQ(v, -7.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the failure must not stay pending";
}

// ---- LCG device fills ----

enum class Lcg { dpr32, dpr32n, dpr64 };

// Seed table: s = seed (1 when null), then for thread j: s += j + 1 and one LCG step; element
// i is thread (i mod P)'s (i div P)-th draw. Returns the final s.
template <typename S>
std::vector<float> reference_lcg_fill(Lcg kind, int n, S seed, int nblocks, int nthreads,
                                      S* final_seed)
{
    const int p = nblocks * nthreads;
    std::vector<S> table(p);
    S s = seed;
    for (int j = 0; j < p; ++j) {
        s = S(s + S(j) + 1);
        if (kind == Lcg::dpr64) {
            lcg::dpr64_nextseed(reinterpret_cast<std::int64_t*>(&s));
        } else {
            lcg::dpr32_nextseed(reinterpret_cast<std::int32_t*>(&s));
        }
        table[j] = s;
    }
    *final_seed = s;
    std::vector<float> out(n);
    for (int i = 0; i < n; ++i) {
        S* t = &table[i % p];
        switch (kind) {
            case Lcg::dpr32: out[i] = lcg::dpr32_randf(reinterpret_cast<std::int32_t*>(t)); break;
            case Lcg::dpr32n: out[i] = lcg::dpr32_randnf(reinterpret_cast<std::int32_t*>(t)); break;
            case Lcg::dpr64: out[i] = lcg::dpr64_randf(reinterpret_cast<std::int64_t*>(t)); break;
        }
    }
    return out;
}

void run_lcg_fill(Lcg kind, float* buf, int n, void* seed, int nblocks, int nthreads)
{
    switch (kind) {
        case Lcg::dpr32:
            tovcuda::dbuff_rand_dpr32(buf, n, static_cast<std::int32_t*>(seed), nblocks, nthreads);
            break;
        case Lcg::dpr32n:
            tovcuda::dbuff_rand_dpr32n(buf, n, static_cast<std::int32_t*>(seed), nblocks, nthreads);
            break;
        case Lcg::dpr64:
            tovcuda::dbuff_rand_dpr64(buf, n, static_cast<std::int64_t*>(seed), nblocks, nthreads);
            break;
    }
}

struct LcgCase {
    Lcg kind;
    const char* name;
};
const LcgCase lcg_cases[] = {
    {Lcg::dpr32, "dbuff_rand_dpr32"},
    {Lcg::dpr32n, "dbuff_rand_dpr32n"},
    {Lcg::dpr64, "dbuff_rand_dpr64"},
};

template <typename S>
void check_lcg_fill(Lcg kind, S seed0)
{
    struct Grid {
        int n, nblocks, nthreads;
    };
    const Grid grids[] = {{100, 3, 5}, {1, 2, 4}, {20000, 256, 512}, {7, 1, 1}};
    for (const Grid& g : grids) {
        SCOPED_TRACE(::testing::Message()
                     << "n " << g.n << " grid " << g.nblocks << "x" << g.nthreads);
        DeviceBuffer<float> buf(g.n);
        S seed = seed0;
        run_lcg_fill(kind, buf.get(), g.n, &seed, g.nblocks, g.nthreads);
        S final_seed = 0;
        const std::vector<float> expect = reference_lcg_fill<S>(kind, g.n, seed0, g.nblocks,
                                                                g.nthreads, &final_seed);
        const std::vector<float> got = buf.download();
        for (int i = 0; i < g.n; ++i) ASSERT_TRUE(same_bits(got[i], expect[i])) << "element " << i;
        EXPECT_EQ(got[g.n], -7.0f);
        EXPECT_EQ(seed, final_seed);
    }
}

TEST(LcgFill, SeedTableGridAndSeedUpdate)
{
    check_lcg_fill<std::int32_t>(Lcg::dpr32, 12345);
    check_lcg_fill<std::int32_t>(Lcg::dpr32n, 12345);
    check_lcg_fill<std::int32_t>(Lcg::dpr32, -2);
    check_lcg_fill<std::int64_t>(Lcg::dpr64, 12345);
    check_lcg_fill<std::int64_t>(Lcg::dpr64, std::int64_t(1) << 40);
}

TEST(LcgFill, NullSeedStartsFromOneAndRepeats)
{
    for (const LcgCase& c : lcg_cases) {
        SCOPED_TRACE(c.name);
        DeviceBuffer<float> a(500), b(500), one(500);
        run_lcg_fill(c.kind, a.get(), 500, nullptr, 4, 8);
        run_lcg_fill(c.kind, b.get(), 500, nullptr, 4, 8);
        std::int64_t seed64 = 1;
        std::int32_t seed32 = 1;
        run_lcg_fill(c.kind, one.get(), 500, c.kind == Lcg::dpr64 ? (void*)&seed64 : (void*)&seed32,
                     4, 8);
        EXPECT_EQ(a.download(), b.download());
        EXPECT_EQ(a.download(), one.download());
    }
}

TEST(LcgFill, ConsecutiveCallsContinueTheSequence)
{
    for (const LcgCase& c : lcg_cases) {
        SCOPED_TRACE(c.name);
        DeviceBuffer<float> a(500), b(500);
        std::int64_t seed64 = 99;
        std::int32_t seed32 = 99;
        void* seed = c.kind == Lcg::dpr64 ? (void*)&seed64 : (void*)&seed32;
        run_lcg_fill(c.kind, a.get(), 500, seed, 4, 8);
        run_lcg_fill(c.kind, b.get(), 500, seed, 4, 8);
        EXPECT_NE(a.download(), b.download());
        for (float v : a.download()) {
            if (c.kind != Lcg::dpr32n && v != -7.0f) {
                ASSERT_GE(v, 0.0f);
                ASSERT_LE(v, 1.0f);
            }
        }
    }
}

TEST(LcgFill, EmptyInputTouchesNothing)
{
    for (const LcgCase& c : lcg_cases) {
        SCOPED_TRACE(c.name);
        DeviceBuffer<float> buf(10);
        std::int64_t seed64 = 5;
        std::int32_t seed32 = 5;
        void* seed = c.kind == Lcg::dpr64 ? (void*)&seed64 : (void*)&seed32;
        run_lcg_fill(c.kind, buf.get(), 0, seed, 2, 2);
        run_lcg_fill(c.kind, buf.get(), -3, seed, 2, 2);
        run_lcg_fill(c.kind, nullptr, 10, seed, 2, 2);
        EXPECT_EQ(seed64, 5);
        EXPECT_EQ(seed32, 5);
        for (float v : buf.download()) ASSERT_EQ(v, -7.0f);
    }
}

TEST(LcgFill, UnusableGridReportsAndKeepsTheSeed)
{
    struct Grid {
        int nblocks, nthreads;
    };
    const Grid grids[] = {{0, 4}, {4, 0}, {-1, 8}, {65536, 65536}};
    for (const Grid& g : grids) {
        DeviceBuffer<float> buf(10);
        std::int32_t seed = 5;
        ::testing::internal::CaptureStdout();
        tovcuda::dbuff_rand_dpr32(buf.get(), 10, &seed, g.nblocks, g.nthreads);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "tovcu::dbuff_rand_dpr32 error: invalid configuration argument\n")
            << g.nblocks << "x" << g.nthreads;
        EXPECT_EQ(seed, 5);
        for (float v : buf.download()) ASSERT_EQ(v, -7.0f);
    }
}

TEST_F(DeviceAllocFailure, LcgFillReportsUnderItsOwnName)
{
    const char* expected[] = {"tovcu::dbuff_rand_dpr32 error: out of memory\n",
                              "tovcu::dbuff_rand_dpr32 error: out of memory\n",
                              "tovcu::dbuff_rand_dpr64 error: out of memory\n"};
    for (int k = 0; k < 3; ++k) {
        const LcgCase& c = lcg_cases[k];
        SCOPED_TRACE(c.name);
        DeviceBuffer<float> buf(50);
        std::int64_t seed64 = 5;
        std::int32_t seed32 = 5;
        void* seed = c.kind == Lcg::dpr64 ? (void*)&seed64 : (void*)&seed32;
        const std::size_t live = cpudevice::allocations_in_use();
        cpudevice::fail_allocation_after(0);
        ::testing::internal::CaptureStdout();
        run_lcg_fill(c.kind, buf.get(), 50, seed, 2, 4);
        const std::string out = ::testing::internal::GetCapturedStdout();
        cpudevice::fail_allocation_after(-1);
        EXPECT_EQ(out, expected[k]);
        EXPECT_EQ(seed64, 5);
        EXPECT_EQ(seed32, 5);
        EXPECT_EQ(cpudevice::allocations_in_use(), live);
        for (float v : buf.download()) ASSERT_EQ(v, -7.0f);
    }
}

// ---- setall, sum, minmax ----

TEST(DeviceOps, SetallWritesExactlyN)
{
    for (int n : {1, 100, 5000}) {
        DeviceBuffer<float> buf(n);
        tovcuda::dbuff_setall(buf.get(), n, 2.5f, 7, 3);
        const std::vector<float> got = buf.download();
        for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], 2.5f) << i;
        EXPECT_EQ(got[n], -7.0f);
    }
    DeviceBuffer<float> buf(4);
    tovcuda::dbuff_setall(buf.get(), 0, 1.0f, 1, 1);
    tovcuda::dbuff_setall<float>(nullptr, 4, 1.0f, 1, 1);
    for (float v : buf.download()) EXPECT_EQ(v, -7.0f);
}

TEST(DeviceOps, SetallReportsLaunchErrors)
{
    DeviceBuffer<float> buf(4);
    ::testing::internal::CaptureStdout();
    tovcuda::dbuff_setall(buf.get(), 4, 1.0f, 1, 2048);  // more threads than a block holds
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "tovcu::dbuff_setall error: invalid configuration argument\n");
}

// The sum's documented order: thread t of P adds elements t, t + P, ... from 0; the host adds
// the P partial sums in thread order. Single precision throughout.
float reference_sum(const std::vector<float>& v, int nparts)
{
    std::vector<float> parts(nparts, 0.0f);
    for (std::size_t i = 0; i < v.size(); ++i) parts[i % nparts] += v[i];
    float sum = 0.0f;
    for (float p : parts) sum += p;
    return sum;
}

TEST(DeviceOps, SumFollowsItsGrid)
{
    // One large element makes the rounding depend on how the ones are grouped, so the result
    // shows the grid.
    struct Case {
        int n, nparts;
    };
    const Case cases[] = {
        {1, 1}, {100, 1}, {101, 30}, {1000, 100}, {250000, 1580}, {3000000, 5120},
    };
    for (const Case& c : cases) {
        std::vector<float> v(c.n, 1.0f);
        v[0] = 16777216.0f;
        DeviceBuffer<float> buf(c.n);
        buf.upload(v);
        EXPECT_EQ(tovcuda::dbuff_sum(buf.get(), c.n), reference_sum(v, c.nparts)) << "n " << c.n;
    }
}

TEST(DeviceOps, SumOfSmallIntegersIsExact)
{
    const int n = 4321;
    std::vector<float> v(n);
    double expect = 0;
    for (int i = 0; i < n; ++i) {
        v[i] = float(i % 17) - 8.0f;
        expect += v[i];
    }
    DeviceBuffer<float> buf(n);
    buf.upload(v);
    EXPECT_EQ(double(tovcuda::dbuff_sum(buf.get(), n)), expect);
    EXPECT_EQ(tovcuda::dbuff_sum(buf.get(), 0), 0.0f);
    EXPECT_EQ(tovcuda::dbuff_sum<float>(nullptr, 10), 0.0f);
}

TEST(DeviceOps, MinmaxFindsExtremesAnywhere)
{
    for (int n : {1, 2, 25, 26, 101, 5000, 1000000}) {
        for (int pos : {0, n / 2, n - 1}) {
            std::vector<float> v(n);
            for (int i = 0; i < n; ++i) v[i] = float((long(i) * 7919) % 1000);
            v[pos] = -5.0f;
            v[(pos + n / 3 + 1) % n] = (n == 1) ? -5.0f : 2000.0f;
            DeviceBuffer<float> buf(n);
            buf.upload(v);
            float mn = 1, mx = 1;
            tovcuda::dbuff_minmax(buf.get(), n, &mn, &mx);
            EXPECT_EQ(mn, -5.0f) << "n " << n << " pos " << pos;
            EXPECT_EQ(mx, n == 1 ? -5.0f : 2000.0f) << "n " << n << " pos " << pos;
        }
    }
}

TEST(DeviceOps, MinmaxNanHandling)
{
    // A NaN met after a value never replaces it; one that is thread 0's first element is kept.
    const int n = 101;
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = float(i);
    DeviceBuffer<float> buf(n);
    for (int pos : {1, 50, 100}) {
        std::vector<float> w = v;
        w[pos] = NAN;
        buf.upload(w);
        float mn = 0, mx = 0;
        tovcuda::dbuff_minmax(buf.get(), n, &mn, &mx);
        EXPECT_EQ(mn, 0.0f) << pos;
        EXPECT_EQ(mx, pos == 100 ? 99.0f : 100.0f) << pos;
    }
    std::vector<float> w = v;
    w[0] = NAN;
    buf.upload(w);
    float mn = 0, mx = 0;
    tovcuda::dbuff_minmax(buf.get(), n, &mn, &mx);
    EXPECT_TRUE(isnan(mn));
    EXPECT_TRUE(isnan(mx));
}

TEST(DeviceOps, MinmaxEmptyInputGivesZeros)
{
    DeviceBuffer<float> buf(3, 4.0f);
    float mn = 9, mx = 9;
    tovcuda::dbuff_minmax(buf.get(), 0, &mn, &mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    mn = mx = 9;
    tovcuda::dbuff_minmax<float>(nullptr, 3, &mn, &mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    // Either result pointer may be null.
    mn = 9;
    tovcuda::dbuff_minmax(buf.get(), 3, &mn, static_cast<float*>(nullptr));
    EXPECT_EQ(mn, 4.0f);
    mx = 9;
    tovcuda::dbuff_minmax(buf.get(), 3, static_cast<float*>(nullptr), &mx);
    EXPECT_EQ(mx, 4.0f);
}

TEST_F(DeviceAllocFailure, ReductionsReportAndGiveEmptyResults)
{
    const int n = 1000;
    DeviceBuffer<float> buf(n, 3.0f);
    const std::size_t live = cpudevice::allocations_in_use();

    cpudevice::fail_allocation_after(0);
    ::testing::internal::CaptureStdout();
    const float sum = tovcuda::dbuff_sum(buf.get(), n);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(out, "tovcu::dbuff_sum error: out of memory\n");
    EXPECT_EQ(cpudevice::allocations_in_use(), live);

    // The first of the two scratch buffers succeeds, the second fails: neither may remain.
    for (long after : {0L, 1L}) {
        cpudevice::fail_allocation_after(after);
        float mn = 9, mx = 9;
        ::testing::internal::CaptureStdout();
        tovcuda::dbuff_minmax(buf.get(), n, &mn, &mx);
        out = ::testing::internal::GetCapturedStdout();
        cpudevice::fail_allocation_after(-1);
        EXPECT_EQ(mn, 0.0f) << after;
        EXPECT_EQ(mx, 0.0f) << after;
        EXPECT_EQ(out, "tovcu::dbuff_minmax error: out of memory\n") << after;
        EXPECT_EQ(cpudevice::allocations_in_use(), live) << after;
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(tovcuda::dbuff_sum(buf.get(), n), 3000.0f);
}

}  // namespace

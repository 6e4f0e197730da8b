#include <gtest/gtest.h>

#include <math.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpulib/tovcu_cputhreading.h"
#include "gpulib/tovcufhash.h"
#include "gpulib/tovcurandlcg.h"
#include "gpulib/tovcurandom1.h"
#include "gpulib/tovcurandom1_hbuff.h"
#include "gpulib/tovcusplitmix.h"
#include "gpulib/tovxoroshiro.h"

namespace {

using namespace tovcuda::random;
using namespace tovcuda::random::xoroshiro;
using namespace tovcuda::random::lcg;
using namespace tovcuda::random::fhash;

// Read during dynamic initialisation of this file: the process-wide states must already hold
// their start values, whatever order the files' initialisers run in.
const xs64ss_state global_at_start = global_randstate;
const xs64ss_state xs64_global_at_start = xs64ss_globalstate;
const xs128pp_state xs128_global_at_start = xs128pp_globalstate;

std::uint32_t float_bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// Inverse of an odd number modulo 2^32 (Newton's iteration doubles the good bits each step).
std::uint32_t inverse_odd(std::uint32_t a)
{
    std::uint32_t x = a;
    for (int i = 0; i < 5; ++i) x *= 2u - a * x;
    return x;
}

// A state whose next xs64ss_next output is the given word: the output depends on s0 only.
xs64ss_state state_yielding(std::uint32_t word, std::uint32_t s1 = 0x12345678u)
{
    std::uint32_t r = word * inverse_odd(5u);
    r = (r >> 5) | (r << 27);
    return xs64ss_state(r * inverse_odd(0x9E3779BBu), s1);
}

bool same_state(const xs64ss_state& a, const xs64ss_state& b)
{
    return a.s0 == b.s0 && a.s1 == b.s1;
}

// Puts global_randstate back after a test that draws from it.
class GlobalStateGuard : public ::testing::Test {
protected:
    void SetUp() override { saved_ = global_randstate; }
    void TearDown() override { global_randstate = saved_; }
    xs64ss_state saved_;
};

TEST(Splitmix, PublishedOutputsFromZero)
{
    std::uint32_t s32 = 0;
    EXPECT_EQ(splitmix32_next(&s32), 0x64625032u);
    EXPECT_EQ(s32, 0x9E3779B9u);

    std::uint64_t s64 = 0;
    EXPECT_EQ(splitmix64_nextint(&s64), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(s64, 0x9E3779B97F4A7C15ull);

    std::uint64_t step = 5;
    splitmix64_next(&step);
    EXPECT_EQ(step, 5 + 0x9E3779B97F4A7C15ull);
}

TEST(Xoroshiro, SeededStatesAndFirstOutputs)
{
    xs64ss_state a(0u);
    EXPECT_EQ(a.s0, 0xD9C0799Cu);
    EXPECT_EQ(a.s1, 0xAF362E10u);
    const std::uint32_t out32[] = {0xFEBA98C6u, 0x37DCE4CFu, 0x80225FD8u};
    for (std::uint32_t w : out32) EXPECT_EQ(xs64ss_next(&a), w);

    xs128pp_state b(std::uint64_t(0));
    EXPECT_EQ(b.s0, 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(b.s1, 0x06C45D188009454Full);
    const std::uint64_t out64[] = {0x753CFB8321C2AB43ull, 0xF77373150CFDC669ull,
                                   0x7BFB97AEDEC6F296ull};
    for (std::uint64_t w : out64) EXPECT_EQ(xs128pp_next(&b), w);
}

TEST(Xoroshiro, ZeroStatesYieldZeroForever)
{
    xs64ss_state a;
    xs128pp_state b;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(xs64ss_next(&a), 0u);
        EXPECT_EQ(xs128pp_next(&b), 0u);
    }
}

TEST(Xoroshiro, TwoWordConstructorsAndRotation)
{
    xs64ss_state a(1u, 2u);
    EXPECT_EQ(a.s0, 1u);
    EXPECT_EQ(a.s1, 2u);
    xs128pp_state b(std::uint64_t(3), std::uint64_t(4));
    EXPECT_EQ(b.s0, 3u);
    EXPECT_EQ(b.s1, 4u);
    EXPECT_EQ(xs128pp_rotl(0x8000000000000001ull, 1), 0x0000000000000003ull);
    EXPECT_EQ(xs128pp_rotl(0x0123456789ABCDEFull, 0), 0x0123456789ABCDEFull);
    EXPECT_EQ(xs128pp_rotl(0x0123456789ABCDEFull, 16), 0x456789ABCDEF0123ull);
}

TEST(Xoroshiro, JumpFromSeedZero)
{
    // Reference values from an independent implementation of the published jump.
    xs128pp_state s(std::uint64_t(0));
    xs128pp_jump(&s);
    EXPECT_EQ(s.s0, 0x5BBBA9B06BE9ADD1ull);
    EXPECT_EQ(s.s1, 0xE3993CDC54F84288ull);
    EXPECT_EQ(xs128pp_next(&s), 0x3F54E68CC0E1F059ull);
}

TEST(Xoroshiro, JumpCommutesWithStep)
{
    // A jump is a power of the step, so stepping then jumping equals jumping then stepping.
    xs128pp_state a(std::uint64_t(12345));
    xs128pp_state b = a;
    xs128pp_next(&a);
    xs128pp_jump(&a);
    xs128pp_jump(&b);
    xs128pp_next(&b);
    EXPECT_EQ(a.s0, b.s0);
    EXPECT_EQ(a.s1, b.s1);
}

TEST(Xoroshiro, GlobalStatesBeforeMainAndSeeding)
{
    EXPECT_EQ(global_at_start.s0, 0xD9C0799Cu);
    EXPECT_EQ(global_at_start.s1, 0xAF362E10u);
    EXPECT_EQ(xs64_global_at_start.s0, 0u);
    EXPECT_EQ(xs64_global_at_start.s1, 0u);
    EXPECT_EQ(xs128_global_at_start.s0, 0u);
    EXPECT_EQ(xs128_global_at_start.s1, 0u);

    xs64ss_seed(0u);
    EXPECT_TRUE(same_state(xs64ss_globalstate, xs64ss_state(0xD9C0799Cu, 0xAF362E10u)));
    xs128pp_seed(0u);
    EXPECT_EQ(xs128pp_globalstate.s0, 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(xs128pp_globalstate.s1, 0x06C45D188009454Full);
    xs64ss_globalstate = xs64ss_state();
    xs128pp_globalstate = xs128pp_state();
}

TEST(Lcg, Constants)
{
    EXPECT_EQ(dpr32_mult, 25137);
    EXPECT_EQ(dpr32_mod, 536870912);
    EXPECT_EQ(random_dpr64_mult, 1201633);
    EXPECT_EQ(random_dpr64_mod, 4294967295LL);
}

TEST(Lcg, NextSeedSequencesAndWrapping)
{
    struct Case {
        std::int32_t from, to;
    };
    const Case c32[] = {
        {1, 25138},
        {25138, 95022995},
        {-1, 536845776},         // negative remainder is lifted into [0, 2^29)
        {536870911, 536845776},  // the product wraps in 32 bits
        {INT_MAX, 536845776},
        {0, 1},
    };
    for (const Case& c : c32) {
        std::int32_t s = c.from;
        dpr32_nextseed(&s);
        EXPECT_EQ(s, c.to) << "from " << c.from;
    }

    struct Case64 {
        std::int64_t from, to;
    };
    const Case64 c64[] = {
        {0, 1},
        {1, 1201634},
        {-1, 4293765663LL},
        {INT64_MAX, 2146282016LL},  // the product wraps in 64 bits
        {std::int64_t(1) << 62, 1073741825LL},
    };
    for (const Case64& c : c64) {
        std::int64_t s = c.from;
        dpr64_nextseed(&s);
        EXPECT_EQ(s, c.to) << "from " << c.from;
    }

    dpr32_nextseed(nullptr);
    dpr64_nextseed(nullptr);
}

TEST(Lcg, UniformDrawsReachOne)
{
    // States whose successor is the first to round to 1.0, and the one just below it.
    std::int32_t s = 506649631;  // successor 536870896
    EXPECT_EQ(dpr32_randf(&s), 1.0f);
    EXPECT_EQ(s, 536870896);
    s = 125904206;  // successor 536870895
    EXPECT_LT(dpr32_randf(&s), 1.0f);
    s = 1;
    EXPECT_EQ(dpr32_randf(&s), 25138.0f * 0x1p-29f);

    std::int64_t d = 2600589181LL;  // successor 4294967294
    EXPECT_EQ(dpr64_randd(&d), 1.0);
    d = 3228950374LL;  // successor 4294967168
    EXPECT_EQ(dpr64_randf(&d), 1.0f);
    d = 2381761317LL;  // successor 4294967167
    EXPECT_LT(dpr64_randf(&d), 1.0f);
    d = 0;
    EXPECT_EQ(dpr64_randd(&d), 1.0 / 4294967294.0);
}

TEST(Lcg, NullStateUsesFixedTemporary)
{
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dpr32_randf(nullptr), 25138.0f * 0x1p-29f);
        EXPECT_EQ(dpr64_randd(nullptr), 1.0 / 4294967294.0);
        EXPECT_EQ(dpr64_randf(nullptr), 0x1p-32f);
    }
    std::int32_t one = 1;
    EXPECT_EQ(float_bits(dpr32_randnf(nullptr)), float_bits(dpr32_randnf(&one)));
    EXPECT_EQ(float_bits(dpr32_randnf(nullptr)), float_bits(dpr32_randnf(nullptr)));
}

TEST(Lcg, NormalDrawsTwoUniformsAndIsStandard)
{
    std::int32_t a = 777, b = 777;
    dpr32_randnf(&a);
    dpr32_nextseed(&b);
    dpr32_nextseed(&b);
    EXPECT_EQ(a, b);

    const int n = 200000;
    double sum = 0, sum2 = 0;
    std::int32_t s = 42;
    for (int i = 0; i < n; ++i) {
        double v = dpr32_randnf(&s);
        sum += v;
        sum2 += v * v;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.02);
    EXPECT_NEAR(sum2 / n, 1.0, 0.02);
}

TEST(Fhash, OneDimensionalValues)
{
    // Bit patterns from an independent single-precision evaluation of the hash steps.
    struct Case {
        float x;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {0.0f, 0x3f24a8c1u},    {1.0f, 0x3f553261u},      {-1.0f, 0x3f553261u}, {0.5f, 0x3f4ea4a9u},
        {123.25f, 0x3f786c22u}, {-98765.5f, 0x3f7d566du}, {1e9f, 0x3f24a8c1u},
    };
    for (const Case& c : cases) EXPECT_EQ(float_bits(fhash1d_su(c.x)), c.bits) << c.x;
    EXPECT_NEAR(fhash1d_su(0.0f), 0.6432f, 1e-4f);
    EXPECT_NEAR(fhash1d_su(1.0f), 0.8328f, 1e-4f);
}

TEST(Fhash, SymmetricAndInUnitInterval)
{
    for (int i = 0; i < 20000; ++i) {
        const float x = float(i) * 0.37f - 3000.0f;
        const float h = fhash1d_su(x);
        EXPECT_EQ(float_bits(h), float_bits(fhash1d_su(-x))) << x;
        ASSERT_GE(h, 0.0f) << x;
        ASSERT_LT(h, 1.0f) << x;
    }
}

TEST(Fhash, NonFiniteGivesNan)
{
    const float bad[] = {INFINITY, -INFINITY, NAN};
    for (float b : bad) {
        EXPECT_TRUE(isnan(fhash1d_su(b)));
        EXPECT_TRUE(isnan(fhash3d_su(0.0f, 0.0f, b)));
        EXPECT_TRUE(isnan(fhash3d_su(b, 0.0f, 0.0f)));
        EXPECT_TRUE(isnan(fhash4d_su(0.0f, b, 0.0f, 0.0f)));
    }
}

TEST(Fhash, MultiDimensionalValuesAndArgumentOrder)
{
    EXPECT_EQ(float_bits(fhash3d_su(1.0f, 2.0f, 3.0f)), 0x3f0dab9fu);
    EXPECT_EQ(float_bits(fhash3d_su(3.0f, 2.0f, 1.0f)), 0x3f23d70au);
    EXPECT_EQ(float_bits(fhash3d_su(-0.5f, 7.25f, 100.0f)), 0x3ea57a78u);
    EXPECT_EQ(float_bits(fhash4d_su(1.0f, 2.0f, 3.0f, 4.0f)), 0x3f523a2au);
    EXPECT_EQ(float_bits(fhash4d_su(4.0f, 3.0f, 2.0f, 1.0f)), 0x3eb4d6a1u);
    EXPECT_EQ(float_bits(fhash4d_su(-0.5f, 7.25f, 100.0f, -3.0f)), 0x3f19ce07u);
}

// ---- single-value samplers ----

TEST(Samplers, RandintDrawsFromTheDocumentedBits)
{
    // The first word of xs64ss_state(0) is 0xFEBA98C6: bits 1..16 are 19555.
    struct Case {
        int lo, hi, expected;
    };
    const Case cases[] = {
        {0, 65536, 19555},
        {10, 110, 65},
        {-5, 5, -5 + 19555 % 10},
        {5, 6, 5},
        {0, 100000, 41670},              // wide: the whole word modulo the width
        {INT_MIN, INT_MAX, 2126158022},  // the width does not fit in an int
    };
    for (const Case& c : cases) {
        xs64ss_state s(0u);
        EXPECT_EQ(randint(c.lo, c.hi, &s), c.expected) << c.lo << ", " << c.hi;
    }
}

TEST(Samplers, RandintCoversWideRanges)
{
    xs64ss_state s(99u);
    const int lo = -3, hi = (1 << 20) - 3;
    int top = lo;
    for (int i = 0; i < 20000; ++i) {
        const int v = randint(lo, hi, &s);
        ASSERT_GE(v, lo);
        ASSERT_LT(v, hi);
        if (v > top) top = v;
    }
    EXPECT_GT(top, lo + 65535);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(randint(5, 6, &s), 5);
}

TEST(Samplers, UniformBoundsAtExtremeWords)
{
    struct Case {
        std::uint32_t word;
        float f;
        double d;
    };
    const Case cases[] = {
        {0u, 0.0f, 0.0},
        {0xFFFFFFFFu, 1.0f, 1.0 - 0x1p-32},
        {4294967168u, 1.0f, 4294967168.0 * 0x1p-32},
        {4294967167u, 0x1.fffffep-1f, 4294967167.0 * 0x1p-32},
        {0x80000000u, 0.5f, 0.5},
    };
    for (const Case& c : cases) {
        xs64ss_state a = state_yielding(c.word);
        ASSERT_EQ(randui32(&a), c.word);
        a = state_yielding(c.word);
        EXPECT_EQ(randf(&a), c.f) << c.word;
        a = state_yielding(c.word);
        EXPECT_EQ(rand(&a), c.d) << c.word;
        EXPECT_LT(c.d, 1.0);
    }
}

TEST(Samplers, NormalsUseTwoWordsAndOverflowOnZero)
{
    xs64ss_state a(5u), b(5u);
    randnf(&a);
    xs64ss_next(&b);
    xs64ss_next(&b);
    EXPECT_TRUE(same_state(a, b));
    a = xs64ss_state(5u);
    randn(&a);
    EXPECT_TRUE(same_state(a, b));

    a = state_yielding(0u);
    EXPECT_TRUE(isinf(randnf(&a)));
    a = state_yielding(0u);
    EXPECT_TRUE(isinf(randn(&a)));
}

TEST(Samplers, NormalMoments)
{
    xs64ss_state s(2024u);
    const int n = 200000;
    double sf = 0, sf2 = 0, sd = 0, sd2 = 0;
    for (int i = 0; i < n; ++i) {
        const double f = randnf(&s);
        const double d = randn(&s);
        sf += f;
        sf2 += f * f;
        sd += d;
        sd2 += d * d;
    }
    EXPECT_NEAR(sf / n, 0.0, 0.02);
    EXPECT_NEAR(sf2 / n, 1.0, 0.02);
    EXPECT_NEAR(sd / n, 0.0, 0.02);
    EXPECT_NEAR(sd2 / n, 1.0, 0.02);
}

TEST(Samplers, StateIncrementAddsToFirstWordThenSteps)
{
    xs64ss_state a(0xFFFFFFF0u, 7u);
    rand_state_increment(0x20, &a);
    xs64ss_state b(0x00000010u, 7u);  // s0 wrapped
    xs64ss_next(&b);
    EXPECT_TRUE(same_state(a, b));

    xs64ss_state c(3u);
    xs64ss_state d = c;
    rand_next(&c);
    xs64ss_next(&d);
    EXPECT_TRUE(same_state(c, d));
}

TEST_F(GlobalStateGuard, NullStateSelectsTheGlobalState)
{
    rand_seed(7u);
    EXPECT_TRUE(same_state(global_randstate, xs64ss_state(7u)));
    xs64ss_state ref(7u);
    EXPECT_EQ(randui32(), xs64ss_next(&ref));
    EXPECT_EQ(randf(), float(xs64ss_next(&ref)) * 0x1p-32f);
    rand_state_increment(3);
    ref.s0 += 3;
    xs64ss_next(&ref);
    EXPECT_TRUE(same_state(global_randstate, ref));
    rand_seed(7u);
    EXPECT_TRUE(same_state(global_randstate, xs64ss_state(7u)));
}

// ---- host fills ----

// The per-worker states and ranges a host fill must use, so that a seed gives the same
// numbers wherever the worker count is the same.
template <typename T, typename Draw>
std::vector<T> reference_host_fill(int n, xs64ss_state* source, Draw draw)
{
    std::vector<T> out(n);
    const int nworkers = tovcuda::util::tovcpu_cputhreading_threadplan(n);
    if (nworkers <= 1) {
        for (int i = 0; i < n; ++i) out[i] = draw(source);
        return out;
    }
    std::vector<xs64ss_state> table(nworkers);
    for (int k = 0; k < nworkers; ++k) {
        table[k] = *source;
        table[k].s0 += std::uint32_t(k);
        xs64ss_next(&table[k]);
    }
    source->s0 += std::uint32_t(nworkers);
    xs64ss_next(source);
    const int len = n / nworkers;
    for (int k = 0; k < nworkers; ++k) {
        const int last = k == nworkers - 1 ? n : (k + 1) * len;
        for (int i = k * len; i < last; ++i) out[i] = draw(&table[k]);
    }
    return out;
}

template <typename T, typename Fill, typename Draw>
void check_host_fill(const char* name, Fill fill, Draw draw)
{
    for (int n : {0, 1, 1000, 1024, 1025, 10007, 65536 + 3}) {
        SCOPED_TRACE(::testing::Message() << name << " n = " << n);
        xs64ss_state s(31u + std::uint32_t(n));
        xs64ss_state ref = s;
        std::vector<T> got(n + 1, T(-7));
        ASSERT_EQ(fill(got.data(), n, &s), 1);
        const std::vector<T> expect = reference_host_fill<T>(n, &ref, draw);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(std::memcmp(&got[i], &expect[i], sizeof(T)), 0) << "element " << i;
        }
        EXPECT_EQ(got[n], T(-7)) << "wrote past the end";
        EXPECT_TRUE(same_state(s, ref)) << "source state";
    }
}

TEST(HostFill, EveryKindMatchesTheWorkerDerivation)
{
    check_host_fill<float>(
        "hbuff_randf", [](float* b, int n, xs64ss_state* s) { return hbuff_randf(b, n, s); },
        [](xs64ss_state* s) { return randf(s); });
    check_host_fill<double>(
        "hbuff_rand", [](double* b, int n, xs64ss_state* s) { return hbuff_rand(b, n, s); },
        [](xs64ss_state* s) { return rand(s); });
    check_host_fill<float>(
        "hbuff_randnf", [](float* b, int n, xs64ss_state* s) { return hbuff_randnf(b, n, s); },
        [](xs64ss_state* s) { return randnf(s); });
    check_host_fill<double>(
        "hbuff_randn", [](double* b, int n, xs64ss_state* s) { return hbuff_randn(b, n, s); },
        [](xs64ss_state* s) { return randn(s); });
    check_host_fill<int>(
        "hbuff_randint",
        [](int* b, int n, xs64ss_state* s) { return hbuff_randint(b, n, -50, 200000, s); },
        [](xs64ss_state* s) { return randint(-50, 200000, s); });
}

TEST(HostFill, SmallFillRunsOnTheSourceState)
{
    xs64ss_state s(8u), ref(8u);
    std::vector<float> f(1000);
    ASSERT_EQ(hbuff_randf(f.data(), 1000, &s), 1);
    for (int i = 0; i < 1000; ++i) xs64ss_next(&ref);
    EXPECT_TRUE(same_state(s, ref));

    ASSERT_EQ(hbuff_randnf(f.data(), 1000, &s), 1);
    for (int i = 0; i < 2000; ++i) xs64ss_next(&ref);
    EXPECT_TRUE(same_state(s, ref));
}

TEST(HostFill, RepeatedFillsDiffer)
{
    xs64ss_state s(1u);
    std::vector<float> a(5000), b(5000);
    ASSERT_EQ(hbuff_randf(a.data(), 5000, &s), 1);
    ASSERT_EQ(hbuff_randf(b.data(), 5000, &s), 1);
    EXPECT_NE(a, b);
}

TEST_F(GlobalStateGuard, HostFillDefaultsToTheGlobalState)
{
    rand_seed(11u);
    xs64ss_state ref(11u);
    std::vector<float> got(3000);
    ASSERT_EQ(hbuff_randf(got.data(), 3000), 1);
    const std::vector<float> expect = reference_host_fill<float>(
        3000, &ref, [](xs64ss_state* s) { return randf(s); });
    EXPECT_EQ(got, expect);
    EXPECT_TRUE(same_state(global_randstate, ref));
}

TEST(HostFill, LastWorkerTakesTheRemainder)
{
    const int n = 10007;
    const int nworkers = tovcuda::util::tovcpu_cputhreading_threadplan(n);
    if (nworkers < 2) GTEST_SKIP() << "the thread plan gives one worker on this machine";
    // Each worker draws from its own state; the first element of each share is the first
    // draw of that worker, so the shares' boundaries show in the buffer.
    xs64ss_state s(4u), src(4u);
    std::vector<std::uint32_t> words(nworkers);
    for (int k = 0; k < nworkers; ++k) {
        xs64ss_state w = src;
        rand_state_increment(k, &w);
        words[k] = xs64ss_next(&w);
    }
    std::vector<double> got(n);
    ASSERT_EQ(hbuff_rand(got.data(), n, &s), 1);
    const int len = n / nworkers;
    for (int k = 0; k < nworkers; ++k) {
        EXPECT_EQ(got[k * len], double(words[k]) * 0x1p-32) << "worker " << k;
    }
    EXPECT_GT(n - (nworkers - 1) * len, len);
}

TEST(HostFill, MissingWorkerFailsAndLeavesItsShare)
{
    const int n = 10007;
    const int nworkers = tovcuda::util::tovcpu_cputhreading_threadplan(n);
    if (nworkers < 2) GTEST_SKIP() << "the thread plan gives one worker on this machine";
    const int len = n / nworkers;
    xs64ss_state s(4u);
    std::vector<int> got(n, -1);
    hbuff_test_fail_worker(1);
    EXPECT_EQ(hbuff_randint(got.data(), n, 0, 10, &s), -1);
    for (int i = 0; i < n; ++i) {
        const bool missing = i >= len && i < 2 * len;
        if (missing) {
            ASSERT_EQ(got[i], -1) << i;
        } else {
            ASSERT_GE(got[i], 0) << i;
        }
    }
    // The control arms one fill only.
    EXPECT_EQ(hbuff_randint(got.data(), n, 0, 10, &s), 1);
}

}  // namespace

#include "app/field/tovcufracls_fieldbatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

main_functionpars field(int iter, float scale, bool julia = false, cuvec3f c = cuvec3f())
{
    main_functionpars p;
    p.fractaliter = iter;
    p.threshold = 0.0f;
    p.freezethresh = 0.0f;
    p.scale = scale;
    p.isjulia = julia;
    p.juliac = c;
    return p;
}

std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

std::vector<cuvec3f> lattice(int n, float lo, float hi)
{
    std::vector<cuvec3f> pts;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                pts.push_back(cuvec3f(lo + (hi - lo) * float(i) / float(n - 1),
                                      lo + (hi - lo) * float(j) / float(n - 1),
                                      lo + (hi - lo) * float(k) / float(n - 1)));
    return pts;
}

std::vector<float> batch(const std::vector<cuvec3f>& pts, main_functionpars p)
{
    std::vector<float> out(pts.size(), -1.0f);
    main_function_batch(pts.data(), int(pts.size()), p, out.data());
    return out;
}

// Runs every case with the SIMD form where the processor has it, restoring the choice after.
class FieldBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        was_ = fieldbatch_simd_active();
        fieldbatch_set_simd(true);
    }
    void TearDown() override { fieldbatch_set_simd(was_); }
    bool was_ = false;
};

}  // namespace

TEST_F(FieldBatch, ExactValuesOfTheField)
{
    // Values that do not depend on the last bits of any math function: zero arguments,
    // escapes before the first iteration, the cap of g, overflow of the bound, NaN points.
    const float nanf_ = std::nanf("");
    struct Case {
        cuvec3f p;
        main_functionpars pars;
        float want;
    } cases[] = {
        {cuvec3f(0, 0, 0), field(1, 1.0f), 1.0f / 1.75f},
        {cuvec3f(0, 0, 0), field(2, 1.0f), 1.0f / 2.3125f},
        {cuvec3f(0, 0, 0), field(1, 1.0f, true), 1.0f / 0.75f},
        {cuvec3f(0, 0, 0), field(1, -1.0f), 1.0f / 1.7125f},  // k = 0.95 for scale < 0
        {cuvec3f(0, 0, 0), field(200, 5.0f), 0.0f},           // bound overflows: exactly 0
        {cuvec3f(0, 0, 0), field(0, 1.0f), 1.0e6f},
        {cuvec3f(0, 0, 0), field(-3, 1.0f), 1.0e6f},
        {cuvec3f(0, 9, 0), field(50, 2.0f), 1.0e6f},  // escapes before iterating
        {cuvec3f(0.3f, -8.0001f, 0.2f), field(50, 2.0f), 1.0e6f},
        {cuvec3f(0.7f, 0.2f, -0.4f), field(40, 0.0f), 1.0f},  // scale 0: z back to p
        {cuvec3f(0.7f, 0.2f, -0.4f), field(40, 0.0f, true), 1.0e6f},
        {cuvec3f(0, 2, 0), field(1, 1.0f), 1.0f / 1.9f},  // g capped at 0.9
        // NaN x: the first step still has y = 0 (dr = 2.5), then z.y is NaN, g and dr with
        // it, and a NaN 1/dr never replaces the minimum.
        {cuvec3f(nanf_, 0, 0), field(30, 2.0f), 1.0f / 2.5f},
        {cuvec3f(0, nanf_, 0), field(30, 2.0f), 1.0e6f},  // a NaN never escapes either
    };
    for (fieldbatch_isa isa :
         {fieldbatch_isa::scalar, fieldbatch_isa::avx2, fieldbatch_isa::avx512}) {
        if (!fieldbatch_set_isa(isa)) continue;
        for (const Case& c : cases) {
            std::vector<float> got = batch({c.p}, c.pars);
            EXPECT_EQ(bits(got[0]), bits(c.want))
                << fieldbatch_isa_name(isa) << ", p = (" << c.p.x << ", " << c.p.y << ", " << c.p.z
                << "), iter " << c.pars.fractaliter << ", scale " << c.pars.scale << ": got "
                << got[0];
        }
    }
}

TEST_F(FieldBatch, ValueDependsOnThePointAlone)
{
    // Lanes retire and refill at different times; a point's value must not depend on which
    // lane it ran in or on its neighbours. Mixed batch: escapes at once, escapes late, runs to
    // the iteration count, overflows to 0.
    std::vector<cuvec3f> pts = lattice(9, -1.3f, 1.3f);
    for (int i = 0; i < 60; ++i) pts.insert(pts.begin() + 7 * i, cuvec3f(0.1f, 9.0f + i, 0.0f));
    for (int i = 0; i < 40; ++i) pts.insert(pts.begin() + 11 * i, cuvec3f(0, 0, 0));
    // Points just off y = 0 under a strong expansion: orbits whose x and z grow large (the
    // exact argument reduction) next to orbits that stay small.
    for (int i = 0; i < 200; ++i)
        pts.push_back(cuvec3f(-1.2f + 0.012f * float(i), float(i % 13 - 6) * 1e-26f, 0.4f));
    // Every form of the evaluator: each lane machinery (retirement, refill) on its own.
    for (fieldbatch_isa isa :
         {fieldbatch_isa::scalar, fieldbatch_isa::avx2, fieldbatch_isa::avx512}) {
        if (!fieldbatch_set_isa(isa)) continue;
        const char* form = fieldbatch_isa_name(isa);
        main_functionpars p = field(160, 2.5f);
        for (main_functionpars q : {field(40, 30.0f), p}) {
            std::vector<float> all = batch(pts, q);
            for (std::size_t i = 0; i < pts.size(); ++i) {
                std::vector<float> one = batch({pts[i]}, q);
                ASSERT_EQ(bits(one[0]), bits(all[i]))
                    << form << ", point " << i << ", scale " << q.scale;
            }
        }
        std::vector<float> all = batch(pts, p);
        for (std::size_t i = 0; i < pts.size(); ++i) {
            std::vector<float> one = batch({pts[i]}, p);
            ASSERT_EQ(bits(one[0]), bits(all[i])) << form << ", point " << i;
        }
        // The same points in reverse order, in batches of every length from 1 to 23.
        std::vector<cuvec3f> rev(pts.rbegin(), pts.rend());
        std::size_t at = 0;
        for (int len = 1; at < rev.size(); len = len % 23 + 1) {
            int n = int(std::min<std::size_t>(std::size_t(len), rev.size() - at));
            float out[23];
            main_function_batch(rev.data() + at, n, p, out);
            for (int k = 0; k < n; ++k)
                ASSERT_EQ(bits(out[k]), bits(all[pts.size() - 1 - (at + k)]))
                    << form << ", point " << at + k;
            at += std::size_t(n);
        }
    }
}

TEST_F(FieldBatch, ScalarFormIsTheFieldFunction)
{
    fieldbatch_set_simd(false);
    ASSERT_FALSE(fieldbatch_simd_active());
    std::vector<cuvec3f> pts = lattice(12, -1.2f, 1.2f);
    main_functionpars p = field(120, 2.0f);
    std::vector<float> got = batch(pts, p);
    for (std::size_t i = 0; i < pts.size(); ++i)
        ASSERT_EQ(bits(got[i]), bits(main_function(pts[i], p))) << "point " << i;
}

TEST_F(FieldBatch, SameBitsAsTheScalarForm)
{
    // The default form (SIMD where the processor has it) runs the same deterministic math as
    // main_function, so every value is bit for bit the scalar one, on a contracting map and
    // on the expanding default field with its escapes and overflows alike.
    std::vector<cuvec3f> pts = lattice(16, -1.2f, 1.2f);
    for (main_functionpars p : {field(20, 0.5f), field(75, -5.0f)}) {
        std::vector<float> got = batch(pts, p);
        long zeros = 0;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const float want = main_function(pts[i], p);
            zeros += want == 0.0f;
            ASSERT_EQ(bits(got[i]), bits(want)) << "point " << i << ", scale " << p.scale;
        }
        if (p.scale < 0.0f) EXPECT_GT(zeros, 0);
    }
}

TEST_F(FieldBatch, LongCallsGiveEveryPointItsScalarValue)
{
    // One call of several thousand points: the lanes keep running while later points are
    // queued, and finished points are turned into values in lists. A stretch of points that
    // escape before the first step (never queued) spans more than a whole queue's worth, so
    // the queue must be topped up repeatedly without any lane going idle for good.
    const std::vector<cuvec3f> mixed = lattice(18, -1.2f, 1.2f);  // 5832 points
    std::vector<cuvec3f> pts(mixed.begin(), mixed.begin() + 4091);
    for (int i = 0; i < 4096 + 40; ++i) pts.push_back(cuvec3f(0.1f, 9.0f + float(i % 7), 0.2f));
    pts.push_back(cuvec3f(0.0f, std::nanf(""), 0.0f));
    pts.insert(pts.end(), mixed.begin() + 4091, mixed.end());
    for (int i = 0; i < 5; ++i) pts.push_back(cuvec3f(0.1f, -9.5f, 0.2f));
    for (fieldbatch_isa isa :
         {fieldbatch_isa::scalar, fieldbatch_isa::avx2, fieldbatch_isa::avx512}) {
        if (!fieldbatch_set_isa(isa)) continue;
        for (main_functionpars p : {field(75, -5.0f), field(30, 0.5f)}) {
            const std::vector<float> got = batch(pts, p);
            for (std::size_t i = 0; i < pts.size(); ++i)
                ASSERT_EQ(bits(got[i]), bits(main_function(pts[i], p)))
                    << fieldbatch_isa_name(isa) << ", point " << i << ", scale " << p.scale;
        }
    }
}

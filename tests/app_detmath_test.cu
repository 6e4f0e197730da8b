// Every form of the host field (scalar, AVX2, AVX-512) gives the same bits: the math alone,
// the field, and the whole default job's mesh, with one worker or all.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/field/tovcufracls_fieldbatch.h"
#include "app/run/tovcufracls_inputmain.h"
#include "gpulib/cpu/tovcu_cpudevice.h"
#include "gpulib/tovcu_portability.h"
#include "tests/app_scratchdir.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

const fieldbatch_isa simd_forms[] = {fieldbatch_isa::avx2, fieldbatch_isa::avx512};

std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float from_bits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

struct math_out {
    std::vector<float> s, c, e, sh, ch;
    explicit math_out(std::size_t n) : s(n), c(n), e(n), sh(n), ch(n) {}
};

math_out math(fieldbatch_isa isa, const std::vector<float>& x)
{
    math_out o(x.size());
    fieldbatch_math(isa, x.data(), long(x.size()), o.s.data(), o.c.data(), o.e.data(), o.sh.data(),
                    o.ch.data());
    return o;
}

// Restores the default form after each case.
class FieldForms : public ::testing::Test {
protected:
    void TearDown() override { fieldbatch_set_isa(fieldbatch_best_isa()); }
};

}  // namespace

TEST_F(FieldForms, MathIsBitIdenticalInEveryForm)
{
    // A dense sample of every range in a scrambled order, so that a vector mixes small and
    // large arguments (the exact reduction), subnormals, infinities and NaNs: a lane must not
    // depend on its neighbours either.
    std::vector<float> x;
    for (std::uint64_t u = 0; u < (1ull << 32); u += 4093) x.push_back(from_bits(std::uint32_t(u)));
    for (float c : {0.0f, 1.0f, 0.7853982f, 12800.0f, 88.72284f, -103.97208f, 8.0f})
        for (int d = -200; d <= 200; ++d)
            x.push_back(from_bits(std::uint32_t(std::int64_t(bits(c)) + d)));
    std::uint32_t h = 12345;
    for (std::size_t i = x.size() - 1; i > 0; --i) {
        h = h * 1664525u + 1013904223u;
        std::swap(x[i], x[h % (i + 1)]);
    }
    const math_out want = math(fieldbatch_isa::scalar, x);
    for (fieldbatch_isa isa : simd_forms) {
        if (!fieldbatch_isa_supported(isa)) {
            std::printf("%s: not supported here, skipped\n", fieldbatch_isa_name(isa));
            continue;
        }
        const math_out got = math(isa, x);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const char* name = fieldbatch_isa_name(isa);
            ASSERT_EQ(bits(got.s[i]), bits(want.s[i])) << name << " sin " << x[i];
            ASSERT_EQ(bits(got.c[i]), bits(want.c[i])) << name << " cos " << x[i];
            ASSERT_EQ(bits(got.e[i]), bits(want.e[i])) << name << " exp " << x[i];
            ASSERT_EQ(bits(got.sh[i]), bits(want.sh[i])) << name << " sinh " << x[i];
            ASSERT_EQ(bits(got.ch[i]), bits(want.ch[i])) << name << " cosh " << x[i];
        }
    }
}

TEST_F(FieldForms, FieldIsBitIdenticalInEveryForm)
{
    struct Case {
        const char* what;
        int iter;
        float scale;
        bool julia;
        cuvec3f c;
        float lo, hi;
    } cases[] = {
        {"default field", 75, -5.0f, false, cuvec3f(), -1.2f, 1.2f},
        {"julia example", 75, -5.0f, true, cuvec3f(0.3f, 0.2f, 0.1f), -1.2f, 1.2f},
        {"contracting map", 20, 0.5f, false, cuvec3f(), -1.2f, 1.2f},
        // Orbits that reach the exact reduction (|x| >= 12800) and overflow.
        {"strong expansion", 30, 40.0f, false, cuvec3f(), -3.0f, 3.0f},
    };
    const int n = 21;
    for (const Case& c : cases) {
        main_functionpars p{};
        p.fractaliter = c.iter;
        p.scale = c.scale;
        p.isjulia = c.julia;
        p.juliac = c.c;
        std::vector<cuvec3f> pts;
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    pts.push_back(cuvec3f(c.lo + (c.hi - c.lo) * float(i) / float(n - 1),
                                          c.lo + (c.hi - c.lo) * float(j) / float(n - 1),
                                          c.lo + (c.hi - c.lo) * float(k) / float(n - 1)));
        std::vector<float> want(pts.size());
        for (std::size_t i = 0; i < pts.size(); ++i) want[i] = main_function(pts[i], p);
        for (fieldbatch_isa isa : simd_forms) {
            if (!fieldbatch_set_isa(isa)) continue;
            std::vector<float> got(pts.size());
            main_function_batch(pts.data(), int(pts.size()), p, got.data());
            for (std::size_t i = 0; i < pts.size(); ++i)
                ASSERT_EQ(bits(got[i]), bits(want[i]))
                    << c.what << ", " << fieldbatch_isa_name(isa) << ", point " << i;
        }
    }
}

class DefaultJobForms : public apptest::scratchdir {
protected:
    DefaultJobForms() : scratchdir("app_detmath_") {}
    void TearDown() override
    {
        fieldbatch_set_isa(fieldbatch_best_isa());
        cpudevice::set_workers(0);
        scratchdir::TearDown();
    }
};

TEST_F(DefaultJobForms, SameStlBytesInEveryFormAndWorkerCount)
{
    std::string in = std::string(TOVCU_TEST_SOURCE_DIR) + "/examples/default.inp";
    std::string first;
    for (fieldbatch_isa isa :
         {fieldbatch_isa::scalar, fieldbatch_isa::avx2, fieldbatch_isa::avx512}) {
        if (!fieldbatch_set_isa(isa)) continue;
        for (int workers : {1, 0}) {
            cpudevice::set_workers(workers);
            std::string out = path("out.stl");
            std::remove(out.c_str());
            char* argv[] = {const_cast<char*>("tovcufracls"), &in[0], &out[0], nullptr};
            testing::internal::CaptureStdout();
            const int status = inputmain(3, argv);
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(status, 0);
            const std::string stl = apptest::slurp(out);
            ASSERT_GT(stl.size(), 10000u);
            if (first.empty())
                first = stl;
            else
                EXPECT_TRUE(stl == first) << fieldbatch_isa_name(isa) << ", workers " << workers;
        }
    }
}

// The deterministic math over every float (all 2^32 bit patterns): the largest error of the
// scalar sin, cos and exp against a double-precision reference, and whether every SIMD form
// gives the scalar bits for sin, cos, exp, sinh and cosh. A tool, not a test: it takes minutes.
//
//   bench_detmath [threads] [stride]     (default: every hardware thread, stride 1 = all)

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/field/tovcufracls_fieldbatch.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

double ulp_error(float got, double ref)
{
    if (std::isnan(ref)) return std::isnan(got) ? 0.0 : 1e30;
    const float rf = float(ref);
    if (std::isinf(rf)) return got == rf ? 0.0 : 1e30;
    int e;
    std::frexp(std::fabs(ref) > 0x1p-126 ? ref : 0x1p-126, &e);
    return std::fabs(double(got) - ref) / std::ldexp(1.0, e - 24);
}

struct tally {
    double worst[5] = {};
    std::uint32_t at[5] = {};
    long mismatches[3] = {};  // per form: values whose bits differ from the scalar ones
};

const char* fn_names[5] = {"sin", "cos", "exp", "sinh (|x| <= 8)", "cosh (|x| <= 8)"};

}  // namespace

int main(int argc, char** argv)
{
    const int nt = argc > 1 ? std::atoi(argv[1]) : int(std::thread::hardware_concurrency());
    const std::uint64_t stride = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const fieldbatch_isa forms[3] = {fieldbatch_isa::scalar, fieldbatch_isa::avx2,
                                     fieldbatch_isa::avx512};
    std::vector<tally> t(std::size_t(nt > 0 ? nt : 1));
    std::vector<std::thread> th;
    const std::uint64_t chunk = 4096;
    for (int w = 0; w < int(t.size()); ++w)
        th.emplace_back([&, w] {
            tally& me = t[std::size_t(w)];
            std::vector<float> x(chunk), o[3][5];
            for (auto& f : o)
                for (auto& v : f) v.resize(chunk);
            for (std::uint64_t c0 = std::uint64_t(w) * chunk * stride; c0 < (1ull << 32);
                 c0 += std::uint64_t(t.size()) * chunk * stride) {
                long n = 0;
                for (std::uint64_t u = c0; u < c0 + chunk * stride && u < (1ull << 32);
                     u += stride) {
                    const std::uint32_t b = std::uint32_t(u);
                    std::memcpy(&x[std::size_t(n++)], &b, 4);
                }
                for (int f = 0; f < 3; ++f)
                    if (fieldbatch_isa_supported(forms[f]))
                        fieldbatch_math(forms[f], x.data(), n, o[f][0].data(), o[f][1].data(),
                                        o[f][2].data(), o[f][3].data(), o[f][4].data());
                for (long i = 0; i < n; ++i) {
                    const double xd = double(x[std::size_t(i)]);
                    double err[5] = {ulp_error(o[0][0][std::size_t(i)], std::sin(xd)),
                                     ulp_error(o[0][1][std::size_t(i)], std::cos(xd)),
                                     ulp_error(o[0][2][std::size_t(i)], std::exp(xd)), 0.0, 0.0};
                    if (std::fabs(xd) <= 8.0) {
                        err[3] = ulp_error(o[0][3][std::size_t(i)], std::sinh(xd));
                        err[4] = ulp_error(o[0][4][std::size_t(i)], std::cosh(xd));
                    }
                    for (int k = 0; k < 5; ++k)
                        if (err[k] > me.worst[k]) {
                            me.worst[k] = err[k];
                            std::memcpy(&me.at[k], &x[std::size_t(i)], 4);
                        }
                    for (int f = 1; f < 3; ++f) {
                        if (!fieldbatch_isa_supported(forms[f])) continue;
                        for (int k = 0; k < 5; ++k)
                            if (std::memcmp(&o[f][k][std::size_t(i)], &o[0][k][std::size_t(i)],
                                            4) != 0) {
                                ++me.mismatches[f];
                                break;
                            }
                    }
                }
            }
        });
    for (auto& x : th) x.join();
    tally all;
    for (const tally& m : t) {
        for (int k = 0; k < 5; ++k)
            if (m.worst[k] > all.worst[k]) {
                all.worst[k] = m.worst[k];
                all.at[k] = m.at[k];
            }
        for (int f = 0; f < 3; ++f) all.mismatches[f] += m.mismatches[f];
    }
    std::printf("every %llu-th of the 2^32 floats, scalar form against double precision:\n",
                static_cast<unsigned long long>(stride));
    for (int k = 0; k < 5; ++k) {
        float at;
        std::memcpy(&at, &all.at[k], 4);
        std::printf("  %-16s max %.4f ulp (at %a)\n", fn_names[k], all.worst[k], double(at));
    }
    for (int f = 1; f < 3; ++f) {
        if (!fieldbatch_isa_supported(forms[f]))
            std::printf("  %s: not supported here\n", fieldbatch_isa_name(forms[f]));
        else
            std::printf("  %s: %ld values with other bits than the scalar form\n",
                        fieldbatch_isa_name(forms[f]), all.mismatches[f]);
    }
    return all.mismatches[1] + all.mismatches[2] == 0 ? 0 : 1;
}

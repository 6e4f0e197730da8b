// The field on one core: the scalar form (main_function, standard library math) against the
// batch evaluator (AVX2 with SLEEF where the processor has it), points per second in one run,
// and how far the two forms differ on the same points.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/field/tovcufracls_fieldbatch.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

long ulps(float a, float b)
{
    auto ord = [](float f) {
        std::int32_t i;
        std::memcpy(&i, &f, 4);
        return i < 0 ? -long(i & 0x7fffffff) : long(i);
    };
    long d = ord(a) - ord(b);
    return d < 0 ? -d : d;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run(const char* name, main_functionpars pars, int n)
{
    std::vector<cuvec3f> pts;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                pts.push_back(cuvec3f(-1.2f + 2.4f * float(i) / float(n - 1),
                                      -1.2f + 2.4f * float(j) / float(n - 1),
                                      -1.2f + 2.4f * float(k) / float(n - 1)));
    const long np = long(pts.size());
    std::vector<float> scalar(pts.size()), simd(pts.size());

    // The two forms alternate, best of five each, so that a busy machine slows both alike.
    double ts = 1e300, tv = 1e300;
    for (int rep = 0; rep < 5; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < np; ++i)
            scalar[std::size_t(i)] = main_function(pts[std::size_t(i)], pars);
        ts = std::min(ts, seconds_since(t0));

        // Batches as the lattice sampler hands them over.
        const long span = main_function_batch_span;
        t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < np; i += span) {
            int m = int(np - i < span ? np - i : span);
            main_function_batch(pts.data() + i, m, pars, simd.data() + i);
        }
        tv = std::min(tv, seconds_since(t0));
    }

    long differ = 0, classdiff = 0, zeros = 0, worst = 0, within4 = 0;
    for (long i = 0; i < np; ++i) {
        float a = scalar[std::size_t(i)], b = simd[std::size_t(i)];
        zeros += a == 0.0f;
        if ((a == 0.0f) != (b == 0.0f)) {
            ++classdiff;
            continue;
        }
        long u = ulps(a, b);
        differ += u != 0;
        within4 += u <= 4;
        if (u > worst) worst = u;
    }
    std::printf("%s (iter %d, scale %g, %s), %ld points:\n", name, pars.fractaliter,
                double(pars.scale), pars.isjulia ? "julia" : "point form", np);
    std::printf("  scalar  %8.2f Mpoints/s\n", double(np) / ts / 1e6);
    std::printf("  batch   %8.2f Mpoints/s   speedup %.2fx\n", double(np) / tv / 1e6, ts / tv);
    std::printf("  values differing: %.3f%%, within 4 ulps: %.3f%%, max %ld ulps\n",
                100.0 * double(differ) / double(np), 100.0 * double(within4) / double(np), worst);
    std::printf("  zero/positive class differs: %ld of %ld points (%.4f%%; %ld zeros)\n", classdiff,
                np, 100.0 * double(classdiff) / double(np), zeros);
}

main_functionpars field(int iter, float scale, bool julia, cuvec3f c)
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

}  // namespace

int main()
{
    std::printf("field batch: SIMD form %s\n",
                fieldbatch_simd_active() ? "active (AVX2, SLEEF)" : "not available (scalar)");
    run("default field", field(75, -5.0f, false, cuvec3f()), 64);
    run("julia example", field(75, -5.0f, true, cuvec3f(0.3f, 0.2f, 0.1f)), 64);
    run("contracting map", field(20, 0.5f, false, cuvec3f()), 64);
    return 0;
}

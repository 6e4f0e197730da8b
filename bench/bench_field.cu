// The field on one core, nanoseconds (of the thread's CPU time) per point: the scalar form
// (main_function) against each SIMD form of the batch evaluator, and against the former AVX2 +
// SLEEF field where SLEEF is installed, in one run; every form must give the scalar bits. Then the
// sampling stage of a 256^3 grid on every worker against its bound: useful iterations / lanes x the
// steady cost of one vector iteration / cores. The steady cost is timed twice: on one thread
// while the other cores idle (the one-core bound), and with every worker running the steady
// batch at once in one launch (the all-workers bound: what the cores deliver together).
//
//   bench_field [--no-sampling | --sampling-only] [--workers N]
//                                    (sampling on N workers, default all)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "app/field/tovcufracls_fieldbatch.h"
#include "app/pipeline/tovcufracls_mtlattice.h"
#include "gpulib/cpu/tovcu_cpudevice.h"
#include "gpulib/tovcu_portability.h"
#if TOVCU_BENCH_HAVE_SLEEF
#include "bench/field_sleef_avx2.h"
#endif

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

main_functionpars field(int iter, float scale, bool julia, cuvec3f c)
{
    main_functionpars p{};
    p.fractaliter = iter;
    p.scale = scale;
    p.isjulia = julia;
    p.juliac = c;
    return p;
}

std::vector<cuvec3f> cube(int n, float lo, float hi)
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

const fieldbatch_isa simd_forms[] = {fieldbatch_isa::avx2, fieldbatch_isa::avx512};

double cpu_seconds(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// CPU seconds of this thread for one call of f: on a shared machine a pass that is preempted
// is not charged for the time it waited.
template <typename F>
double timed(F f)
{
    const double t0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    f();
    return cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
}

void batch_pass(const std::vector<cuvec3f>& pts, main_functionpars p, std::vector<float>& out)
{
    const long np = long(pts.size()), span = main_function_batch_span;
    for (long i = 0; i < np; i += span)
        main_function_batch(pts.data() + i, int(std::min(span, np - i)), p, out.data() + i);
}

void run(const char* name, main_functionpars pars, int n, double* best_ratio_sleef,
         double* best_ratio_scalar)
{
    const std::vector<cuvec3f> pts = cube(n, -1.2f, 1.2f);
    const long np = long(pts.size());
    std::vector<float> scalar(pts.size()), out(pts.size());
    // All forms alternate, best of five each, so that a busy machine slows them alike.
    double ts = 1e300, tv[2] = {1e300, 1e300}, tsl = 1e300;
    long mismatch[2] = {0, 0};
    for (int rep = 0; rep < 5; ++rep) {
        ts = std::min(ts, timed([&] {
                          for (long i = 0; i < np; ++i)
                              scalar[std::size_t(i)] = main_function(pts[std::size_t(i)], pars);
                      }));
        for (int f = 0; f < 2; ++f) {
            if (!fieldbatch_set_isa(simd_forms[f])) continue;
            tv[f] = std::min(tv[f], timed([&] { batch_pass(pts, pars, out); }));
            if (rep == 0)
                for (long i = 0; i < np; ++i)
                    mismatch[f] += std::memcmp(&out[std::size_t(i)], &scalar[std::size_t(i)], 4) !=
                                   0;
        }
#if TOVCU_BENCH_HAVE_SLEEF
        if (__builtin_cpu_supports("avx2")) {
            benchref::field_sleef_pars sp{pars.fractaliter, pars.scale,    pars.isjulia ? 1 : 0,
                                          pars.juliac.x,    pars.juliac.y, pars.juliac.z};
            tsl = std::min(tsl, timed([&] {
                               const long span = 1024;  // the former sampler's run of points
                               for (long i = 0; i < np; i += span)
                                   benchref::field_sleef_avx2(
                                       reinterpret_cast<const float*>(pts.data() + i),
                                       std::min(span, np - i), sp, out.data() + i);
                           }));
        }
#endif
    }
    fieldbatch_set_isa(fieldbatch_best_isa());
    auto ns = [&](double t) { return t / double(np) * 1e9; };
    std::printf("%s (iter %d, scale %g, %s), %ld points, ns per point on one core:\n", name,
                pars.fractaliter, double(pars.scale), pars.isjulia ? "julia" : "point form", np);
    std::printf("  scalar          %7.1f\n", ns(ts));
    double best = 1e300;
    for (int f = 0; f < 2; ++f) {
        if (tv[f] > 1e299) {
            std::printf("  %-15s not supported here\n", fieldbatch_isa_name(simd_forms[f]));
            continue;
        }
        best = std::min(best, tv[f]);
        std::printf("  %-15s %7.1f   %5.2fx scalar%s", fieldbatch_isa_name(simd_forms[f]),
                    ns(tv[f]), ts / tv[f], mismatch[f] ? "" : ", same bits as scalar");
        if (mismatch[f]) std::printf(", %ld VALUES DIFFER", mismatch[f]);
        if (tsl < 1e299) std::printf(", %5.2fx AVX2+SLEEF", tsl / tv[f]);
        std::printf("\n");
    }
    if (tsl < 1e299)
        std::printf("  AVX2+SLEEF      %7.1f   %5.2fx scalar (former field, other bits)\n", ns(tsl),
                    ts / tsl);
    if (best < 1e299) {
        *best_ratio_scalar = std::min(*best_ratio_scalar, ts / best);
        if (tsl < 1e299) *best_ratio_sleef = std::min(*best_ratio_sleef, tsl / best);
    }
}

// The three fields on one core in every form.
void field_forms()
{
    double vs_sleef = 1e300, vs_scalar = 1e300;
    run("default field", field(75, -5.0f, false, cuvec3f()), 64, &vs_sleef, &vs_scalar);
    run("julia example", field(75, -5.0f, true, cuvec3f(0.3f, 0.2f, 0.1f)), 64, &vs_sleef,
        &vs_scalar);
    run("contracting map", field(20, 0.5f, false, cuvec3f()), 64, &vs_sleef, &vs_scalar);
    std::printf("best SIMD form, worst of the three fields: %.2fx scalar", vs_scalar);
    if (vs_sleef < 1e299) std::printf(", %.2fx AVX2+SLEEF", vs_sleef);
    std::printf("\n");
}

// Iterations the field runs at p (the scalar loop, counted): the work a lane does for p.
int iterations(cuvec3f p, const main_functionpars& pars)
{
    typedef detmath::detmath_scalar O;
    cuvec3f z = p, c = pars.isjulia ? pars.juliac : p;
    const float a = pars.isjulia ? 0.0f : 1.0f;
    const float k = pars.scale < 0.0f ? 0.95f : 1.0f;
    const float ascalek = __builtin_fabsf(pars.scale) * k;
    float dr = 1.0f, best = 1.0e6f;
    int i = 0;
    while (i < pars.fractaliter && !(__builtin_fabsf(z.y) > 8.0f)) {
        field_step<O>(z.x, z.y, z.z, c.x, c.y, c.z, pars.scale, ascalek, a, dr);
        ++i;
        const float r = 1.0f / dr;
        if (r < best) best = r;
        if (best == 0.0f) break;
    }
    return i;
}

// One launch item per run of a copy of the steady points: copy r / runs, run r % runs.
struct steady_job {
    const cuvec3f* pts;
    long n, runs, items;
    main_functionpars pars;
    float* out;  // one row of n values per worker, each copy writing its own row
    long copies;
};

// Runs of the steady points per launch item: 16 per copy, so that the items of all copies
// spread evenly over the workers.
constexpr long steady_run = 4096;

__global__ void steady_kf(steady_job job)
{
    const long span = steady_run;
    for (long r = tovcu_thread_index(); r < job.items; r += tovcu_thread_stride()) {
        const long q0 = (r % job.runs) * span;
        const int m = int(std::min(span, job.n - q0));
        main_function_batch(job.pts + q0, m, job.pars, job.out + (r / job.runs) * job.n + q0);
    }
}

// Clock seconds for every worker to run the whole steady batch at once: one copy per worker,
// the runs of all copies spread over the workers by the device in one launch (best of reps);
// negative without memory.
double steady_all_workers(const std::vector<cuvec3f>& steady, const main_functionpars& sp,
                          int workers, int reps)
{
    const long n = long(steady.size()), span = steady_run;
    steady_job job;
    job.n = n;
    job.runs = (n + span - 1) / span;
    job.copies = workers;
    job.items = job.runs * workers;
    job.pars = sp;
    cuvec3f* pts = nullptr;
    float* out = nullptr;
    if (cudaMalloc(&pts, sizeof(cuvec3f) * std::size_t(n)) != cudaSuccess ||
        cudaMalloc(&out, sizeof(float) * std::size_t(n * workers)) != cudaSuccess) {
        cudaFree(pts);
        return -1.0;
    }
    cudaMemcpy(pts, steady.data(), sizeof(cuvec3f) * std::size_t(n), cudaMemcpyHostToDevice);
    job.pts = pts;
    job.out = out;
    double best = 1e300;
    for (int rep = 0; rep < reps; ++rep) {
        const unsigned threads = 32;
        const auto t0 = std::chrono::steady_clock::now();
        tovcu_launch(steady_kf, unsigned((job.items + threads - 1) / threads), threads, job);
        cudaDeviceSynchronize();
        best = std::min(best, seconds_since(t0));
    }
    cudaFree(pts);
    cudaFree(out);
    return best;
}

void sampling_bound()
{
    const int N = 256;
    marchingtet_pars mp;
    mp.xyz_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    mp.xyz_max = cuvec3f(1.2f, 1.2f, 1.2f);
    mp.Nx = mp.Ny = mp.Nz = N;
    mp.fpars = field(75, -5.0f, false, cuvec3f());
    const fieldbatch_isa isa = fieldbatch_best_isa();
    const int lanes = isa == fieldbatch_isa::avx512 ? 16 : isa == fieldbatch_isa::avx2 ? 8 : 1;
    const int cores = cpudevice::workers();

    // The sampling stage as the pipeline runs it: slabs of 16 layers, one launch each.
    const int nk = 16;
    float* buf = nullptr;
    if (cudaMalloc(&buf, sizeof(float) * std::size_t(mtlattice_floats(N, N, nk))) != cudaSuccess) {
        std::printf("sampling: no memory for a slab\n");
        return;
    }
    double tsample = 0.0;
    const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int k0 = 0; k0 < N; k0 += nk) {
        mtlattice L{};
        L.Nx = L.Ny = N;
        L.k0 = k0;
        L.nk = nk;
        L.corner = buf;
        L.centre = L.corner + long(N + 1) * (N + 1) * (nk + 1);
        L.facey = L.centre + long(N) * N * nk;
        L.facex = L.facey + long(N) * (N + 1) * nk;
        L.facez = L.facex + long(N + 1) * N * nk;
        L.itempoints = main_function_batch_span;
        L.cellbits = nullptr;
        L.needed = 0;
        const long pts = mtlattice_floats(N, N, nk);
        const unsigned blocks = unsigned((pts / L.itempoints + 5 + 127) / 128);
        auto t0 = std::chrono::steady_clock::now();
        tovcu_launch(mtlattice_sample_kf, blocks, 128u, mp, L);
        cudaDeviceSynchronize();
        tsample += seconds_since(t0);
    }
    const double tsample_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    cudaFree(buf);

    // Useful iterations: every lattice point's own count, summed on all cores.
    std::atomic<long> useful(0), points(0);
    std::vector<std::thread> th;
    const int nt = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int t = 0; t < nt; ++t)
        th.emplace_back([&, t] {
            const float d = 2.4f / float(N);
            long u = 0, np = 0;
            auto X = [&](long i) { return -1.2f + float(i) * d; };
            auto M = [&](long i) { return (X(i) + X(i + 1)) * 0.5f; };
            for (long k = t; k <= N; k += nt)
                for (long j = 0; j <= N; ++j)
                    for (long i = 0; i <= N; ++i) {
                        const bool ei = i < N, ej = j < N, ek = k < N;
                        u += iterations(cuvec3f(X(i), X(j), X(k)), mp.fpars), ++np;
                        if (ei && ej && ek)
                            u += iterations(cuvec3f(M(i), M(j), M(k)), mp.fpars), ++np;
                        if (ei && ek) u += iterations(cuvec3f(M(i), X(j), M(k)), mp.fpars), ++np;
                        if (ej && ek) u += iterations(cuvec3f(X(i), M(j), M(k)), mp.fpars), ++np;
                        if (ei && ej) u += iterations(cuvec3f(M(i), M(j), X(k)), mp.fpars), ++np;
                    }
            useful += u;
            points += np;
        });
    for (auto& x : th) x.join();

    // Steady cost: lanes that all run the full count (a contracting map never escapes).
    const std::vector<cuvec3f> steady = cube(40, -1.0f, 1.0f);
    const main_functionpars sp = field(200, 0.5f, false, cuvec3f());
    std::vector<float> out(steady.size());
    double tst = 1e300;
    for (int rep = 0; rep < 7; ++rep)
        tst = std::min(tst, timed([&] { batch_pass(steady, sp, out); }));
    const double vectors = double(steady.size()) * 200.0 / lanes;
    const double per_vector = tst / vectors;
    const double bound = double(useful.load()) / lanes * per_vector / cores;
    // The same steady batch on every worker at once: the clock time of one vector iteration per
    // worker while all of them run (shared cores, caches and clock rate included).
    const double tall = steady_all_workers(steady, sp, cores, 5);
    const double per_vector_all = tall / vectors;
    const double bound_all = double(useful.load()) / lanes * per_vector_all / cores;
    std::printf("sampling stage, 256^3 default field, %s, %d workers:\n", fieldbatch_isa_name(isa),
                cores);
    std::printf("  %ld points, %.1f M useful iterations (%.2f per point)\n", points.load(),
                double(useful.load()) / 1e6, double(useful.load()) / double(points.load()));
    std::printf("  steady cost %.1f ns per %d-lane iteration (one core, the others idle)\n",
                per_vector * 1e9, lanes);
    if (tall > 0.0)
        std::printf(
            "  steady cost %.1f ns per %d-lane iteration per worker with all %d at once "
            "(%.2fx one core's rate)\n",
            per_vector_all * 1e9, lanes, cores, double(cores) * per_vector / per_vector_all);
    std::printf("  sampling %.3f s, bound %.3f s: %.2fx the bound (one-core steady cost)\n",
                tsample, bound, tsample / bound);
    // On a shared machine the workers wait for the processor; their CPU time does not.
    std::printf("  sampling CPU time / workers %.3f s: %.2fx the bound (one-core steady cost)\n",
                tsample_cpu / cores, tsample_cpu / cores / bound);
    if (tall > 0.0)
        std::printf(
            "  sampling %.3f s, all-workers bound %.3f s: %.2fx the bound (all-workers "
            "steady cost)\n",
            tsample, bound_all, tsample / bound_all);
    else
        std::printf("  all-workers steady cost: no memory for the steady batch\n");
}

}  // namespace

int main(int argc, char** argv)
{
    bool sampling = true, forms = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-sampling") == 0) {
            sampling = false;
        } else if (std::strcmp(argv[i], "--sampling-only") == 0) {
            forms = false;
        } else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
            cpudevice::set_workers(std::atoi(argv[++i]));
        } else {
            std::printf("usage: bench_field [--no-sampling | --sampling-only] [--workers N]\n");
            return 1;
        }
    }
    std::printf("field forms here:");
    for (fieldbatch_isa f : {fieldbatch_isa::scalar, fieldbatch_isa::avx2, fieldbatch_isa::avx512})
        if (fieldbatch_isa_supported(f)) std::printf(" %s", fieldbatch_isa_name(f));
#if TOVCU_BENCH_HAVE_SLEEF
    std::printf("; former AVX2+SLEEF field for comparison");
#endif
    std::printf("; default %s\n", fieldbatch_isa_name(fieldbatch_best_isa()));
    if (forms) field_forms();
    if (sampling) sampling_bound();
    return 0;
}

// ASCII STL throughput: the formatted writer (fprintf of every line with "%1.6g") against the
// buffered writer, on the same mesh into the same kind of file, in one run. Also checks that
// the two files are byte-identical.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/mesh/tovcufracls_stlwriter.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

void formatted_writer(FILE* f, const std::vector<float>& d)
{
    std::fprintf(f, "solid levelset\n");
    for (std::size_t i = 0; i + 9 <= d.size(); i += 9) {
        cuvec3f p0(d[i], d[i + 1], d[i + 2]), p1(d[i + 3], d[i + 4], d[i + 5]),
            p2(d[i + 6], d[i + 7], d[i + 8]);
        cuvec3f n = cuvec3f_normalize(cuvec3f_cross(p1 - p0, p2 - p0));
        std::fprintf(f, "facet normal %1.6g %1.6g %1.6g\n", double(n.x), double(n.y), double(n.z));
        std::fprintf(f, "\touter loop\n");
        std::fprintf(f, "\t\tvertex %1.6g %1.6g %1.6g\n", double(p0.x), double(p0.y), double(p0.z));
        std::fprintf(f, "\t\tvertex %1.6g %1.6g %1.6g\n", double(p1.x), double(p1.y), double(p1.z));
        std::fprintf(f, "\t\tvertex %1.6g %1.6g %1.6g\n", double(p2.x), double(p2.y), double(p2.z));
        std::fprintf(f, "\tendloop\n");
        std::fprintf(f, "endfacet\n");
    }
    std::fprintf(f, "endsolid levelset\n");
}

std::string slurp(const char* path)
{
    std::string s;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return s;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

template <typename W>
double best_ms(const char* path, W writer)
{
    double best = 1e300;
    for (int rep = 0; rep < 3; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        FILE* f = std::fopen(path, "w+");
        if (f == nullptr) return -1.0;
        writer(f);
        std::fclose(f);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        if (ms < best) best = ms;
    }
    return best;
}

}  // namespace

int main()
{
    // A mesh like the mesher's: vertices on a grid of 2.4 / 128 cells in [-1.2, 1.2], some
    // triangles degenerate, some coordinates exactly zero.
    const long ntris = 400000;
    std::vector<float> d(std::size_t(9 * ntris));
    std::uint32_t s = 2024u;
    for (std::size_t i = 0; i < d.size(); ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        int cell = int(s % 129u);
        float frac = float((s >> 8) % 4u) * 0.25f;
        d[i] = -1.2f + (float(cell) + frac) * (2.4f / 128.0f);
        if (s % 97u == 0) d[i] = 0.0f;
    }
    for (long t = 0; t < ntris; t += 50)  // degenerate: third vertex = first
        std::memcpy(&d[std::size_t(9 * t + 6)], &d[std::size_t(9 * t)], 3 * sizeof(float));

    const char* a = "bench_stl_formatted.stl";
    const char* b = "bench_stl_buffered.stl";
    double ms_a = best_ms(a, [&](FILE* f) { formatted_writer(f, d); });
    double ms_b = best_ms(b, [&](FILE* f) { stl_write_ascii(f, d.data(), ntris); });
    std::string ta = slurp(a), tb = slurp(b);
    double mb = double(ta.size()) / 1e6;
    std::printf("ascii stl writer: %ld triangles, %.1f MB\n", ntris, mb);
    std::printf("  formatted (fprintf)  %8.1f ms  %7.1f MB/s\n", ms_a, mb / (ms_a / 1e3));
    std::printf("  buffered             %8.1f ms  %7.1f MB/s\n", ms_b, mb / (ms_b / 1e3));
    std::printf("  speedup              %8.2fx\n", ms_a / ms_b);
    std::printf("  byte-identical       %s\n", ta == tb && !ta.empty() ? "yes" : "NO");
    std::remove(a);
    std::remove(b);
    return ta == tb ? 0 : 1;
}

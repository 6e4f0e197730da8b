// How the streamed fill walks a window: by threads when the window occupies the device and its
// bands, else in segments of its threads' cells, within the scratch it may take.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/pipeline/tovcufracls_launch.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

marchingtet_pars cube_grid(int n)
{
    marchingtet_pars p;
    p.Nx = p.Ny = p.Nz = n;
    return p;
}

TEST(WindowPlan, NarrowWindowsWalkInSegmentsThatCoverTheirThreadsCells)
{
    // The slow case of the past: 256 threads in all (nblockdiv 100000), windows of one or two
    // threads striding over the whole grid.
    struct Case {
        const char* what;
        int N, nblockdiv;
        long n, resident;
        bool sampling;
        long maxitems;
        bool segments;
    } cases[] = {
        {"64^3, two threads, CPU device", 64, 100000, 2, 15, true, 10922, true},
        {"96^3, one thread, CPU device", 96, 100000, 1, 15, true, 10922, true},
        {"96^3, one thread, all kept (nothing sampled)", 96, 100000, 1, 15, false, 10922, true},
        {"96^3, two threads, a GPU", 96, 100000, 2, 65536, false, 10922, true},
        {"scratch for one segment a thread", 96, 100000, 40, 15, true, 40, true},
        // Wide enough for the device, but not for its bands when values are sampled.
        {"a layer's sixteenth, sampled", 256, 32, 4096, 15, true, 1 << 20, true},
        {"a layer's sixteenth, kept", 256, 32, 4096, 15, false, 1 << 20, false},
        {"a quarter of a layer, sampled", 256, 32, 16384, 15, true, 1 << 20, false},
        {"more threads than cells", 4, 1, 20, 65536, true, 1 << 20, true},
    };
    for (const Case& c : cases) {
        mt_launch launch;
        ASSERT_EQ(mt_launch_plan(cube_grid(c.N), c.nblockdiv, 256, mt_threadrange(), &launch),
                  tovcu_success)
            << c.what;
        const long layer = long(c.N) * c.N;
        const mt_window_walk w = mt_window_walk_plan(c.n, launch, layer, c.resident, c.sampling,
                                                     c.maxitems);
        EXPECT_EQ(w.segments, c.segments) << c.what;
        if (!w.segments) continue;
        const long cellsper = (launch.cells + launch.P - 1) / launch.P;
        // Every cell of a thread in exactly one segment, none empty.
        EXPECT_GE(w.nseg * w.seglen, cellsper) << c.what;
        EXPECT_LT((w.nseg - 1) * w.seglen, cellsper) << c.what;
        EXPECT_GE(w.nseg, 1) << c.what;
        // Within the scratch, yet a device's worth of segments where the cells allow.
        EXPECT_LE(c.n * w.nseg, std::max(c.maxitems, c.n)) << c.what;
        if (w.nseg < cellsper && c.n * w.nseg < c.maxitems - c.n) {
            EXPECT_GE(c.n * w.nseg, 8 * c.resident) << c.what;
        }
    }
}

}  // namespace

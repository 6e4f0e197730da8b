// The lattice walk against the cell kernels: the same counts, area bits and mesh bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include "app/pipeline/tovcufracls_mtlattice.h"
#include "gpulib/cpu/tovcu_cpudevice.h"
#include "tests/app_defaultjob.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

marchingtet_pars grid(int nx, int ny, int nz, int iter, float scale, bool julia = false)
{
    marchingtet_pars p;
    p.xyz_min = cuvec3f(-1.2f, -1.1f, -1.3f);
    p.xyz_max = cuvec3f(1.25f, 1.2f, 1.15f);
    p.Nx = nx;
    p.Ny = ny;
    p.Nz = nz;
    p.fpars.fractaliter = iter;
    p.fpars.scale = scale;
    p.fpars.isjulia = julia;
    p.fpars.juliac = cuvec3f(0.3f, 0.2f, 0.1f);
    return p;
}

// The default field (the input's own) on the test's box.
marchingtet_pars grid(int nx, int ny, int nz, bool julia = false)
{
    const marchingtet_pars d = apptest::default_job(1, 1, 1);
    return grid(nx, ny, nz, d.fpars.fractaliter, d.fpars.scale, julia);
}

// The same box and field with one outside layer of cells on every side (closesurface).
marchingtet_pars closed(marchingtet_pars p)
{
    p.pad = 1;
    p.Nx += 2;
    p.Ny += 2;
    p.Nz += 2;
    return p;
}

// A walk planned for a count alone within a slab budget of bytes.
mtlattice_plan slab_plan(std::size_t bytes)
{
    mtlattice_plan plan;
    plan.budget.slab = bytes;
    return plan;
}

struct results {
    long count = 0;
    float area = 0.0f;
    std::vector<float> mesh;
};

results run_pipeline(const marchingtet_pars& p, int nblockdiv, int nthreads, bool lattice)
{
    mtlattice_set_enabled(lattice);
    results r;
    bagoftriangles m;
    int status = 0;
    EXPECT_EQ(marchingtets_gpu(p, &m, nblockdiv, nthreads, 0), tovcu_success);
    r.mesh.assign(m.trianglebuffer.data, m.trianglebuffer.data + m.trianglebuffer.length);
    r.count = marchingtets_tricount_gpu(p, nblockdiv, nthreads, 0, &status);
    EXPECT_EQ(status, tovcu_success);
    r.area = marchingtets_area_gpu(p, nblockdiv, nthreads, 0, &status);
    EXPECT_EQ(status, tovcu_success);
    mtlattice_set_enabled(true);
    return r;
}

void expect_same(const results& a, const results& b, const char* what)
{
    EXPECT_EQ(a.count, b.count) << what;
    EXPECT_EQ(std::memcmp(&a.area, &b.area, sizeof(float)), 0)
        << what << ": " << a.area << " vs " << b.area;
    ASSERT_EQ(a.mesh.size(), b.mesh.size()) << what;
    EXPECT_EQ(std::memcmp(a.mesh.data(), b.mesh.data(), a.mesh.size() * sizeof(float)), 0) << what;
}

// Each thread's write position into the mesh (in floats) from the counts before it, as the
// offsets of a run; returns the triangles.
long positions_from_counts(const int* counts, long* positions, int P)
{
    long running = 0;
    for (int t = 0; t < P; ++t) {
        positions[t] = 9 * running;
        running += counts[t];
    }
    return running;
}

class Lattice : public ::testing::Test {
protected:
    void TearDown() override
    {
        mtlattice_set_enabled(true);
        mtlattice_set_budget(0);
        EXPECT_EQ(cpudevice::allocations_in_use(), 0u);
    }
};

}  // namespace

TEST_F(Lattice, SameResultsAsTheCellKernels)
{
    // Odd grids, launch geometries with surplus threads, one thread, odd block sizes; budgets
    // from one slab for the whole grid down to one layer per slab (and 2 or 3 layers, so the
    // last slab is short).
    struct Case {
        const char* what;
        marchingtet_pars p;
        int nblockdiv, nthreads;
        std::size_t budget;
    } cases[] = {
        {"default field 13x11x9", grid(13, 11, 9), 32, 256, 0},
        {"default field, one thread", grid(12, 9, 10), 1000000, 1, 0},
        {"default field, 1-layer slabs", grid(13, 11, 9), 3, 7, 1},
        {"default field, 2-layer slabs", grid(17, 9, 7), 2, 33, 4 * 1000},
        {"julia field, 3-layer slabs", grid(10, 12, 11, true), 1, 64, 4 * 2000},
        {"expanding map, more threads than cells", grid(3, 4, 5, 160, 2.5f), 1, 1024, 1},
        {"flat grid", grid(21, 19, 1), 5, 9, 1},
        {"closed 13x11x9", closed(grid(13, 11, 9)), 32, 256, 0},
        {"closed, 1-layer slabs", closed(grid(13, 11, 9)), 3, 7, 1},
        {"closed julia, 2-layer slabs", closed(grid(10, 12, 11, true)), 1, 64, 4 * 2000},
        {"closed flat grid", closed(grid(21, 19, 1)), 5, 9, 1},
        // Rows longer than the sampler's table of x coordinates take its other path.
        {"rows of 1031 points", grid(1030, 3, 2), 4, 64, 0},
        {"closed rows of 1033 points, 1-layer slabs", closed(grid(1030, 2, 2)), 4, 64, 1},
    };
    for (const Case& c : cases) {
        mtlattice_set_budget(c.budget);
        results walk = run_pipeline(c.p, c.nblockdiv, c.nthreads, false);
        results lat = run_pipeline(c.p, c.nblockdiv, c.nthreads, true);
        EXPECT_GT(walk.count, 0) << c.what;
        expect_same(walk, lat, c.what);
    }
}

TEST_F(Lattice, SameResultsWithManyExactZeros)
{
    // A box only a few 1e-25 thick in y around y = 0: the strongly expanding map needs about
    // as many iterations to escape from there as the bound needs to overflow, so most points
    // are exactly 0 and the rest positive, in every combination over the 15 points of a cell
    // (the cases where triangles come from tetrahedron faces of three zero corners).
    struct Thin {
        marchingtet_pars p;
        float ylo, yhi;
    } fields[] = {
        {grid(15, 14, 13, 40, 30.0f), -1e-25f, 1e-25f},
        {grid(12, 13, 11, 40, 30.0f), -1e-28f, 3e-28f},
        {grid(9, 16, 10, 40, -30.0f, true), -2e-25f, 1e-25f},
    };
    for (Thin& f : fields) {
        marchingtet_pars p = f.p;
        p.xyz_min.y = f.ylo;
        p.xyz_max.y = f.yhi;
        p.fpars.juliac = cuvec3f(0.3f, 0.0f, 0.1f);
        mtlattice_set_budget(4 * 3000);
        for (const marchingtet_pars& q : {p, closed(p)}) {
            results walk = run_pipeline(q, 2, 37, false);
            results lat = run_pipeline(q, 2, 37, true);
            EXPECT_GT(walk.count, 0);
            expect_same(walk, lat, q.pad ? "zeros, closed" : "zeros");
        }
    }
}

namespace {

// Facets as 9 float bit patterns, for exact comparison as a multiset.
typedef std::array<uint32_t, 9> facetbits;

std::vector<facetbits> facets_of(const std::vector<float>& mesh)
{
    std::vector<facetbits> f(mesh.size() / 9);
    for (size_t t = 0; t < f.size(); ++t) std::memcpy(f[t].data(), &mesh[9 * t], 36);
    std::sort(f.begin(), f.end());
    return f;
}

// The box face (0 to 5: x low, x high, y low, ...) that the facet's three corners lie on
// exactly, or -1.
int face_of(const facetbits& f, const marchingtet_pars& p)
{
    for (int a = 0; a < 3; ++a) {
        for (int side = 0; side < 2; ++side) {
            const float v = side ? p.xyz_max[a] : p.xyz_min[a];
            int on = 0;
            for (int k = 0; k < 3; ++k) {
                float c;
                std::memcpy(&c, &f[3 * k + a], 4);
                on += c == v ? 1 : 0;
            }
            if (on == 3) return 2 * a + side;
        }
    }
    return -1;
}

}  // namespace

// The closed grid's inner cells are the open grid's bit for bit, and what the outside layer
// adds lies exactly on the box faces, each facet facing out of the box: the closed mesh is the
// open mesh plus caps.
TEST_F(Lattice, ClosedMeshIsTheOpenMeshPlusOutwardCapsOnTheBox)
{
    for (bool lattice : {true, false}) {
        const marchingtet_pars open = apptest::default_job(14, 12, 10);
        const results a = run_pipeline(open, 4, 32, lattice);
        const results b = run_pipeline(closed(open), 4, 32, lattice);
        std::vector<facetbits> fa = facets_of(a.mesh), fb = facets_of(b.mesh);
        std::vector<facetbits> caps;
        std::set_difference(fb.begin(), fb.end(), fa.begin(), fa.end(), std::back_inserter(caps));
        // Every open facet is kept, with its exact bits.
        ASSERT_EQ(fb.size(), fa.size() + caps.size()) << lattice;
        EXPECT_TRUE(std::includes(fb.begin(), fb.end(), fa.begin(), fa.end())) << lattice;
        EXPECT_GT(caps.size(), 0u);
        int perface[6] = {0, 0, 0, 0, 0, 0};
        for (const facetbits& f : caps) {
            const int face = face_of(f, open);
            ASSERT_GE(face, 0) << "a facet the outside layer adds is not on the box";
            ++perface[face];
            float v[9];
            std::memcpy(v, f.data(), 36);
            const cuvec3f n = triangle_from_floats(v).normal();
            const float along[3] = {n.x, n.y, n.z};
            EXPECT_GT(along[face / 2] * (face % 2 ? 1.0f : -1.0f), 0.999f) << "face " << face;
        }
        // The default field's zero region meets four of the six faces (x and z).
        EXPECT_GT(perface[0] + perface[1] + perface[4] + perface[5], 0);
    }
}

TEST_F(Lattice, SlabHeightFollowsTheBudget)
{
    marchingtet_pars p = grid(100, 50, 40);
    const long layer = mtlattice_floats(100, 50, 1) - mtlattice_floats(100, 50, 0);
    const long fixed = mtlattice_floats(100, 50, 0);
    EXPECT_EQ(mtlattice_slab_layers(p, 1), 1);  // never below one layer
    EXPECT_EQ(mtlattice_slab_layers(p, std::size_t(4 * (fixed + 3 * layer))), 3);
    EXPECT_EQ(mtlattice_slab_layers(p, std::size_t(4 * (fixed + 3 * layer) - 4)), 2);
    EXPECT_EQ(mtlattice_slab_layers(p, std::size_t(1) << 40), 40);  // never above Nz

    // Memory of a run stays at the budget, not the grid: a slab of 2 layers.
    mtlattice_walk w(p, slab_plan(std::size_t(4 * (fixed + 2 * layer))));
    ASSERT_TRUE(w.begin());
    EXPECT_EQ(w.slab_layers(), 2);
    EXPECT_EQ(cpudevice::memory_in_use(), std::size_t(4 * mtlattice_floats(100, 50, 2)));
}

TEST(LatticeThreads, EachSlabLaunchesExactlyTheThreadsWithCellsInIt)
{
    // Slabs much shorter than P (ranges that wrap past P), about P, longer than P, and grids
    // with more threads than cells (the surplus must get its zero slot in the last slab).
    struct Case {
        int nx, ny, nz, nk;
        unsigned int P;
    } cases[] = {{13, 11, 9, 1, 434}, {13, 11, 9, 3, 429}, {13, 11, 9, 2, 100},
                 {4, 4, 6, 1, 1000},  {4, 4, 6, 4, 97},    {7, 3, 5, 5, 7}};
    for (const Case& c : cases) {
        const long nxy = long(c.nx) * c.ny, cells = nxy * c.nz;
        std::vector<int> launched(c.P, 0);
        for (int k0 = 0; k0 < c.nz; k0 += c.nk) {
            mtlattice L{};
            L.Nx = c.nx;
            L.Ny = c.ny;
            L.k0 = k0;
            L.nk = c.nz - k0 < c.nk ? c.nz - k0 : c.nk;
            mtlattice_set_threads(L, cells, c.P);
            std::vector<int> in(c.P, 0);
            for (unsigned int i = 0; i < L.tcount; ++i) ++in[(L.tfirst + i) % c.P];
            for (unsigned int t = 0; t < c.P; ++t) {
                bool owns = false;
                for (long q = t; q < cells; q += c.P) {
                    owns = owns || (q >= k0 * nxy && q < (k0 + L.nk) * nxy);
                }
                const bool last = k0 + L.nk == c.nz;
                const bool expected = owns || (last && long(t) >= cells);
                EXPECT_EQ(in[t], expected ? 1 : 0) << "thread " << t << " slab " << k0;
                launched[t] += in[t];
            }
        }
        for (unsigned int t = 0; t < c.P; ++t) EXPECT_GE(launched[t], 1) << "thread " << t;
    }
}

TEST_F(Lattice, FailedSlabAllocationFallsBack)
{
    // The slab is halved until it fits; with no memory for even one layer the cell kernels
    // run. Either way the results are the same.
    marchingtet_pars p = grid(9, 8, 12);
    results ref = run_pipeline(p, 4, 16, false);
    // Room for 3 layers, not for 6.
    cpudevice::set_memory_limit(std::size_t(4 * mtlattice_floats(9, 8, 3)) + 4);
    mtlattice_walk w(p, slab_plan(std::size_t(1) << 20));
    ASSERT_TRUE(w.begin());
    EXPECT_EQ(w.slab_layers(), 3);  // 12, 6, then 3 layers
    w.release();
    // The same beside the run's counts, offsets and mesh.
    const std::size_t run = 224 * (4 + 8) + 36 * std::size_t(ref.count);
    cpudevice::set_memory_limit(std::size_t(4 * mtlattice_floats(9, 8, 3)) + run + 4);
    bagoftriangles m;
    ASSERT_EQ(marchingtets_gpu(p, &m, 4, 16, 0), tovcu_success);
    ASSERT_EQ(long(m.trianglebuffer.length), 9 * ref.count);
    EXPECT_EQ(std::memcmp(m.trianglebuffer.data, ref.mesh.data(), ref.mesh.size() * 4), 0);
    cpudevice::set_memory_limit(1);
    EXPECT_FALSE(w.begin());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cpudevice::set_memory_limit(0);
}

// A count that kept every marked cell's values lets the samples go; the walk stays on the
// lattice path (the streamed fill chooses its kernels by the slab height) and its fill from
// the kept values alone is the cell kernels' mesh.
TEST_F(Lattice, FillFromKeptValuesAfterTheSamplesAreFreed)
{
    const marchingtet_pars p = grid(13, 11, 9);
    const int nblockdiv = 4, nthreads = 16;
    const results ref = run_pipeline(p, nblockdiv, nthreads, false);
    int nblocks = 0, P = 0;
    ASSERT_EQ(mt_launch_geometry(p, nblockdiv, nthreads, &nblocks, &P), tovcu_success);
    mtlattice_plan plan;
    plan.budget = mt_budget_stream(std::size_t(64) << 20);
    plan.fill = true;
    plan.window = true;
    {
        mtlattice_walk w(p, plan);
        ASSERT_TRUE(w.begin());
        const int layers = w.slab_layers();
        // Device memory is the host's on the CPU device.
        tovcu_device_buffer<int> counts;
        tovcu_device_buffer<long> positions;
        ASSERT_EQ(counts.allocate(std::size_t(P)), tovcu_success);
        ASSERT_EQ(positions.allocate(std::size_t(P)), tovcu_success);
        std::fill(counts.data(), counts.data() + P, 0);
        ASSERT_TRUE(w.tricount_window(nblocks, nthreads, 0, unsigned(P), counts.data()));
        ASSERT_TRUE(w.kept());
        EXPECT_TRUE(w.release_samples());
        EXPECT_EQ(w.slab_layers(), layers);
        const long running = positions_from_counts(counts.data(), positions.data(), P);
        ASSERT_EQ(running, ref.count);
        tovcu_device_buffer<float> mesh;
        ASSERT_EQ(mesh.allocate(std::size_t(9 * running)), tovcu_success);
        ASSERT_TRUE(
            w.meshfill_window(nblocks, nthreads, 0, unsigned(P), positions.data(), mesh.data()));
        EXPECT_EQ(std::memcmp(mesh.data(), ref.mesh.data(), ref.mesh.size() * sizeof(float)), 0);
    }
}

namespace {

// Bytes of a slab budget of nk layers.
std::size_t layers_budget(const marchingtet_pars& p, int nk)
{
    return std::size_t(4 * mtlattice_floats(p.Nx, p.Ny, nk));
}

// The points of the layers [0, Nz) that process rank of n samples in a split count by groups
// of G layers: each run of consecutive layers it owns is one slab's worth of lattices.
long group_points(const marchingtet_pars& p, int G, int n, int rank)
{
    long points = 0;
    int run = 0;
    for (int g = 0; g * G < p.Nz; ++g) {
        const int layers = std::min(G, p.Nz - g * G);
        if (mtlattice_group_owner(g, n) == rank) {
            run += layers;
            continue;
        }
        if (run > 0) points += mtlattice_points(p.Nx, p.Ny, run);
        run = 0;
    }
    return points + (run > 0 ? mtlattice_points(p.Nx, p.Ny, run) : 0);
}

// The distinct lattice points inside the box that the cells with a crossing read, from the
// cell kernels' own values.
long points_of_mixed_cells(marchingtet_pars p)
{
    std::set<std::array<long, 4>> points;
    const long cells = long(p.Nx) * p.Ny * p.Nz;
    for (long c = 0; c < cells; ++c) {
        mtcube cube;
        mtgetcube(p, c, cube);
        mtcube_evaluate(p, c, cube);
        if (!mtlattice_mixed(cube.fvals)) continue;
        const long i = c % p.Nx, j = c / p.Nx % p.Ny, k = c / (long(p.Nx) * p.Ny);
        for (int q = 0; q < mt_cell_points; ++q) {
            const mt_cellpoint o = mt_cell_point(q);
            if (mt_outside(p, 2 * i + o.x, 2 * j + o.y, 2 * k + o.z)) continue;  // never evaluated
            points.insert({long(mtlattice_of(o)), i + o.x / 2, j + o.y / 2, k + o.z / 2});
        }
    }
    return long(points.size());
}

}  // namespace

// A walk over consecutive slabs samples every lattice point once: each slab takes the top
// layer of corners and z faces of the slab below over instead of sampling it again. The
// count, the cell count, the area and a split count's process each, over slabs of 1, 2 and 3
// layers (the last one short).
TEST_F(Lattice, WalksInSlabsSampleEachPointOnce)
{
    enum walk { count, cells, area, groups };
    struct Case {
        const char* what;
        marchingtet_pars p;
        int layers;
        walk how;
    } cases[] = {
        {"count, 1-layer slabs", grid(13, 11, 9), 1, count},
        {"count, 3-layer slabs", grid(17, 9, 10), 3, count},
        {"cell count, 2-layer slabs", grid(13, 11, 9), 2, cells},
        {"cell count, rows of 40 cells", grid(40, 7, 8), 3, cells},
        {"area, 2-layer slabs", grid(10, 12, 11, true), 2, area},
        {"split count of 3 processes, 2-layer groups in 1-layer slabs", grid(9, 8, 14), 1, groups},
        {"split count of 3 processes, 2-layer groups, one slab each", grid(9, 8, 14), 3, groups},
    };
    for (const Case& c : cases) {
        const marchingtet_pars& p = c.p;
        const results ref = run_pipeline(p, 4, 16, false);
        int nblocks = 0, P = 0;
        ASSERT_EQ(mt_launch_geometry(p, 4, 16, &nblocks, &P), tovcu_success);
        const int n = c.how == groups ? 3 : 1;
        long total = 0;
        float areas = 0.0f;
        for (int rank = 0; rank < n; ++rank) {
            mtlattice_walk w(p, slab_plan(layers_budget(p, c.layers)));
            ASSERT_TRUE(w.begin()) << c.what;
            ASSERT_EQ(w.slab_layers(), c.layers) << c.what;
            w.count_points(true);
            tovcu_device_buffer<int> counts;
            tovcu_device_buffer<float> area_slots;
            ASSERT_EQ(counts.allocate(std::size_t(P)), tovcu_success);
            ASSERT_EQ(area_slots.allocate(std::size_t(P)), tovcu_success);
            const long nslots = mtlattice_cellslots(p, layers_budget(p, c.layers));
            tovcu_device_buffer<long> slots;
            ASSERT_EQ(slots.allocate(static_cast<std::size_t>(nslots)), tovcu_success);
            std::vector<long> host(static_cast<std::size_t>(nslots));
            long part = 0;
            if (c.how == count) {
                ASSERT_TRUE(w.tricount(nblocks, 16, counts.data())) << c.what;
                for (int t = 0; t < P; ++t) part += counts.data()[t];
            } else if (c.how == area) {
                ASSERT_TRUE(w.areacount(nblocks, 16, area_slots.data())) << c.what;
                for (int t = 0; t < P; ++t) areas += area_slots.data()[t];
            } else {
                ASSERT_TRUE(w.cellcount(slots.data(), host.data(), nslots, &part,
                                        c.how == groups ? 2 : 0, n, rank))
                    << c.what;
            }
            total += part;
            const long expected = c.how == groups ? group_points(p, 2, n, rank)
                                                  : mtlattice_points(p.Nx, p.Ny, p.Nz);
            EXPECT_EQ(w.points_sampled(), expected) << c.what << ", process " << rank;
        }
        if (c.how == area) {
            EXPECT_EQ(std::memcmp(&areas, &ref.area, sizeof(float)), 0) << c.what;
        } else {
            EXPECT_EQ(total, ref.count) << c.what;
        }
    }
}

// A fill that samples only what the count's marked cells read takes each such point once over
// slabs of one or two layers, and its mesh is the cell kernels' own.
TEST_F(Lattice, FillOfMarkedCellsSamplesEachNeededPointOnce)
{
    const struct {
        marchingtet_pars p;
        int layers;
    } cases[] = {{grid(13, 11, 9), 1}, {grid(17, 9, 7), 2}, {closed(grid(10, 12, 11, true)), 2}};
    for (const auto& c : cases) {
        const marchingtet_pars& p = c.p;
        const results ref = run_pipeline(p, 4, 16, false);
        int nblocks = 0, P = 0;
        ASSERT_EQ(mt_launch_geometry(p, 4, 16, &nblocks, &P), tovcu_success);
        mtlattice_plan plan = slab_plan(layers_budget(p, c.layers));
        plan.fill = true;  // cell bits, no kept values
        mtlattice_walk w(p, plan);
        ASSERT_TRUE(w.begin());
        ASSERT_TRUE(w.has_cell_bits());
        tovcu_device_buffer<int> counts;
        tovcu_device_buffer<long> positions;
        ASSERT_EQ(counts.allocate(std::size_t(P)), tovcu_success);
        ASSERT_EQ(positions.allocate(std::size_t(P)), tovcu_success);
        ASSERT_TRUE(w.tricount(nblocks, 16, counts.data()));
        const long running = positions_from_counts(counts.data(), positions.data(), P);
        ASSERT_EQ(running, ref.count);
        tovcu_device_buffer<float> mesh;
        ASSERT_EQ(mesh.allocate(std::size_t(9 * running)), tovcu_success);
        w.count_points(true);
        ASSERT_TRUE(w.meshfill(nblocks, 16, positions.data(), mesh.data()));
        EXPECT_EQ(w.points_sampled(), points_of_mixed_cells(p)) << p.Nx << " " << c.layers;
        EXPECT_EQ(std::memcmp(mesh.data(), ref.mesh.data(), ref.mesh.size() * sizeof(float)), 0);
    }
}

// A slab that takes its bottom layer over holds exactly what sampling it whole gives, open and
// closed grids, the last slab short.
TEST_F(Lattice, HandedOverLayerIsWhatSamplingGives)
{
    const struct {
        marchingtet_pars p;
        int layers;
    } cases[] = {{grid(13, 11, 9), 2}, {closed(grid(9, 7, 8)), 3}, {grid(35, 3, 5), 1}};
    for (const auto& c : cases) {
        const marchingtet_pars& p = c.p;
        mtlattice_sampler walked, fresh;
        ASSERT_TRUE(walked.allocate(p, layers_budget(p, c.layers)));
        ASSERT_TRUE(fresh.allocate(p, layers_budget(p, c.layers)));
        for (int k0 = 0; k0 < p.Nz; k0 += c.layers) {
            const int nk = std::min(c.layers, p.Nz - k0);
            mtlattice L = walked.slab(p, k0, nk);
            walked.sample(p, L);
            walked.settle(L);
            EXPECT_EQ(L.handed, k0 > 0 ? 1 : 0) << "slab " << k0;
            fresh.forget();
            mtlattice F = fresh.slab(p, k0, nk);
            fresh.sample(p, F);
            ASSERT_EQ(F.handed, 0);
            for (int w = 0; w < lat_count; ++w) {
                long lx, ly, lz;
                float *a, *b;
                mtlattice_shape(L, w, lx, ly, lz, a);
                mtlattice_shape(F, w, lx, ly, lz, b);
                EXPECT_EQ(std::memcmp(a, b, std::size_t(lx * ly * lz) * sizeof(float)), 0)
                    << "lattice " << w << " of slab " << k0 << " of " << p.Nx;
            }
        }
    }
}

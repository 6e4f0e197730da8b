#ifndef TOVCUFRACLS_WALK_H
#define TOVCUFRACLS_WALK_H

// The one walk over cells: a kernel template over where a cell's 15 values come from (the
// field itself, a sampled lattice slab or the count's kept values) and what is done with each
// cell (count, area, fill). Thread t of P walks its cells t, t + P, ... of [clo, chi) in order
// into its one slot, so every source gives the same results bit for bit.

#include <climits>
#include <type_traits>

#include "app/cell/tovcufracls_mtcube.h"
#include "app/cell/tovcufracls_mtgrid.h"
#include "app/pipeline/tovcufracls_sampler.h"

namespace tovcuda {
namespace fractallevelset {

// The threads and cells of one walk launch: launch thread i is walk thread
// t = (tfirst + i) mod P for i < tcount, with its slot at slots[t - slot0]. A slot of an op
// that starts afresh starts at zero for t >= zerofrom, else carries on from its value.
struct mt_walkrange {
    unsigned int P = 1;
    unsigned int tfirst = 0;
    unsigned int tcount = 0;
    long clo = 0, chi = 0;
    unsigned int slot0 = 0;
    long zerofrom = 0;
};

// The whole grid walked by all P threads of a launch, every slot afresh.
__host__ __device__ inline mt_walkrange mt_walkrange_all(long cells, long P)
{
    mt_walkrange r;
    r.P = unsigned(P);
    r.tcount = unsigned(P);
    r.chi = cells;
    return r;
}

// The threads t0 .. t0 + n - 1 of P alone over the whole grid, slot i for thread t0 + i.
__host__ __device__ inline mt_walkrange mt_walkrange_window(long cells, long P, long t0, long n)
{
    mt_walkrange r = mt_walkrange_all(cells, P);
    r.tfirst = unsigned(t0);
    r.tcount = unsigned(n);
    r.slot0 = unsigned(t0);
    return r;
}

// The range of a lattice walk launch (mtlattice_set_threads): a thread's slot starts afresh
// in the slab of its first cell unless the walk carries every slot on.
__host__ __device__ inline mt_walkrange mt_walkrange_of(const mtlattice& L)
{
    mt_walkrange r;
    r.P = L.P;
    r.tfirst = L.tfirst;
    r.tcount = L.tcount;
    r.clo = L.clo;
    r.chi = L.chi;
    r.slot0 = L.slot0;
    r.zerofrom = L.carry != 0 ? LONG_MAX : long(L.k0) * long(L.Nx) * long(L.Ny);
    return r;
}

// Values straight from the field: the cell's corners, then its 15 points evaluated.
struct mt_field_source {
    marchingtet_pars pars;

    __host__ __device__ bool values(long c, mtcube& cube)
    {
        mtgetcube(pars, c, cube);
        mtcube_evaluate(pars, c, cube);
        return true;
    }
    __host__ __device__ void corners(long, mtcube&) const {}  // set with the values
};

// Values read from a sampled slab (mtlattice_values); the cells of one sign class are
// skipped, their tetrahedra giving nothing.
struct mt_lattice_source {
    marchingtet_pars pars;
    mtlattice L;

    __host__ __device__ bool values(long c, mtcube& cube) const
    {
        return mtlattice_values(L, c, cube);
    }
    __host__ __device__ void corners(long c, mtcube& cube) const { mtgetcube(pars, c, cube); }
    // A walk by a stride P: the place of cell c (place), carried to c + P (advance).
    using place = mtlattice_place;
    __host__ __device__ place place_of(long c, long P) const { return mtlattice_place_of(L, c, P); }
    __host__ __device__ void advance(place& a, long P) const { mtlattice_advance(L, a, P); }
    __host__ __device__ bool values(const place& a, mtcube& cube) const
    {
        return mtlattice_values(L, a, cube);
    }
    // The cells of [a, b) that values would not skip, in order: each(c) with the cell's values
    // in cube (mtlattice_each_cell).
    template <typename F>
    __host__ __device__ void each(long a, long b, mtcube& cube, F&& each) const
    {
        mtlattice_each_cell(L, a, b, cube.fvals, each);
    }
};

// A thread's slot k: read from in[k], left in out[k] when out is not null (the cell kernel of
// the fill reads its offsets and writes none back; a walk in slabs carries every slot on).
template <typename T>
struct mt_slots {
    const T* in;
    T* out;
};

// The ops: their slots, whether a thread's slot starts afresh, and the step of one cell.
struct mt_count_op {
    mt_slots<int> io;
    static constexpr bool fresh = true;
    template <typename S>
    __host__ __device__ void step(const S&, long, mtcube& cube, int& n) const
    {
        n += cube.count_triangles();  // the values alone, no geometry
    }
};

struct mt_area_op {
    mt_slots<float> io;
    static constexpr bool fresh = true;
    template <typename S>
    __host__ __device__ void step(const S& src, long c, mtcube& cube, float& area) const
    {
        src.corners(c, cube);
        area += cube.count_triarea();
    }
};

// The slot is the thread's write position into mesh, in floats, left after its last triangle.
struct mt_fill_op {
    mt_slots<long> io;
    float* mesh;
    static constexpr bool fresh = false;
    template <typename S>
    __host__ __device__ void step(const S& src, long c, mtcube& cube, long& pos) const
    {
        src.corners(c, cube);
        cube.fill_trianglebuffer(mesh, pos);
    }
};

// The ops that read and write one array of slots.
__host__ __device__ inline mt_count_op mt_count_into(int* counts)
{
    return mt_count_op{{counts, counts}};
}
__host__ __device__ inline mt_area_op mt_area_into(float* areas)
{
    return mt_area_op{{areas, areas}};
}

// Whether a source walks by places (place_of, advance, values(place)).
template <typename S, typename = void>
struct mt_has_place : std::false_type {
};
template <typename S>
struct mt_has_place<S, std::void_t<typename S::place>> : std::true_type {
};

// The walk of this launch thread (see mt_walkrange).
template <typename Source, typename Op>
__host__ __device__ inline void mt_walk(Source& src, const mt_walkrange& r, const Op& op)
{
    const long i = tovcu_thread_index();
    if (i >= long(r.tcount)) return;
    unsigned int t = r.tfirst + unsigned(i);
    if (t >= r.P) t -= r.P;  // tfirst + i < 2P, within 32 bits
    long c = t;
    if (c < r.clo) c += (r.clo - c + long(r.P) - 1) / long(r.P) * long(r.P);
    const long k = long(t - r.slot0);
    using slot_t =
        typename std::remove_const<typename std::remove_pointer<decltype(op.io.in)>::type>::type;
    slot_t acc = Op::fresh && long(t) >= r.zerofrom ? slot_t(0) : op.io.in[k];
    mtcube cube;
    if constexpr (mt_has_place<Source>::value) {
        // The cell's place carried along the stride, not divided out of each c.
        if (c < r.chi) {
            typename Source::place at = src.place_of(c, long(r.P));
            for (; c < r.chi; c += r.P, src.advance(at, long(r.P))) {
                if (src.values(at, cube)) op.step(src, c, cube, acc);
            }
        }
    } else {
        for (; c < r.chi; c += r.P) {
            if (src.values(c, cube)) op.step(src, c, cube, acc);
        }
    }
    if (op.io.out != nullptr) op.io.out[k] = acc;
}

template <typename Source, typename Op>
__global__ void mt_walk_kf(Source src, mt_walkrange r, Op op)
{
    mt_walk(src, r, op);
}

// The cell-major count: launch thread i counts the cells [lo + i run, lo + (i + 1) run) of
// [lo, hi), cell by cell into counts[c mod P] (hi - lo <= P: no two cells of a launch share a
// thread) or, without P, as one sum into sums[i]. Counts are sums: the order of the cells
// does not change them. The source gives a run's cells with each(a, b, cube, f).
constexpr long mt_cellrun = 64;

template <typename Source>
__global__ void mt_runcount_kf(Source src, long lo, long hi, long P, int* counts, long* sums)
{
    const long a = lo + tovcu_thread_index() * mt_cellrun;
    if (a >= hi) return;
    const long b = a + mt_cellrun < hi ? a + mt_cellrun : hi;
    long t = P > 0 ? a % P : 0, tc = a;  // cell tc's thread t
    mtcube cube;
    long n = 0;
    src.each(a, b, cube, [&](long c) {
        const int k = cube.count_triangles();
        if (P > 0) {
            for (t += c - tc; t >= P;) t -= P;
            tc = c;
            counts[t] += k;
        }
        n += k;
    });
    if (P <= 0) sums[tovcu_thread_index()] += n;
}

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

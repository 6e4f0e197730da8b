#ifndef TOVCUFRACLS_CELLTABLE_H
#define TOVCUFRACLS_CELLTABLE_H

// The one description of a cell's 15 points and 24 tetrahedra. The cell's geometry, the grid's
// outside test and the lattice path all read their points from here, so that no two of them
// can disagree on where a point lies or which values a tetrahedron takes.

#include <utility>

#include "gpulib/tovcu_portability.h"

namespace tovcuda {
namespace fractallevelset {

constexpr int mt_cell_points = 15;
constexpr int mt_cell_tets = 24;
constexpr int mt_cell_centre = 8;  // the point every tetrahedron shares

// A cell point as doubled lattice offsets from the cell's lower corner along x, y, z: 0 the
// lower grid plane, 2 the upper, 1 halfway between them.
struct mt_cellpoint {
    int x, y, z;
};

// Point p (0..14): the 8 corners (x fastest in each z plane, counter-clockwise seen from
// above), the centre, then the face centres in pairs (low y, high y, low x, high x, low z,
// high z). The caller keeps p within 0..14.
__host__ __device__ constexpr mt_cellpoint mt_cell_point(int p)
{
    constexpr unsigned char off[mt_cell_points][3] = {
        {0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2},
        {1, 1, 1}, {1, 0, 1}, {1, 2, 1}, {0, 1, 1}, {2, 1, 1}, {1, 1, 0}, {1, 1, 2}};
    return mt_cellpoint{off[p][0], off[p][1], off[p][2]};
}

// Tetrahedron t (0..23) is (centre, F, a, b): a face centre and the two ends of one edge of
// that face, four per face. The edges of each face run in the cyclic order that makes every
// tetrahedron positively oriented in a cell with its lower corner below its upper one.
struct mt_celltet {
    int F, a, b;
};

// The caller keeps t within 0..23.
__host__ __device__ constexpr mt_celltet mt_cell_tet(int t)
{
    constexpr unsigned char tab[mt_cell_tets][3] = {
        {9, 0, 1},  {9, 1, 5},  {9, 5, 4},  {9, 4, 0},  {10, 2, 3}, {10, 3, 7},
        {10, 7, 6}, {10, 6, 2}, {11, 3, 0}, {11, 0, 4}, {11, 4, 7}, {11, 7, 3},
        {12, 1, 2}, {12, 2, 6}, {12, 6, 5}, {12, 5, 1}, {13, 1, 0}, {13, 0, 3},
        {13, 3, 2}, {13, 2, 1}, {14, 5, 6}, {14, 6, 7}, {14, 7, 4}, {14, 4, 5}};
    return mt_celltet{tab[t][0], tab[t][1], tab[t][2]};
}

// The coordinate of a point at doubled offset o (0, 1, 2) between the planes lo and hi. The
// midpoint is formed from the two planes, never as lo plus half a step, so every path that
// forms a point this way gets the same bits.
__host__ __device__ inline float mt_cell_coord(int o, float lo, float hi)
{
    return o == 0 ? lo : (o == 2 ? hi : (lo + hi) * 0.5f);
}

// Calls f(std::integral_constant<int, p>()) for p = 0..14 in order, each point's offsets then
// being constants of the code generated for it (hot loops read the cell's values this way).
template <typename F, int... P>
__host__ __device__ inline void mt_each_cell_point(F&& f, std::integer_sequence<int, P...>)
{
    (f(std::integral_constant<int, P>()), ...);
}
template <typename F>
__host__ __device__ inline void mt_each_cell_point(F&& f)
{
    mt_each_cell_point(f, std::make_integer_sequence<int, mt_cell_points>());
}

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

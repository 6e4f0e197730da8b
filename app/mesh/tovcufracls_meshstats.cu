// Mesh statistics: edges found by sorting each facet's three undirected edges, pieces by a
// union-find over the two facets of each two-facet edge.

#include "app/mesh/tovcufracls_meshstats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

struct edgeuse {
    uint64_t key;  // lower vertex number in the high half, higher in the low half
    int32_t face;
    int32_t forward;  // 1 when the facet runs the edge from its lower to its higher vertex
    bool operator<(const edgeuse& o) const { return key != o.key ? key < o.key : face < o.face; }
};

int32_t find_root(int32_t* parent, int32_t a)
{
    while (parent[a] != a) {
        parent[a] = parent[parent[a]];
        a = parent[a];
    }
    return a;
}

}  // namespace

int meshstats_compute(const weldedmesh& wm, meshstats* s)
{
    *s = meshstats();
    s->facets = wm.nfaces;
    s->vertices = wm.nvertices;
    if (wm.nfaces == 0) return tovcu_success;

    for (int a = 0; a < 3; ++a) s->bbmin[a] = s->bbmax[a] = wm.vertices[a];
    for (long v = 0; v < wm.nvertices; ++v) {
        for (int a = 0; a < 3; ++a) {
            const float x = wm.vertices[3 * v + a];
            if (x < s->bbmin[a]) s->bbmin[a] = x;
            if (x > s->bbmax[a]) s->bbmax[a] = x;
        }
    }
    // Volume from tetrahedra on the box's lower corner, not the origin: far from the origin the
    // products would lose the digits the sum needs.
    const double o[3] = {s->bbmin[0], s->bbmin[1], s->bbmin[2]};
    for (long f = 0; f < wm.nfaces; ++f) {
        double p[3][3];
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a)
                p[c][a] = double(wm.vertices[3 * long(wm.faces[3 * f + c]) + a]) - o[a];
        const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                             u[0] * w[1] - u[1] * w[0]};
        s->area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const double cx = p[1][1] * p[2][2] - p[1][2] * p[2][1];
        const double cy = p[1][2] * p[2][0] - p[1][0] * p[2][2];
        const double cz = p[1][0] * p[2][1] - p[1][1] * p[2][0];
        s->volume += (p[0][0] * cx + p[0][1] * cy + p[0][2] * cz) / 6.0;
    }

    const std::size_t nuses = std::size_t(3 * wm.nfaces);
    std::unique_ptr<edgeuse[]> uses(new (std::nothrow) edgeuse[nuses]);
    std::unique_ptr<int32_t[]> parent(new (std::nothrow) int32_t[std::size_t(wm.nfaces)]);
    if (uses == nullptr || parent == nullptr) {
        *s = meshstats();
        return tovcu_failure;
    }
    for (long f = 0; f < wm.nfaces; ++f) {
        parent[std::size_t(f)] = int32_t(f);
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = uint32_t(wm.faces[3 * f + c]);
            const uint32_t b = uint32_t(wm.faces[3 * f + (c + 1) % 3]);
            const uint32_t lo = std::min(a, b), hi = std::max(a, b);
            uses[std::size_t(3 * f + c)] = {(uint64_t(lo) << 32) | hi, int32_t(f), a < b ? 1 : 0};
        }
    }
    std::sort(uses.get(), uses.get() + nuses);
    for (std::size_t i = 0; i < nuses;) {
        std::size_t j = i + 1;
        while (j < nuses && uses[j].key == uses[i].key) ++j;
        const std::size_t n = j - i;
        ++s->edges;
        if (n == 1) ++s->open_edges;
        if (n > 2) ++s->nonmanifold_edges;
        if (n == 2 && uses[i].forward == uses[i + 1].forward) ++s->unpaired_edges;
        // Only a two-facet edge joins: bodies that touch along an edge stay apart.
        if (n == 2) {
            const int32_t ra = find_root(parent.get(), uses[i].face);
            const int32_t rb = find_root(parent.get(), uses[i + 1].face);
            if (ra != rb) parent[std::size_t(std::max(ra, rb))] = std::min(ra, rb);
        }
        i = j;
    }
    for (long f = 0; f < wm.nfaces; ++f)
        if (find_root(parent.get(), int32_t(f)) == int32_t(f)) ++s->pieces;
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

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

// Signed volume of the tetrahedron (o, p0, p1, p2) and area of the facet, in double, from the
// corners relative to o.
void facet_measures(const weldedmesh& wm, long f, const double* o, double* volume, double* area)
{
    double p[3][3];
    for (int c = 0; c < 3; ++c)
        for (int a = 0; a < 3; ++a)
            p[c][a] = double(wm.vertices[3 * long(wm.faces[3 * f + c]) + a]) - o[a];
    const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                         u[0] * w[1] - u[1] * w[0]};
    *area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double cx = p[1][1] * p[2][2] - p[1][2] * p[2][1];
    const double cy = p[1][2] * p[2][0] - p[1][0] * p[2][2];
    const double cz = p[1][0] * p[2][1] - p[1][1] * p[2][0];
    *volume = (p[0][0] * cx + p[0][1] * cy + p[0][2] * cz) / 6.0;
}

}  // namespace

int meshstats_compute(const weldedmesh& wm, meshstats* s, meshpieces* pieces)
{
    *s = meshstats();
    s->facets = wm.nfaces;
    s->vertices = wm.nvertices;
    if (pieces != nullptr) *pieces = meshpieces();
    if (wm.nfaces == 0) return tovcu_success;

    for (int a = 0; a < 3; ++a) s->bbmin[a] = s->bbmax[a] = wm.vertices[a];
    for (long v = 0; v < wm.nvertices; ++v) {
        for (int a = 0; a < 3; ++a) {
            const float x = wm.vertices[3 * v + a];
            if (x < s->bbmin[a]) s->bbmin[a] = x;
            if (x > s->bbmax[a]) s->bbmax[a] = x;
        }
    }

    const std::size_t nuses = std::size_t(3 * wm.nfaces);
    std::unique_ptr<edgeuse[]> uses(new (std::nothrow) edgeuse[nuses]);
    std::unique_ptr<int32_t[]> parent(new (std::nothrow) int32_t[std::size_t(wm.nfaces)]);
    std::unique_ptr<int32_t[]> open(new (std::nothrow) int32_t[std::size_t(wm.nfaces)]());
    if (uses == nullptr || parent == nullptr || open == nullptr) {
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
        if (n == 1) {
            ++s->open_edges;
            ++open[std::size_t(uses[i].face)];
        }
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
    uses.reset();
    // A root is its piece's first facet (unions keep the smaller number), so numbering the
    // roots in facet order numbers the pieces by their first facet.
    std::unique_ptr<int32_t[]> label(new (std::nothrow) int32_t[std::size_t(wm.nfaces)]);
    if (label == nullptr) {
        *s = meshstats();
        return tovcu_failure;
    }
    for (long f = 0; f < wm.nfaces; ++f) {
        const int32_t r = find_root(parent.get(), int32_t(f));
        label[std::size_t(f)] = r == int32_t(f) ? int32_t(s->pieces++) : label[std::size_t(r)];
    }
    std::unique_ptr<meshpiece[]> piece;
    if (pieces != nullptr) {
        piece.reset(new (std::nothrow) meshpiece[std::size_t(s->pieces)]);
        if (piece == nullptr) {
            *s = meshstats();
            return tovcu_failure;
        }
    }
    // Volumes from tetrahedra on the box's lower corner, not the origin: far from the origin
    // the products would lose the digits the sum needs.
    const double o[3] = {s->bbmin[0], s->bbmin[1], s->bbmin[2]};
    for (long f = 0; f < wm.nfaces; ++f) {
        double volume, area;
        facet_measures(wm, f, o, &volume, &area);
        s->area += area;
        s->volume += volume;
        if (piece != nullptr) {
            meshpiece& p = piece[std::size_t(label[std::size_t(f)])];
            ++p.facets;
            p.open_edges += open[std::size_t(f)];
            p.volume += volume;
        }
    }
    if (pieces != nullptr) {
        pieces->count = s->pieces;
        pieces->of_facet = std::move(label);
        pieces->piece = std::move(piece);
    }
    return tovcu_success;
}

int mesh_filter_pieces(weldedmesh* wm, double minpiece, long keeppieces, piecefilter* result)
{
    *result = piecefilter();
    meshstats s;
    meshpieces pieces;
    if (meshstats_compute(*wm, &s, &pieces) != tovcu_success) return tovcu_failure;
    const long n = pieces.count;
    std::unique_ptr<bool[]> keep(new (std::nothrow) bool[std::size_t(n) + 1]);
    std::unique_ptr<int32_t[]> order(new (std::nothrow) int32_t[std::size_t(n) + 1]);
    if (keep == nullptr || order == nullptr) return tovcu_failure;
    long nclosed = 0;
    double largest = 0.0;
    for (long p = 0; p < n; ++p) {
        keep[std::size_t(p)] = true;
        const meshpiece& q = pieces.piece[std::size_t(p)];
        if (q.open_edges != 0) continue;
        order[std::size_t(nclosed++)] = int32_t(p);
        largest = std::max(largest, std::fabs(q.volume));
    }
    // Largest first; equal volumes in piece order, so the choice depends on nothing else.
    auto vol = [&](int32_t p) { return std::fabs(pieces.piece[std::size_t(p)].volume); };
    std::stable_sort(order.get(), order.get() + nclosed,
                     [&](int32_t a, int32_t b) { return vol(a) > vol(b); });
    for (long r = 0; r < nclosed; ++r) {
        const int32_t p = order[std::size_t(r)];
        if ((keeppieces > 0 && r >= keeppieces) || vol(p) < minpiece * largest)
            keep[std::size_t(p)] = false;
    }
    long kept_faces = 0;
    for (long f = 0; f < wm->nfaces; ++f)
        kept_faces += keep[std::size_t(pieces.of_facet[std::size_t(f)])] ? 1 : 0;
    for (long p = 0; p < n; ++p) {
        if (keep[std::size_t(p)]) {
            ++result->kept;
        } else {
            ++result->dropped;
            result->dropped_facets += pieces.piece[std::size_t(p)].facets;
        }
    }
    if (kept_faces == wm->nfaces) return tovcu_success;

    // Facets compacted in place, in order; vertices renumbered in order of first use into a new
    // table (a vertex two pieces share at a corner may come after its place in the new order).
    std::unique_ptr<int32_t[]> renumber(new (std::nothrow) int32_t[std::size_t(wm->nvertices) + 1]);
    float* vertices = new (std::nothrow) float[std::size_t(3 * wm->nvertices) + 3];
    if (renumber == nullptr || vertices == nullptr) {
        delete[] vertices;
        *result = piecefilter();
        return tovcu_failure;
    }
    for (long v = 0; v < wm->nvertices; ++v) renumber[std::size_t(v)] = -1;
    long nf = 0, nv = 0;
    for (long f = 0; f < wm->nfaces; ++f) {
        if (!keep[std::size_t(pieces.of_facet[std::size_t(f)])]) continue;
        for (int c = 0; c < 3; ++c) {
            const int32_t v = wm->faces[3 * f + c];
            if (renumber[std::size_t(v)] < 0) {
                renumber[std::size_t(v)] = int32_t(nv);
                for (int a = 0; a < 3; ++a) vertices[3 * nv + a] = wm->vertices[3 * long(v) + a];
                ++nv;
            }
            wm->faces[3 * nf + c] = renumber[std::size_t(v)];
        }
        ++nf;
    }
    delete[] wm->vertices;
    wm->vertices = vertices;
    wm->nfaces = nf;
    wm->nvertices = nv;
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

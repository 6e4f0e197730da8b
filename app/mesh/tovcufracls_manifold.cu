// The vertex split by facet fans: edges first (pairs of facets that bound the same wedge of
// the zero region), then vertices (the corners those pairs join), with a union-find over the
// facet corners.
#include "app/mesh/tovcufracls_manifold.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "app/util/tovcufracls_progress.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// A directed edge of a facet: the unordered vertex pair (lo < hi) as the sort key, then the
// half-edge number 3 * facet + k (edge k runs from corner k to corner k + 1). Corner numbers
// fit 32 bits: the weld refuses more.
struct halfedge {
    int32_t lo, hi;
    int32_t id;
};

inline bool halfedge_less(const halfedge& x, const halfedge& y)
{
    if (x.lo != y.lo) return x.lo < y.lo;
    if (x.hi != y.hi) return x.hi < y.hi;
    return x.id < y.id;
}

inline bool same_edge(const halfedge& x, const halfedge& y) { return x.lo == y.lo && x.hi == y.hi; }

// The half-edge of a facet that follows h.
inline int32_t next_in_facet(int32_t h) { return h - h % 3 + (h % 3 + 1) % 3; }

// The half-edge h with the vertex numbers of faces.
inline halfedge make_halfedge(const int32_t* faces, int32_t h)
{
    const int32_t a = faces[h], b = faces[next_in_facet(h)];
    return halfedge{std::min(a, b), std::max(a, b), h};
}

struct dvec3 {
    double x, y, z;
};

inline dvec3 sub(const float* a, const float* b)
{
    return dvec3{double(a[0]) - double(b[0]), double(a[1]) - double(b[1]),
                 double(a[2]) - double(b[2])};
}
inline double dot(const dvec3& a, const dvec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline dvec3 cross(const dvec3& a, const dvec3& b)
{
    return dvec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A facet of an edge, placed by the angle of its third vertex around the edge.
struct around {
    double x, y;   // the third vertex in a plane across the edge
    int32_t id;    // half-edge number
    bool forward;  // runs the edge from its lower to its higher vertex number
};

// Angular order from the reference direction, counter-clockwise about the edge's direction;
// ties keep half-edge order. Only exact double operations decide, so every machine agrees.
inline bool around_less(const around& a, const around& b)
{
    const int ha = (a.y < 0.0 || (a.y == 0.0 && a.x < 0.0)) ? 1 : 0;
    const int hb = (b.y < 0.0 || (b.y == 0.0 && b.x < 0.0)) ? 1 : 0;
    if (ha != hb) return ha < hb;
    const double c = a.x * b.y - a.y * b.x;
    if (c != 0.0) return c > 0.0;
    return a.id < b.id;
}

int32_t find_root(int32_t* parent, int32_t q)
{
    while (parent[q] != q) {
        parent[q] = parent[parent[q]];
        q = parent[q];
    }
    return q;
}

void join(int32_t* parent, int32_t a, int32_t b)
{
    a = find_root(parent, a);
    b = find_root(parent, b);
    // The smaller corner number is the root, which keeps the result independent of the
    // order of joins.
    if (a < b) parent[b] = a;
    if (b < a) parent[a] = b;
}

// Pairs the m facets of one edge (m > 2, or 2 running the same way) by the wedges they bound.
// The zero region lies against each facet's normal: for a facet running the edge forward that
// is the side of decreasing angle, so it pairs with the facet before it; a backward facet with
// the one after it. With outside set, each pairs across the wedge outside the zero region
// instead. Facets whose choices do not agree (directions that do not alternate around the
// edge) stay unpaired.
void pair_around_edge(const weldedmesh& wm, const halfedge* group, long m, bool outside,
                      int32_t* partner, std::vector<around>* scratch)
{
    const int32_t* f = wm.faces;
    const int32_t lo = group[0].lo;
    const int32_t hi = group[0].hi;
    const float* plo = wm.vertices + 3 * long(lo);
    const dvec3 d = sub(wm.vertices + 3 * long(hi), plo);
    scratch->clear();
    dvec3 e1{0.0, 0.0, 0.0}, e2{0.0, 0.0, 0.0};
    for (long i = 0; i < m; ++i) {
        const int32_t h = group[i].id;
        const int32_t base = h - h % 3;
        const int32_t a = f[h];
        const int32_t c = f[base + (h % 3 + 2) % 3];
        const dvec3 u = sub(wm.vertices + 3 * long(c), plo);
        if (i == 0) {
            // The first facet's direction across the edge is the reference.
            const double dd = dot(d, d);
            if (dd == 0.0) return;
            const double t = dot(u, d) / dd;
            e1 = dvec3{u.x - t * d.x, u.y - t * d.y, u.z - t * d.z};
            e2 = cross(d, e1);
            if (dot(e1, e1) == 0.0) return;
        }
        scratch->push_back(around{dot(u, e1), dot(u, e2), h, a == lo});
    }
    // A guarded insertion sort: the few facets of an edge, and no reliance on the rounded
    // comparisons forming a strict order.
    std::vector<around>& s = *scratch;
    for (long i = 1; i < m; ++i) {
        for (long j = i; j > 0 && around_less(s[j], s[j - 1]); --j) std::swap(s[j], s[j - 1]);
    }
    auto other = [&](long i) { return s[i].forward != outside ? (i + m - 1) % m : (i + 1) % m; };
    // Only facets that choose each other pair; on an edge of an odd count (the box cuts the
    // surface there) the one left over is a border.
    for (long i = 0; i < m; ++i) {
        const long j = other(i);
        if (other(j) == i && s[j].forward != s[i].forward) partner[s[i].id] = s[j].id;
    }
}

// Numbers the fans: corners joined through paired edges (a -> b of one facet and b -> a of
// the other join their corners at a and their corners at b) are one vertex, numbered in order
// of their first corner. faces receives each corner's number; returns the count.
long number_fans(long nh, const int32_t* partner, int32_t* parent, int32_t* number, int32_t* faces)
{
    for (int32_t h = 0; h < nh; ++h) parent[h] = h;
    for (int32_t h = 0; h < nh; ++h) {
        const int32_t g = partner[h];
        if (g < h) continue;
        join(parent, h, next_in_facet(g));
        join(parent, next_in_facet(h), g);
    }
    long count = 0;
    for (long q = 0; q < nh; ++q) number[q] = -1;
    for (long q = 0; q < nh; ++q) {
        const int32_t r = find_root(parent, int32_t(q));
        if (number[r] < 0) number[r] = int32_t(count++);
        faces[q] = number[r];
    }
    return count;
}

// Marks (doubled[h] = 1) every half-edge on an edge of the numbered mesh that has more than
// two facets or two running it the same way; edges is scratch of nh entries. True when any is.
bool find_doubled_edges(long nh, const int32_t* faces, halfedge* edges, unsigned char* doubled)
{
    for (long h = 0; h < nh; ++h) {
        edges[h] = make_halfedge(faces, int32_t(h));
        doubled[h] = 0;
    }
    std::sort(edges, edges + nh, halfedge_less);
    bool any = false;
    for (long i = 0; i < nh;) {
        long j = i + 1;
        while (j < nh && same_edge(edges[j], edges[i])) ++j;
        const bool bad = j - i > 2 || (j - i == 2 && faces[edges[i].id] == faces[edges[i + 1].id]);
        for (long k = i; bad && k < j; ++k) doubled[edges[k].id] = 1;
        any |= bad;
        i = j;
    }
    return any;
}

// Pairs the facets of the edge whose half-edges are group[0..m) as state says: 0 by the
// wedges of the zero region, 1 by the wedges outside it (an edge of two opposite facets has
// only the one pairing), 2 not at all. Undoes the edge's earlier pairs first.
void pair_edge(const weldedmesh& wm, const halfedge* group, long m, int state, int32_t* partner,
               std::vector<around>* scratch)
{
    for (long k = 0; k < m; ++k) partner[group[k].id] = -1;
    if (m < 2 || state >= 2) return;
    const int32_t h1 = group[0].id, h2 = group[1].id;
    if (m == 2 && wm.faces[h1] != wm.faces[h2]) {
        if (state == 0) {
            partner[h1] = h2;
            partner[h2] = h1;
        }
        return;
    }
    pair_around_edge(wm, group, m, state == 1, partner, scratch);
}

}  // namespace

int split_nonmanifold(weldedmesh* wm, long* nsplit)
{
    if (nsplit != nullptr) *nsplit = 0;
    const long n = wm->nfaces;
    if (n == 0) return tovcu_success;
    const long nh = 3 * n;
    const int32_t* f = wm->faces;

    // Every half-edge once in edge order (kept), and where its edge's run starts there.
    std::unique_ptr<halfedge[]> edges(new (std::nothrow) halfedge[nh]);
    std::unique_ptr<halfedge[]> scratchedges(new (std::nothrow) halfedge[nh]);
    std::unique_ptr<int32_t[]> runstart(new (std::nothrow) int32_t[nh]);
    std::unique_ptr<int32_t[]> partner(new (std::nothrow) int32_t[nh]);
    std::unique_ptr<int32_t[]> parent(new (std::nothrow) int32_t[nh]);
    std::unique_ptr<int32_t[]> number(new (std::nothrow) int32_t[nh]);
    std::unique_ptr<int32_t[]> faces(new (std::nothrow) int32_t[nh]);
    std::unique_ptr<unsigned char[]> state(new (std::nothrow) unsigned char[nh]);
    std::unique_ptr<unsigned char[]> doubled(new (std::nothrow) unsigned char[nh]);
    if (!edges || !scratchedges || !runstart || !partner || !parent || !number || !faces ||
        !state || !doubled) {
        return tovcu_failure;
    }
    std::vector<around> scratch;
    try {
        scratch.reserve(16);
    } catch (const std::bad_alloc&) {
        return tovcu_failure;
    }

    for (long h = 0; h < nh; ++h) {
        edges[h] = make_halfedge(f, int32_t(h));
        partner[h] = -1;
        state[h] = 0;
    }
    progress_report("splitting vertices", 0, 4);
    std::sort(edges.get(), edges.get() + nh, halfedge_less);
    progress_report("splitting vertices", 1, 4);

    long count = 0;
    try {
        for (long i = 0; i < nh;) {
            long j = i + 1;
            while (j < nh && same_edge(edges[j], edges[i])) ++j;
            for (long k = i; k < j; ++k) runstart[edges[k].id] = int32_t(i);
            pair_edge(*wm, edges.get() + i, j - i, 0, partner.get(), &scratch);
            i = j;
        }
        progress_report("splitting vertices", 2, 4);

        // A pairing can be right at its edge and still leave the edge doubled: when the two
        // wedges are joined around both of its ends, each end is one fan that passes the edge
        // twice. Such an edge then pairs across the other wedges, and when that is doubled
        // too, not at all (which splits its ends into the arcs between the passes). States
        // only rise, so the rounds end.
        for (;;) {
            count = number_fans(nh, partner.get(), parent.get(), number.get(), faces.get());
            if (!find_doubled_edges(nh, faces.get(), scratchedges.get(), doubled.get())) break;
            bool changed = false;
            for (long h = 0; h < nh; ++h) {
                if (!doubled[h]) continue;
                const int32_t i = runstart[h];
                long j = i + 1;
                while (j < nh && same_edge(edges[j], edges[i])) ++j;
                for (long k = i; k < j; ++k) doubled[edges[k].id] = 0;
                if (state[i] >= 2) continue;
                ++state[i];
                pair_edge(*wm, edges.get() + i, j - i, state[i], partner.get(), &scratch);
                changed = true;
            }
            if (!changed) break;
        }
    } catch (const std::bad_alloc&) {
        return tovcu_failure;
    }
    progress_report("splitting vertices", 3, 4);
    if (count != wm->nvertices) {
        float* vertices = new (std::nothrow) float[3 * count];
        if (vertices == nullptr) return tovcu_failure;
        for (long q = 0; q < nh; ++q) {
            std::memcpy(vertices + 3 * long(faces[q]), wm->vertices + 3 * long(f[q]), 12);
        }
        delete[] wm->vertices;
        wm->vertices = vertices;
        if (nsplit != nullptr) *nsplit = count - wm->nvertices;
        wm->nvertices = count;
    }
    std::memcpy(wm->faces, faces.get(), std::size_t(nh) * sizeof(int32_t));
    progress_report("splitting vertices", 4, 4);
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

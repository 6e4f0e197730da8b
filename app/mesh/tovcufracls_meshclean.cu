#include "app/mesh/tovcufracls_meshclean.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/cell/tovcufracls_tetrahedron.h"
#include "app/mesh/tovcufracls_meshio.h"
#include "app/mesh/tovcufracls_weld.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/cuvec3f.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// The area as the mesh's own measure (mode 3) gives it.
inline float facetarea(const float* v) { return triangle_from_floats(v).area(); }

// A facet by its vertex set: the sorted vertex numbers, then the facet number, so that equal
// sets sort together in facet order.
struct facetkey {
    int32_t a, b, c;
    int32_t facet;
};

inline bool facetkey_less(const facetkey& x, const facetkey& y)
{
    if (x.a != y.a) return x.a < y.a;
    if (x.b != y.b) return x.b < y.b;
    if (x.c != y.c) return x.c < y.c;
    return x.facet < y.facet;
}

// 1 for an even permutation of the sorted vertex numbers, 0 for an odd one: two facets on the
// same vertices face opposite ways exactly when these differ.
inline int facet_parity(const int32_t* f)
{
    int inversions = (f[0] > f[1]) + (f[0] > f[2]) + (f[1] > f[2]);
    return (inversions & 1) == 0 ? 1 : 0;
}

}  // namespace

void meshclean_stats::print() const
{
    std::printf(
        "cleanmesh: removed %ld of %ld facets (%ld of zero area, %ld in double-sided "
        "pairs), %ld left; %ld edges not shared by exactly two facets (%ld of one "
        "facet, %ld of more than two)\n",
        nzeroarea + npaired, nin, nzeroarea, npaired, nout, nopenedges, nborderedges,
        nopenedges - nborderedges);
}

long count_openedges(const int32_t* faces, long nfaces, long* nborder)
{
    if (nborder != nullptr) *nborder = 0;
    if (nfaces <= 0) return 0;
    const long nedges = 3 * nfaces;
    uint64_t* edges = new (std::nothrow) uint64_t[nedges];
    if (edges == nullptr) return -1;
    for (long i = 0; i < nfaces; ++i) {
        const int32_t* f = faces + 3 * i;
        for (int k = 0; k < 3; ++k) {
            uint32_t u = uint32_t(f[k]), w = uint32_t(f[(k + 1) % 3]);
            if (u > w) std::swap(u, w);
            edges[3 * i + k] = (uint64_t(u) << 32) | uint64_t(w);
        }
    }
    std::sort(edges, edges + nedges);
    long open = 0, border = 0;
    for (long i = 0; i < nedges;) {
        long j = i + 1;
        while (j < nedges && edges[j] == edges[i]) ++j;
        if (j - i != 2) ++open;
        if (j - i == 1) ++border;
        i = j;
    }
    delete[] edges;
    if (nborder != nullptr) *nborder = border;
    return open;
}

int meshclean(float* tris, long nfloats, meshclean_stats* st)
{
    *st = meshclean_stats();
    const long ntris = nfloats >= 9 ? nfloats / 9 : 0;
    st->nin = ntris;
    if (ntris == 0) return tovcu_success;

    weldedmesh wm;
    unsigned char* keep = nullptr;
    facetkey* keys = nullptr;
    if (wm.weld(tris, nfloats) != tovcu_success ||
        (keep = new (std::nothrow) unsigned char[ntris]) == nullptr ||
        (keys = new (std::nothrow) facetkey[ntris]) == nullptr) {
        delete[] keep;
        report_failure("cleanmesh error: out of memory for %ld facets\n", ntris);
        *st = meshclean_stats();
        st->nin = ntris;
        st->nout = ntris;
        st->nopenedges = -1;
        return tovcu_failure;
    }

    long nkeys = 0;
    for (long i = 0; i < ntris; ++i) {
        if ((i & 0xffff) == 0) progress_report("cleaning mesh", i, 3 * ntris);
        keep[i] = 1;
        if (facetarea(tris + 9 * i) == 0.0f) {
            keep[i] = 0;
            ++st->nzeroarea;
            continue;
        }
        int32_t v[3] = {wm.faces[3 * i], wm.faces[3 * i + 1], wm.faces[3 * i + 2]};
        std::sort(v, v + 3);
        keys[nkeys++] = facetkey{v[0], v[1], v[2], int32_t(i)};
    }
    std::sort(keys, keys + nkeys, facetkey_less);
    progress_report("cleaning mesh", ntris, 3 * ntris);

    // In each run of facets on one vertex set, the first k of either orientation go, where k
    // is the smaller of the two counts.
    for (long g0 = 0; g0 < nkeys;) {
        if ((g0 & 0xffff) == 0) progress_report("cleaning mesh", ntris + g0, 3 * ntris);
        long g1 = g0 + 1;
        while (g1 < nkeys && keys[g1].a == keys[g0].a && keys[g1].b == keys[g0].b &&
               keys[g1].c == keys[g0].c) {
            ++g1;
        }
        if (g1 - g0 > 1) {
            long counts[2] = {0, 0};
            for (long g = g0; g < g1; ++g) ++counts[facet_parity(wm.faces + 3 * keys[g].facet)];
            long k = std::min(counts[0], counts[1]);
            long left[2] = {k, k};
            for (long g = g0; g < g1; ++g) {
                const int s = facet_parity(wm.faces + 3 * keys[g].facet);
                if (left[s] > 0) {
                    --left[s];
                    keep[keys[g].facet] = 0;
                    st->npaired += 1;
                }
            }
        }
        g0 = g1;
    }
    delete[] keys;

    // Compact the survivors forward, and their welded faces with them for the edge count.
    long nout = 0;
    for (long i = 0; i < ntris; ++i) {
        if (!keep[i]) continue;
        if (nout != i) {
            std::memcpy(tris + 9 * nout, tris + 9 * i, 9 * sizeof(float));
            std::memcpy(wm.faces + 3 * nout, wm.faces + 3 * i, 3 * sizeof(int32_t));
        }
        ++nout;
    }
    delete[] keep;
    st->nout = nout;
    progress_report("cleaning mesh", 2 * ntris, 3 * ntris);
    st->nopenedges = count_openedges(wm.faces, nout, &st->nborderedges);
    if (st->nopenedges < 0) {
        // The mesh is already clean; only the edge count is missing.
        report_failure("cleanmesh error: out of memory counting the edges of %ld facets\n", nout);
        return tovcu_failure;
    }
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

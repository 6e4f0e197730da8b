// Simplification by meshoptimizer's topology-preserving edge collapse (quadric error metric).

#include "app/mesh/tovcufracls_simplify.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "app/mesh/tovcufracls_meshstats.h"
#include "gpulib/tovcumath.h"

#if defined(TOVCUFRACLS_HAVE_MESHOPT)
#include <meshoptimizer.h>
#endif

namespace tovcuda {
namespace fractallevelset {

#if defined(TOVCUFRACLS_HAVE_MESHOPT)

namespace {

// Drops the vertices no facet uses, keeping the others in order.
int compact_vertices(weldedmesh* wm)
{
    std::unique_ptr<int32_t[]> renumber(new (std::nothrow) int32_t[std::size_t(wm->nvertices) + 1]);
    if (renumber == nullptr) return tovcu_failure;
    for (long v = 0; v < wm->nvertices; ++v) renumber[std::size_t(v)] = -1;
    for (long i = 0; i < 3 * wm->nfaces; ++i) renumber[std::size_t(wm->faces[i])] = 0;
    long nv = 0;
    for (long v = 0; v < wm->nvertices; ++v) {
        if (renumber[std::size_t(v)] < 0) continue;
        renumber[std::size_t(v)] = int32_t(nv);
        for (int a = 0; a < 3; ++a) wm->vertices[3 * nv + a] = wm->vertices[3 * v + a];
        ++nv;
    }
    for (long i = 0; i < 3 * wm->nfaces; ++i) wm->faces[i] = renumber[std::size_t(wm->faces[i])];
    wm->nvertices = nv;
    return tovcu_success;
}

int simplify_once(weldedmesh* wm, long maxtriangles, float error, float* reached)
{
    const std::size_t nidx = std::size_t(3 * wm->nfaces);
    std::unique_ptr<unsigned int[]> out(new (std::nothrow) unsigned int[nidx + 3]);
    if (out == nullptr) return tovcu_failure;
    const std::size_t target = maxtriangles > 0 ? std::size_t(3 * maxtriangles) : 0;
    static_assert(sizeof(int32_t) == sizeof(unsigned int), "index width");
    const std::size_t n = meshopt_simplify(
        out.get(), reinterpret_cast<const unsigned int*>(wm->faces), nidx, wm->vertices,
        std::size_t(wm->nvertices), 3 * sizeof(float), target, error, 0, reached);
    for (std::size_t i = 0; i < n; ++i) wm->faces[i] = int32_t(out[i]);
    wm->nfaces = long(n / 3);
    return compact_vertices(wm);
}

// A copy of src into dst (dst's old content released).
int copy_mesh(const weldedmesh& src, weldedmesh* dst)
{
    dst->clear();
    dst->vertices = new (std::nothrow) float[std::size_t(3 * src.nvertices) + 3];
    dst->faces = new (std::nothrow) int32_t[std::size_t(3 * src.nfaces) + 3];
    if (dst->vertices == nullptr || dst->faces == nullptr) {
        dst->clear();
        return tovcu_failure;
    }
    std::copy(src.vertices, src.vertices + 3 * src.nvertices, dst->vertices);
    std::copy(src.faces, src.faces + 3 * src.nfaces, dst->faces);
    dst->nvertices = src.nvertices;
    dst->nfaces = src.nfaces;
    return tovcu_success;
}

// True when the simplified mesh kept the input's topology as far as a slicer can tell: no edge
// of more than two facets, every two-facet edge run both ways, no new open edge.
bool kept_topology(const weldedmesh& wm, const meshstats& before, bool* ok)
{
    meshstats s;
    *ok = meshstats_compute(wm, &s) == tovcu_success;
    return *ok && s.nonmanifold_edges <= before.nonmanifold_edges &&
           s.unpaired_edges <= before.unpaired_edges && s.open_edges <= before.open_edges;
}

// Collapses to the budget, or where that pinches, in steps (each to half the facets at most,
// then smaller), keeping the last mesh whose topology held: the collapses keep borders and
// orientation but may squeeze a thin wall of the fractal until its two sides share edges, and a
// smaller step may still get past. cur is the start and
// the result. Returns 1, or -1 when memory runs out.
int simplify_in_steps(weldedmesh* cur, long maxtriangles, float error, const meshstats& before,
                      float* reached)
{
    weldedmesh trial;
    // One pass to the budget first: on a smooth surface it gets furthest within the error.
    double share = maxtriangles > 0 ? double(maxtriangles) / double(cur->nfaces) : 0.0;
    while (maxtriangles <= 0 || cur->nfaces > maxtriangles) {
        long target = long(double(cur->nfaces) * share);
        if (maxtriangles > 0 && target < maxtriangles) target = maxtriangles;
        if (maxtriangles <= 0) target = 0;
        if (copy_mesh(*cur, &trial) != tovcu_success) return tovcu_failure;
        float r = 0.0f;
        if (simplify_once(&trial, target, error, &r) != tovcu_success) return tovcu_failure;
        bool ok = true;
        const bool sound = kept_topology(trial, before, &ok);
        if (!ok) return tovcu_failure;
        if (sound && trial.nfaces < cur->nfaces) {
            std::swap(cur->vertices, trial.vertices);
            std::swap(cur->faces, trial.faces);
            std::swap(cur->nvertices, trial.nvertices);
            std::swap(cur->nfaces, trial.nfaces);
            *reached = r > *reached ? r : *reached;
            if (maxtriangles <= 0) break;
            continue;
        }
        // The error bound stopped the collapses, or they pinched: a gentler step, until steps
        // of a few percent no longer help.
        if (!sound && share < 0.9) {
            share = share < 0.5 ? 0.5 : 1.0 - (1.0 - share) / 2.0;
            continue;
        }
        break;
    }
    return tovcu_success;
}

}  // namespace

bool mesh_simplify_available() { return true; }

int mesh_simplify(weldedmesh* wm, long maxtriangles, double maxerror, simplifyresult* result)
{
    *result = simplifyresult();
    result->facets_before = result->facets = wm->nfaces;
    if (wm->nfaces == 0) return tovcu_success;
    const float error = maxerror > 0.0 ? float(maxerror) : 0.01f;
    meshstats before;
    meshpieces pieces;
    if (meshstats_compute(*wm, &before, &pieces) != tovcu_success) return tovcu_failure;
    long nclosed = 0;
    for (long p = 0; p < pieces.count; ++p) nclosed += pieces.piece[std::size_t(p)].open_edges == 0;
    // Each small closed piece keeps at least four facets: many of them hold the collapses above
    // the budget. Then the smallest go and the rest is simplified again from the input, with
    // half as many pieces each time, as long as the pieces still take a fair share of it.
    weldedmesh trial;
    long keep = nclosed;
    for (;;) {
        if (copy_mesh(*wm, &trial) != tovcu_success) return tovcu_failure;
        piecefilter pf;
        if (keep < nclosed && mesh_filter_pieces(&trial, 0.0, keep, &pf) != tovcu_success)
            return tovcu_failure;
        float reached = 0.0f;
        if (simplify_in_steps(&trial, maxtriangles, error, before, &reached) != tovcu_success)
            return tovcu_failure;
        const bool fits = maxtriangles <= 0 || trial.nfaces <= maxtriangles;
        result->pieces_dropped = keep < nclosed ? pf.dropped : 0;
        result->error = reached;
        if (fits || keep <= 1 || long(4) * keep < trial.nfaces / 10) break;
        keep = (keep + 1) / 2;
    }
    std::swap(wm->vertices, trial.vertices);
    std::swap(wm->faces, trial.faces);
    std::swap(wm->nvertices, trial.nvertices);
    std::swap(wm->nfaces, trial.nfaces);
    result->facets = wm->nfaces;
    return tovcu_success;
}

#else

bool mesh_simplify_available() { return false; }

int mesh_simplify(weldedmesh* wm, long, double, simplifyresult* result)
{
    *result = simplifyresult();
    result->facets_before = result->facets = wm->nfaces;
    return tovcu_failure;
}

#endif

}  // namespace fractallevelset
}  // namespace tovcuda

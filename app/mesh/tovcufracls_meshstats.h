#ifndef TOVCUFRACLS_MESHSTATS_H
#define TOVCUFRACLS_MESHSTATS_H

#include "app/mesh/tovcufracls_weld.h"

namespace tovcuda {
namespace fractallevelset {

// What a mesh tool reports of a mesh: sizes, the pieces (facets joined through edges that
// exactly two facets share, so bodies touching along an edge count apart), the
// edges that are not shared by exactly two facets, and the enclosed volume, surface area and
// bounding box. Volume and area are summed in double, facet by facet in facet order, so they
// are the same on every machine.
struct meshstats {
    long facets = 0;
    long vertices = 0;
    long edges = 0;              // distinct undirected edges
    long pieces = 0;             // facets connected through two-facet edges
    long open_edges = 0;         // edges of one facet
    long nonmanifold_edges = 0;  // edges of three or more facets
    long unpaired_edges = 0;     // two-facet edges whose facets run them the same way
    double volume = 0.0;         // signed: positive for an outward-facing closed surface
    double area = 0.0;
    float bbmin[3] = {0.0f, 0.0f, 0.0f};
    float bbmax[3] = {0.0f, 0.0f, 0.0f};
};

// The statistics of a welded mesh. Returns 1, or -1 when memory runs out (s left zeroed);
// prints nothing.
[[nodiscard]] int meshstats_compute(const weldedmesh& wm, meshstats* s);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

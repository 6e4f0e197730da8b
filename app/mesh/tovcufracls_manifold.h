#ifndef TOVCUFRACLS_MANIFOLD_H
#define TOVCUFRACLS_MANIFOLD_H

#include "app/mesh/tovcufracls_weld.h"

namespace tovcuda {
namespace fractallevelset {

// Gives each piece of surface its own copy of the vertices it shares with another piece only
// along an edge or at a point, so that afterwards no edge has more than two facets, the two
// facets of an edge run it in opposite directions, and the facets around each vertex form one
// fan. An edge of exactly two opposite facets keeps them together. On an edge of more facets,
// they are sorted by angle around it and each is paired with its neighbour on the side the
// zero region lies (against its normal); facets that do not choose each other (an odd count
// where the box cuts the surface, or directions that do not alternate) stay unpaired there.
// Where a pairing still leaves an edge doubled (its two wedges joined around both ends), the
// edge pairs across the other wedges, and failing that not at all. The
// corners joined through paired edges become one vertex; vertices are numbered in order of
// first appearance, so a mesh that needs no split keeps the weld's numbering exactly.
// Returns 1 (*nsplit, when not null, the number of vertices added), or -1 with the mesh
// unchanged when memory runs out; prints nothing.
int split_nonmanifold(weldedmesh* wm, long* nsplit);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

#ifndef TOVCUFRACLS_MESHREFINE_H
#define TOVCUFRACLS_MESHREFINE_H

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/mesh/tovcufracls_meshstats.h"
#include "app/mesh/tovcufracls_simplify.h"

namespace tovcuda {
namespace fractallevelset {

// What to make of a whole mesh before it is written: small pieces dropped, then the facets
// simplified to a budget. All off by default.
struct refineopts {
    double minpiece = 0.0;  // share of the largest closed piece's volume
    long keeppieces = 0;    // the largest closed pieces kept; 0: all
    long maxtriangles = 0;  // facet budget; 0: none
    double maxerror = 0.0;  // simplification's deviation, share of the extent; 0: 1%
    bool any() const { return minpiece > 0.0 || keeppieces > 0 || maxtriangles > 0; }
};

struct refineresult {
    piecefilter pieces;
    simplifyresult simplified;
    bool simplify_ran = false;
};

// Welds the mesh, drops pieces and simplifies as opts asks, and puts the facets back into the
// bag (9 floats each, in their new order). Returns 1, or -1 after one "refine_mesh error: ..."
// line when memory runs out or the simplification cannot keep the surface closed (the mesh
// then unchanged).
[[nodiscard]] int refine_mesh(bagoftriangles* mesh, const refineopts& opts, refineresult* result);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

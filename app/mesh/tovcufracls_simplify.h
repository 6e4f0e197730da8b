#ifndef TOVCUFRACLS_SIMPLIFY_H
#define TOVCUFRACLS_SIMPLIFY_H

#include "app/mesh/tovcufracls_weld.h"

namespace tovcuda {
namespace fractallevelset {

// True when this build can simplify (it was built with meshoptimizer).
bool mesh_simplify_available();

// What a simplification reached.
struct simplifyresult {
    long facets_before = 0;
    long facets = 0;
    double error = 0.0;       // the largest deviation, relative to the mesh's extent
    long pieces_dropped = 0;  // the smallest closed pieces dropped to meet the budget
};

// Reduces a welded mesh towards maxtriangles facets (0: no count limit) within maxerror of its
// shape (relative to its extent; 0: a default of 1%) by edge collapses that keep its topology:
// a closed, manifold mesh stays so (checked after each step of collapses; a step that pinches
// the surface is taken back and tried smaller), and open borders do not move. Where the
// collapses stop above the budget because of many small pieces, the smallest closed pieces are
// dropped and the rest simplified again from the input. Deterministic. Returns 1 (the facets may
// stay above the budget: result->facets says what was reached), or -1 with the mesh unchanged
// when memory runs out or the build has no simplifier; prints nothing.
[[nodiscard]] int mesh_simplify(weldedmesh* wm, long maxtriangles, double maxerror,
                                simplifyresult* result);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

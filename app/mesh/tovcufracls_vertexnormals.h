#ifndef TOVCUFRACLS_VERTEXNORMALS_H
#define TOVCUFRACLS_VERTEXNORMALS_H

#include "app/mesh/tovcufracls_weld.h"

namespace tovcuda {
namespace fractallevelset {

// Area-weighted vertex normals of the welded mesh: each vertex's normal is the sum of its
// facets' cross products (twice their areas times their unit normals), summed in double in
// facet order and scaled to unit length; (0, 0, 0) where that sum cancels (its length is at most
// 1e-6 of the summed lengths). out must hold 3 * wm.nvertices floats. Returns 1, or -1 when memory
// for the sums runs out (out is then unspecified); prints nothing.
int vertex_normals(const weldedmesh& wm, float* out);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

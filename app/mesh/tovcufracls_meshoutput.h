#ifndef TOVCUFRACLS_MESHOUTPUT_H
#define TOVCUFRACLS_MESHOUTPUT_H

// Layer mesh: the host-side mesh after the pipeline. The triangle bag, the weld into shared
// vertices, cleaning, the writers (ASCII and binary STL, PLY, OBJ; whole-mesh, and streamed in
// meshstream.h), the choice of format by the output path, and the preview picture. It uses
// only the cell layer's simplex types and util.

#include "app/mesh/tovcufracls_bagoftriangles.h"

namespace tovcuda {
namespace fractallevelset {

// Writes the mesh in the format its path asks for: ".ply" a welded binary PLY, ".obj" a
// welded OBJ (either in any letter case), anything else an STL, binary when binarystl is set,
// else the ASCII file of save_stl. Returns the writer's result (1, or -1 after its message).
int save_mesh(const char* path, bagoftriangles* mesh, bool binarystl);

// Cleans the mesh in place (see meshclean) and shrinks its array to the facets that are left;
// at verbosity above 0 prints the "cleanmesh: ..." line. Returns 1, or -1 after a message when
// memory runs out; the mesh must then not be used.
int clean_mesh(bagoftriangles* mesh, int verbosity);

// The total area of the mesh's facets, each as the area kernel measures it, summed in double
// in facet order.
float mesh_area(const bagoftriangles& mesh);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

#ifndef TOVCUFRACLS_MESHOUTPUT_H
#define TOVCUFRACLS_MESHOUTPUT_H

// Layer mesh: the host-side mesh after the pipeline. The triangle bag, the weld into shared
// vertices, cleaning, the writers (ASCII and binary STL, PLY, OBJ; whole-mesh, and streamed in
// meshstream.h), the choice of format by the output path, the preview picture, and the output
// file every one of them writes through (outputfile.h). It uses only the cell layer's simplex
// types and util.

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/mesh/tovcufracls_meshio.h"
#include "app/mesh/tovcufracls_outputfile.h"

namespace tovcuda {
namespace fractallevelset {

// Writes the mesh in the format its path asks for: ".ply" a welded binary PLY, ".obj" a
// welded OBJ (either in any letter case), anything else an STL, binary when binarystl is set,
// else the ASCII file of save_stl. opts (may be null) goes to the welded writers, which fill in
// its vertex count; STL has no shared vertices and ignores it. With held the file is only
// finished and handed to *held, for the caller to publish (outputfile_publish) once every
// output of the run is finished. Returns the writer's result (1, or -1 after its message).
int save_mesh(const char* path, bagoftriangles* mesh, bool binarystl, weldedwrite* opts = nullptr,
              outputfile* held = nullptr);
// The same in the format given, whatever path's name says (a pipe, /dev/fd/N).
int save_mesh(const char* path, meshfileformat format, bagoftriangles* mesh, bool binarystl,
              weldedwrite* opts = nullptr, outputfile* held = nullptr);

// The writer save_mesh calls for a format: "save_stl", "save_binarystl", "save_ply",
// "save_obj" or "save_3mf"; for path, the format its name asks for.
const char* save_mesh_writer(meshfileformat format, bool binarystl);
const char* save_mesh_writer(const char* path, bool binarystl);

// Before any work: 1 when path can be written (see outputfile_check), else -1 after the
// writer's (of format) "<writer> error: could not open PATH for writing: <reason>." line.
int check_mesh_output(const char* path, meshfileformat format, bool binarystl);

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

#ifndef TOVCUFRACLS_DIST_GATHER_H
#define TOVCUFRACLS_DIST_GATHER_H

// Layer dist: the mesh of several processes on process 0, for the writers that number its
// vertices over all of it (PLY, OBJ) and the steps that read all of it (cleaning, vertex
// normals, 3MF, the print steps, the picture). Every process fills the triangles of its own
// range of device threads, and they reach process 0 in thread order: the one process's mesh,
// byte for byte. A writer alone takes them as they come (dist_stream_to0); the steps that read
// the whole mesh run on process 0 as one process runs them, and every mesh they ask for is
// gathered there whole (dist_gather_mesh), as one process holds it. The other processes hold
// their share only while it is made and sent.

#include <cstddef>

#include "app/cell/tovcufracls_mtgrid.h"
#include "app/mesh/tovcufracls_bagoftriangles.h"

namespace tovcuda {
namespace fractallevelset {

// Process 0 only (the others are in dist_mesh_serve): replaces the mesh's floats by the
// triangles of pars's grid as marchingtets_gpu makes them for one process, made by every
// process. chunkbytes bounds each process's working memory as in marchingtets_stream.
// Returns tovcu_success, or tovcu_failure after the one line of the first failing process;
// on failure the mesh is emptied.
[[nodiscard]] int dist_gather_mesh(const marchingtet_pars& pars, bagoftriangles* mesh,
                                   int nblockdiv, int nthreads, int verbosity,
                                   std::size_t chunkbytes);

// Mode 1 through one writer of process 0 (PLY, OBJ, a scaled STL), on every process: each
// streams its thread range; process 0 hands sink the whole count, its own triangles as they
// are filled, then the others' in rank order, in pieces of a quarter of chunkbytes as they
// arrive: the one process's stream, never held whole on process 0 (each other process holds its
// share until it is sent). sink is process 0's and unused elsewhere. Returns tovcu_success, or
// tovcu_failure on every process after the one line of the first failing one (the sink's own).
[[nodiscard]] int dist_stream_to0(const marchingtet_pars& pars, trianglesink* sink, int nblockdiv,
                                  int nthreads, int verbosity, std::size_t chunkbytes);

// Every process but 0, while process 0 runs the whole-mesh steps: takes part in each of its
// dist_gather_mesh calls (the same nblockdiv, nthreads and verbosity on every process) until
// process 0 calls dist_mesh_done, and returns the exit status it gives.
int dist_mesh_serve(int nblockdiv, int nthreads, int verbosity, std::size_t chunkbytes);

// Process 0, once its steps are over: ends the others' dist_mesh_serve with the run's status.
void dist_mesh_done(int status);

// The primitive under dist_gather_mesh, on every process: process q's n floats of mine go to
// all[offset_q ..) on process 0, offset_q being the floats of the processes before q, in calls
// of at most piece floats a process. Process 0's own floats must already be at all[0 ..) (it
// passes mine == all) and all must hold the sum of every n; all is unused elsewhere. The sum
// must fit an int (it is a mesh's float count). Returns true on every process, or false on all
// when a transfer failed.
[[nodiscard]] bool dist_gather_floats(const float* mine, long n, float* all, long piece);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

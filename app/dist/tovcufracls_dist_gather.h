#ifndef TOVCUFRACLS_DIST_GATHER_H
#define TOVCUFRACLS_DIST_GATHER_H

// Layer dist: the whole mesh of several processes on process 0, for the steps that read all of
// it (the welded formats, cleaning, vertex normals, the print steps, the picture). Process 0
// runs those steps as one process runs them; every mesh they ask for is made by all processes,
// each filling the triangles of its own range of device threads, and reaches process 0 in
// thread order: the one process's mesh, byte for byte. Process 0 then holds the whole mesh, as
// one process does; the others hold their share only while it is made and sent.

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

// The dist layer of a build without MPI: one process, nothing to exchange.

#include "app/dist/tovcufracls_dist.h"

#include <cassert>

#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

int dist_begin(int*, char***) { return tovcu_success; }

void dist_end() {}

int dist_rank() { return 0; }

int dist_processes() { return 1; }

mt_threadrange dist_range(long) { return mt_threadrange(); }

mt_split* dist_split() { return nullptr; }

bool dist_agree(bool ok) { return ok; }

bool dist_same(unsigned long long) { return true; }

long dist_sum(long value) { return value; }

float dist_fold(const std::vector<float>& values)
{
    float sum = 0.0f;
    for (float v : values) sum += v;
    return sum;
}

int dist_stream_stl(const marchingtet_pars&, const char*, bool, int, int, int, std::size_t, long*)
{
    assert(false && "a single process streams through the mesh layer's writers");
    return tovcu_failure;
}

// One process makes its mesh itself and has no others to serve or to gather from.
int dist_gather_mesh(const marchingtet_pars& pars, bagoftriangles* mesh, int nblockdiv,
                     int nthreads, int verbosity, std::size_t)
{
    return marchingtets_gpu(pars, mesh, nblockdiv, nthreads, verbosity);
}

int dist_stream_to0(const marchingtet_pars& pars, trianglesink* sink, int nblockdiv, int nthreads,
                    int verbosity, std::size_t chunkbytes)
{
    return marchingtets_stream(pars, sink, nblockdiv, nthreads, verbosity, chunkbytes);
}

int dist_mesh_serve(int, int, int, std::size_t)
{
    assert(false && "process 0 is the only process");
    return 1;
}

void dist_mesh_done(int) {}

bool dist_gather_floats(const float*, long, float*, long) { return true; }

}  // namespace fractallevelset
}  // namespace tovcuda

#ifndef TOVCUFRACLS_RUNJOB_H
#define TOVCUFRACLS_RUNJOB_H

// The run shapes of the driver (inputmain): one run's record, and the four ways it is carried
// out once the job is read and checked. Internal to the run layer.

#include <chrono>
#include <cstddef>

#include "app/cell/tovcufracls_mtgrid.h"
#include "app/mesh/tovcufracls_meshio.h"
#include "app/mesh/tovcufracls_meshrefine.h"
#include "app/mesh/tovcufracls_meshscale.h"
#include "app/run/tovcufracls_commandline.h"
#include "app/run/tovcufracls_parseinputfile.h"

namespace tovcuda {
namespace fractallevelset {

// The shapes a run takes, chosen once. Mode 1 streams the mesh to the file, never holding it
// whole, unless a step needs the whole mesh; with several processes mode 1 streams one STL
// file from all of them or streams all their triangles through process 0's writer, modes 2
// and 3 join their processes' results, and a step that needs the whole mesh runs on process 0
// with the mesh gathered from all of them.
enum class runshape {
    several_stream,
    several_onewriter,
    several_result,
    several_whole,
    stream,
    whole
};

struct runplan {
    runshape shape = runshape::whole;
    bool preview = false;
    // Modes 2 and 3 build the mesh too when it is to be cleaned (they then count and measure
    // the cleaned mesh) or pictured; a picture alone leaves their results to their own passes.
    bool needmesh = false;
};

// What the closing line reports beyond the file: the print size, the pieces and the
// simplification, and for an STL of the zero set that its edges may be shared by four facets.
struct summarynotes {
    meshscale scale;
    const refineresult* refine = nullptr;
    long dropped_degenerate = 0;  // zero-area facets a 3MF file leaves out
    bool coarsened = false;       // the grid made coarser for the triangle budget
    int grid[3] = {0, 0, 0};
    bool zeroset_stl = false;
};

// One run: its parameters, the grid record, the command line's switches and the clock of its
// summary line.
struct runjob {
    const inputpars& pars;
    marchingtet_pars mt;
    const char* outpath;
    const commandline& cl;
    std::chrono::steady_clock::time_point start;
    double estimated_triangles = -1.0;     // from the sampled count before the run; < 0: none
    meshfileformat format = meshfile_stl;  // of the mesh output (its extension or --format)

    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    meshscale scale() const
    {
        return meshscale_for(mt.xyz_min, mt.xyz_max, double(pars.printsize));
    }
    summarynotes notes() const
    {
        summarynotes n;
        n.scale = scale();
        n.zeroset_stl = pars.isolevel == 0.0f && format == meshfile_stl;
        return n;
    }
};

// The print keys that work on the whole mesh (pieces, budget).
refineopts refine_of(const inputpars& pars);

// The streamed run's working memory for chunkmb, shrunk to what the machine has; 0 (the
// pipeline's own sizing) for chunkmb = 0.
std::size_t stream_budget(int chunkmb);

// The shapes: each returns the program's exit status.
int run_several_stream(const runjob& job);
int run_several_onewriter(const runjob& job);
int run_several_result(const runjob& job);
int run_several_whole(const runjob& job, const runplan& plan);
int run_stream(const runjob& job);
int run_whole(const runjob& job, const runplan& plan);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

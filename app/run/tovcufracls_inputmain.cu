#include "app/run/tovcufracls_inputmain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/dist/tovcufracls_dist.h"
#include "app/field/tovcufracls_fieldbatch.h"
#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/mesh/tovcufracls_manifold.h"
#include "app/mesh/tovcufracls_meshio.h"
#include "app/mesh/tovcufracls_meshoutput.h"
#include "app/mesh/tovcufracls_meshrefine.h"
#include "app/mesh/tovcufracls_meshscale.h"
#include "app/mesh/tovcufracls_meshstream.h"
#include "app/mesh/tovcufracls_outputfile.h"
#include "app/mesh/tovcufracls_preview.h"
#include "app/mesh/tovcufracls_simplify.h"
#include "app/mesh/tovcufracls_weld.h"
#include "app/pipeline/tovcufracls_launch.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/run/tovcufracls_commandline.h"
#include "app/run/tovcufracls_estimate.h"
#include "app/run/tovcufracls_help.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "app/run/tovcufracls_runjob.h"
#include "app/run/tovcufracls_stats.h"
#include "app/util/tovcufracls_memory.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcu_cputhreading.h"
#include "gpulib/tovcu_portability.h"
#include "gpulib/tovcumath.h"
#include "textlib/tovstring4_class.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// True, after one line naming both, when the run is to write path a (if used) over path b.
bool refuse_same(bool used, const char* what_a, const char* a, const char* what_b, const char* b)
{
    if (!used || !outputfile_same(a, b)) return false;
    report_failure("inputmain error: %s %s and %s %s are the same file\n", what_a, a, what_b, b);
    return true;
}

// The command line's overrides as entries of the input list. A key no table entry reads is
// refused here, unlike in a file (which may carry keys of other versions): on the command
// line it is a typing slip that would otherwise run another job than the one asked for.
bool take_overrides(const commandline& cl, inputlist* list)
{
    bool ok = true;
    for (const std::string& o : cl.overrides) {
        std::string key = o.substr(0, o.find('='));
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.erase(0, 1);
        // An empty key is append_override's to refuse.
        if (!key.empty() && inputkey_index(key.c_str(), long(key.size())) < 0) {
            report_failure(
                "inputmain error: unknown key %s on the command line; did you mean %s? (--help "
                "lists the keys)\n",
                key.c_str(), inputkey_nearest(key.c_str(), long(key.size())));
            ok = false;
            continue;
        }
        ok = append_override(o.c_str(), list) == tovcu_success && ok;
    }
    return ok;
}

// What the run is asked for: the command line read, the overrides taken.
struct runargs {
    commandline cl;
    std::string outpath;
    inputlist overrides;
    meshfileformat format = meshfile_stl;  // of the mesh output, once prepare_run has read it
    bool bad = false;
    const char* input() const { return cl.input.c_str(); }
    const char* out() const { return outpath.c_str(); }
};

// What needs the whole mesh in one place (process 0 of several): every step after the count
// that reads more than a window of it.
bool whole_mesh_steps(const inputpars& pars, meshfileformat format, const commandline& cl)
{
    return pars.cleanmesh || pars.vertexnormals || pars.previewfile[0] != '\0' ||
           refine_of(pars).any() || format == meshfile_3mf || cl.stats;
}

// Everything before the work, on every process: the input read and checked, and every file
// the run would write tried, so that an output that would replace the input or another
// output, or a folder that takes no file, fails now, not after the meshing.
bool prepare_run(runargs& a, inputpars* pars)
{
    // Every bad value is reported, the file's and the command line's alike.
    if (parse_input(a.input(), pars, &a.overrides) != tovcu_success || a.bad) return false;
    pars->verbosity += a.cl.verbose;
    // A grid with more cells than the default nblockdiv's launch has int threads for walks
    // more cells per thread instead; a grid that fits keeps its launch and so its output order.
    // Another nblockdiv is the user's own choice: kept, and refused where it cannot launch.
    const int asked = pars->nblockdiv;
    if (asked == inputpars().nblockdiv)
        pars->nblockdiv = mt_launch_nblockdiv(inputpars_to_marchingtet_pars(*pars), asked,
                                              pars->nthreads);
    if (inputpars_check(*pars) != tovcu_success) return false;
    if (pars->nblockdiv != asked && pars->verbosity > 0) {
        std::printf(
            "inputmain: nblockdiv raised from %d to %d so that the %ld cells fit the 32-bit "
            "device thread count (blocks of %d threads)\n",
            asked, pars->nblockdiv, mt_cell_count(inputpars_to_marchingtet_pars(*pars)),
            pars->nthreads);
    }
    const char* out = a.out();
    const bool preview = pars->previewfile[0] != '\0';
    const bool meshfile = pars->operatingmode == 1;
    // Without a mesh, standard output goes back to the result line, unless the statistics keep
    // it for themselves.
    if (!meshfile && !commandline_stats_to_stdout(a.cl)) commandline_give_back_stdout();
    if (meshfile && commandline_stats_to_stdout(a.cl) &&
        (commandline_stdout_taken() || commandline_mesh_to_stdout(a.cl))) {
        report_failure(
            "inputmain error: the mesh and --stats cannot both go to standard output; give "
            "--stats=FILE, or a file for the mesh\n");
        return false;
    }
    // The format decides the checks below; a name that gives none is refused in its turn.
    const std::string named = a.cl.named.empty() ? std::string(out) : a.cl.named;
    const bool formatted = commandline_output_format(a.cl, named, &a.format, true);
    // The zero set's double-sided sheets face both ways at once: their vertices would get zero
    // normals. Cleaning removes the sheets; a level surface has none.
    if (pars->vertexnormals && !pars->cleanmesh && pars->isolevel == 0.0f) {
        report_failure(
            "inputmain error: vertexnormals needs cleanmesh = 1 on the zero-set surface (its "
            "double-sided sheets have no normal), or an isolevel above 0\n");
        return false;
    }
    if (pars->maxtriangles > 0 && !mesh_simplify_available()) {
        report_failure(
            "inputmain error: maxtriangles needs a build with meshoptimizer (Debian: "
            "libmeshoptimizer-dev), and this one has none\n");
        return false;
    }
    if (refuse_same(meshfile, "output", out, "input", a.input()) ||
        refuse_same(preview, "previewfile", pars->previewfile, "input", a.input()) ||
        refuse_same(preview && meshfile, "previewfile", pars->previewfile, "output", out)) {
        return false;
    }
    if (meshfile && !formatted && !commandline_output_format(a.cl, named, &a.format)) return false;
    // Several processes write one file: process 0 tries it (and the picture, which it draws),
    // and the others learn at the boundary that follows, without a temporary of their own.
    const bool tries = dist_processes() <= 1 || dist_rank() == 0;
    if (meshfile && tries && check_mesh_output(out, a.format, pars->binarystl) != tovcu_success)
        return false;
    return !preview || !tries || check_preview_output(pars->previewfile) == tovcu_success;
}

// The processes agree that they run one job: the parsed values, the output and the build.
unsigned long long job_digest(const inputpars& pars, const char* out)
{
    unsigned long long h = inputpars_digest(pars);
    const std::string rest = std::string(out) + '\0' + tovcufracls_version + '\0' +
                             tovcu_backend_name;
    for (unsigned char c : rest) h = (h ^ c) * 1099511628211ull;
    return h;
}

runplan plan_run(const inputpars& pars, const runargs& a, bool several)
{
    runplan r;
    r.preview = pars.previewfile[0] != '\0';
    const bool mode1 = pars.operatingmode == 1;
    r.needmesh = mode1 || pars.cleanmesh || r.preview;
    if (several) {
        // All processes write an STL file at once; PLY and OBJ (numbered over the whole
        // mesh) and a print size (a scaling step) stream through process 0's writer; the
        // whole-mesh steps take the mesh gathered on process 0.
        if (!r.needmesh) {
            r.shape = runshape::several_result;
        } else if (!mode1 || whole_mesh_steps(pars, a.format, a.cl)) {
            r.shape = runshape::several_whole;
        } else if (pars.printsize <= 0.0f && a.format == meshfile_stl) {
            r.shape = runshape::several_stream;
        } else {
            r.shape = runshape::several_onewriter;
        }
    } else if (mode1 && !whole_mesh_steps(pars, a.format, a.cl)) {
        r.shape = runshape::stream;
    }
    return r;
}

}  // namespace

int inputmain(int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    runargs args;
    commandline_parse(argc, argv, &args.cl);
    switch (args.cl.what) {
        case commandline::help: print_help(stdout); return 0;
        case commandline::version: print_version(stdout); return 0;
        case commandline::usage:
            std::printf("useage: (execname) [inputfile.inp] [optional outputfile.stl]\n");
            return 1;
        case commandline::refused: return 1;
        case commandline::run: break;
    }
    args.outpath = args.cl.output.empty()  ? std::string("./output.stl")
                   : args.cl.output == "-" ? std::string("/dev/stdout")
                                           : args.cl.output;
    // A reader that leaves a pipe early makes a write fail with a message, not end the run.
    outputfile_ignore_sigpipe();
    args.bad = !take_overrides(args.cl, &args.overrides);
    const bool several = dist_processes() > 1;
    inputpars pars;
    // All processes go on, or all stop; and they must all run the same job.
    if (!dist_agree(prepare_run(args, &pars))) return 1;
    if (!dist_same(job_digest(pars, args.out()))) return 1;
    runjob job{pars, inputpars_to_marchingtet_pars(pars), args.out(), args.cl, start};
    job.format = args.format;
    if (pars.verbosity > 0) pars.print();
    const runplan plan = plan_run(pars, args, several);
    if (pars.verbosity > 1 && dist_rank() == 0) {
        // The device the run gets; a multiprocessor of the CPU device is a worker thread.
        int sms = 0;
        if (cudaDeviceGetAttribute(&sms, cudaDevAttrMultiProcessorCount, 0) == cudaSuccess) {
            std::fprintf(stderr, "debug: %s device, %d multiprocessors, %s field\n",
                         tovcu_backend_name, sms, fieldbatch_isa_name(fieldbatch_active_isa()));
        } else {
            cudaGetLastError();  // not the run's error: the launches check their own
        }
    }
    // A long job says how big it is (always on a terminal), and one whose output cannot fit on
    // its disk stops now rather than after the count.
    // Under several processes the whole mesh is made on process 0 as one process makes it,
    // from the same estimate (the triangle budget's first grid); the others wait for it.
    bool ok = true;
    if (!several || (plan.shape == runshape::several_whole && dist_rank() == 0)) {
        jobestimate e;
        ok = estimate_job(pars, args.out(), args.format, &e) == tovcu_success;
        if (ok && e.sampled && !args.cl.quiet && (pars.verbosity >= 1 || isatty(STDERR_FILENO)))
            print_estimate(e);
        ok = ok && !estimate_refuses(e, args.out());
        ok = ok && !(pars.operatingmode == 1 && args.format == meshfile_stl &&
                     estimate_refuses_binarystl(e, pars.binarystl));
        if (ok && e.sampled) job.estimated_triangles = e.triangles;
    }
    if (plan.shape == runshape::several_whole) ok = dist_agree(ok);
    if (!ok) return 1;
    progress_begin();
    switch (plan.shape) {
        case runshape::several_stream: return run_several_stream(job);
        case runshape::several_result: return run_several_result(job);
        case runshape::several_onewriter: return run_several_onewriter(job);
        case runshape::several_whole: return run_several_whole(job, plan);
        case runshape::stream: return run_stream(job);
        case runshape::whole: break;
    }
    return run_whole(job, plan);
}

}  // namespace fractallevelset
}  // namespace tovcuda
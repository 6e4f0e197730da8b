// Fuzzes the input-file reader with arbitrary bytes as the file, through to the run parameters
// and, for jobs small enough to run in a moment, through the pipeline of the chosen mode.
//
// Checks beyond "no crash, no undefined behaviour, no leak":
// - every key/value entry is a non-empty key and value, stripped, holding no comment marker,
//   and the key holds no "=";
// - parameters that pass the check can be launched.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "gpulib/cpu/tovcu_cpudevice.h"
#include "textlib/tovstring4_class.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

std::string g_path;

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_inputfile: broken promise: %s\n", what);
        __builtin_trap();
    }
}

void remove_scratch()
{
    if (!g_path.empty()) std::remove(g_path.c_str());
}

bool is_space(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

void check_text(const tov::tovstring& s, bool key)
{
    require(s.length > 0, "empty key or value");
    require(!is_space(s[0]) && !is_space(s[s.length - 1]), "key or value not stripped");
    require(s.find('#', 0, true) < 0, "comment left in key or value");
    require(s.find("//", 0, true) < 0, "comment left in key or value");
    if (key) require(s.find('=', 0, true) < 0, "key holds the separator");
}

// Jobs that finish in well under a millisecond: a few cells, few threads, few iterations.
bool small_job(const inputpars& p)
{
    const long cells = long(p.Nx) * long(p.Ny) * long(p.Nz);
    return cells <= 27 && p.nthreads <= 64 && p.fractaliter <= 200;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = std::getenv("TMPDIR");
    g_path = std::string(dir != nullptr ? dir : "/tmp") + "/fuzz_inputfile_" +
             std::to_string(getpid()) + ".inp";
    std::atexit(remove_scratch);
    // Launches run on the calling thread: cheaper per input and nothing left running.
    cpudevice::set_workers(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    inputlist list;
    require(load_inputfile(g_path.c_str(), &list) == tovcu_success, "file not read");
    for (long i = 0; i < list.length; ++i) {
        require(list[i].length == 2, "entry is not a pair");
        check_text(list[i][0], true);
        check_text(list[i][1], false);
    }

    inputpars pars;
    if (parse_input(g_path.c_str(), &pars) != tovcu_success) return 0;
    if (inputpars_check(pars) != tovcu_success) return 0;

    const marchingtet_pars mt = inputpars_to_marchingtet_pars(pars);
    int nblocks = 0, nthreadstotal = 0;
    require(mt_launch_geometry(mt, pars.nblockdiv, pars.nthreads, &nblocks, &nthreadstotal) ==
                tovcu_success,
            "checked parameters cannot launch");
    require(nblocks >= 1 && nthreadstotal >= pars.nthreads, "launch geometry");

    if (!small_job(pars)) return 0;
    int status = 0;
    if (pars.operatingmode == 1) {
        bagoftriangles mesh;
        status = marchingtets_gpu(mt, &mesh, pars.nblockdiv, pars.nthreads, pars.verbosity);
        require(status != tovcu_success || mesh.trianglebuffer.length % 9 == 0, "mesh length");
    } else if (pars.operatingmode == 2) {
        const long n = marchingtets_tricount_gpu(mt, pars.nblockdiv, pars.nthreads,
                                                 pars.verbosity, &status);
        require(n >= 0 && n <= 48 * 27, "triangle count");
    } else {
        (void)marchingtets_area_gpu(mt, pars.nblockdiv, pars.nthreads, pars.verbosity, &status);
    }
    require(status == tovcu_success, "small job failed");
    require(cpudevice::allocations_in_use() == 0, "device memory left allocated");
    return 0;
}

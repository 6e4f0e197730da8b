// Run under mpirun with 2 or more processes: process 1 alone has its k-th device allocation
// fail (k = 0 .. 31: the count's buffers, the lattice slab, the cell bits and kept values, the
// windows' buffers; a failed lattice or keeping allocation is no failure, the run walks without
// it). Every process must see the same status; a failed run must leave the old output as it
// was, no temporary beside it, and exactly one failure line on process 0's standard output; a
// run that gets through writes the bytes of a run without failures.
//
//   mpi_failure_test SCRATCH_FOLDER

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/dist/tovcufracls_dist.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "gpulib/cpu/tovcu_cpudevice.h"

namespace fl = tovcuda::fractallevelset;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count_entries(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.' || std::string(e->d_name).size() > 2;
        closedir(d);
    }
    return n;
}

// One run of every process, process 0's standard output caught in *out.
int run(const fl::marchingtet_pars& pars, const std::string& path, bool binary,
        const std::string& catchfile, std::string* out)
{
    std::fflush(stdout);
    const int saved = dup(1);
    const int fd = open(catchfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    long facets = 0;
    const int status = fl::dist_stream_stl(pars, path.c_str(), binary, 8, 64, 0, 1u << 20, &facets);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    *out = slurp(catchfile);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (fl::dist_begin(&argc, &argv) != tovcuda::tovcu_success || argc < 2) return 1;
    const int rank = fl::dist_rank();
    const std::string dir = std::string(argv[1]) + "/fail";
    const std::string catchfile = std::string(argv[1]) + "/stdout" + std::to_string(rank) + ".txt";
    if (rank == 0) mkdir(dir.c_str(), 0755);
    fl::dist_agree(true);
    fl::inputpars in;
    in.Nx = 40;
    in.Ny = 36;
    in.Nz = 44;
    const fl::marchingtet_pars pars = fl::inputpars_to_marchingtet_pars(in);
    const std::string path = dir + "/out.stl";
    int bad = 0;
    auto check = [&](bool ok, const char* what, int k) {
        if (!ok) {
            std::fprintf(stderr, "mpi_failure_test: process %d, allocation %d: %s\n", rank, k,
                         what);
            ++bad;
        }
    };
    for (int binary = 0; binary < 2; ++binary) {
        std::string out;
        check(run(pars, path, binary != 0, catchfile, &out) == tovcuda::tovcu_success,
              "the run without failures failed", -1);
        const std::string reference = slurp(path);
        int failed = 0;
        std::string last;
        for (int k = 0; k < 32; ++k) {
            if (rank == 0) std::ofstream(path) << "old\n";
            const int entries = count_entries(dir);
            fl::dist_agree(true);
            if (rank == 1) tovcuda::cpudevice::fail_allocation_after(k);
            const int status = run(pars, path, binary != 0, catchfile, &out);
            tovcuda::cpudevice::fail_allocation_after(-1);
            if (rank == 0 && argc > 2)
                std::fprintf(stderr, "k %d status %d: %s", k, status, out.c_str());
            const bool same = fl::dist_sum(status == tovcuda::tovcu_success ? 1 : 0) ==
                              (status == tovcuda::tovcu_success ? fl::dist_processes() : 0);
            check(same, "the processes disagree on the status", k);
            if (rank == 0) {
                int lines = 0;
                for (char c : out) lines += c == '\n';
                if (status == tovcuda::tovcu_success) {
                    check(slurp(path) == reference, "other bytes after a run that got through", k);
                    check(lines == 0, "failure lines after a run that got through", k);
                } else {
                    check(slurp(path) == "old\n", "the old output changed", k);
                    check(count_entries(dir) == entries, "a temporary was left", k);
                    check(lines == 1, ("not one failure line: " + out).c_str(), k);
                }
            }
            if (status != tovcuda::tovcu_success) {
                if (last.find(out) == std::string::npos) last += out;
                ++failed;
            }
        }
        check(failed > 0, "no allocation failed", -1);
        if (rank == 0) {
            std::printf("mpi_failure_test: %s STL, %d failing runs, their lines:\n%s",
                        binary != 0 ? "binary" : "ASCII", failed, last.c_str());
        }
    }
    const bool all = fl::dist_agree(bad == 0);
    if (rank == 0 && all) std::printf("mpi_failure_test: passed\n");
    fl::dist_end();
    return all ? 0 : 1;
}

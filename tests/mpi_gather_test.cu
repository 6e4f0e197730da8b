// Run under mpirun with 2 or more processes. The gather of float blocks to process 0: every
// process's block lands after those of the processes before it, for blocks of every size
// (empty ones too) and pieces smaller than a block, so that the later calls' places are
// checked, not only the first. A mesh for process 0, gathered whole or handed to its writer:
// the one process's floats; with process 1's k-th device allocation failing, or process 0's
// writer, every process gets the same status and process 0 prints one failure line.
//
//   mpi_gather_test SCRATCH_FOLDER

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/dist/tovcufracls_dist.h"
#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/cpu/tovcu_cpudevice.h"

namespace fl = tovcuda::fractallevelset;

namespace {

int g_bad = 0;

void check(bool ok, const std::string& what)
{
    if (ok) return;
    std::fprintf(stderr, "mpi_gather_test: process %d: %s\n", fl::dist_rank(), what.c_str());
    ++g_bad;
}

// The value of float i of process q's block: unique over the processes and positions.
float value_of(int q, long i) { return float(q * 1000 + i); }

void gather_blocks()
{
    const int rank = fl::dist_rank(), size = fl::dist_processes();
    // Block lengths by process: a table of shapes, each under several piece sizes.
    struct shape {
        const char* name;
        long (*length)(int q);
    };
    const shape shapes[] = {
        {"equal", [](int) { return 12L; }},
        {"growing", [](int q) { return long(5 * q + 1); }},
        {"every other empty", [](int q) { return q % 2 == 0 ? 0L : long(9 + q); }},
        {"only the last", [](int q) { return q == fl::dist_processes() - 1 ? 23L : 0L; }},
        {"only process 0", [](int q) { return q == 0 ? 17L : 0L; }},
        {"all empty", [](int) { return 0L; }},
    };
    const long pieces[] = {1, 4, 7, 1000};
    for (const shape& s : shapes) {
        for (long piece : pieces) {
            const long n = s.length(rank);
            long total = 0;
            for (int q = 0; q < size; ++q) total += s.length(q);
            std::vector<float> mine(static_cast<std::size_t>(n));
            for (long i = 0; i < n; ++i) mine[std::size_t(i)] = value_of(rank, i);
            std::vector<float> all;
            if (rank == 0) {
                all.assign(std::size_t(total), -1.0f);
                std::copy(mine.begin(), mine.end(), all.begin());
            }
            const bool ok = fl::dist_gather_floats(rank == 0 ? all.data() : mine.data(), n,
                                                   rank == 0 ? all.data() : nullptr, piece);
            const std::string what = std::string(s.name) + ", piece " + std::to_string(piece);
            check(ok, what + ": the gather failed");
            if (rank != 0) continue;
            std::vector<float> want;
            for (int q = 0; q < size; ++q)
                for (long i = 0; i < s.length(q); ++i) want.push_back(value_of(q, i));
            check(all == want, what + ": other floats on process 0");
        }
    }
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Process 0's writer for the stream through it: keeps what it gets; its put number fail_at
// fails with one line, as a writer that cannot write.
class keeper : public fl::trianglesink {
public:
    explicit keeper(long fail_at) : fail_at_(fail_at) {}
    bool begin(long ntris) override
    {
        total = ntris;
        return true;
    }
    bool put(const float* tris, long n) override
    {
        if (puts_++ == fail_at_) {
            fl::report_failure("keeper error: could not write.\n");
            return false;
        }
        got.insert(got.end(), tris, tris + 9 * n);
        return true;
    }
    long total = -1;
    std::vector<float> got;

private:
    long fail_at_;
    long puts_ = 0;
};

// One mesh for process 0: gathered whole (process 0 asks, the others serve this one fill) or
// handed to its writer; got gets process 0's floats, out its standard output.
int mesh_once(bool gather, const fl::marchingtet_pars& pars, long fail_at,
              const std::string& catchfile, std::vector<float>* got, std::string* out)
{
    std::fflush(stdout);
    const int saved = dup(1);
    const int fd = open(catchfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    int status;
    fl::bagoftriangles mesh;
    keeper sink(fail_at);
    // Small pieces: the writer gets the others' shares in several puts.
    const std::size_t chunk = 1u << 18;
    if (gather && fl::dist_rank() == 0) {
        status = fl::dist_gather_mesh(pars, &mesh, 8, 64, 0, chunk);
        fl::dist_mesh_done(status);
        got->assign(mesh.trianglebuffer.data,
                    mesh.trianglebuffer.data + mesh.trianglebuffer.length);
    } else if (gather) {
        status = fl::dist_mesh_serve(8, 64, 0, chunk);
    } else {
        status = fl::dist_stream_to0(pars, &sink, 8, 64, 0, chunk);
        *got = sink.got;
        if (status == tovcuda::tovcu_success && fl::dist_rank() == 0)
            check(sink.total == long(got->size() / 9), "the writer's count is not the whole");
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    *out = slurp(catchfile);
    return status;
}

// Failures on the way: process 1's k-th device allocation (k = 0 .. 23, -1 none) in both
// forms, and process 0's writer failing at its k-th put (its own triangles, then the others').
void meshes_with_failures(const std::string& dir)
{
    const int rank = fl::dist_rank();
    fl::inputpars in;
    in.Nx = 40;
    in.Ny = 36;
    in.Nz = 44;
    const fl::marchingtet_pars pars = fl::inputpars_to_marchingtet_pars(in);
    const std::string catchfile = dir + "/stdout" + std::to_string(rank) + ".txt";
    std::vector<float> reference;
    if (rank == 0) {
        fl::bagoftriangles one;
        check(fl::marchingtets_gpu(pars, &one, 8, 64, 0) == tovcuda::tovcu_success,
              "the one process's mesh failed");
        reference.assign(one.trianglebuffer.data,
                         one.trianglebuffer.data + one.trianglebuffer.length);
    }
    struct failure {
        const char* form;
        bool gather;
        bool allocation;  // else the writer's put
        int last;
    };
    const failure failures[] = {
        {"gathered", true, true, 23},
        {"through the writer", false, true, 23},
        {"through the writer", false, false, 6},
    };
    for (const failure& f : failures) {
        int failed = 0;
        for (int k = -1; k <= f.last; ++k) {
            fl::dist_agree(true);
            if (f.allocation && rank == 1) tovcuda::cpudevice::fail_allocation_after(k);
            std::vector<float> got;
            std::string out;
            const int status = mesh_once(f.gather, pars, f.allocation ? -1 : k, catchfile, &got,
                                         &out);
            tovcuda::cpudevice::fail_allocation_after(-1);
            const std::string what = std::string(f.form) +
                                     (f.allocation ? ", allocation " : ", put ") +
                                     std::to_string(k);
            const bool ok = status == tovcuda::tovcu_success;
            check(fl::dist_sum(ok ? 1 : 0) == (ok ? fl::dist_processes() : 0),
                  what + ": the processes disagree on the status");
            failed += ok ? 0 : 1;
            if (rank != 0) continue;
            int lines = 0;
            for (char c : out) lines += c == '\n';
            if (ok) {
                check(got == reference, what + ": other floats than one process's");
                check(lines == 0, what + ": failure lines after a mesh that got through");
            } else {
                check(!f.gather || got.empty(), what + ": a failed gather left a mesh");
                check(lines == 1, what + ": not one failure line: " + out);
            }
        }
        check(failed > 0, std::string(f.form) + ": nothing failed");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (fl::dist_begin(&argc, &argv) != tovcuda::tovcu_success || argc < 2) return 1;
    gather_blocks();
    meshes_with_failures(argv[1]);
    const bool all = fl::dist_agree(g_bad == 0);
    if (fl::dist_rank() == 0 && all) std::printf("mpi_gather_test: passed\n");
    fl::dist_end();
    return all ? 0 : 1;
}

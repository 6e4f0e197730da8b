// The output file itself: what a killed run leaves is cleaned by the next, outputs committed
// together or not at all, names at the folder's limits, a FIFO that nobody reads.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/mesh/tovcufracls_meshoutput.h"
#include "app/mesh/tovcufracls_outputfile.h"
#include "app/mesh/tovcufracls_preview.h"
#include "tests/app_scratchdir.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

using apptest::run_result;

class OutputFile : public apptest::scratchdir {
protected:
    OutputFile() : scratchdir("app_outputfile_") {}

    // The names in the scratch folder that hold tag, sorted.
    std::vector<std::string> names_with(const std::string& tag) const
    {
        std::vector<std::string> found;
        DIR* d = opendir(dir.c_str());
        while (struct dirent* e = d != nullptr ? readdir(d) : nullptr) {
            if (std::strstr(e->d_name, tag.c_str()) != nullptr) found.push_back(e->d_name);
        }
        if (d != nullptr) closedir(d);
        std::sort(found.begin(), found.end());
        return found;
    }

    // Writes text through an outputfile to path and commits it.
    static bool put(const std::string& p, const std::string& text)
    {
        outputfile f;
        if (!f.open(p.c_str())) return false;
        std::fputs(text.c_str(), f.file());
        return f.commit();
    }
};

// The pid of a process that has ended.
long gone_pid()
{
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return long(pid);
}

}  // namespace

// A killed run's temporary (its process gone, its lock free) and the lock files named after it
// are removed by the next check of that output; a temporary whose process lives, or whose lock
// is held, stays, as do other outputs' temporaries.
TEST_F(OutputFile, StaleTemporariesOfADeadRunAreRemoved)
{
    const std::string dead = std::to_string(gone_pid());
    const std::string mine = std::to_string(long(getpid()));
    const std::string t = ".m.stl.tovcufracls-";
    struct {
        std::string name;
        bool stays;
    } files[] = {
        {t + dead + "-aaaaaa", false},
        {t + dead + "-aaaaaa-4242-17.lock", false},
        {t + dead + "-bbbbbb", true},  // its lock is held below
        {t + dead + "-bbbbbb-4242-17.lock", true},
        {t + mine + "-cccccc", true},
        {".other.stl.tovcufracls-" + dead + "-dddddd", true},
        {t + "eeeeee", true},  // no pid: not one of ours
    };
    for (auto& f : files) write(f.name, "x");
    const int held = ::open(path(t + dead + "-bbbbbb").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_TRUE(outputfile_check(path("m.stl").c_str()));
    for (auto& f : files) EXPECT_EQ(exists(f.name), f.stays) << f.name;
    close(held);
    EXPECT_FALSE(exists("m.stl"));
}

// The same through the program: a run killed part way leaves its temporary; the next run on
// that output removes it and writes the file.
TEST_F(OutputFile, KilledRunsTemporaryIsRemovedByTheNext)
{
    write("big.inp", "Nx = 192\nNy = 192\nNz = 192\n");
    write("small.inp", "Nx = 8\nNy = 8\nNz = 8\n");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(3);
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(3);
        execl(TOVCU_TEST_PROGRAM, "tovcufracls", "big.inp", "m.stl", static_cast<char*>(nullptr));
        _exit(4);
    }
    bool killed = false;
    int status = 0;
    while (!killed && waitpid(pid, &status, WNOHANG) == 0) {
        for (const std::string& n : names_with(".m.stl.tovcufracls-")) {
            struct stat st;
            if (stat(path(n).c_str(), &st) == 0 && st.st_size > 0) {
                kill(pid, SIGKILL);
                killed = true;
            }
        }
        if (!killed) usleep(200);
    }
    if (killed) waitpid(pid, &status, 0);
    if (!killed || names_with(".m.stl.tovcufracls-").empty())
        GTEST_SKIP() << "the write finished before it could be killed";
    const run_result r = shell(program() + " small.inp m.stl");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(names_with("tovcufracls-").empty());
    EXPECT_GT(read("m.stl").size(), 100u);
}

// Outputs that go together: each finished first, then each published. A failure before the
// publishing leaves every old file; after it every file is the new one.
TEST_F(OutputFile, OutputsCommittedTogetherOrNotAtAll)
{
    write("a.stl", "old a\n");
    write("b.stl", "old b\n");
    {
        outputfile a, b;
        ASSERT_TRUE(a.open(path("a.stl").c_str()));
        ASSERT_TRUE(b.open("/dev/full"));
        std::fputs("new a\n", a.file());
        std::fputs("new b\n", b.file());
        EXPECT_TRUE(a.finish());
        EXPECT_TRUE(a.is_finished());
        EXPECT_FALSE(b.finish());
        EXPECT_EQ(b.error(), ENOSPC);
        EXPECT_EQ(read("a.stl"), "old a\n") << "finished, not yet published";
    }  // dropped unpublished: the old file stays, the temporary goes
    EXPECT_EQ(read("a.stl"), "old a\n");
    EXPECT_TRUE(names_with("tovcufracls-").empty());

    outputfile a, b;
    ASSERT_TRUE(a.open(path("a.stl").c_str()));
    ASSERT_TRUE(b.open(path("b.stl").c_str()));
    std::fputs("new a\n", a.file());
    std::fputs("new b\n", b.file());
    ASSERT_TRUE(a.finish());
    ASSERT_TRUE(b.finish());
    EXPECT_EQ(read("b.stl"), "old b\n");
    EXPECT_TRUE(a.publish());
    EXPECT_TRUE(b.publish());
    EXPECT_FALSE(b.publish()) << "published once";
    EXPECT_EQ(read("a.stl"), "new a\n");
    EXPECT_EQ(read("b.stl"), "new b\n");
    EXPECT_TRUE(names_with("tovcufracls-").empty());
}

// The writers hand their finished file to the caller: a picture that cannot be written then
// leaves the old mesh as it was.
TEST_F(OutputFile, MeshHeldWhileThePictureFails)
{
    if (!preview_png_supported()) GTEST_SKIP() << "built without libpng";
    bagoftriangles mesh;
    ASSERT_EQ(mesh.trianglebuffer.resize(9), tovcu_success);
    const float tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::copy(tri, tri + 9, mesh.trianglebuffer.data);
    const cuvec3f lo(-1.0f, -1.0f, -1.0f), hi(1.0f, 1.0f, 1.0f);
    for (const char* name : {"m.stl", "m.ply"}) {
        write(name, "old mesh\n");
        outputfile meshfile, picture;
        testing::internal::CaptureStdout();
        EXPECT_EQ(save_mesh(path(name).c_str(), &mesh, false, nullptr, &meshfile), tovcu_success);
        EXPECT_EQ(save_preview("/dev/full", mesh.trianglebuffer.data, 9, lo, hi, &picture),
                  tovcu_failure);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "save_preview error: could not write /dev/full: no space left on the device.\n");
        meshfile.abort();
        EXPECT_EQ(read(name), "old mesh\n") << name;
        EXPECT_TRUE(names_with("tovcufracls-").empty()) << name;

        // Both written: published in turn.
        ASSERT_EQ(save_mesh(path(name).c_str(), &mesh, false, nullptr, &meshfile), tovcu_success);
        ASSERT_EQ(
            save_preview(path("p.png").c_str(), mesh.trianglebuffer.data, 9, lo, hi, &picture),
            tovcu_success);
        EXPECT_FALSE(exists("p.png"));
        EXPECT_EQ(outputfile_publish(&meshfile, "save_stl", name), tovcu_success);
        EXPECT_EQ(outputfile_publish(&picture, "save_preview", "p.png"), tovcu_success);
        EXPECT_NE(read(name), "old mesh\n") << name;
        EXPECT_TRUE(exists("p.png"));
        std::remove(path("p.png").c_str());
    }
}

// A name as long as the folder allows is written although its temporary's name must be cut to
// fit; so is a path as long as the system allows, whose temporary's path would not fit it.
TEST_F(OutputFile, NamesAtTheLimits)
{
    const std::string longest = path(std::string(255 - 4, 'n') + ".stl");
    EXPECT_TRUE(outputfile_check(longest.c_str()));
    EXPECT_TRUE(put(longest, "long name\n"));
    EXPECT_EQ(read(longest), "long name\n");

    std::string deep = dir;
    while (deep.size() + 2 * 201 < PATH_MAX) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
    }
    const std::string deepest = deep + "/" + std::string(PATH_MAX - 1 - deep.size() - 1, 'f');
    ASSERT_EQ(deepest.size(), std::size_t(PATH_MAX - 1));
    EXPECT_TRUE(outputfile_check(deepest.c_str()));
    EXPECT_TRUE(put(deepest, "long path\n"));
    EXPECT_EQ(read(deepest), "long path\n");
    std::remove(deepest.c_str());

    int err = 0;
    const std::string too_long = path(std::string(256, 'n'));
    EXPECT_FALSE(outputfile_check(too_long.c_str(), &err));
    EXPECT_EQ(err, ENAMETOOLONG);
    EXPECT_FALSE(exists(too_long));
}

// A FIFO with no reader is refused before any work after a bounded wait, not held open for
// ever after the whole mesh.
TEST_F(OutputFile, FifoWithoutAReaderIsRefusedBeforeAnyWork)
{
    ASSERT_EQ(mkfifo(path("fifo.stl").c_str(), 0644), 0);
    write("job.inp", "Nx = 8\nNy = 8\nNz = 8\nverbosity = 1\n");
    const run_result r = shell("timeout 60 " + program() + " job.inp fifo.stl");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "TOV Cuda Fractal Levelset Tests.\nsave_stl error: could not open fifo.stl "
              "for writing: no reader on the FIFO within 10 s.\n");
}

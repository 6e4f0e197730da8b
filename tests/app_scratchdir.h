#ifndef TESTS_APP_SCRATCHDIR_H
#define TESTS_APP_SCRATCHDIR_H

// Files on disk for the tests that drive the program: a fresh scratch directory per test, its
// files, and shell commands (the program among them) run inside it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "tests/test_scratchroot.h"

namespace apptest {

struct run_result {
    std::string out;
    int status;
};

// The whole file at p; empty when it cannot be read.
inline std::string slurp(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool exists(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// The fixture base: the directory is <scratch root>/<tag><test name>, made empty before the test
// and removed after it. Files are named either relative to it or by an absolute path.
class scratchdir : public ::testing::Test {
protected:
    explicit scratchdir(std::string tag) : tag_(std::move(tag)) {}

    std::string dir;

    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterised case's name holds a '/': one folder per case all the same.
        std::string name = info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        dir = testscratch::root() + "/" + tag_ + name;
        ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream f(path(name), std::ios::binary);
        f << text;
    }
    std::string read(const std::string& name) const { return slurp(where(name)); }
    bool exists(const std::string& name) const { return apptest::exists(where(name)); }

    // A shell command in the scratch directory; its standard output and exit status.
    run_result shell(const std::string& cmd) const
    {
        FILE* p = popen(("cd '" + dir + "' && " + cmd).c_str(), "r");
        run_result r{"", -1};
        if (p == nullptr) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
        const int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }

    // The program of this build, quoted for the shell.
    static std::string program() { return "'" + std::string(TOVCU_TEST_PROGRAM) + "'"; }

private:
    std::string where(const std::string& name) const
    {
        return !name.empty() && name[0] == '/' ? name : path(name);
    }

    std::string tag_;
};

}  // namespace apptest

#endif

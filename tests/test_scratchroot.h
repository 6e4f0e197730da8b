#ifndef TESTS_TEST_SCRATCHROOT_H
#define TESTS_TEST_SCRATCHROOT_H

// The one folder a suite binary writes its files in: made fresh under $TMPDIR (else /tmp) on
// first use and removed when the process that made it exits, so that no test leaves files in
// the build, source or working folder, even when it stops part way.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testscratch {

namespace detail {

inline std::string& made()
{
    static std::string path;
    return path;
}

inline pid_t& maker()
{
    static pid_t pid = 0;
    return pid;
}

// Forked children share the folder: only the process that made it removes it.
inline void remove_at_exit()
{
    if (getpid() != maker() || made().empty()) return;
    const int ignored = std::system(("rm -rf '" + made() + "'").c_str());
    (void)ignored;
}

}  // namespace detail

// The folder's absolute path, without a trailing slash; aborts when none can be made, since no
// test could then run.
inline const std::string& root()
{
    std::string& path = detail::made();
    if (!path.empty()) return path;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                          "/tovcufracls-tests-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        std::fprintf(stderr, "tests: could not make a scratch folder from %s\n", pattern.c_str());
        std::abort();
    }
    path = pattern;
    detail::maker() = getpid();
    std::atexit(detail::remove_at_exit);
    return path;
}

}  // namespace testscratch

#endif

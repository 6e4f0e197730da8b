#include "gpulib/tovcu_cputhreading.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace tovcuda {
namespace util {

int tovcpu_cputhreading_threadplan(int n, int h)
{
    if (n <= 1024) return 1;
    int q = n >> 10;
    if (h - 1 <= q) q = h - 2;
    if (q < 1) q = 1;
    if (q > 8) q = 8;
    return q;
}

int tovcpu_cputhreading_threadplan(int n)
{
    return tovcpu_cputhreading_threadplan(n, int(std::thread::hardware_concurrency()));
}

namespace {

// The quota and period of the cgroup this process is in (v2 cpu.max, else v1 cfs files); quota
// 0 when there is none or it cannot be read.
void cgroup_quota(long* quota, long* period)
{
    *quota = 0;
    *period = 0;
#if defined(__linux__)
    std::string rel;
    if (std::FILE* f = std::fopen("/proc/self/cgroup", "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            // v2 is the line "0::/path".
            if (std::strncmp(line, "0::", 3) == 0) {
                rel = line + 3;
                while (!rel.empty() && (rel.back() == '\n' || rel.back() == '\r')) rel.pop_back();
                break;
            }
        }
        std::fclose(f);
    }
    // The process's own group first, then its parents: a limit set higher up binds as well,
    // and the smallest one is the one that holds.
    std::string dir = rel;
    for (;;) {
        const std::string path = "/sys/fs/cgroup" + (dir == "/" ? std::string() : dir) + "/cpu.max";
        if (std::FILE* f = std::fopen(path.c_str(), "r")) {
            char q[32] = {0};
            long p = 0;
            if (std::fscanf(f, "%31s %ld", q, &p) == 2 && std::strcmp(q, "max") != 0 && p > 0) {
                const long v = std::strtol(q, nullptr, 10);
                if (v > 0 &&
                    (*quota == 0 || double(v) / double(p) < double(*quota) / double(*period))) {
                    *quota = v;
                    *period = p;
                }
            }
            std::fclose(f);
        }
        if (dir.empty() || dir == "/") break;
        const std::size_t cut = dir.find_last_of('/');
        dir = cut == 0 || cut == std::string::npos ? std::string("/") : dir.substr(0, cut);
    }
    if (*quota > 0) return;
    long q = 0, p = 0;
    if (std::FILE* f = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "r")) {
        if (std::fscanf(f, "%ld", &q) != 1) q = 0;
        std::fclose(f);
    }
    if (std::FILE* f = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_period_us", "r")) {
        if (std::fscanf(f, "%ld", &p) != 1) p = 0;
        std::fclose(f);
    }
    if (q > 0 && p > 0) {
        *quota = q;
        *period = p;
    }
#endif
}

int affinity_count()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
#endif
    return 0;
}

}  // namespace

int tovcpu_usable_cores(int affinity, int hardware, long quota, long period, const char* override)
{
    if (override != nullptr && *override != '\0') {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(override, &end, 10);
        if (errno == 0 && *end == '\0' && v > 0 && v <= 65536) return int(v);
    }
    int n = affinity > 0 ? affinity : hardware;
    if (quota > 0 && period > 0) {
        const long cap = (quota + period - 1) / period;
        if (cap < n) n = int(cap);
    }
    return n > 0 ? n : 1;
}

int tovcpu_usable_cores()
{
    long quota = 0, period = 0;
    cgroup_quota(&quota, &period);
    return tovcpu_usable_cores(affinity_count(), int(std::thread::hardware_concurrency()), quota,
                               period, std::getenv("TOVCU_CPU_WORKERS"));
}

}  // namespace util
}  // namespace tovcuda

#include "app/util/tovcufracls_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tovcuda {
namespace fractallevelset {

namespace {

// MemAvailable in bytes; negative when unknown.
double meminfo_available()
{
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr) return -1.0;
    char line[256];
    double kb = -1.0;
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        if (std::strncmp(line, "MemAvailable:", 13) == 0) {
            if (std::sscanf(line + 13, "%lf", &kb) != 1) kb = -1.0;
            break;
        }
    }
    std::fclose(f);
    return kb < 0.0 ? -1.0 : kb * 1024.0;
}

// Room under RLIMIT_AS in bytes; negative when there is no limit or it cannot be read.
double address_space_left()
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return -1.0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1.0;
    double pages = 0.0;
    const bool read = std::fscanf(f, "%lf", &pages) == 1;
    std::fclose(f);
    if (!read) return -1.0;
    const double left = double(lim.rlim_cur) - pages * double(sysconf(_SC_PAGESIZE));
    return left > 0.0 ? left : 0.0;
}

}  // namespace

double memory_available_bytes()
{
    const double a = meminfo_available(), b = address_space_left();
    if (a < 0.0) return b;
    if (b < 0.0) return a;
    return a < b ? a : b;
}

}  // namespace fractallevelset
}  // namespace tovcuda

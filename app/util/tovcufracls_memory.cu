#include "app/util/tovcufracls_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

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

// The first number of the file at path, in bytes; negative when it cannot be read or says
// there is no limit ("max", or a version 1 limit near 2^63).
double read_bytes(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1.0;
    double v = -1.0;
    if (std::fscanf(f, "%lf", &v) != 1) v = -1.0;
    std::fclose(f);
    return v >= 0.0 && v < 1e18 ? v : -1.0;
}

bool readable(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// The smaller of two rooms, negative standing for none.
double smaller_room(double a, double b)
{
    if (a < 0.0) return b;
    if (b < 0.0) return a;
    return a < b ? a : b;
}

// The room under the limits of the cgroup at rel (a path from the process's cgroup file)
// below mount and of those above it.
double hierarchy_room(const std::string& mount, std::string rel, const char* limitname,
                      const char* usagename)
{
    while (rel.size() > 1 && rel.back() == '/') rel.pop_back();
    if (rel.empty() || rel[0] != '/') rel = "/" + rel;
    if (!readable(mount + rel + "/" + limitname)) rel = "/";  // only the mount's root is seen
    double room = -1.0;
    for (;;) {
        const std::string dir = rel == "/" ? mount : mount + rel;
        const double limit = read_bytes(dir + "/" + limitname);
        if (limit >= 0.0) {
            const double used = read_bytes(dir + "/" + usagename);
            const double left = used >= 0.0 && used < limit ? limit - used : 0.0;
            room = smaller_room(room, left);
        }
        if (rel == "/") return room;
        const std::size_t cut = rel.rfind('/');
        rel = cut == 0 ? "/" : rel.substr(0, cut);
    }
}

}  // namespace

double memory_cgroup_room(const char* cgroupfile, const char* root)
{
    FILE* f = std::fopen(cgroupfile, "r");
    if (f == nullptr) return -1.0;
    const std::string base = root;
    double room = -1.0;
    char line[4096];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        // hierarchy-id:controllers:path
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        const std::size_t a = s.find(':'), b = a == std::string::npos ? a : s.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = s.substr(a + 1, b - a - 1), rel = s.substr(b + 1);
        if (s.compare(0, a, "0") == 0 && controllers.empty()) {
            const std::string mount = readable(base + "/cgroup.controllers") ? base
                                                                             : base + "/unified";
            room = smaller_room(room, hierarchy_room(mount, rel, "memory.max", "memory.current"));
            continue;
        }
        // A version 1 hierarchy whose controllers name memory.
        const std::string list = "," + controllers + ",";
        if (list.find(",memory,") == std::string::npos) continue;
        room = smaller_room(room, hierarchy_room(base + "/memory", rel, "memory.limit_in_bytes",
                                                 "memory.usage_in_bytes"));
    }
    std::fclose(f);
    return room;
}

double memory_available_bytes()
{
    const double a = meminfo_available(), b = address_space_left();
    const double c = memory_cgroup_room("/proc/self/cgroup", "/sys/fs/cgroup");
    return smaller_room(smaller_room(a, b), c);
}

}  // namespace fractallevelset
}  // namespace tovcuda

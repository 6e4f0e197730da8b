#ifndef TOVCUFRACLS_MEMORY_H
#define TOVCUFRACLS_MEMORY_H

namespace tovcuda {
namespace fractallevelset {

// Bytes the process can still allocate, as far as the system tells: the smallest of the
// kernel's estimate of memory available without swapping (MemAvailable of /proc/meminfo),
// the room under the memory limit of the process's cgroup (memory_cgroup_room) and the room
// left under the address-space limit (RLIMIT_AS less the process's mapped size). Negative
// when none can be read (then nothing is known and nothing should be refused).
double memory_available_bytes();

// The room under the cgroup memory limits of the process whose /proc/<pid>/cgroup is at
// cgroupfile, with the cgroup file systems mounted under root: limit less usage of its cgroup
// and of every cgroup above it up to the root, the smallest. Version 2 reads memory.max and
// memory.current (under root or root/unified), version 1 memory.limit_in_bytes and
// memory.usage_in_bytes under root/memory. A cgroup's directory missing under the mount (a
// namespaced view) reads the mount's root as the process's own. Negative without a limit.
double memory_cgroup_room(const char* cgroupfile, const char* root);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

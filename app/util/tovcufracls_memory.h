#ifndef TOVCUFRACLS_MEMORY_H
#define TOVCUFRACLS_MEMORY_H

namespace tovcuda {
namespace fractallevelset {

// Bytes the process can still allocate, as far as the system tells: the smaller of the
// kernel's estimate of memory available without swapping (MemAvailable of /proc/meminfo) and
// the room left under the address-space limit (RLIMIT_AS less the process's mapped size).
// Negative when neither can be read (then nothing is known and nothing should be refused).
double memory_available_bytes();

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

#ifndef TOVCUFRACLS_INPUTVALUES_H
#define TOVCUFRACLS_INPUTVALUES_H

// The value readers the key table dispatches to (inputkeys), shared with the parsearch_ calls
// (inputvalues) so a key reads alike either way. Internal to run/.

#include <string>

#include "gpulib/cuvec3f.h"
#include "textlib/tovstring4_class.h"

namespace tovcuda {
namespace fractallevelset {

// The text for a message, every zero byte written as "\0".
std::string shown(const char* s, long n);
std::string shown(const tov::tovstring& s);

// Each reads value into *out, or leaves it and prints one line naming key and value.
bool take_float(const tov::tovstring& key, const tov::tovstring& value, float* out);
bool take_int(const tov::tovstring& key, const tov::tovstring& value, int* out);
bool take_bool(const tov::tovstring& key, const tov::tovstring& value, bool* out);
bool take_vector(const tov::tovstring& key, const tov::tovstring& value, cuvec3f* out);
// out holds capacity bytes with the terminating zero.
bool take_path(const tov::tovstring& key, const tov::tovstring& value, char* out, int capacity);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

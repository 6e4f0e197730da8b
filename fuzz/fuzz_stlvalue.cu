// Fuzzes the fast STL number text against the standard formatter: for every float bit pattern
// the fuzzer tries (NaN, infinities and subnormals included), the bytes must be those of
// printf("%1.6g", double(v)), within the promised room.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/mesh/tovcufracls_stlwriter.h"

using namespace tovcuda::fractallevelset;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        float v;
        std::memcpy(&v, data + at, 4);
        // Exactly the promised room on the heap, so any byte past it is caught.
        std::vector<char> room(stl_value_maxchars);
        char* end = stl_format_value(room.data(), v);
        char want[64];
        const int n = std::snprintf(want, sizeof want, "%1.6g", double(v));
        const std::size_t got = std::size_t(end - room.data());
        if (got != std::size_t(n) || std::memcmp(room.data(), want, got) != 0) {
            std::fprintf(stderr, "fuzz_stlvalue: %a gives \"%.*s\", want \"%s\"\n", double(v),
                         int(got), room.data(), want);
            __builtin_trap();
        }
    }
    return 0;
}

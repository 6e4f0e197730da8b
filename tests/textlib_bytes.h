#ifndef TESTS_TEXTLIB_BYTES_H
#define TESTS_TEXTLIB_BYTES_H

// Text library values as std::string, so that expectations compare and print plainly.

#include <cstddef>
#include <string>
#include <vector>

#include "textlib/tovarray.h"
#include "textlib/tovstring4_class.h"

namespace textlibtest {

// The stored bytes, zero bytes included.
inline std::string bytes(const tov::tovstring& s)
{
    return std::string(s.cstring != nullptr ? s.cstring : "", static_cast<size_t>(s.length));
}

// The bytes of every element, in order.
inline std::vector<std::string> pieces(const tov::tovarray<tov::tovstring>& a)
{
    std::vector<std::string> out;
    for (long i = 0; i < a.size(); ++i) out.push_back(bytes(a[i]));
    return out;
}

using V = std::vector<std::string>;

}  // namespace textlibtest

#endif

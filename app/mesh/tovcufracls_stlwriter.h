#ifndef TOVCUFRACLS_STLWRITER_H
#define TOVCUFRACLS_STLWRITER_H

// Fast ASCII STL text: the same bytes as formatting every value with "%1.6g" after widening it
// to double. Host only.

#include <cstdio>

#include "gpulib/cuvec3f.h"

namespace tovcuda {
namespace fractallevelset {

// The longest text of one value: a float widened to double has at most 6 digits, a sign, a
// point and a two-digit exponent ("-1.17549e-38"), so 16 bytes always suffice.
constexpr int stl_value_maxchars = 16;

// Longest facet: 12 values and the fixed text of the seven lines (80 bytes).
constexpr int stl_facet_maxchars = 12 * stl_value_maxchars + 96;

// Writes v as printf("%1.6g", double(v)) would and returns the end of the text (no NUL).
// The six digits come from one double-precision scaling; where that cannot settle the
// rounding, std::to_chars (general format, precision 6, defined to match printf) decides.
// dst must have room for stl_value_maxchars bytes.
char* stl_format_value(char* dst, float v);

// Writes the seven lines of one facet: normal n and the vertices v[0..2], v[3..5], v[6..8].
// dst must have room for stl_facet_maxchars bytes. Returns the end of the text.
char* stl_format_facet(char* dst, const cuvec3f& n, const float* v);

// Writes "solid levelset", one facet per whole triangle of data (9 floats each, ntris of
// them, normal = normalised cross product of the edges from the first vertex) and
// "endsolid levelset" to f through the streamed ASCII writer on every core, and flushes f.
// Returns false after that writer's one line ("save_stl error: ..." naming name).
bool stl_write_ascii(FILE* f, const float* data, long ntris, const char* name = "the output");

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

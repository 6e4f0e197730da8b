#ifndef TOVCUFRACLS_STLWRITER_H
#define TOVCUFRACLS_STLWRITER_H

// Fast ASCII STL text: the same bytes as formatting every value with "%1.6g" after widening it
// to double, into one large buffer that goes to the file in few writes. Host only.

#include <cstddef>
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

// Text gathered in a large buffer and handed to an open file in few writes. A failed write
// is remembered and later text is dropped; the caller decides what the failure means.
class stlbuffer {
public:
    // The file stays the caller's: the buffer never opens or closes it.
    explicit stlbuffer(FILE* f);
    ~stlbuffer();  // flushes what is left

    // Room for at least `bytes` more; flushes when needed. bytes <= stl_facet_maxchars.
    char* reserve(std::size_t bytes)
    {
        if (cap_ - len_ < bytes) flush();
        return buf_ + len_;
    }
    // Marks the text written since reserve() as part of the buffer.
    void commit(char* end) { len_ = std::size_t(end - buf_); }
    void append(const char* text, std::size_t n);

    // Writes the buffer to the file; false once any write has failed.
    bool flush();
    bool ok() const { return ok_; }

    stlbuffer(const stlbuffer&) = delete;
    stlbuffer& operator=(const stlbuffer&) = delete;

private:
    static constexpr std::size_t large_size = std::size_t(1) << 20;
    static constexpr std::size_t small_size = 4096;  // when the large one cannot be had

    FILE* file_;
    char* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool heap_;
    bool ok_ = true;
    char small_[small_size];
};

// Writes "solid levelset", one facet per whole triangle of data (9 floats each, ntris of
// them, normal = normalised cross product of the edges from the first vertex) and
// "endsolid levelset" to f, and flushes f. Returns false when a write failed.
bool stl_write_ascii(FILE* f, const float* data, long ntris);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

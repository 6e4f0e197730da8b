#ifndef TOVCUFRACLS_MESHBYTES_H
#define TOVCUFRACLS_MESHBYTES_H

#include <cstdint>
#include <cstring>

namespace tovcuda {
namespace fractallevelset {

// The binary formats' numbers, little-endian whatever the host's byte order. Each writes 4
// bytes at p and returns the position after them.
inline unsigned char* put_u32le(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)(v & 0xffu);
    p[1] = (unsigned char)((v >> 8) & 0xffu);
    p[2] = (unsigned char)((v >> 16) & 0xffu);
    p[3] = (unsigned char)((v >> 24) & 0xffu);
    return p + 4;
}

inline unsigned char* put_f32le(unsigned char* p, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return put_u32le(p, v);
}

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

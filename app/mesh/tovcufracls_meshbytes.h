#ifndef TOVCUFRACLS_MESHBYTES_H
#define TOVCUFRACLS_MESHBYTES_H

#include <cstdint>
#include <cstdio>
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

// The PLY header of both PLY writers: binary little-endian, float x y z (and nx ny nz with
// normals) per vertex, a uchar-counted int list per face. Writes it to buf (512 bytes are
// enough) and returns its length.
inline int ply_header(char* buf, std::size_t n, long nvertices, long nfaces, bool normals)
{
    return std::snprintf(buf, n,
                         "ply\n"
                         "format binary_little_endian 1.0\n"
                         "comment tovcufracls levelset\n"
                         "element vertex %ld\n"
                         "property float x\n"
                         "property float y\n"
                         "property float z\n"
                         "%s"
                         "element face %ld\n"
                         "property list uchar int vertex_indices\n"
                         "end_header\n",
                         nvertices,
                         normals ? "property float nx\nproperty float ny\nproperty float nz\n" : "",
                         nfaces);
}

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

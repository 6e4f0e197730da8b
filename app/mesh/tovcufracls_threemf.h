#ifndef TOVCUFRACLS_THREEMF_H
#define TOVCUFRACLS_THREEMF_H

#include <cstdio>

#include "app/mesh/tovcufracls_weld.h"

namespace tovcuda {
namespace fractallevelset {

// 3MF, the package slicers read natively: a zip archive (entries stored, ZIP64 where an entry
// or the archive passes 4 GiB) of the content types, the package relationship and one model
// part holding the welded mesh as one object in millimetres. Vertex coordinates are the
// shortest decimal text that reads back as the same float; a facet whose welded corners are not
// three distinct vertices (zero area) is left out, as the format allows none. Writes
// sequentially (a pipe will do): the model is formatted twice, once for its size and checksum,
// once to write. Returns 1 (*dropped, when not null, the facets left out), or -1 when a write
// failed; prints nothing.
[[nodiscard]] int write_3mf(std::FILE* out, const weldedmesh& wm, long* dropped);

// CRC-32 (the zip polynomial) of n bytes, continuing from crc (0 to start).
unsigned long zip_crc32(unsigned long crc, const void* data, std::size_t n);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

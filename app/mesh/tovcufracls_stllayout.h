#ifndef TOVCUFRACLS_STLLAYOUT_H
#define TOVCUFRACLS_STLLAYOUT_H

// The byte layout of the STL files: the fixed texts around the ASCII facets and the sizes of
// the binary header and records. Everything that writes or places STL bytes (the writers, the
// several-process writer) takes them from here.

namespace tovcuda {
namespace fractallevelset {

// ASCII: the facets between these two lines.
constexpr char stl_ascii_opening[] = "solid levelset\n";
constexpr long stl_ascii_opening_bytes = long(sizeof(stl_ascii_opening)) - 1;
constexpr char stl_ascii_closing[] = "endsolid levelset\n";
constexpr long stl_ascii_closing_bytes = long(sizeof(stl_ascii_closing)) - 1;

// Binary: an 80-byte title (readers tell binary from ASCII by its first five bytes, so it must
// not begin with "solid"), the facet count as a little-endian uint32, then one record per facet:
// the normal and the three vertices as 12 little-endian float32 and a zero 16-bit attribute.
constexpr char stl_binary_title[] = "tovcufracls levelset, binary STL";
constexpr long stl_binary_title_bytes = 80;
constexpr long stl_binary_header_bytes = stl_binary_title_bytes + 4;
constexpr long stl_binary_record_bytes = 12 * 4 + 2;

static_assert(stl_binary_header_bytes == 84 && stl_binary_record_bytes == 50,
              "the binary STL layout is fixed");

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

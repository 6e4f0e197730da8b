#ifndef TOVCUFRACLS_MESHCLEAN_H
#define TOVCUFRACLS_MESHCLEAN_H

#include <cstdint>

namespace tovcuda {
namespace fractallevelset {

// What a cleaning did to a mesh.
class meshclean_stats {
public:
    long nin;           // facets before
    long nzeroarea;     // removed for zero area
    long npaired;       // removed as halves of double-sided pairs
    long nout;          // facets after
    long nopenedges;    // edges of the result not shared by exactly two facets; 0: closed
    long nborderedges;  // of those, the edges of a single facet: the border of a hole

    meshclean_stats() : nin(0), nzeroarea(0), npaired(0), nout(0), nopenedges(0), nborderedges(0) {}

    // One "cleanmesh: ..." line on standard output.
    void print() const;
};

// Cleans a mesh of nfloats floats, 9 per triangle, in place: removes every facet of zero area,
// then, among facets on the same three vertices (bit-identical coordinates), as many facets of
// one orientation as of the other, the earliest ones of each, so that a double-sided sheet
// vanishes and a doubled facet of one orientation stays. The survivors keep their order and
// their vertex order and fill the first 9 * st->nout floats; the floats after them are left as
// they were. Then counts the open edges of the result. Returns 1, or -1 after one
// "cleanmesh error: ..." line when memory runs out: before the cleaning (the mesh untouched,
// st->nout == st->nin) or only for the edge count; st->nopenedges is then -1 and st->nout is
// the number of facets the buffer holds either way. st must not be null.
int meshclean(float* tris, long nfloats, meshclean_stats* st);

// Edges (unordered pairs of vertex numbers) not used by exactly two of the nfaces facets
// (3 vertex numbers each). Returns the count, or -1 when memory runs out (prints nothing).
// nborder, when given, receives how many of them belong to one facet only; the others are
// shared by three or more (pieces of surface touching along an edge).
long count_openedges(const int32_t* faces, long nfaces, long* nborder = nullptr);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

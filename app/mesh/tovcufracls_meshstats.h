#ifndef TOVCUFRACLS_MESHSTATS_H
#define TOVCUFRACLS_MESHSTATS_H

#include <cstdint>
#include <memory>

#include "app/mesh/tovcufracls_weld.h"

namespace tovcuda {
namespace fractallevelset {

// What a mesh tool reports of a mesh: sizes, the pieces (facets joined through edges that
// exactly two facets share, so bodies touching along an edge count apart), the
// edges that are not shared by exactly two facets, and the enclosed volume, surface area and
// bounding box. Volume and area are summed in double, facet by facet in facet order, so they
// are the same on every machine.
struct meshstats {
    long facets = 0;
    long vertices = 0;
    long edges = 0;              // distinct undirected edges
    long pieces = 0;             // facets connected through two-facet edges
    long open_edges = 0;         // edges of one facet
    long nonmanifold_edges = 0;  // edges of three or more facets
    long unpaired_edges = 0;     // two-facet edges whose facets run them the same way
    double volume = 0.0;         // signed: positive for an outward-facing closed surface
    double area = 0.0;
    float bbmin[3] = {0.0f, 0.0f, 0.0f};
    float bbmax[3] = {0.0f, 0.0f, 0.0f};
};

// One piece of a mesh (as meshstats counts them).
struct meshpiece {
    long facets = 0;
    long open_edges = 0;  // edges of this piece's facets that no other facet shares
    double volume = 0.0;  // signed; meaningful for a closed piece (open_edges == 0)
};

// The pieces of a mesh: each facet's piece number (pieces numbered by their first facet) and
// each piece's figures.
struct meshpieces {
    long count = 0;
    std::unique_ptr<int32_t[]> of_facet;
    std::unique_ptr<meshpiece[]> piece;
};

// The statistics of a welded mesh, and with pieces not null its pieces. Returns 1, or -1 when
// memory runs out (s left zeroed); prints nothing.
[[nodiscard]] int meshstats_compute(const weldedmesh& wm, meshstats* s,
                                    meshpieces* pieces = nullptr);

// What a piece filter did.
struct piecefilter {
    long kept = 0;
    long dropped = 0;
    long dropped_facets = 0;
};

// Drops closed pieces by size: those whose volume is below minpiece times the largest closed
// piece's volume, and (keeppieces > 0) all but the keeppieces largest closed pieces. Open pieces
// (no volume of their own) are kept. The remaining facets keep their order and their vertices
// their order of first appearance. Returns 1, or -1 when memory runs out (the mesh unchanged);
// prints nothing.
[[nodiscard]] int mesh_filter_pieces(weldedmesh* wm, double minpiece, long keeppieces,
                                     piecefilter* result);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

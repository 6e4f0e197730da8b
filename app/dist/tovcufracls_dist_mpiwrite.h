#ifndef TOVCUFRACLS_DIST_MPIWRITE_H
#define TOVCUFRACLS_DIST_MPIWRITE_H

// What the MPI sources of the dist layer share (MPI builds only).

#include <cstddef>

namespace tovcuda {
namespace fractallevelset {

// MPI-IO and message counts are ints: no piece passes 1 GiB.
constexpr std::size_t dist_max_piece = std::size_t(1) << 30;

// The nodes of the run (processes that share memory count as one); 1 before dist_begin.
int dist_nodes();

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

#include "app/mesh/tovcufracls_weld.h"

#include <cassert>
#include <cstring>
#include <new>

#include "app/util/tovcufracls_progress.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

vertexweld::~vertexweld()
{
    delete[] slots_;
    delete[] coords_;
}

bool vertexweld::reserve(long n)
{
    // At most half the slots are taken, so probes stay short.
    uint64_t cap = 64;
    while (cap < 2 * uint64_t(n > 0 ? n : 0)) cap <<= 1;
    return (cap <= nslots_ || rehash(cap)) && (n <= coordcap_ || resize_coords(n));
}

bool vertexweld::rehash(uint64_t cap)
{
    uint32_t* grown = new (std::nothrow) uint32_t[cap]();
    if (grown == nullptr) return false;
    const uint64_t mask = cap - 1;
    for (long v = 0; v < count_; ++v) {
        uint64_t t = weld_vertexhash(coords_ + 3 * v) & mask;
        while (grown[t] != 0) t = (t + 1) & mask;
        grown[t] = uint32_t(v + 1);
    }
    delete[] slots_;
    slots_ = grown;
    nslots_ = cap;
    return true;
}

bool vertexweld::resize_coords(long n)
{
    float* grown = new (std::nothrow) float[3 * std::size_t(n)];
    if (grown == nullptr) return false;
    if (count_ > 0) std::memcpy(grown, coords_, 12 * std::size_t(count_));
    delete[] coords_;
    coords_ = grown;
    coordcap_ = n;
    return true;
}

long vertexweld::find_or_add(const float* p, bool* added)
{
    if (2 * uint64_t(count_ + 1) > nslots_ && !rehash(nslots_ == 0 ? 1024 : 2 * nslots_)) return -1;
    const uint64_t mask = nslots_ - 1;
    uint64_t s = weld_vertexhash(p) & mask;
    while (slots_[s] != 0) {
        const long r = long(slots_[s]) - 1;
        assert(coords_ != nullptr);  // a filled slot names a recorded vertex
        // Shared points are computed bit for bit alike, so equal bytes are the same vertex.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        if (std::memcmp(coords_ + 3 * r, p, 12) == 0) {
            *added = false;
            return r;
        }
        s = (s + 1) & mask;
    }
    if (count_ == coordcap_ && !resize_coords(coordcap_ < 1024 ? 1024 : coordcap_ + coordcap_ / 2))
        return -1;
    std::memcpy(coords_ + 3 * count_, p, 12);
    slots_[s] = uint32_t(count_ + 1);
    *added = true;
    return count_++;
}

float* vertexweld::release()
{
    float* c = coords_;
    delete[] slots_;
    slots_ = nullptr;
    nslots_ = 0;
    coords_ = nullptr;
    coordcap_ = 0;
    count_ = 0;
    return c;
}

weldedmesh::weldedmesh() : vertices(nullptr), faces(nullptr), nvertices(0), nfaces(0) {}

weldedmesh::~weldedmesh() { clear(); }

void weldedmesh::clear()
{
    delete[] vertices;
    delete[] faces;
    vertices = nullptr;
    faces = nullptr;
    nvertices = 0;
    nfaces = 0;
}

int weldedmesh::weld(const float* tris, long nfloats)
{
    clear();
    const long ntris = nfloats >= 9 ? nfloats / 9 : 0;
    if (ntris == 0) return tovcu_success;
    const long ncorners = 3 * ntris;
    if (ncorners > long(INT32_MAX) - 1) return tovcu_failure;

    faces = new (std::nothrow) int32_t[ncorners];
    if (faces == nullptr) return tovcu_failure;
    // A lattice mesh has about half as many vertices as facets.
    vertexweld table;
    if (!table.reserve(ntris / 2 + 64)) {
        clear();
        return tovcu_failure;
    }
    for (long q = 0; q < ncorners; ++q) {
        if ((q & 0xffff) == 0) progress_report("welding vertices", q, ncorners);
        bool added = false;
        const long r = table.find_or_add(tris + 3 * q, &added);
        if (r < 0) {
            clear();
            return tovcu_failure;
        }
        faces[q] = int32_t(r);
    }
    nvertices = table.count();
    vertices = table.release();
    nfaces = ntris;
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

#include "app/mesh/tovcufracls_weld.h"

#include <cstring>
#include <new>

#include "app/util/tovcufracls_progress.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// Vertex keys are the 12 bytes of the three coordinates; the mix spreads the lattice's
// regular bit patterns over the whole table.
inline uint64_t vertexhash(const float* p)
{
    uint32_t a, b, c;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 1, 4);
    std::memcpy(&c, p + 2, 4);
    uint64_t h = (uint64_t(a) | (uint64_t(b) << 32)) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(c) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace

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

    // Open addressing on corner positions: a slot holds 1 + the position q of a vertex's first
    // appearance (its coordinates are tris[3q..3q+2], its number faces[q]); 0 is empty. The
    // table starts near the usual vertex count of a lattice mesh (about half the facet count)
    // and doubles at half load.
    uint64_t cap = 64;
    while (cap < uint64_t(ntris)) cap <<= 1;
    uint32_t* table = new (std::nothrow) uint32_t[cap]();
    if (table == nullptr) {
        clear();
        return tovcu_failure;
    }
    long count = 0;
    for (long q = 0; q < ncorners; ++q) {
        if ((q & 0xffff) == 0) progress_report("welding vertices", q, ncorners);
        const float* p = tris + 3 * q;
        uint64_t mask = cap - 1;
        uint64_t s = vertexhash(p) & mask;
        int32_t found = -1;
        while (table[s] != 0) {
            const long r = long(table[s]) - 1;
            // Shared points are computed bit for bit alike, so equal bytes are the same vertex.
            // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
            if (std::memcmp(tris + 3 * r, p, 12) == 0) {
                found = faces[r];
                break;
            }
            s = (s + 1) & mask;
        }
        if (found >= 0) {
            faces[q] = found;
            continue;
        }
        faces[q] = int32_t(count);
        table[s] = uint32_t(q + 1);
        ++count;
        if (uint64_t(count) * 2 > cap) {
            const uint64_t ncap = cap * 2;
            uint32_t* grown = new (std::nothrow) uint32_t[ncap]();
            if (grown == nullptr) {
                delete[] table;
                clear();
                return tovcu_failure;
            }
            const uint64_t nmask = ncap - 1;
            for (uint64_t k = 0; k < cap; ++k) {
                if (table[k] == 0) continue;
                uint64_t t = vertexhash(tris + 3 * (long(table[k]) - 1)) & nmask;
                while (grown[t] != 0) t = (t + 1) & nmask;
                grown[t] = table[k];
            }
            delete[] table;
            table = grown;
            cap = ncap;
        }
    }
    delete[] table;

    vertices = new (std::nothrow) float[3 * count];
    if (vertices == nullptr) {
        clear();
        return tovcu_failure;
    }
    // Numbers were handed out in corner order, so corner q is a first appearance exactly when
    // it carries the next number not yet placed.
    long next = 0;
    for (long q = 0; q < ncorners && next < count; ++q) {
        if (faces[q] == next) {
            std::memcpy(vertices + 3 * next, tris + 3 * q, 12);
            ++next;
        }
    }
    nvertices = count;
    nfaces = ntris;
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

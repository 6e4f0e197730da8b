#ifndef TOVCUFRACLS_STATS_H
#define TOVCUFRACLS_STATS_H

#include <cstdio>

#include "app/mesh/tovcufracls_meshstats.h"

namespace tovcuda {
namespace fractallevelset {

// What --stats reports of one run, as one JSON object.
struct runstats {
    const char* output = "";  // the mesh file, empty when none was written
    const char* format = "";  // "ascii stl", "binary stl", "ply", "obj"
    long triangles = -1;      // the pipeline's count
    bool topology = false;    // mesh below holds the whole welded mesh's figures
    meshstats mesh;
    double area = -1.0;  // mode 3's figure when no mesh was held (< 0: none)
    double seconds = 0.0;
    int processes = 1;
    const char* backend = "";
    const char* simd = "";
    const char* version = "";
};

// Writes s to out as one JSON object on one line, numbers as C locale decimals (doubles with
// 17 significant digits, so they read back exactly). Returns 1, or -1 when the write failed.
[[nodiscard]] int runstats_write_json(std::FILE* out, const runstats& s);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

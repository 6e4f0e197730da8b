#include "app/mesh/tovcufracls_vertexnormals.h"

#include <cmath>
#include <memory>
#include <new>

#include "app/util/tovcufracls_progress.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

int vertex_normals(const weldedmesh& wm, float* out)
{
    const long nv = wm.nvertices;
    // Per vertex the summed area vectors and the summed lengths of the same vectors.
    std::unique_ptr<double[]> sum(new (std::nothrow) double[4 * nv]());
    if (!sum) return tovcu_failure;
    for (long i = 0; i < wm.nfaces; ++i) {
        if ((i & 0xffff) == 0) progress_report("vertex normals", i, wm.nfaces);
        const int32_t* fc = wm.faces + 3 * i;
        const float* p0 = wm.vertices + 3 * long(fc[0]);
        const float* p1 = wm.vertices + 3 * long(fc[1]);
        const float* p2 = wm.vertices + 3 * long(fc[2]);
        const double ax = double(p1[0]) - double(p0[0]), ay = double(p1[1]) - double(p0[1]),
                     az = double(p1[2]) - double(p0[2]);
        const double bx = double(p2[0]) - double(p0[0]), by = double(p2[1]) - double(p0[1]),
                     bz = double(p2[2]) - double(p0[2]);
        const double c[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
        for (int k = 0; k < 3; ++k) {
            const long v = 4 * long(fc[k]);
            for (int j = 0; j < 3; ++j) {
                sum[v + j] += c[j];
            }
            sum[v + 3] += std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        }
    }
    for (long v = 0; v < nv; ++v) {
        double n[3];
        for (int j = 0; j < 3; ++j) n[j] = sum[4 * v + j];
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Facets that cancel (both sides of a sheet) leave only rounding: no direction then,
        // rather than one the rounding picked.
        const bool cancels = len <= 1e-6 * sum[4 * v + 3];
        for (int j = 0; j < 3; ++j) out[3 * v + j] = cancels ? 0.0f : float(n[j] / len);
    }
    return tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

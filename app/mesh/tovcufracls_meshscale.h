#ifndef TOVCUFRACLS_MESHSCALE_H
#define TOVCUFRACLS_MESHSCALE_H

#include <memory>

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "gpulib/cuvec3f.h"

namespace tovcuda {
namespace fractallevelset {

// The written coordinates in millimetres for a print: the box moved to the origin and scaled so
// that its longest side is printsize, each coordinate as (x - corner) * factor in float, the
// same operations on every machine. Off (printsize 0) the coordinates are written as made.
struct meshscale {
    bool on = false;
    cuvec3f corner;
    float factor = 1.0f;
    cuvec3f size;  // the scaled box's sides
};

// The scale for the box from boxmin to boxmax (low to high) and printsize > 0; off for 0.
meshscale meshscale_for(const cuvec3f& boxmin, const cuvec3f& boxmax, double printsize);

// Scales nfloats / 9 triangles in place.
void meshscale_apply(const meshscale& s, float* tris, long nfloats);

// A sink that hands the triangles on to next scaled; next must outlive it.
class scaledsink : public trianglesink {
public:
    scaledsink(const meshscale& s, trianglesink* next) : s_(s), next_(next) {}
    bool begin(long ntris) override { return next_->begin(ntris); }
    bool put(const float* tris, long ntris) override;

private:
    meshscale s_;
    trianglesink* next_;
    std::unique_ptr<float[]> buf_;
    long cap_ = 0;
};

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

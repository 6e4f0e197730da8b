#include "app/mesh/tovcufracls_meshscale.h"

#include <algorithm>
#include <new>

#include "app/util/tovcufracls_report.h"

namespace tovcuda {
namespace fractallevelset {

meshscale meshscale_for(const cuvec3f& boxmin, const cuvec3f& boxmax, double printsize)
{
    meshscale s;
    if (!(printsize > 0.0)) return s;
    const cuvec3f side = boxmax - boxmin;
    const float longest = std::max(side.x, std::max(side.y, side.z));
    if (!(longest > 0.0f)) return s;
    s.on = true;
    s.corner = boxmin;
    s.factor = float(printsize) / longest;
    s.size = cuvec3f(side.x * s.factor, side.y * s.factor, side.z * s.factor);
    return s;
}

void meshscale_apply(const meshscale& s, float* tris, long nfloats)
{
    if (!s.on) return;
    const float c[3] = {s.corner.x, s.corner.y, s.corner.z};
    for (long i = 0; i < nfloats; ++i) tris[i] = (tris[i] - c[i % 3]) * s.factor;
}

bool scaledsink::put(const float* tris, long ntris)
{
    if (!s_.on) return next_->put(tris, ntris);
    if (ntris > cap_) {
        buf_.reset(new (std::nothrow) float[std::size_t(9 * ntris)]);
        cap_ = buf_ != nullptr ? ntris : 0;
        if (buf_ == nullptr) {
            report_failure("meshscale error: out of memory scaling %ld triangles.\n", ntris);
            return false;
        }
    }
    std::copy(tris, tris + 9 * ntris, buf_.get());
    meshscale_apply(s_, buf_.get(), 9 * ntris);
    return next_->put(buf_.get(), ntris);
}

}  // namespace fractallevelset
}  // namespace tovcuda

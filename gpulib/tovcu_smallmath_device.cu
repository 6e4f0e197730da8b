// Compiles the 2-D and 4-D vectors and matrices and the complex numbers as device code, so that
// the cuda build proves every header usable inside a kernel (the headers have no sources of
// their own). The float and double types are instances of class templates, whose members are
// compiled only where used: the explicit instantiations below compile every member for host
// and device alike.

#include "gpulib/cuvec2.h"
#include "gpulib/cuvec2f.h"
#include "gpulib/cuvec2i.h"
#include "gpulib/cuvec3.h"
#include "gpulib/cuvec3f.h"
#include "gpulib/cuvec4.h"
#include "gpulib/cuvec4f.h"
#include "gpulib/cuvec4i.h"
#include "gpulib/tovcu_comp128.h"
#include "gpulib/tovcu_comp64.h"

namespace tovcuda {

template class cuvec2_t<float>;
template class cuvec2_t<double>;
template class cumat2_t<float>;
template class cumat2_t<double>;
template class cuvec3_t<float>;
template class cuvec3_t<double>;
template class cumat3_t<float>;
template class cumat3_t<double>;
template class cuvec4_t<float>;
template class cuvec4_t<double>;
template class cumat4_t<float>;
template class cumat4_t<double>;
template class cmp::cucomp_t<float>;
template class cmp::cucomp_t<double>;

// Writes one value per launched thread derived from every type's main operations; out holds
// 8 doubles per thread.
__global__ void tovcu_smallmath_device_kf(double* out, long nthreads)
{
    const long t = tovcu_thread_index();
    if (t >= nthreads) return;
    float ft = float(t);
    double dt = double(t);

    cumat2f a2f = cumat2f_rot_from_angle(ft) * cumat2f(1.0f, 2.0f, 3.0f, 4.0f);
    cuvec2f v2f = a2f.inverse() * cuvec2f_normalize(cuvec2f(ft, 1.0f));
    cumat2 a2 = cumat2_rot_from_angle(dt).transpose();
    cuvec2 v2 = cuvec2_proj(cuvec2(dt, 1.0), cuvec2(1.0, 0.0)) * a2;
    cuvec2i v2i = cuvec2i(int(t), 3) / 2 + cuvec2i(1, 1)[1] * cuvec2i(-1, 1);

    cumat4f a4f(ft, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3);
    cuvec4f v4f = a4f.inverse() * cuvec4f(1.0f, 2.0f, 3.0f, 4.0f);
    cumat4 a4(a4f[0], 0, 0, 1, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3);
    cuvec4 v4 = cuvec4(1.0, 2.0, 3.0, dt) * (a4 * a4.transpose()).inverse();
    cuvec4i v4i = -cuvec4i(int(t), 1, 2, 3) * 2;

    cmp::cucomp128 z(dt, 1.0);
    z = cmp::pow(z, cmp::cucomp128(0.5, 0.0)) + cmp::tanh(z) * cmp::log(z) - cmp::csgn(z);
    cmp::cucomp64 zf(ft, 1.0f);
    zf = cmp::tan(zf) / cmp::cosh(zf) + cmp::sin(zf) * cmp::exp(zf) - cmp::sinh(zf);

    double* o = out + 8 * t;
    o[0] = v2f.x + v2f.y + a2f.det();
    o[1] = v2.x + v2.y + cuvec2_cross(v2, v2) + cuvec2_norm(v2);
    o[2] = v2i.x + v2i.y;
    o[3] = cuvec4f_dot(v4f, v4f) + cuvec4f_norm(cuvec4f_proj(v4f, v4f));
    o[4] = v4[0] + v4[1] + v4[2] + v4[3] + a4.det();
    o[5] = v4i[0] + v4i[3];
    o[6] = z.arg() + cmp::real(z) + (z > cmp::cucomp128(0.0) ? 1.0 : 0.0);
    o[7] = zf.mag() + cmp::imag(zf) + (zf.isnan() ? 1.0 : 0.0);
}

}  // namespace tovcuda

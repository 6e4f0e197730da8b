// PTX only (target fracls_ptx of the cuda build): the field's and the cell's device functions
// are inline and reach the GPU only through the pipeline's kernels, so their own sources
// compile to empty PTX. These kernels call each of them, so that the PTX check sees their
// instructions as compiled with the build's flags. Never linked into anything.

#include "app/cell/tovcufracls_misc.h"
#include "app/cell/tovcufracls_mtcube.h"
#include "app/cell/tovcufracls_mtgrid.h"
#include "app/cell/tovcufracls_tetrahedron.h"
#include "app/field/tovcufracls_fieldbatch.h"
#include "app/field/tovcufracls_fieldstep.h"
#include "app/field/tovcufracls_function.h"
#include "gpulib/tovcu_detmath.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

__global__ void ptx_detmath(const float* x, float* out)
{
    const long i = tovcu_thread_index();
    detmath::sincosf(x[i], out + 5 * i, out + 5 * i + 1);
    out[5 * i + 2] = detmath::expf(x[i]);
    detmath::sinhcoshf(x[i], out + 5 * i + 3, out + 5 * i + 4);
}

__global__ void ptx_field_step(float* z, float* dr, main_functionpars pars)
{
    const long i = tovcu_thread_index();
    field_step<detmath::detmath_scalar>(z[3 * i], z[3 * i + 1], z[3 * i + 2], 0.1f, 0.2f, 0.3f,
                                        pars.scale, 0.95f, 1.0f, dr[i]);
}

__global__ void ptx_field(const cuvec3f* p, main_functionpars pars, float* out)
{
    const long i = tovcu_thread_index();
    out[i] = main_function(p[i], pars);
    main_function_batch(p + 16 * i, 15, pars, out + 16 * i);
}

__global__ void ptx_cell(marchingtet_pars pars, float* buffer, float* area, int* counts)
{
    const long c = tovcu_thread_index();
    mtcube cube;
    mtgetcube(pars, c, cube);
    mtcube_evaluate(pars, c, cube);
    counts[c] = cube.count_triangles();
    area[c] = cube.count_triarea();
    long pos = 432 * c;
    cube.fill_trianglebuffer(buffer, pos);
}

__global__ void ptx_tetrahedron(const float* v, float* out, int* sign)
{
    const long i = tovcu_thread_index();
    const triangle t = triangle_from_floats(v + 9 * i);
    const cuvec3f n = t.normal();
    out[4 * i] = n.x + n.y + n.z;
    out[4 * i + 1] = t.area();
    tetrahedron tet;
    tet.p0 = t.p0;
    tet.p1 = t.p1;
    tet.p2 = t.p2;
    tet.p3 = cuvec3f(v[9 * i], v[9 * i + 4], v[9 * i + 8]);
    out[4 * i + 2] = tet.volume();
    sign[i] = tet.volume_sign() + isignf(v[i]);
    tetrahedron_feinds fe;
    for (int k = 0; k < 4; ++k) fe.fvals[k] = v[9 * i + k];
    triangle t1, t2;
    sign[i] += mt_find_triangles(tet, fe, t1, t2) + mt_count_triangles(fe);
    const cuvec3f x = mt_crossing(t.p0, t.p1, v[i], v[i + 1]);
    out[4 * i + 3] = x.x + t1.area() + t2.area();
}

#ifndef TESTS_APP_DEFAULTJOB_H
#define TESTS_APP_DEFAULTJOB_H

// The default job as the program builds it: the input's defaults (box and field) on a grid of
// the test's own size, so that no test restates the default numbers.

#include "app/run/tovcufracls_parseinputfile.h"

namespace apptest {

inline tovcuda::fractallevelset::marchingtet_pars default_job(int nx, int ny, int nz)
{
    tovcuda::fractallevelset::inputpars in;
    in.Nx = nx;
    in.Ny = ny;
    in.Nz = nz;
    return tovcuda::fractallevelset::inputpars_to_marchingtet_pars(in);
}

}  // namespace apptest

#endif

#include <cstdio>

#include "app/dist/tovcufracls_dist.h"
#include "app/run/tovcufracls_commandline.h"
#include "app/run/tovcufracls_inputmain.h"
#include "app/run/tovcufracls_parseinputfile.h"

int main(int argc, char** argv)
{
    namespace fl = tovcuda::fractallevelset;
    // The processes start before anything is printed: only the first one prints.
    if (fl::dist_begin(&argc, &argv) != tovcuda::tovcu_success) {
        fl::dist_end();
        return 1;
    }
    // A mesh bound for standard output keeps it to itself: from here on every line, the
    // banner first, goes to standard error.
    const bool quiet = fl::commandline_begin(argc, argv);
    if (!quiet) std::printf("TOV Cuda Fractal Levelset Tests.\n");
    // Before any line on standard error, so a terminal shows them in order.
    std::fflush(stdout);
    const int rc = fl::inputmain(argc, argv);
    fl::dist_end();
    return rc;
}

#include <cstdio>

#include "app/run/tovcufracls_inputmain.h"
#include "app/run/tovcufracls_parseinputfile.h"

int main(int argc, char** argv)
{
    std::printf("TOV Cuda Fractal Levelset Tests.\n");
    return tovcuda::fractallevelset::inputmain(argc, argv);
}

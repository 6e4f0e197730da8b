#include <cstdio>

#include "app/tovcufracls_parseinputfile.h"

int main(int argc, char** argv)
{
    std::printf("TOV Cuda Fractal Levelset Tests.\n");
    return tovcuda::fractallevelset::inputmain(argc, argv);
}

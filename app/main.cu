#include <cstdio>

int main()
{
    std::printf("TOV Cuda Fractal Levelset Tests.\n");
    return 0;
}

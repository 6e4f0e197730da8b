#include "gpulib/cuvec3f.h"

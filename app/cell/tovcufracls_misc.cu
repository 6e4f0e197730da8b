// isignf is inline in the header (device code calls it from the kernels' translation unit).
#include "app/cell/tovcufracls_misc.h"

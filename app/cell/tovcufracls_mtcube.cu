// The cell and its triangulation are inline in the header: the kernels of the pipeline use
// them from their own translation unit.
#include "app/cell/tovcufracls_mtcube.h"

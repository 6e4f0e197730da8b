// The simplex types are inline in the header (device code uses them from the kernels'
// translation unit).
#include "app/cell/tovcufracls_tetrahedron.h"

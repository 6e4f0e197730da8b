// The field is inline in the header: every kernel evaluates it in its own translation unit.
#include "app/field/tovcufracls_function.h"

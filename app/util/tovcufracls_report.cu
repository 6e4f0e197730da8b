#include "app/util/tovcufracls_report.h"

#include <cstdarg>
#include <cstdio>

#include "app/util/tovcufracls_progress.h"

namespace tovcuda {
namespace fractallevelset {

void report_failure(const char* format, ...)
{
    progress_hide();
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace fractallevelset
}  // namespace tovcuda

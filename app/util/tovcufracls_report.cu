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

void report_warning(const char* format, ...)
{
    progress_hide();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

int finish_stdout(const char* fn)
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 1;
    progress_hide();
    std::fprintf(stderr, "%s error: could not write to standard output.\n", fn);
    return -1;
}

}  // namespace fractallevelset
}  // namespace tovcuda

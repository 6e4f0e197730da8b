#include "app/util/tovcufracls_report.h"

#include <cstdarg>
#include <cstdio>

#include "app/util/tovcufracls_progress.h"

namespace tovcuda {
namespace fractallevelset {

namespace {
void (*failure_capture)(const char*) = nullptr;
}

void report_set_capture(void (*capture)(const char* text)) { failure_capture = capture; }

void report_failure(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (failure_capture != nullptr) {
        char text[1024];
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        failure_capture(text);
        return;
    }
    progress_hide();
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

namespace {
bool warnings_shown = true;
}

void report_set_warnings(bool shown) { warnings_shown = shown; }

void report_warning(const char* format, ...)
{
    if (!warnings_shown) return;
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

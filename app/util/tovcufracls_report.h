#ifndef TOVCUFRACLS_REPORT_H
#define TOVCUFRACLS_REPORT_H

namespace tovcuda {
namespace fractallevelset {

// The one way a runtime failure is reported: the progress line (if one is drawn) is cleared,
// then the printf-formatted text goes to standard output and is flushed, so the failure line
// starts on a clean line of the terminal and is not lost if the process then stops. The text
// carries its own "<function> error: " prefix and line break.
void report_failure(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Where the failure lines go instead of standard output: capture gets each formatted line
// (one of several cooperating processes hands its lines to the one that prints); null, the
// default, prints them.
void report_set_capture(void (*capture)(const char* text));

// A warning: the run goes on. Like report_failure, but on standard error, so standard output
// stays what it is without the warning.
void report_warning(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Off: warnings are not printed (the processes of one run but the first read the same job and
// would each warn alike).
void report_set_warnings(bool shown);

// The end of a run whose result is printed: flushes standard output and returns 1 when all of it
// was written, else -1 after "<fn> error: could not write to standard output." on standard error
// (standard output being what failed).
int finish_stdout(const char* fn);

}  // namespace fractallevelset
}  // namespace tovcuda

#endif

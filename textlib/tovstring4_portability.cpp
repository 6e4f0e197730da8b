/*
 * Parses numbers and fills bounded buffers, reporting bad arguments as NaN or negative codes. It
 * also keeps an atomic countdown, shared by all threads, that one function sets and another uses
 * up to decide when a thread start is refused.
 */
#include "textlib/tovstring4_portability.h"

#include "textlib/tovarray.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tov {

namespace {
std::atomic<long> thread_countdown{-1};
}

void threaded_execute_fail_after(long n) { thread_countdown.store(n < 0 ? -1 : n); }

bool _tov_thread_start_refused()
{
    long c = thread_countdown.load();
    // A successful exchange leaves c at its old positive value, so that call returns false; from
    // 2, two calls pass and later ones are refused. Negative counts never refuse.
    while (c > 0 && !thread_countdown.compare_exchange_weak(c, c - 1)) {
    }
    return c == 0;
}

double tovstrtonum(const char* s)
{
    double value = std::nan("");
    if (s == nullptr) return value;
    // sscanf gives EOF for a blank text and 0 for no number; only a real conversion counts.
    if (std::sscanf(s, "%lf", &value) != 1) return std::nan("");
    return value;
}

int tovstrcpy_s(char* dst, int n, const char* src)
{
    if (dst == nullptr) return -2;
    if (src == nullptr) return -1;
    assert(n >= 1);
    if (n < 1) return -1;

    // Holds unless the terminator is copied: with n = 4, "abcdef" stores "abc" and returns 2.
    int stop = max(n - 2, 0);
    int j = 0;
    for (; j < n - 1; ++j) {
        dst[j] = src[j];
        if (src[j] == 0) {
            stop = j;
            break;
        }
    }
    for (int k = j + 1; k < n; ++k) dst[k] = 0;
    dst[n - 1] = 0;
    return stop;
}

int tovsprintf_s(char* buf, int n, const char* fmt, ...)
{
    if (buf == nullptr) return -1;
    if (fmt == nullptr) {
        if (n > 0) buf[0] = 0;
        return -2;
    }
    assert(n >= 1);
    if (n < 1) return -1;
    va_list args;
    va_start(args, fmt);
    // A result of n or more means the text was cut.
    int result = std::vsnprintf(buf, static_cast<size_t>(n), fmt, args);
    va_end(args);
    buf[n - 1] = 0;
    return result;
}

}  // namespace tov

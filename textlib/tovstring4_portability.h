#ifndef TOV_TOVSTRING4_PORTABILITY_H
#define TOV_TOVSTRING4_PORTABILITY_H

// Bounded helpers for zero-terminated character arrays and the small templates the text
// library's clamping rules use.

namespace tov {

template <typename T>
inline T max(T a, T b)
{
    return (a > b) ? a : b;
}
template <typename T>
inline T min(T a, T b)
{
    return (a < b) ? a : b;
}

// Reads a number from s with "%lf" (leading whitespace skipped, longest numeric prefix).
// Returns NaN for a null s, an empty or blank text, or a text that holds no number.
double tovstrtonum(const char* s);

// Copies src into dst, writing at most n bytes and always terminating dst[n - 1]; the bytes
// after the copied text are zeroed. Returns -2 for a null dst, -1 for a null src, else the
// index at which copying stopped: the length of src when its terminator was copied, n - 2
// (at least 0) when the text was cut short. n must be at least 1.
int tovstrcpy_s(char* dst, int n, const char* src);

// vsnprintf into buf with bound n; buf[n - 1] is always 0. Returns -1 for a null buf, -2 for
// a null fmt (buf[0] then becomes 0), else the length the full text would have had.
// n must be at least 1.
int tovsprintf_s(char* buf, int n, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace tov

#endif

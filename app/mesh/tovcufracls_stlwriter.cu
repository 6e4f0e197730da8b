#include "app/mesh/tovcufracls_stlwriter.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "app/mesh/tovcufracls_meshstream.h"
#include "gpulib/tovcu_cputhreading.h"
#include "gpulib/tovcumath.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// 10^k for k = -34 ... 51, each the double nearest to it: the scale factors that bring any
// finite non-zero float to six digits before the point.
constexpr int pow10_lo = -34;
constexpr double pow10_table[] = {
    1e-34, 1e-33, 1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22,
    1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,
    1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,
    1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,
    1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,
    1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,
    1e44,  1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51};

inline double pow10_of(int k) { return pow10_table[k - pow10_lo]; }

char* format_slow(char* dst, double x)
{
    return std::to_chars(dst, dst + stl_value_maxchars, x, std::chars_format::general, 6).ptr;
}

// Per binary exponent e2 of a widened float (-149 ... 127): the decimal exponent of 2^e2 and
// the next power of ten above it, so one comparison gives the decimal exponent of any value
// in [2^e2, 2^(e2+1)).
constexpr int e2_lo = -150, e2_hi = 128;
struct decade {
    double next;  // 10^(e10 + 1), the double nearest to it
    int e10;      // floor(log10(2^e2))
};

struct decade_table {
    decade d[e2_hi - e2_lo + 1];
    decade_table()
    {
        for (int e2 = e2_lo; e2 <= e2_hi; ++e2) {
            double p = std::ldexp(1.0, e2);
            int e10 = int(std::floor(double(e2) * 0.30102999566398120)) - 1;
            char text[16];
            double next = 0.0;
            for (;; ++e10) {  // the estimate is at most one low
                std::snprintf(text, sizeof text, "1e%d", e10 + 1);
                next = std::strtod(text, nullptr);
                if (p < next) break;
            }
            d[e2 - e2_lo] = decade{next, e10};
        }
    }
};

const decade_table decades;

// "00" ... "99".
struct pair_table {
    char c[200];
    pair_table()
    {
        for (int i = 0; i < 100; ++i) {
            c[2 * i] = char('0' + i / 10);
            c[2 * i + 1] = char('0' + i % 10);
        }
    }
};

const pair_table pairs;

}  // namespace

char* stl_format_value(char* dst, float v)
{
    const double x = double(v);
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = int((bits >> 52) & 0x7ffu);
    // Zero, infinities and NaNs are rare; the exact formatter spells them as printf does.
    if (biased == 0x7ff || (bits << 1) == 0) return format_slow(dst, x);
    const double ax = x < 0.0 ? -x : x;

    // Six significant digits d = round(ax / 10^(e10 - 5)). The scaled value carries a relative
    // error below 3e-16, i.e. below 1e-9 in units of d; when its fraction lies within 1e-7 of
    // one half the rounding is not certain (exact ties included) and the exact formatter
    // decides. That happens for about one value in five million. A widened float is never a
    // double denormal, so the exponent field gives the binary exponent directly.
    const decade& dec = decades.d[biased - 1023 - e2_lo];
    int e10 = dec.e10 + (ax >= dec.next ? 1 : 0);
    double y = ax * pow10_of(5 - e10);
    if (y < 1e5) {  // ax a hair below a power of ten that its double rounds under
        --e10;
        y = ax * pow10_of(5 - e10);
    }
    const std::uint32_t whole = std::uint32_t(y);
    const double frac = y - double(whole);
    if (frac > 0.5 - 1e-7 && frac < 0.5 + 1e-7) return format_slow(dst, x);
    std::uint32_t d = whole + (frac > 0.5 ? 1u : 0u);
    if (d >= 1000000u) {  // rounded up to the next power of ten
        d = 100000u;
        ++e10;
    }

    // The six digits, and how many remain once trailing zeros are dropped. The copies below
    // write whole 8-byte runs and then keep only the wanted length: the 16 bytes of dst give
    // them room, since no text is longer than 12.
    char dg[16];
    std::memcpy(dg, pairs.c + 2 * (d / 10000u), 2);
    std::memcpy(dg + 2, pairs.c + 2 * (d / 100u % 100u), 2);
    std::memcpy(dg + 4, pairs.c + 2 * (d % 100u), 2);
    std::memset(dg + 6, '0', 10);
    int ndig = 6;
    while (d % 10u == 0u) {
        d /= 10u;
        --ndig;
    }

    *dst = '-';
    dst += x < 0.0 ? 1 : 0;
    if (e10 >= 0 && e10 < 6) {
        // e10 + 1 digits before the point; the point only when digits follow it.
        const int nint = e10 + 1;
        std::memcpy(dst, dg, 8);
        dst[nint] = '.';
        std::memcpy(dst + nint + 1, dg + nint, 6);
        return dst + (ndig > nint ? ndig + 1 : nint);
    }
    if (e10 < 0 && e10 >= -4) {
        // "0." and -e10 - 1 zeros before the digits.
        std::memcpy(dst, "0.0000", 6);  // NOLINT(bugprone-not-null-terminated-result): no NUL
        std::memcpy(dst + 1 - e10, dg, 8);
        return dst + 1 - e10 + ndig;
    }
    dst[0] = dg[0];
    dst[1] = '.';
    std::memcpy(dst + 2, dg + 1, 8);
    dst += ndig > 1 ? ndig + 1 : 1;
    // Decimal exponents of floats lie within -45 ... 38: always two digits.
    const int ex = e10 < 0 ? -e10 : e10;
    dst[0] = 'e';
    dst[1] = e10 < 0 ? '-' : '+';
    std::memcpy(dst + 2, pairs.c + 2 * ex, 2);
    return dst + 4;
}

namespace {

inline char* put(char* dst, const char* text, std::size_t n)
{
    std::memcpy(dst, text, n);
    return dst + n;
}

inline char* put_xyz(char* dst, float x, float y, float z)
{
    dst = stl_format_value(dst, x);
    *dst++ = ' ';
    dst = stl_format_value(dst, y);
    *dst++ = ' ';
    dst = stl_format_value(dst, z);
    *dst++ = '\n';
    return dst;
}

}  // namespace

char* stl_format_facet(char* dst, const cuvec3f& n, const float* v)
{
    dst = put(dst, "facet normal ", 13);
    dst = put_xyz(dst, n.x, n.y, n.z);
    dst = put(dst, "\touter loop\n", 12);
    for (int k = 0; k < 3; ++k) {
        dst = put(dst, "\t\tvertex ", 9);
        dst = put_xyz(dst, v[3 * k], v[3 * k + 1], v[3 * k + 2]);
    }
    dst = put(dst, "\tendloop\nendfacet\n", 18);
    return dst;
}

bool stl_write_ascii(FILE* f, const float* data, long ntris, const char* name)
{
    std::unique_ptr<meshstream> w =
        meshstream_make(meshfile_stl, false, f, name, tovcuda::util::tovcpu_usable_cores());
    return w && meshstream_write_all(w.get(), data, ntris) == tovcu_success;
}

}  // namespace fractallevelset
}  // namespace tovcuda

#include "app/run/tovcufracls_inputvalues.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/run/tovcufracls_parseinputfile.h"
#include "app/util/tovcufracls_report.h"
#include "textlib/tovstring4_convenience1.h"

namespace tovcuda {
namespace fractallevelset {

namespace {

// Keys and values are compared and shown over their whole length: a zero byte inside one must
// not make it equal to, or look like, its first part.
bool same_text(const tov::tovstring& a, const char* b, long nb)
{
    return long(a.length) == nb && (nb == 0 || std::memcmp(a.cstring, b, std::size_t(nb)) == 0);
}

}  // namespace

// The text for a message, every zero byte written as "\0".
std::string shown(const char* s, long n)
{
    std::string out;
    for (long i = 0; i < n; ++i) {
        if (s[i] == '\0') {
            out += "\\0";
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string shown(const tov::tovstring& s) { return shown(s.cstring, s.length); }

namespace {

// Calls fn(value text) for every entry of key; -1 when any call failed.
template <typename F>
int for_each_value(const tov::tovstring& key, inputlist* list, F fn)
{
    int result = tovcu_success;
    if (list == nullptr) return result;
    for (long n = 0; n < list->length; ++n) {
        tov::tovarray<tov::tovstring>& entry = (*list)[n];
        if (entry.length < 2 || !same_text(entry[0], key.cstring, key.length)) continue;
        if (!fn(entry[1])) result = tovcu_failure;
    }
    return result;
}

void report(const tov::tovstring& key, const tov::tovstring& value, const char* what)
{
    report_failure("parse_input error: %s = %s %s\n", shown(key).c_str(), shown(value).c_str(),
                   what);
}

// The parts of a decimal number as written: its digits without the point, how many of them
// come before the point, and the exponent (held within +-1e9, far beyond any value that
// matters).
struct decimal {
    bool negative = false;
    std::string mantissa;
    long before_point = 0;
    long exponent = 0;
};

// A decimal number and nothing else: an optional sign, digits with an optional point (at least
// one digit), an optional exponent with an optional sign. No blanks, no hexadecimal, no inf or
// nan: a value that is not wholly a number is an error, not a shorter number.
bool split_decimal(const char* s, long n, decimal* out)
{
    long i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-')) out->negative = s[i++] == '-';
    while (i < n && s[i] >= '0' && s[i] <= '9') out->mantissa += s[i++];
    out->before_point = long(out->mantissa.size());
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') out->mantissa += s[i++];
    }
    if (out->mantissa.empty()) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
        long edigits = 0, e = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            if (e < 1000000000L) e = e * 10 + (s[i] - '0');
            ++i, ++edigits;
        }
        if (edigits == 0) return false;
        out->exponent = eneg ? -e : e;
    }
    return i == n;
}

bool read_decimal(const char* s, long n, double* out)
{
    decimal d;
    if (!split_decimal(s, n, &d)) return false;
    const std::string text(s, std::size_t(n));
    *out = std::strtod(text.c_str(), nullptr);
    return true;
}

// A float value: a decimal number whose float is finite (1e39 overflows like inf).
bool read_float(const char* s, long n, float* out)
{
    double d = 0.0;
    if (!read_decimal(s, n, &d)) return false;
    const float f = float(d);
    if (!std::isfinite(f)) return false;
    *out = f;
    return true;
}

bool read_float(const tov::tovstring& v, float* out)
{
    return read_float(v.cstring, v.length, out);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

bool take_float(const tov::tovstring& key, const tov::tovstring& value, float* out)
{
    float f = 0.0f;
    if (!read_float(value, &f)) {
        report(key, value, "is not a number");
        return false;
    }
    *out = f;
    return true;
}

// The integer part is cut from the digits themselves, not from a rounded double, so
// 1.99999999999999999 is 1 and 2147483647.9999999999 is in range.
bool take_int(const tov::tovstring& key, const tov::tovstring& value, int* out)
{
    decimal d;
    if (!split_decimal(value.cstring, value.length, &d)) {
        report(key, value, "is not a number");
        return false;
    }
    const std::string& m = d.mantissa;
    long first = 0;
    while (first < long(m.size()) && m[std::size_t(first)] == '0') ++first;
    // All digits zero: zero, whatever the exponent (0e999 is 0, not out of range).
    if (first == long(m.size())) {
        *out = 0;
        return true;
    }
    // Digits before the point once the exponent has moved it; more than ten never fit.
    const long whole = d.before_point - first + d.exponent;
    long long v = 0;
    if (whole > 10) {
        v = LLONG_MAX;
    } else {
        for (long k = 0; k < whole; ++k) {
            const long at = first + k;
            v = v * 10 + (at < long(m.size()) ? m[std::size_t(at)] - '0' : 0);
        }
    }
    if (d.negative) v = -v;
    if (v < INT_MIN || v > INT_MAX) {
        report(key, value, "is outside the 32-bit integer range");
        return false;
    }
    *out = int(v);
    return true;
}

bool take_bool(const tov::tovstring& key, const tov::tovstring& value, bool* out)
{
    static const char* const yes[] = {"true", "yes", "on"};
    static const char* const no[] = {"false", "no", "off"};
    // The whole value is the word: a zero byte does not end it early.
    const bool plain = value.length == tov::tovstring_strlen(value.cstring);
    for (int i = 0; i < 3 && plain; ++i) {
        if (tov::tovstrneq(value.cstring, yes[i], false)) {
            *out = true;
            return true;
        }
        if (tov::tovstrneq(value.cstring, no[i], false)) {
            *out = false;
            return true;
        }
    }
    decimal d;
    if (!split_decimal(value.cstring, value.length, &d)) {
        report(key, value, "is not a number or true/false, yes/no, on/off");
        return false;
    }
    // True for any digit but 0, however small the number: 1e-400 is not 0.
    *out = d.mantissa.find_first_not_of('0') != std::string::npos;
    return true;
}

bool take_vector(const tov::tovstring& key, const tov::tovstring& value, cuvec3f* out)
{
    const cuvec3f v = parse_as_cuvec3f(value);
    if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z)) {
        report(key, value, "is not a vector of up to three numbers");
        return false;
    }
    *out = v;
    return true;
}

bool take_path(const tov::tovstring& key, const tov::tovstring& value, char* out, int capacity)
{
    if (value.length >= capacity) {
        report_failure("parse_input error: %s is longer than %d characters\n", shown(key).c_str(),
                       capacity - 1);
        return false;
    }
    if (value.length != tov::tovstring_strlen(value.cstring)) {
        report(key, value, "holds a zero byte");
        return false;
    }
    std::memcpy(out, value.cstring, std::size_t(value.length) + 1);
    return true;
}

int parsearch_float(tov::tovstring key, inputlist* list, float* out)
{
    return for_each_value(key, list,
                          [&](const tov::tovstring& v) { return take_float(key, v, out); });
}

int parsearch_int(tov::tovstring key, inputlist* list, int* out)
{
    return for_each_value(key, list,
                          [&](const tov::tovstring& v) { return take_int(key, v, out); });
}

int parsearch_bool(tov::tovstring key, inputlist* list, bool* out)
{
    return for_each_value(key, list,
                          [&](const tov::tovstring& v) { return take_bool(key, v, out); });
}

cuvec3f parse_as_cuvec3f(tov::tovstring text)
{
    const float nan = std::nanf("");
    const cuvec3f bad(nan, nan, nan);
    const char* s = text.cstring;
    long b = 0, e = text.length;
    if (s == nullptr) return bad;
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    // One pair of parentheses or brackets may enclose the numbers.
    if (e - b >= 2 && ((s[b] == '(' && s[e - 1] == ')') || (s[b] == '[' && s[e - 1] == ']'))) {
        ++b;
        --e;
    }
    cuvec3f v(0.0f, 0.0f, 0.0f);
    int count = 0;
    long i = b;
    for (;;) {
        while (i < e && is_blank(s[i])) ++i;
        long t = i;
        while (t < e && !is_blank(s[t]) && s[t] != ',') ++t;
        if (t == i || count == 3) return bad;  // an empty part, or a fourth number
        float f = 0.0f;
        if (!read_float(s + i, t - i, &f)) return bad;
        v[count++] = f;
        i = t;
        while (i < e && is_blank(s[i])) ++i;
        if (i == e) break;
        if (s[i] == ',') ++i;  // else blanks alone separated the numbers
    }
    return v;
}

int parsearch_cuvec3f(tov::tovstring key, inputlist* list, cuvec3f* out)
{
    return for_each_value(key, list,
                          [&](const tov::tovstring& v) { return take_vector(key, v, out); });
}

int parsearch_path(tov::tovstring key, inputlist* list, char* out, int capacity)
{
    return for_each_value(
        key, list, [&](const tov::tovstring& v) { return take_path(key, v, out, capacity); });
}

}  // namespace fractallevelset
}  // namespace tovcuda

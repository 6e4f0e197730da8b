#include "app/run/tovcufracls_parseinputfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/util/tovcufracls_report.h"
#include "gpulib/tovcumath.h"
#include "textlib/tovstring4_convenience1.h"

namespace tovcuda {
namespace fractallevelset {

void inputpars::print()
{
    std::printf("inputpars:\n");
    std::printf("\t operatingmode = %d \n", operatingmode);
    std::printf("\t verbosity = %d\n", verbosity);
    std::printf("\t xyz_min = (%1.3g,%1.3g,%1.3g)\n", double(xyz_min.x), double(xyz_min.y),
                double(xyz_min.z));
    std::printf("\t xyz_max = (%1.3g,%1.3g,%1.3g)\n", double(xyz_max.x), double(xyz_max.y),
                double(xyz_max.z));
    std::printf("\t Nx = %d\n", Nx);
    std::printf("\t Ny = %d\n", Ny);
    std::printf("\t Nz = %d\n", Nz);
    std::printf("\t nblockdiv = %d\n", nblockdiv);
    std::printf("\t nthreads = %d\n", nthreads);
    std::printf("\t isjulia = %d\n", isjulia ? 1 : 0);
    std::printf("\t juliac = (%1.3g,%1.3g,%1.3g)\n", double(juliac.x), double(juliac.y),
                double(juliac.z));
    std::printf("\t exponent = %1.3f\n", double(exponent));
    std::printf("\t fractaliter = %d\n", fractaliter);
    std::printf("\t threshold = %1.3f\n", double(threshold));
    std::printf("\t freezethresh = %1.3f\n", double(freezethresh));
    std::printf("\t scale = %1.3f\n", double(scale));
    if (binarystl) std::printf("\t binarystl = 1\n");
    if (cleanmesh) std::printf("\t cleanmesh = 1\n");
    if (vertexnormals) std::printf("\t vertexnormals = 1\n");
    if (closesurface) std::printf("\t closesurface = 1\n");
    if (previewfile[0] != '\0') std::printf("\t previewfile = %s\n", previewfile);
    if (chunkmb != inputpars().chunkmb) std::printf("\t chunkmb = %d\n", chunkmb);
    if (isolevel != 0.0f) std::printf("\t isolevel = %g\n", double(isolevel));
    if (printsize != 0.0f) std::printf("\t printsize = %g\n", double(printsize));
    if (minpiece != 0.0f) std::printf("\t minpiece = %g\n", double(minpiece));
    if (keeppieces != 0) std::printf("\t keeppieces = %d\n", keeppieces);
    if (maxtriangles != 0) std::printf("\t maxtriangles = %d\n", maxtriangles);
    if (maxerror != 0.0f) std::printf("\t maxerror = %g\n", double(maxerror));
    if (printable) std::printf("\t printable = 1\n");
}

namespace {

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Where the key and the value lie in the first end bytes of text: split at the first "=",
// both sides stripped; false when there is no "=" or either side is empty. The file's lines
// and the command line's overrides are read alike. Bytes are scanned by the stored length: a
// zero byte is text.
bool entry_bounds(const tov::tovstring& text, long end, long bounds[4])
{
    const char* s = text.cstring;
    long eq = 0;
    while (eq < end && s[eq] != '=') ++eq;
    if (eq == end) return false;
    long kb = 0, ke = eq, vb = eq + 1, ve = end;
    while (kb < ke && is_space(s[kb])) ++kb;
    while (ke > kb && is_space(s[ke - 1])) --ke;
    while (vb < ve && is_space(s[vb])) ++vb;
    while (ve > vb && is_space(s[ve - 1])) --ve;
    if (kb == ke || vb == ve) return false;
    bounds[0] = kb, bounds[1] = ke, bounds[2] = vb, bounds[3] = ve;
    return true;
}

bool take_entry(const tov::tovstring& text, const long bounds[4],
                tov::tovarray<tov::tovstring>* entry)
{
    if (entry->resize(2) != tov::tovarray_success) return false;
    text.substring(int(bounds[0]), int(bounds[1]), &(*entry)[0]);
    text.substring(int(bounds[2]), int(bounds[3]), &(*entry)[1]);
    return true;
}

// The bytes of line before its first comment marker of either kind.
long content_end(const tov::tovstring& line)
{
    const char* s = line.cstring;
    long end = 0;
    while (end < line.length && s[end] != '#' &&
           !(s[end] == '/' && end + 1 < line.length && s[end + 1] == '/')) {
        ++end;
    }
    return end;
}

// How long a FIFO given as the input may stay without a writer.
constexpr int fifo_wait_seconds = 10;

// A FIFO without a writer would hold open() forever: opened without waiting, it is given
// fifo_wait_seconds for a writer to send something (or to come and go) and is then read to its
// end. Returns 1 with *text read, 0 when filename is no FIFO (nothing done), or -1 after a
// failure line.
int read_fifo(const char* filename, tov::tovstring* text)
{
    struct stat st;
    if (stat(filename, &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
    const int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report_failure("parse_input error: could not open %s for reading.\n", filename);
        return -1;
    }
    pollfd p = {fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, fifo_wait_seconds * 1000);
    } while (r < 0 && errno == EINTR);
    std::FILE* fp = nullptr;
    const int flags = fcntl(fd, F_GETFL);
    if (r > 0 && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) fp = fdopen(fd, "r");
    if (fp == nullptr) {
        close(fd);
        if (r == 0) {
            report_failure(
                "parse_input error: could not open %s for reading: nothing wrote to the FIFO "
                "within %d s.\n",
                filename, fifo_wait_seconds);
        } else {
            report_failure("parse_input error: could not open %s for reading.\n", filename);
        }
        return -1;
    }
    tov::freadtxtfile(fp, text);
    std::fclose(fp);
    return 1;
}

}  // namespace

int load_inputfile(const char* filename, inputlist* list)
{
    if (list == nullptr) {
        report_failure("parse_input error: stringpars is NULL\n");
        return tovcu_failure;
    }
    list->resize(0);
    tov::tovstring text;
    const int fifo = read_fifo(filename, &text);
    if (fifo == 0 && tov::readtextfile(tov::tovstring(filename), &text) != 1) {
        report_failure("parse_input error: could not open %s for reading.\n", filename);
        return tovcu_failure;
    }
    if (fifo < 0) return tovcu_failure;
    // A leading UTF-8 byte-order mark is not part of the first key.
    if (text.length >= 3 && std::memcmp(text.cstring, "\xEF\xBB\xBF", 3) == 0) {
        text = text.substring(3, text.length);
    }
    tov::tovarray<tov::tovstring> lines = tov::splitlines(text);
    // The entries are counted first and the list sized once: growing it entry by entry copies
    // it over and over.
    long bounds[4];
    long count = 0;
    for (long n = 0; n < lines.length; ++n) {
        count += entry_bounds(lines[n], content_end(lines[n]), bounds) ? 1 : 0;
    }
    if (list->resize(count) != tov::tovarray_success) {
        report_failure("parse_input error: out of memory for the lines of %s.\n", filename);
        return tovcu_failure;
    }
    for (long n = 0, i = 0; n < lines.length; ++n) {
        if (!entry_bounds(lines[n], content_end(lines[n]), bounds)) continue;
        if (!take_entry(lines[n], bounds, &(*list)[i++])) {
            report_failure("parse_input error: out of memory for the lines of %s.\n", filename);
            return tovcu_failure;
        }
    }
    return tovcu_success;
}

namespace {

// Keys and values are compared and shown over their whole length: a zero byte inside one must
// not make it equal to, or look like, its first part.
bool same_text(const tov::tovstring& a, const char* b, long nb)
{
    return long(a.length) == nb && (nb == 0 || std::memcmp(a.cstring, b, std::size_t(nb)) == 0);
}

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

}  // namespace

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

bool is_override(const char* arg)
{
    const char* eq = std::strchr(arg, '=');
    if (eq == nullptr) return false;
    for (const char* c = arg; c < eq; ++c) {
        const bool word = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                          (*c >= '0' && *c <= '9') || *c == '_' || *c == ' ' || *c == '\t';
        if (!word) return false;
    }
    return true;
}

int append_override(const char* arg, inputlist* list)
{
    // A file line like this would be skipped; on the command line it is a typing error.
    const tov::tovstring text(arg);
    long bounds[4];
    if (!entry_bounds(text, text.length, bounds)) {
        report_failure("parse_input error: argument %s is not key=value\n", arg);
        return tovcu_failure;
    }
    tov::tovarray<tov::tovstring> entry;
    if (!take_entry(text, bounds, &entry) || list->append(entry) != tov::tovarray_success) {
        report_failure("parse_input error: out of memory for argument %s\n", arg);
        return tovcu_failure;
    }
    return tovcu_success;
}

namespace {

constexpr inputkey key_int(const char* name, int inputpars::*field, const char* value,
                           const char* meaning, int lo, int hi, const char* refusal)
{
    inputkey k{name, inputkey_int, value, meaning};
    k.intfield = field;
    k.lo = lo;
    k.hi = hi;
    k.refusal = refusal;
    return k;
}

constexpr inputkey key_int(const char* name, int inputpars::*field, const char* value,
                           const char* meaning)
{
    return key_int(name, field, value, meaning, INT_MIN, INT_MAX, nullptr);
}

constexpr inputkey key_float(const char* name, float inputpars::*field, const char* value,
                             const char* meaning)
{
    inputkey k{name, inputkey_float, value, meaning};
    k.floatfield = field;
    return k;
}

constexpr inputkey key_bool(const char* name, bool inputpars::*field, const char* value,
                            const char* meaning)
{
    inputkey k{name, inputkey_bool, value, meaning};
    k.boolfield = field;
    return k;
}

constexpr inputkey key_vector(const char* name, cuvec3f inputpars::*field, const char* value,
                              const char* meaning)
{
    inputkey k{name, inputkey_vector, value, meaning};
    k.vectorfield = field;
    return k;
}

constexpr inputkey key_path(const char* name, decltype(&inputpars::previewfile) field,
                            const char* value, const char* meaning)
{
    inputkey k{name, inputkey_path, value, meaning};
    k.pathfield = field;
    return k;
}

const char* const below_one = "is below 1";

// Every key the file and the command line take. The defaults shown are inputpars()'s; a test
// reads each one back and compares.
const inputkey input_keys[] = {
    key_int("operatingmode", &inputpars::operatingmode, "1",
            "1 write the mesh, 2 print the triangle count, 3 print the area", 1, 3,
            "is not 1, 2 or 3"),
    key_vector("xyz_min", &inputpars::xyz_min, "(-1.2, -1.2, -1.2)",
               "one corner of the sampled box"),
    key_vector("xyz_max", &inputpars::xyz_max, "(1.2, 1.2, 1.2)",
               "the opposite corner (an axis given high to low is swapped)"),
    key_int("Nx", &inputpars::Nx, "32", "grid cells along x", 1, INT_MAX, below_one),
    key_int("Ny", &inputpars::Ny, "32", "grid cells along y", 1, INT_MAX, below_one),
    key_int("Nz", &inputpars::Nz, "32", "grid cells along z", 1, INT_MAX, below_one),
    key_int("fractaliter", &inputpars::fractaliter, "75", "iterations of the field"),
    key_float("scale", &inputpars::scale, "-5", "multiplier of the iteration map"),
    key_bool("isjulia", &inputpars::isjulia, "false",
             "Julia form: the constant juliac instead of the sampled point"),
    key_vector("juliac", &inputpars::juliac, "(0, 0, 0)", "the Julia constant"),
    key_float("threshold", &inputpars::threshold, "0",
              "carried to the field parameters; no effect on the surface"),
    key_float("freezethresh", &inputpars::freezethresh, "0",
              "carried to the field parameters; no effect on the surface"),
    key_float("exponent", &inputpars::exponent, "8", "shown in the listing only"),
    key_int("nthreads", &inputpars::nthreads, "256", "threads per device block, 1 to 1024", 1, 1024,
            "is outside 1 to 1024"),
    key_int("nblockdiv", &inputpars::nblockdiv, "32",
            "about how many cells each device thread walks, at least 1", 1, INT_MAX, below_one),
    key_int("verbosity", &inputpars::verbosity, "0",
            "above 0 the parameter listing and counts, above 1 the launch"),
    key_bool("binarystl", &inputpars::binarystl, "false", "an STL output is binary STL"),
    key_bool("cleanmesh", &inputpars::cleanmesh, "false",
             "remove zero-area facets and double-sided sheets; PLY and OBJ get manifold vertices"),
    key_bool("vertexnormals", &inputpars::vertexnormals, "false",
             "PLY and OBJ carry area-weighted vertex normals"),
    key_bool("closesurface", &inputpars::closesurface, "false",
             "close the surface on the box faces (the field counts as positive outside the box)"),
    key_path("previewfile", &inputpars::previewfile, "(none)",
             "also write an 800 x 600 PNG picture of the mesh"),
    key_int("chunkmb", &inputpars::chunkmb, "1024",
            "MiB of working memory for mode 1's streamed mesh, at least 1", 1, INT_MAX, below_one),
    key_float("isolevel", &inputpars::isolevel, "0",
              "0: the field's zero set; above 0: the smooth surface of the solid where the field "
              "is below it"),
    key_float("printsize", &inputpars::printsize, "0",
              "write millimetres: the box from the origin, its longest side this long; 0: as made"),
    key_float("minpiece", &inputpars::minpiece, "0",
              "drop closed pieces smaller than this share of the largest piece's volume"),
    key_int("keeppieces", &inputpars::keeppieces, "0",
            "keep only this many of the largest closed pieces; 0: all", 0, INT_MAX, "is below 0"),
    key_int("maxtriangles", &inputpars::maxtriangles, "0",
            "simplify to at most this many facets, keeping the surface closed; 0: no limit", 0,
            INT_MAX, "is below 0"),
    key_float("maxerror", &inputpars::maxerror, "0",
              "the simplification's largest deviation, a share of the mesh's extent; 0: 1%"),
    key_bool("printable", &inputpars::printable, "false",
             "a solid ready to print: closesurface, cleanmesh, isolevel 0.005, minpiece 0.001 and "
             "binary STL, each unless set"),
};

constexpr int ninput_keys = int(sizeof(input_keys) / sizeof(input_keys[0]));

// Reads one value of key k into its field of *pars; false after the value's line.
bool take_value(const inputkey& k, const tov::tovstring& key, const tov::tovstring& value,
                inputpars* pars)
{
    switch (k.type) {
        case inputkey_int: return take_int(key, value, &(pars->*k.intfield));
        case inputkey_float: return take_float(key, value, &(pars->*k.floatfield));
        case inputkey_bool: return take_bool(key, value, &(pars->*k.boolfield));
        case inputkey_vector: return take_vector(key, value, &(pars->*k.vectorfield));
        case inputkey_path:
            return take_path(key, value, pars->*k.pathfield, int(sizeof(pars->*k.pathfield)));
    }
    return false;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Edits (insert, delete, replace) between a and b, both already in lower case; any count of
// limit or more may come back as limit, a nearer key being known already.
int distance(const char* a, long na, const char* b, long nb, int limit)
{
    if ((na > nb ? na - nb : nb - na) >= limit) return limit;
    int row[65];
    for (long j = 0; j <= nb; ++j) row[j] = int(j);
    for (long i = 1; i <= na; ++i) {
        int diag = row[0];
        row[0] = int(i);
        int rowmin = row[0];
        const char c = a[i - 1];
        for (long j = 1; j <= nb; ++j) {
            const int up = row[j];
            int best = diag + (c == b[j - 1] ? 0 : 1);
            if (up + 1 < best) best = up + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diag = up;
            if (best < rowmin) rowmin = best;
        }
        // No later row goes below this one's least entry.
        if (rowmin >= limit) return limit;
    }
    return row[nb];
}

// The known key nearest to the n bytes at key (fewest edits, letter case ignored; the first
// in the table of those equally near). Texts beyond 64 bytes are 99 edits from every key.
const char* nearest_key(const char* key, long n)
{
    char a[64], b[64];
    for (long i = 0; i < n && i < 64; ++i) a[i] = lower(key[i]);
    int best = 0, bestd = 1 << 30;
    for (int k = 0; k < ninput_keys; ++k) {
        const char* name = input_keys[k].name;
        const long nb = long(std::strlen(name));
        int d = 99;
        if (n <= 64 && nb <= 64) {
            for (long j = 0; j < nb; ++j) b[j] = lower(name[j]);
            d = distance(a, n, b, nb, bestd);
        }
        if (d < bestd) {
            bestd = d;
            best = k;
        }
    }
    return input_keys[best].name;
}

bool same_nocase(const char* a, long na, const char* b)
{
    if (long(std::strlen(b)) != na) return false;
    for (long i = 0; i < na; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

const inputkey* inputkey_table(int* count)
{
    *count = ninput_keys;
    return input_keys;
}

const char* inputkey_typename(inputkey_type type)
{
    switch (type) {
        case inputkey_int: return "int";
        case inputkey_float: return "float";
        case inputkey_bool: return "bool";
        case inputkey_vector: return "vector";
        case inputkey_path: return "path";
    }
    return "?";
}

int inputkey_index(const char* key, long length)
{
    for (int i = 0; i < ninput_keys; ++i) {
        const char* name = input_keys[i].name;
        if (long(std::strlen(name)) == length && std::memcmp(key, name, std::size_t(length)) == 0) {
            return i;
        }
    }
    return -1;
}

namespace {

bool key_given(const inputlist& list, const char* name)
{
    const long n = long(std::strlen(name));
    for (long e = 0; e < list.length; ++e) {
        const tov::tovstring& key = list[e][0];
        if (key.length == n && std::memcmp(key.cstring, name, std::size_t(n)) == 0) return true;
    }
    return false;
}

// printable: the keys of a print-ready solid, each only where the job does not set it itself.
void apply_printable(const inputlist& list, inputpars* pars)
{
    if (!key_given(list, "closesurface")) pars->closesurface = true;
    if (!key_given(list, "cleanmesh")) pars->cleanmesh = true;
    if (!key_given(list, "binarystl")) pars->binarystl = true;
    if (!key_given(list, "isolevel")) pars->isolevel = printable_isolevel;
    if (!key_given(list, "minpiece")) pars->minpiece = printable_minpiece;
}

}  // namespace

int inputpars_apply(inputlist* list, inputpars* pars)
{
    if (list == nullptr) return tovcu_success;
    // Keys no entry of the table reads are named once each on standard error; the run goes on.
    std::unordered_set<std::string> named;
    for (long n = 0; n < list->length; ++n) {
        const tov::tovstring& key = (*list)[n][0];
        if (inputkey_index(key.cstring, key.length) >= 0) continue;
        if (!named.insert(std::string(key.cstring, std::size_t(key.length))).second) continue;
        const char* near = nearest_key(key.cstring, key.length);
        report_warning(
            "parse_input warning: unknown key %s (did you mean %s?%s)\n", shown(key).c_str(), near,
            same_nocase(key.cstring, key.length, near) ? " keys are case-sensitive" : "");
    }
    // Every value is read, so every bad one is reported, not only the first.
    bool bad = false;
    for (long n = 0; n < list->length; ++n) {
        tov::tovarray<tov::tovstring>& entry = (*list)[n];
        if (entry.length < 2) continue;
        const int i = inputkey_index(entry[0].cstring, entry[0].length);
        if (i >= 0 && !take_value(input_keys[i], entry[0], entry[1], pars)) bad = true;
    }
    if (pars->printable) apply_printable(*list, pars);
    return bad ? int(tovcu_failure) : int(tovcu_success);
}

int parse_input(const char* filename, inputpars* pars, const inputlist* overrides)
{
    inputlist list;
    if (load_inputfile(filename, &list) != tovcu_success) return tovcu_failure;
    for (long n = 0; overrides != nullptr && n < overrides->length; ++n) {
        list.append((*overrides)[n]);
    }
    return inputpars_apply(&list, pars);
}

namespace {

bool finite_vec(const cuvec3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

marchingtet_pars inputpars_to_marchingtet_pars(const inputpars& in)
{
    marchingtet_pars p;
    p.xyz_min = in.xyz_min;
    p.xyz_max = in.xyz_max;
    // An axis given high to low is the same box mirrored back: the grid then runs low to high
    // and the normals keep pointing out of the zero region.
    for (int i = 0; i < 3; ++i) {
        if (p.xyz_min[i] > p.xyz_max[i]) {
            const float t = p.xyz_min[i];
            p.xyz_min[i] = p.xyz_max[i];
            p.xyz_max[i] = t;
        }
    }
    // A closed surface walks one more layer of cells on every side of the box. Counts beyond
    // the int range stay as given (below 1), for the checks to refuse.
    p.pad = in.closesurface ? 1 : 0;
    const int grow = 2 * p.pad;
    p.Nx = in.Nx <= INT_MAX - grow ? in.Nx + grow : in.Nx;
    p.Ny = in.Ny <= INT_MAX - grow ? in.Ny + grow : in.Ny;
    p.Nz = in.Nz <= INT_MAX - grow ? in.Nz + grow : in.Nz;
    p.fpars.fractaliter = in.fractaliter;
    p.fpars.threshold = in.threshold;
    p.fpars.freezethresh = in.freezethresh;
    p.fpars.scale = in.scale;
    p.fpars.isjulia = in.isjulia;
    p.fpars.juliac = in.juliac;
    p.isolevel = in.isolevel;
    return p;
}

unsigned long long inputpars_digest(const inputpars& pars)
{
    unsigned long long h = 1469598103934665603ull;
    auto mix = [&h](const void* p, std::size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (const inputkey& k : input_keys) {
        mix(k.name, std::strlen(k.name) + 1);
        switch (k.type) {
            case inputkey_int: mix(&(pars.*k.intfield), sizeof(int)); break;
            case inputkey_float: mix(&(pars.*k.floatfield), sizeof(float)); break;
            case inputkey_bool: {
                const unsigned char b = pars.*k.boolfield ? 1 : 0;
                mix(&b, 1);
                break;
            }
            case inputkey_vector: {
                const cuvec3f& v = pars.*k.vectorfield;
                mix(&v.x, 4);
                mix(&v.y, 4);
                mix(&v.z, 4);
                break;
            }
            case inputkey_path: mix(pars.*k.pathfield, std::strlen(pars.*k.pathfield)); break;
        }
    }
    return h;
}

int inputpars_check(const inputpars& pars)
{
    bool ok = true;
    for (const inputkey& k : input_keys) {
        if (k.type != inputkey_int || k.refusal == nullptr) continue;
        const int v = pars.*k.intfield;
        if (v < k.lo || v > k.hi) {
            report_failure("inputmain error: %s = %d %s\n", k.name, v, k.refusal);
            ok = false;
        }
    }
    // The print keys: levels, sizes and shares that mean something.
    struct floatrule {
        const char* name;
        float value, lo, hi;
        const char* refusal;
    };
    const floatrule rules[] = {
        {"isolevel", pars.isolevel, 0.0f, 3.4e38f,
         "must be a level of 0 or above (the field is never negative)"},
        {"printsize", pars.printsize, 0.0f, 3.4e38f,
         "must be 0 (as made) or a size in millimetres"},
        {"minpiece", pars.minpiece, 0.0f, 1.0f, "must be a share from 0 to 1"},
        {"maxerror", pars.maxerror, 0.0f, 1.0f, "must be a share of the extent from 0 to 1"},
    };
    for (const floatrule& r : rules) {
        if (!(r.value >= r.lo && r.value <= r.hi)) {
            report_failure("inputmain error: %s = %g %s\n", r.name, double(r.value), r.refusal);
            ok = false;
        }
    }
    // A closed surface walks two more cells along every axis, which must fit as well.
    const long grow = pars.closesurface ? 2 : 0;
    const long gx = long(pars.Nx) + grow, gy = long(pars.Ny) + grow, gz = long(pars.Nz) + grow;
    if (pars.Nx >= 1 && pars.Ny >= 1 && long(pars.Nx) * long(pars.Ny) > INT_MAX) {
        report_failure("inputmain error: Nx * Ny = %d * %d is beyond the 32-bit range\n", pars.Nx,
                       pars.Ny);
        ok = false;
    } else if (pars.Nx >= 1 && pars.Ny >= 1 && pars.Nz >= 1 &&
               (gx * gy > INT_MAX || gz > INT_MAX)) {
        report_failure(
            "inputmain error: closesurface = 1 walks (Nx + 2) * (Ny + 2) * (Nz + 2) = "
            "%ld * %ld * %ld cells, beyond the 32-bit range\n",
            gx, gy, gz);
        ok = false;
    }
    const cuvec3f* corners[2] = {&pars.xyz_min, &pars.xyz_max};
    const char* cnames[2] = {"xyz_min", "xyz_max"};
    for (int i = 0; i < 2; ++i) {
        if (!finite_vec(*corners[i])) {
            report_failure("inputmain error: %s = (%g,%g,%g) is not finite\n", cnames[i],
                           double(corners[i]->x), double(corners[i]->y), double(corners[i]->z));
            ok = false;
        }
    }
    // The grid is spaced by the box's width: one that overflows a float has no cells to
    // place (every point would be infinite or NaN).
    if (finite_vec(pars.xyz_min) && finite_vec(pars.xyz_max)) {
        const cuvec3f width = pars.xyz_max - pars.xyz_min;
        if (!finite_vec(width)) {
            report_failure(
                "inputmain error: the box from xyz_min to xyz_max is wider than a float holds "
                "(%g,%g,%g); each side must stay below about 3.4e38\n",
                double(width.x), double(width.y), double(width.z));
            ok = false;
        }
    }
    // What is left is the launch the counts give: its thread count, and the cells one thread
    // walks, whose triangles must fit the thread's int count.
    if (ok && mt_launch_threads(inputpars_to_marchingtet_pars(pars), pars.nblockdiv,
                                pars.nthreads) == 0) {
        const long cells = gx * gy * gz;
        report_failure(
            "inputmain error: nthreads = %d and nblockdiv = %d cannot launch %ld cells "
            "within the 32-bit thread and triangle counts\n",
            pars.nthreads, pars.nblockdiv, cells);
        ok = false;
    }
    return ok ? int(tovcu_success) : int(tovcu_failure);
}

}  // namespace fractallevelset
}  // namespace tovcuda

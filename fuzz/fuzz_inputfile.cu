// Fuzzes the input-file reader with arbitrary bytes as the file, through to the run parameters
// and, for jobs small enough to run in a moment, through the pipeline of the chosen mode.
//
// Checks beyond "no crash, no undefined behaviour, no leak":
// - every key/value entry is a non-empty key and value, stripped, holding no comment marker,
//   and the key holds no "=";
// - parameters that pass the check can be launched;
// - the parameters read, and whether the file is refused, agree with a small independent model
//   of the rules (line ends, comments, last value wins, strict numbers, vectors, bools), so a
//   misread value is found, not only a crash.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/mesh/tovcufracls_bagoftriangles.h"
#include "app/pipeline/tovcufracls_marchingtets.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "gpulib/cpu/tovcu_cpudevice.h"
#include "textlib/tovstring4_class.h"

using namespace tovcuda;
using namespace tovcuda::fractallevelset;

namespace {

std::string g_path;

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_inputfile: broken promise: %s\n", what);
        __builtin_trap();
    }
}

void remove_scratch()
{
    if (!g_path.empty()) std::remove(g_path.c_str());
}

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

void check_text(const tov::tovstring& s, bool key)
{
    require(s.length > 0, "empty key or value");
    require(!is_space(s[0]) && !is_space(s[s.length - 1]), "key or value not stripped");
    require(s.find('#', 0, true) < 0, "comment left in key or value");
    require(s.find("//", 0, true) < 0, "comment left in key or value");
    if (key) require(s.find('=', 0, true) < 0, "key holds the separator");
}

// Jobs that finish in well under a millisecond: a few cells, few threads, few iterations.
bool small_job(const inputpars& p)
{
    const long cells = long(p.Nx) * long(p.Ny) * long(p.Nz);
    return cells <= 27 && p.nthreads <= 64 && p.fractaliter <= 200;
}

// ---- The model: the input-file rules written plainly, sharing no code with the reader. ----

bool model_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

std::string model_strip(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && model_space(s[a])) ++a;
    while (b > a && model_space(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// A number: the whole text matches the decimal form.
bool model_number(const std::string& v, double* d)
{
    static const std::regex form("[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?");
    if (!std::regex_match(v, form)) return false;
    *d = std::strtod(v.c_str(), nullptr);
    return true;
}

bool model_float(const std::string& v, float* f)
{
    double d = 0.0;
    if (!model_number(v, &d) || !std::isfinite(float(d))) return false;
    *f = float(d);
    return true;
}

// An int: the digits as written truncated toward zero, so a mantissa longer than a double
// holds does not round up (1.99999999999999999 is 1).
bool model_int(const std::string& v, int* n)
{
    double unused = 0.0;
    if (!model_number(v, &unused)) return false;
    std::size_t i = 0;
    const bool negative = v[0] == '-';
    if (v[0] == '+' || v[0] == '-') ++i;
    std::string digits;
    long point = -1;
    for (; i < v.size() && v[i] != 'e' && v[i] != 'E'; ++i) {
        if (v[i] == '.')
            point = long(digits.size());
        else
            digits += v[i];
    }
    if (point < 0) point = long(digits.size());
    long exponent = 0;
    if (i < v.size()) {
        const std::string e = v.substr(i + 1);
        // Far past any exponent that leaves a 32-bit value.
        exponent = std::strtol(e.c_str(), nullptr, 10);
        if (exponent > 100000000L) exponent = 100000000L;
        if (exponent < -100000000L) exponent = -100000000L;
    }
    // Digits before the point once the exponent has moved it, leading zeros skipped.
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    const long whole = point + exponent - long(first);
    long long value = 0;
    for (long k = 0; k < whole; ++k) {
        if (value > 10000000000LL) return false;
        const std::size_t at = first + std::size_t(k);
        value = value * 10 + (at < digits.size() ? digits[at] - '0' : 0);
    }
    if (negative) value = -value;
    if (value < -2147483648LL || value > 2147483647LL) return false;
    *n = int(value);
    return true;
}

// A number is false only when all its digits are 0, however far the exponent takes it.
bool model_bool(const std::string& v, bool* b)
{
    std::string l;
    for (char c : v) l += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (l == "true" || l == "yes" || l == "on") return *b = true, true;
    if (l == "false" || l == "no" || l == "off") return *b = false, true;
    double unused = 0.0;
    if (!model_number(v, &unused)) return false;
    const std::string mantissa = v.substr(0, v.find_first_of("eE"));
    *b = mantissa.find_first_of("123456789") != std::string::npos;
    return true;
}

bool model_vector(const std::string& v, cuvec3f* out)
{
    std::string t = model_strip(v);
    if (t.size() >= 2 &&
        ((t.front() == '(' && t.back() == ')') || (t.front() == '[' && t.back() == ']'))) {
        t = t.substr(1, t.size() - 2);
    }
    // Parts between separators: one comma with blanks around it, or blanks alone.
    static const std::regex sep("[ \t\v\f\r]*,[ \t\v\f\r]*|[ \t\v\f\r]+");
    t = model_strip(t);
    std::vector<std::string> parts;
    std::sregex_token_iterator it(t.begin(), t.end(), sep, -1), end;
    for (; it != end; ++it) parts.push_back(*it);
    if (t.empty() || parts.empty() || parts.size() > 3) return false;
    // A trailing separator leaves no last part for the iterator: count the separators too.
    std::size_t nsep = 0;
    for (std::sregex_iterator m(t.begin(), t.end(), sep), e; m != e; ++m) ++nsep;
    if (nsep + 1 != parts.size()) return false;
    cuvec3f r(0.0f, 0.0f, 0.0f);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        float f = 0.0f;
        if (!model_float(parts[i], &f)) return false;
        r[int(i)] = f;
    }
    *out = r;
    return true;
}

// The file's (key, value) entries: a leading byte-order mark dropped, lines ended by LF, CR LF
// or CR, cut at the first comment marker, split at the first "=", stripped; empty keys or
// values skipped. A zero byte is part of the key or value: such a key is no known key.
std::vector<std::pair<std::string, std::string>> model_entries(std::string text)
{
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text = text.substr(3);
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && text[j] != '\n' && text[j] != '\r') ++j;
        std::string line = text.substr(i, j - i);
        i = j + ((j + 1 < text.size() && text[j] == '\r' && text[j + 1] == '\n') ? 2 : 1);
        const std::size_t hash = line.find('#'), slashes = line.find("//");
        line = line.substr(0, std::min(hash, slashes));
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = model_strip(line.substr(0, eq));
        const std::string value = model_strip(line.substr(eq + 1));
        if (key.empty() || value.empty()) continue;
        out.emplace_back(key, value);
    }
    return out;
}

// The parameters the rules give for the file, or false when a value is refused.
bool model_parse(const std::string& text, inputpars* p)
{
    bool ok = true;
    for (const auto& e : model_entries(text)) {
        const std::string& k = e.first;
        const std::string& v = e.second;
        if (k == "xyz_min")
            ok &= model_vector(v, &p->xyz_min);
        else if (k == "xyz_max")
            ok &= model_vector(v, &p->xyz_max);
        else if (k == "juliac")
            ok &= model_vector(v, &p->juliac);
        else if (k == "Nx")
            ok &= model_int(v, &p->Nx);
        else if (k == "Ny")
            ok &= model_int(v, &p->Ny);
        else if (k == "Nz")
            ok &= model_int(v, &p->Nz);
        else if (k == "nblockdiv")
            ok &= model_int(v, &p->nblockdiv);
        else if (k == "nthreads")
            ok &= model_int(v, &p->nthreads);
        else if (k == "operatingmode")
            ok &= model_int(v, &p->operatingmode);
        else if (k == "verbosity")
            ok &= model_int(v, &p->verbosity);
        else if (k == "fractaliter")
            ok &= model_int(v, &p->fractaliter);
        else if (k == "isjulia")
            ok &= model_bool(v, &p->isjulia);
        else if (k == "binarystl")
            ok &= model_bool(v, &p->binarystl);
        else if (k == "cleanmesh")
            ok &= model_bool(v, &p->cleanmesh);
        else if (k == "vertexnormals")
            ok &= model_bool(v, &p->vertexnormals);
        else if (k == "closesurface")
            ok &= model_bool(v, &p->closesurface);
        else if (k == "chunkmb")
            ok &= model_int(v, &p->chunkmb);
        else if (k == "exponent")
            ok &= model_float(v, &p->exponent);
        else if (k == "threshold")
            ok &= model_float(v, &p->threshold);
        else if (k == "freezethresh")
            ok &= model_float(v, &p->freezethresh);
        else if (k == "scale")
            ok &= model_float(v, &p->scale);
        else if (k == "isolevel")
            ok &= model_float(v, &p->isolevel);
        else if (k == "printsize")
            ok &= model_float(v, &p->printsize);
        else if (k == "minpiece")
            ok &= model_float(v, &p->minpiece);
        else if (k == "maxerror")
            ok &= model_float(v, &p->maxerror);
        else if (k == "keeppieces")
            ok &= model_int(v, &p->keeppieces);
        else if (k == "maxtriangles")
            ok &= model_int(v, &p->maxtriangles);
        else if (k == "printable")
            ok &= model_bool(v, &p->printable);
        else if (k == "previewfile") {
            if (v.size() >= sizeof(p->previewfile) || v.find('\0') != std::string::npos)
                ok = false;
            else
                std::memcpy(p->previewfile, v.c_str(), v.size() + 1);
        }
    }
    // printable sets the keys of a print-ready solid that the file leaves out.
    if (p->printable) {
        auto given = [&](const char* name) {
            for (const auto& e : model_entries(text))
                if (e.first == name) return true;
            return false;
        };
        if (!given("closesurface")) p->closesurface = true;
        if (!given("cleanmesh")) p->cleanmesh = true;
        if (!given("binarystl")) p->binarystl = true;
        if (!given("isolevel")) p->isolevel = printable_isolevel;
        if (!given("minpiece")) p->minpiece = printable_minpiece;
    }
    return ok;
}

bool same_vec(const cuvec3f& a, const cuvec3f& b)
{
    return std::memcmp(&a.x, &b.x, 4) == 0 && std::memcmp(&a.y, &b.y, 4) == 0 &&
           std::memcmp(&a.z, &b.z, 4) == 0;
}

bool same_float(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

bool same_pars(const inputpars& a, const inputpars& b)
{
    return same_vec(a.xyz_min, b.xyz_min) && same_vec(a.xyz_max, b.xyz_max) &&
           same_vec(a.juliac, b.juliac) && a.Nx == b.Nx && a.Ny == b.Ny && a.Nz == b.Nz &&
           a.nblockdiv == b.nblockdiv && a.nthreads == b.nthreads &&
           a.operatingmode == b.operatingmode && a.verbosity == b.verbosity &&
           a.fractaliter == b.fractaliter && a.isjulia == b.isjulia && a.binarystl == b.binarystl &&
           a.cleanmesh == b.cleanmesh && a.vertexnormals == b.vertexnormals &&
           a.closesurface == b.closesurface && a.chunkmb == b.chunkmb &&
           same_float(a.exponent, b.exponent) && same_float(a.threshold, b.threshold) &&
           same_float(a.freezethresh, b.freezethresh) && same_float(a.scale, b.scale) &&
           same_float(a.isolevel, b.isolevel) && same_float(a.printsize, b.printsize) &&
           same_float(a.minpiece, b.minpiece) && same_float(a.maxerror, b.maxerror) &&
           a.keeppieces == b.keeppieces && a.maxtriangles == b.maxtriangles &&
           a.printable == b.printable && std::strcmp(a.previewfile, b.previewfile) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = std::getenv("TMPDIR");
    g_path = std::string(dir != nullptr ? dir : "/tmp") + "/fuzz_inputfile_" +
             std::to_string(getpid()) + ".inp";
    std::atexit(remove_scratch);
    // Launches run on the calling thread: cheaper per input and nothing left running.
    cpudevice::set_workers(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    inputlist list;
    require(load_inputfile(g_path.c_str(), &list) == tovcu_success, "file not read");
    for (long i = 0; i < list.length; ++i) {
        require(list[i].length == 2, "entry is not a pair");
        check_text(list[i][0], true);
        check_text(list[i][1], false);
    }

    inputpars pars;
    const int parsed = parse_input(g_path.c_str(), &pars);
    inputpars expected;
    const bool model_ok = model_parse(std::string(reinterpret_cast<const char*>(data), size),
                                      &expected);
    require((parsed == tovcu_success) == model_ok, "accepted or refused against the rules");
    if (parsed != tovcu_success) return 0;
    require(same_pars(pars, expected), "a value read otherwise than the rules say");
    if (inputpars_check(pars) != tovcu_success) return 0;

    const marchingtet_pars mt = inputpars_to_marchingtet_pars(pars);
    int nblocks = 0, nthreadstotal = 0;
    require(mt_launch_geometry(mt, pars.nblockdiv, pars.nthreads, &nblocks, &nthreadstotal) ==
                tovcu_success,
            "checked parameters cannot launch");
    require(nblocks >= 1 && nthreadstotal >= pars.nthreads, "launch geometry");

    if (!small_job(pars)) return 0;
    int status = 0;
    if (pars.operatingmode == 1) {
        bagoftriangles mesh;
        status = marchingtets_gpu(mt, &mesh, pars.nblockdiv, pars.nthreads, pars.verbosity);
        require(status != tovcu_success || mesh.trianglebuffer.length % 9 == 0, "mesh length");
    } else if (pars.operatingmode == 2) {
        const long n = marchingtets_tricount_gpu(mt, pars.nblockdiv, pars.nthreads, pars.verbosity,
                                                 &status);
        require(n >= 0 && n <= 48 * 27, "triangle count");
    } else {
        (void)marchingtets_area_gpu(mt, pars.nblockdiv, pars.nthreads, pars.verbosity, &status);
    }
    require(status == tovcu_success, "small job failed");
    require(cpudevice::allocations_in_use() == 0, "device memory left allocated");
    return 0;
}

// Fuzzes the text library's splitting, stripping and searching with arbitrary bytes, and checks
// each result against a plain model of what the operation promises. The sanitizers catch any
// out-of-range access; a broken promise traps.
//
// Input: the whole input is the text. Its first two bytes also choose a needle inside the text
// (start, length 1..4), its last byte the separator character and its second-last byte a
// search start. Zero bytes are kept in one copy of the text (crash checks only: the library
// compares and edits such strings up to the first zero) and dropped for the model checks.

#include "textlib/tovarray.h"
#include "textlib/tovstring4_class.h"
#include "textlib/tovstring4_convenience1.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using tov::tovarray;
using tov::tovstring;

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_text: broken promise: %s\n", what);
        __builtin_trap();
    }
}

tovstring make_string(const std::string& bytes)
{
    tovstring s;
    require(s.resize(int(bytes.size())) == tov::tovstring_success, "resize");
    for (std::size_t i = 0; i < bytes.size(); ++i) s[int(i)] = bytes[i];
    return s;
}

std::string text_of(const tovstring& s)
{
    return std::string(s.cstring != nullptr ? s.cstring : "", std::size_t(s.size()));
}

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

char lower(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? char(u + 32) : c;
}

bool same(char a, char b, bool casesensitive)
{
    return casesensitive ? a == b : lower(a) == lower(b);
}

bool match_at(const std::string& t, std::size_t i, const std::string& n, bool casesensitive)
{
    if (i + n.size() > t.size()) return false;
    for (std::size_t k = 0; k < n.size(); ++k) {
        if (!same(t[i + k], n[k], casesensitive)) return false;
    }
    return true;
}

// First occurrence of n at or after start; -1 when none.
int model_find(const std::string& t, const std::string& n, int start, bool casesensitive)
{
    for (std::size_t i = std::size_t(start); i < t.size(); ++i) {
        if (match_at(t, i, n, casesensitive)) return int(i);
    }
    return -1;
}

// Last occurrence of n that ends at or before index size - 1 - start; -1 when none.
int model_findright(const std::string& t, const std::string& n, int start, bool casesensitive)
{
    long last_end = long(t.size()) - 1 - start;
    for (long i = last_end - long(n.size()) + 1; i >= 0; --i) {
        if (match_at(t, std::size_t(i), n, casesensitive)) return int(i);
    }
    return -1;
}

std::string join(const tovarray<tovstring>& a, const std::string& sep)
{
    std::string out;
    for (long i = 0; i < long(a.size()); ++i) {
        if (i > 0) out += sep;
        out += text_of(a[i]);
    }
    return out;
}

void check_searches(const tovstring& s, const std::string& t, const std::string& needle, char c,
                    int start)
{
    for (bool cs : {true, false}) {
        require(s.find(needle.c_str(), start, cs) == model_find(t, needle, start, cs), "find text");
        require(s.findright(needle.c_str(), start, cs) == model_findright(t, needle, start, cs),
                "findright text");
        std::string one(1, c);
        require(s.find(c, start, cs) == model_find(t, one, start, cs), "find char");
        require(s.findright(c, start, cs) == model_findright(t, one, start, cs), "findright char");
    }
}

void check_splits(const tovstring& s, const std::string& t, const std::string& needle, char c)
{
    // Every "\n" ends exactly one line and the rest is always emitted.
    tovarray<tovstring> lines = tov::splitlines(s);
    long breaks = 0;
    for (char ch : t) breaks += ch == '\n';
    require(lines.size() == breaks + 1, "splitlines count");

    // The pieces joined by the separator give the text back, less one trailing separator.
    std::string sep(1, c);
    tovarray<tovstring> pieces = tov::split(s, c);
    std::string expect = (!t.empty() && t.back() == c) ? t.substr(0, t.size() - 1) : t;
    require(join(pieces, sep) == expect, "split by char rejoins");
    for (long i = 0; i < long(pieces.size()); ++i) {
        require(text_of(pieces[i]).find(c) == std::string::npos, "split piece holds separator");
    }

    tovarray<tovstring> bytext = tov::split(s, needle.c_str());
    for (long i = 0; i < long(bytext.size()); ++i) {
        require(text_of(bytext[i]).find(needle) == std::string::npos || needle.empty(),
                "split piece holds separator text");
    }

    tovarray<tovstring> first = tov::splitfirst(s, c);
    require(first.size() == 2, "splitfirst gives two");
    std::size_t at = t.find(c);
    if (at == std::string::npos) {
        require(text_of(first[0]) == t && first[1].size() == 0, "splitfirst without separator");
    } else {
        require(text_of(first[0]) == t.substr(0, at) && text_of(first[1]) == t.substr(at + 1),
                "splitfirst by char");
    }
    tovarray<tovstring> firsttext = tov::splitfirst(s, needle.c_str());
    require(firsttext.size() == 2, "splitfirst text gives two");
    at = t.find(needle);
    if (at != std::string::npos) {
        require(text_of(firsttext[0]) == t.substr(0, at) &&
                    text_of(firsttext[1]) == t.substr(at + needle.size()),
                "splitfirst by text");
    }

    std::string nospace;
    for (char ch : t) {
        if (!is_space(ch)) nospace += ch;
    }
    tovarray<tovstring> words = tov::splitwhitespace(s);
    for (long i = 0; i < long(words.size()); ++i) {
        std::string w = text_of(words[i]);
        require(!w.empty(), "empty word");
        for (char ch : w) require(!is_space(ch), "word holds whitespace");
    }
    require(join(words, "") == nospace, "words rejoin");
    require(text_of(tov::stripallwhitespace(s)) == nospace, "stripallwhitespace");

    std::size_t b = 0, e = t.size();
    while (b < e && is_space(t[b])) ++b;
    while (e > b && is_space(t[e - 1])) --e;
    require(text_of(tov::stripwhitespace(s)) == t.substr(b, e - b), "stripwhitespace");

    e = t.size();
    while (e > 0 && (t[e - 1] == '\n' || t[e - 1] == '\r')) --e;
    require(text_of(tov::stripnewlines(s)) == t.substr(0, e), "stripnewlines");

    tovarray<tovstring> ext = tov::path_splitext(s);
    require(ext.size() == 2 && join(ext, "") == t, "path_splitext rejoins");
    tovarray<tovstring> path = tov::path_split(s);
    require(path.size() == 2, "path_split gives two");

    tovarray<tovstring> tokens = tov::splitalphanum(s);
    for (long i = 0; i < long(tokens.size()); ++i) {
        require(tokens[i].size() > 0, "empty numeric token");
        require(tov::tovstring_ischarnumeric(tokens[i][0]), "token starts non-numeric");
    }
    (void)tov::select_between(s, c, needle.empty() ? c : needle[0]);
    (void)tov::select_between(s, needle.c_str(), sep.c_str());
}

// Index arithmetic at and beyond both ends; results are only checked for length.
void check_edits(const tovstring& s, int a, int b)
{
    int n = s.size();
    tovstring sub = s.substring(a, b);
    int lo = a < 0 ? 0 : a, hi = b > n ? n : b;
    require(sub.size() == (hi > lo ? hi - lo : 0), "substring length");

    tovstring r = s;
    r.remove(a, b);
    require(r.size() >= 0 && r.size() <= n, "remove grows the text");
    tovstring ins = s;
    ins.insert(a, s);
    tovstring app = s + s;
    (void)app;
    (void)(s < app);
    (void)(s > ins);
    (void)s[a];
    (void)s[b];
    (void)s.isvalidnumber();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string raw(reinterpret_cast<const char*>(data), size);
    std::string t;
    for (char ch : raw) {
        if (ch != '\0') t += ch;
    }

    char c = t.empty() ? ',' : t.back();
    int start = t.size() >= 2 ? int(static_cast<unsigned char>(t[t.size() - 2]) % 8) : 0;
    std::string needle = "ab";
    if (t.size() >= 2) {
        std::size_t from = static_cast<unsigned char>(t[0]) % t.size();
        std::size_t len = 1 + static_cast<unsigned char>(t[1]) % 4;
        needle = t.substr(from, len);
    }

    tovstring s = make_string(t);
    check_searches(s, t, needle, c, start);
    check_splits(s, t, needle, c);
    int a = size > 0 ? int(static_cast<signed char>(data[0])) : 0;
    int b = size > 1 ? int(static_cast<signed char>(data[1])) : 0;
    check_edits(s, a, b);

    // The same operations over the raw bytes, zero bytes included: nothing may read or write
    // outside the strings, whatever the results.
    tovstring z = make_string(raw);
    (void)tov::splitlines(z);
    (void)tov::split(z, c);
    (void)tov::split(z, needle.c_str());
    (void)tov::splitfirst(z, needle.c_str());
    (void)tov::splitwhitespace(z);
    (void)tov::stripwhitespace(z);
    (void)tov::stripnewlines(z);
    (void)tov::splitalphanum(z);
    (void)tov::path_split(z);
    (void)tov::select_between(z, "(", ")");
    (void)z.find(needle.c_str(), start, false);
    (void)z.findright(needle.c_str(), start, true);
    check_edits(z, a, b);
    z.shrinktofit();
    return 0;
}

/*
 * Implements a byte string that owns one heap buffer, and free functions that split, strip, read
 * and write such strings. A string keeps its length beside a buffer of length + 1 bytes that ends
 * in a zero; after a move or a failed first allocation the buffer is null and the length 0.
 * _assign and resize fill a new buffer before they release the old one, and insert, remove and
 * sprintf prepare their text in a work buffer and assign it back. For files, _freadrest loads the
 * rest of a stream and _lineextent finds the line ends, on which freadlines and _freadtxtfile
 * build.
 */
#include "textlib/tovstring4_class.h"

#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace tov {

// ---------------------------------------------------------------- character helpers

bool tovstring_isspace(char c) { return c == 32 || (c >= 9 && c <= 13); }

// Changes only the ASCII letters A to Z (65 to 90), whatever the locale: 'A' is 65 and becomes 97.
// Bytes from 128 up pass through, so multibyte text is not damaged.
char tolower(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 65 && u <= 90) return static_cast<char>(u + 32);
    return c;
}

char toupper(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 97 && u <= 122) return static_cast<char>(u - 32);
    return c;
}

// Judges one character by itself, so "-" or "e" alone passes. Lowercasing first lets 'E' count as
// an exponent; a plus sign does not count.
bool tovstring_ischarnumeric(char c)
{
    char l = tov::tolower(c);
    return (l >= '0' && l <= '9') || l == '.' || l == 'e' || l == '-';
}

// Null counts as length 0. Counting stops at the first zero byte, so for a tovstring with zero
// bytes inside the result is smaller than its length field.
int tovstring_strlen(const char* s)
{
    if (s == nullptr) return 0;
    int n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Returns true when the texts are equal, despite the name. Both are measured up to their first
// zero byte, and null equals an empty text.
bool tovstrneq(const char* a, const char* b, bool casesensitive)
{
    int la = tovstring_strlen(a);
    int lb = tovstring_strlen(b);
    if (la != lb) return false;
    for (int i = 0; i < la; ++i) {
        char x = casesensitive ? a[i] : tov::tolower(a[i]);
        char y = casesensitive ? b[i] : tov::tolower(b[i]);
        if (x != y) return false;
    }
    return true;
}

// Compares as unsigned, so bytes from 128 up sort after ASCII whether or not plain char is signed.
int _local_charcompare(char a, char b)
{
    unsigned char x = static_cast<unsigned char>(a);
    unsigned char y = static_cast<unsigned char>(b);
    if (x < y) return -1;
    if (x > y) return 1;
    return 0;
}

static bool _charmatch(char a, char b, bool casesensitive)
{
    return casesensitive ? (a == b) : (tov::tolower(a) == tov::tolower(b));
}

// ---------------------------------------------------------------- storage

void _tovstring_init(tovstring* s)
{
    // The fields are set before the allocation, so a failure leaves a valid empty string with a
    // null buffer. An old buffer is not released here: call this on a new object, not on one that
    // already holds text.
    s->dummychar = 0;
    s->cstring = nullptr;
    s->length = 0;
    s->cstring = new (std::nothrow) char[1];
    if (s->cstring == nullptr) {
        std::printf("_tovstring_init error: cstring buffer failed to initialize.\n");
        return;
    }
    s->cstring[0] = 0;
}

tovstring::tovstring() { _tovstring_init(this); }

tovstring::tovstring(const char* s)
{
    // Needed before _assign, which deletes the current cstring and would otherwise delete an
    // uninitialized pointer.
    _tovstring_init(this);
    _assign(s, tovstring_strlen(s));
}

tovstring::tovstring(const tovstring& o)
{
    _tovstring_init(this);
    if (&o != this) _assign(o.cstring, o.length);
}

tovstring::tovstring(tovstring&& o) noexcept
    : cstring(o.cstring), dummychar(o.dummychar), length(o.length)
{
    // The source keeps no buffer, so its destructor deletes null, which does nothing. It can still
    // be used, as an empty string.
    o.cstring = nullptr;
    o.length = 0;
    o.dummychar = 0;
}

tovstring::~tovstring()
{
    delete[] cstring;
    cstring = nullptr;
    length = 0;
    dummychar = 0;
}

tovstring& tovstring::operator=(const tovstring& o)
{
    if (&o == this) return *this;
    _assign(o.cstring, o.length);
    return *this;
}

tovstring& tovstring::operator=(tovstring&& o) noexcept
{
    if (&o == this) return *this;
    delete[] cstring;
    cstring = o.cstring;
    dummychar = o.dummychar;
    length = o.length;
    o.cstring = nullptr;
    o.length = 0;
    o.dummychar = 0;
    return *this;
}

tovstring& tovstring::operator=(const char* s)
{
    _assign(s, tovstring_strlen(s));
    return *this;
}

int tovstring::_assign(const char* s, int n)
{
    // The caller gives the length, so zero bytes inside s are copied too. A null s or a negative n
    // gives an empty string. When the allocation fails, the old text stays.
    if (n < 0 || s == nullptr) n = 0;
    // The new buffer is filled before the old one is released, so s may point into it.
    char* fresh = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (fresh == nullptr) {
        std::printf("debug: tovstring::resize() - failed to allocate.\n");
        return tovstring_failure;
    }
    if (n > 0) std::memcpy(fresh, s, static_cast<size_t>(n));
    fresh[n] = 0;
    delete[] cstring;
    cstring = fresh;
    length = n;
    dummychar = 0;
    return tovstring_success;
}

int tovstring::size() const { return length; }

// Sets the length to n, keeping the text that fits and filling the rest with zero bytes. "abc"
// resized to 5 has length 5 with zeros at 3, 4 and 5; resized to 2 it is "ab". On failure the
// string is unchanged, so callers that write into the buffer afterwards must check the result.
int tovstring::resize(int n)
{
    if (n < 0) n = 0;
    char* fresh = nullptr;
    if (n < INT32_MAX) fresh = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (fresh == nullptr) {
        std::printf("debug: tovstring::resize() - failed to allocate.\n");
        return tovstring_failure;
    }
    std::memset(fresh, 0, static_cast<size_t>(n) + 1);
    if (cstring != nullptr) {
        // Bytes 0..min(n, length) inclusive: growing brings the old terminator along.
        int keep = min<int>(n, length);
        std::memcpy(fresh, cstring, static_cast<size_t>(keep) + 1);
    }
    fresh[n] = 0;
    delete[] cstring;
    dummychar = 0;
    cstring = fresh;
    length = n;
    return tovstring_success;
}

void tovstring::clear() { resize(0); }

// Cuts the string at its first zero byte: "abc" resized to 5 goes back to length 3.
void tovstring::shrinktofit() { resize(tovstring_strlen(cstring)); }

void tovstring::setall(char c, int n)
{
    if (n < 0) n = 0;
    // A failed resize leaves the old, possibly shorter, buffer: write nothing then.
    if (resize(n) != tovstring_success) return;
    std::memset(cstring, c, static_cast<size_t>(n));
    cstring[n] = 0;
}

// ---------------------------------------------------------------- element access

char& tovstring::operator[](int i)
{
    // Index length is allowed and reads the terminator.
    if (cstring != nullptr && i >= 0 && i <= length) return cstring[i];
    // Other indexes share this spare byte. It is zeroed on each such access, so a value written
    // through an earlier bad index is not read back here.
    dummychar = 0;
    return dummychar;
}

char& tovstring::at(int i) { return (*this)[i]; }

const char& tovstring::operator[](int i) const
{
    if (cstring != nullptr && i >= 0 && i <= length) return cstring[i];
    return dummychar;
}

const char& tovstring::at(int i) const { return (*this)[i]; }

// ---------------------------------------------------------------- comparison

bool tovstring::operator==(const tovstring& o) const
{
    if (&o == this) return true;
    return tovstrneq(cstring, o.cstring, true);
}

bool tovstring::operator==(const char* s) const { return tovstrneq(cstring, s, true); }
bool tovstring::operator!=(const tovstring& o) const { return !(*this == o); }
bool tovstring::operator!=(const char* s) const { return !(*this == s); }

bool tovstring::operator<(const tovstring& o) const
{
    // The first differing byte decides; when one text is the start of the other, the shorter is
    // smaller, so "ab" < "abc". A null buffer is not touched, because its length is 0.
    for (int j = 0; j < length && j < o.length; ++j) {
        int c = _local_charcompare((*this)[j], o[j]);
        if (c < 0) return true;
        if (c > 0) return false;
    }
    return length < o.length;
}

bool tovstring::operator>(const tovstring& o) const
{
    for (int j = 0; j < length && j < o.length; ++j) {
        int c = _local_charcompare((*this)[j], o[j]);
        if (c < 0) return false;
        if (c > 0) return true;
    }
    return length > o.length;
}

bool tovstring::operator<(const char* s) const { return *this < tovstring(s); }
bool tovstring::operator>(const char* s) const { return *this > tovstring(s); }

// ---------------------------------------------------------------- editing

void tovstring::insert(int pos, tovstring s)
{
    // s is a copy, so a string can be inserted into itself. The new text is the first pos bytes,
    // then s, then the rest: "XY" into "abcd" at 1 copies 1, 2 and 3 bytes and gives "aXYbcd". pos
    // == length appends. A position out of range or a failed work buffer leaves the string as it
    // was.
    int l1 = (cstring != nullptr) ? length : 0;
    int l2 = (s.cstring != nullptr) ? s.length : 0;
    if (pos < 0 || pos > l1) return;
    // Summed in 64 bits, because two int lengths can add up to more than an int holds.
    if (static_cast<int64_t>(l1) + l2 >= INT32_MAX) return;
    char* work = new (std::nothrow) char[static_cast<size_t>(l1) + l2 + 1];
    if (work == nullptr) return;
    if (pos > 0) std::memcpy(work, cstring, static_cast<size_t>(pos));
    if (l2 > 0) std::memcpy(work + pos, s.cstring, static_cast<size_t>(l2));
    if (l1 > pos) std::memcpy(work + pos + l2, cstring + pos, static_cast<size_t>(l1 - pos));
    work[l1 + l2] = 0;
    *this = static_cast<const char*>(work);
    delete[] work;
    shrinktofit();
}

void tovstring::insert(int pos, const char* s) { insert(pos, tovstring(s)); }

void tovstring::remove(int i)
{
    if (i >= 0 && i < length) remove(i, i + 1);
}

// Deletes the half-open range from a up to but not including b, after clamping it to the text. In
// "abcdef", remove(1, 3) keeps 1 byte in front and the 3 bytes from index 3 on: "adef".
void tovstring::remove(int a, int b)
{
    int a1 = max<int>(0, a);
    int b1 = min<int>(length, b);
    // An empty or reversed range deletes nothing.
    if (b1 <= a1) return;
    int newlength = length - (b1 - a1);
    if (newlength <= 0) {
        resize(0);
        return;
    }
    char* work = new (std::nothrow) char[static_cast<size_t>(newlength) + 1];
    if (work == nullptr) return;
    if (a1 > 0) std::memcpy(work, cstring, static_cast<size_t>(a1));
    if (length > b1) std::memcpy(work + a1, cstring + b1, static_cast<size_t>(length - b1));
    work[newlength] = 0;
    *this = static_cast<const char*>(work);
    delete[] work;
}

void tovstring::append(const tovstring& s) { insert(length, s); }

void tovstring::append(const char* s) { insert(length, tovstring(s)); }

void tovstring::append(char c)
{
    // A zero byte would make text an empty string, so there is nothing to insert.
    if (c == 0) return;
    char text[2] = {c, 0};
    insert(length, text);
}

// Copies the range [a, b) clamped to the text: (1, 3) of "hello" is "el". An empty or reversed
// range gives an empty result.
void tovstring::substring(int a, int b, tovstring* out) const
{
    int a1 = max<int>(0, a);
    int b1 = min<int>(b, length);
    if (b1 - a1 < 1 || cstring == nullptr) {
        out->resize(0);
        return;
    }
    // The piece is built apart and moved in last, so out may be this very string, as
    // stripwhitespace passes it.
    tovstring tmp;
    if (tmp._assign(cstring + a1, b1 - a1) != tovstring_success) return;
    *out = std::move(tmp);
}

tovstring tovstring::substring(int a, int b) const
{
    tovstring out;
    substring(a, b, &out);
    return out;
}

tovstring tovstring::operator+(const tovstring& s) const
{
    tovstring out(*this);
    out.append(s);
    return out;
}

tovstring tovstring::operator+(const char* s) const
{
    tovstring out(*this);
    out.append(s);
    return out;
}

tovstring tovstring::operator+(char c) const
{
    tovstring out(*this);
    out.append(c);
    return out;
}

// ---------------------------------------------------------------- search

int tovstring::find(char c, int start, bool casesensitive) const
{
    // Builds with assert stop on a negative start; builds without it search from 0.
    assert(start >= 0);
    if (start < 0) start = 0;
    for (int i = start; i < length; ++i) {
        if (_charmatch(cstring[i], c, casesensitive)) return i;
    }
    return -1;
}

int tovstring::findright(char c, int start, bool casesensitive) const
{
    assert(start >= 0);
    if (start < 0) start = 0;
    // start counts back from the right end, but the result still counts from the left. For 'a' in
    // "abca", start 0 gives 3, while start 1 begins at index 2 and gives 0.
    for (int i = length - 1 - start; i >= 0; --i) {
        if (_charmatch(cstring[i], c, casesensitive)) return i;
    }
    return -1;
}

// Every candidate position is tried, so a match that overlaps a broken partial match is
// still found ("aab" in "aaab" at 1).
int tovstring::find(const char* s, int start, bool casesensitive) const
{
    assert(start >= 0);
    if (start < 0) start = 0;
    int m = tovstring_strlen(s);
    // An empty or null text to search for is not found anywhere.
    if (m == 0) return -1;
    // The last candidate is length - m, which keeps i + j inside the text. When the searched text
    // is longer than this string, the loop does not run.
    for (int i = start; i <= length - m; ++i) {
        int j = 0;
        while (j < m && _charmatch(cstring[i + j], s[j], casesensitive)) ++j;
        if (j == m) return i;
    }
    return -1;
}

// Like the character form, start leaves out that many characters at the right end. For "ab" in
// "abab", start 0 tries index 2 first and finds it; start 1 begins at 1 and finds 0.
int tovstring::findright(const char* s, int start, bool casesensitive) const
{
    assert(start >= 0);
    if (start < 0) start = 0;
    int m = tovstring_strlen(s);
    if (m == 0) return -1;
    // The match must end at or before index length - 1 - start.
    for (int i = length - start - m; i >= 0; --i) {
        int j = 0;
        while (j < m && _charmatch(cstring[i + j], s[j], casesensitive)) ++j;
        if (j == m) return i;
    }
    return -1;
}

int tovstring::find(const tovstring& s, int start, bool casesensitive) const
{
    return find(static_cast<const char*>(s.cstring), start, casesensitive);
}

int tovstring::findright(const tovstring& s, int start, bool casesensitive) const
{
    return findright(static_cast<const char*>(s.cstring), start, casesensitive);
}

// ---------------------------------------------------------------- case, numbers, formatting

void tovstring::tolower()
{
    // The tov:: prefix is needed: inside the class the bare name finds this member, which takes no
    // argument.
    for (int i = 0; i < length; ++i) cstring[i] = tov::tolower(cstring[i]);
}

void tovstring::toupper()
{
    for (int i = 0; i < length; ++i) cstring[i] = tov::toupper(cstring[i]);
}

tovstring tovstring::lower() const
{
    tovstring out(*this);
    out.tolower();
    return out;
}

tovstring tovstring::upper() const
{
    tovstring out(*this);
    out.toupper();
    return out;
}

// Formats into a work buffer and assigns it afterwards, so an argument may point into this
// string's own text. The return value is 0 on success and on a failed allocation alike.
int tovstring::sprintf(int n, const char* fmt, ...)
{
    assert(n >= 0);
    if (n < 0) n = 0;
    char* work = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (work == nullptr) return 0;
    std::memset(work, 0, static_cast<size_t>(n) + 1);
    va_list args;
    va_start(args, fmt);
    // n includes the terminator, so at most n - 1 characters remain: 12345 with "%d" and n = 4
    // gives "123". With n = 0 nothing is written and the zeroed work buffer gives an empty string.
    std::vsnprintf(work, static_cast<size_t>(n), fmt, args);
    va_end(args);
    *this = static_cast<const char*>(work);
    delete[] work;
    return 0;
}

bool tovstring::isvalidnumber() const
{
    if (cstring == nullptr) return false;
    double value = 0.0;
    // sscanf gives EOF for an empty or blank text: that is no number.
    return std::sscanf(cstring, "%lf", &value) == 1;
}

double tovstring::strtonum() const { return tovstrtonum(cstring); }

// ---------------------------------------------------------------- pointer forms

void splitlines(const tovstring* s, tovarray<tovstring>* out)
{
    // This releases the array's storage, so s must not be an element of out.
    out->resize(0);
    // start is the first byte of the current line and cr the place of a "\r" that may begin a
    // "\r\n". In "a\r\nb" the "\r" at 1 is held back, the "\n" at 2 then cuts "a" from [0, 1), and
    // start becomes 3.
    int start = 0;
    int cr = 0;
    bool pendingcr = false;
    for (int i = 0; i < s->length; ++i) {
        char c = s->cstring[i];
        if (!pendingcr) {
            if (c == tov_char_cr) {
                pendingcr = true;
                cr = i;
            } else if (c == tov_char_lf) {
                out->append(s->substring(start, i));
                start = i + 1;
            }
        } else {
            if (c == tov_char_lf) {
                out->append(s->substring(start, cr));
                start = i + 1;
            }
            // Any other character only ends the pending CR: a lone "\r" stays in its line.
            pendingcr = false;
        }
    }
    // The last piece is added even when empty, so "a\n" gives "a" and "", and an empty text gives
    // one empty line.
    out->append(s->substring(start, s->length));
}

void split(const tovstring* s, char c, tovarray<tovstring>* out)
{
    out->resize(0);
    int start = 0;
    for (int i = 0; i < s->length; ++i) {
        if (s->cstring[i] == c) {
            out->append(s->substring(start, i));
            start = i + 1;
        }
    }
    // Empty pieces between separators are kept, but not one after the last separator: "a,,b,"
    // gives "a", "" and "b". An empty text gives no pieces.
    if (start < s->length) out->append(s->substring(start, s->length));
}

void split(const tovstring* s, const char* sep, tovarray<tovstring>* out)
{
    if (out == nullptr || sep == nullptr) return;
    int m = tovstring_strlen(sep);
    if (m == 0) {
        out->append(*s);
        return;
    }
    out->resize(0);
    int start = 0;
    while (start < s->length) {
        int p = s->find(sep, start, true);
        if (p < 0) break;
        out->append(s->substring(start, p));
        // Continues behind the whole separator, so matches do not overlap: "aaa" split at "aa"
        // gives "" and "a".
        start = p + m;
    }
    if (start < s->length) out->append(s->substring(start, s->length));
}

void split(const tovstring* s, tovstring* sep, tovarray<tovstring>* out)
{
    split(s, (sep != nullptr) ? static_cast<const char*>(sep->cstring) : nullptr, out);
}

void splitwhitespace(const tovstring* s, tovarray<tovstring>* out)
{
    if (s == nullptr || out == nullptr) return;
    out->resize(0);
    bool open = false;
    int start = 0;
    // Runs one step past the last character, so that the end of the text closes a word that is
    // still open.
    for (int i = 0; i <= s->length; ++i) {
        // The end test comes first, so the buffer is not read at index length; with length 0 it
        // may be null.
        bool end = (i == s->length) || tovstring_isspace(s->cstring[i]);
        if (!end && !open) {
            open = true;
            start = i;
        } else if (end && open) {
            out->append(s->substring(start, i));
            open = false;
        }
    }
}

void stripwhitespace(tovstring* s)
{
    if (s == nullptr) return;
    // Both stay 0 when the text is blank, which makes the range below empty. For "  ab " first
    // becomes 2 and last 4, one past the final character kept.
    int first = 0;
    int last = 0;
    for (int i = 0; i < s->length; ++i) {
        if (!tovstring_isspace(s->cstring[i])) {
            first = i;
            break;
        }
    }
    for (int i = s->length - 1; i >= 0; --i) {
        if (!tovstring_isspace(s->cstring[i])) {
            last = i + 1;
            break;
        }
    }
    first = min<int>(max<int>(first, 0), s->length);
    last = min<int>(max<int>(last, first), s->length);
    s->substring(first, last, s);
}

void stripallwhitespace(tovstring* s)
{
    if (s == nullptr) return;
    tovstring kept;
    // Sized for the case that nothing is dropped, so the writes below fit. If this fails, s keeps
    // its text.
    if (kept.resize(s->length) != tovstring_success) return;
    int n = 0;
    for (int i = 0; i < s->length; ++i) {
        if (!tovstring_isspace(s->cstring[i])) kept.cstring[n++] = s->cstring[i];
    }
    kept.resize(n);
    *s = std::move(kept);
}

// ---------------------------------------------------------------- text files

void freadline(FILE* fp, tovstring* line)
{
    if (fp == nullptr || line == nullptr) return;
    // fgets stores at most 7999 characters and the terminator. The rest of a longer line waits in
    // the stream for the next call.
    char buffer[8000] = {};
    if (std::feof(fp)) {
        line->resize(0);
        return;
    }
    if (std::fgets(buffer, static_cast<int>(sizeof(buffer)), fp) == nullptr) {
        // The end of the stream gives an empty line, just as a blank line does, so the text alone
        // does not tell them apart.
        line->resize(0);
        return;
    }
    int n = tovstring_strlen(buffer);
    // The "\n" must go first, because a "\r" before it is at the end only then: "ab\r\n" shrinks
    // from 4 to 3 to 2 characters.
    if (n > 0 && buffer[n - 1] == tov_char_lf) buffer[--n] = 0;
    if (n > 0 && buffer[n - 1] == tov_char_cr) buffer[--n] = 0;
    *line = static_cast<const char*>(buffer);
}

// The rest of the stream, read whole. Returns 1, -1 on a read error, -2 when the bytes do not
// fit in memory or in a string. On success *bytes (possibly null when n is 0) is the caller's.
static int _freadrest(FILE* fp, char** bytes, int64_t* nbytes)
{
    *bytes = nullptr;
    *nbytes = 0;
    int64_t cap = 0;
    int64_t n = 0;
    char* buf = nullptr;
    char chunk[65536];
    for (;;) {
        size_t got = std::fread(chunk, 1, sizeof(chunk), fp);
        if (got > 0) {
            // The limit keeps the byte count well inside the range of int, in which string lengths
            // are stored.
            if (n + static_cast<int64_t>(got) >= INT32_MAX / 2) {
                delete[] buf;
                return -2;
            }
            if (n + static_cast<int64_t>(got) > cap) {
                // Doubling keeps the number of copies low for large files. With full chunks the
                // capacity goes 65536, 131072, 262144.
                int64_t ncap = max<int64_t>(2 * cap, n + static_cast<int64_t>(got));
                char* grown = new (std::nothrow) char[static_cast<size_t>(ncap)];
                if (grown == nullptr) {
                    delete[] buf;
                    return -2;
                }
                if (n > 0) std::memcpy(grown, buf, static_cast<size_t>(n));
                delete[] buf;
                buf = grown;
                cap = ncap;
            }
            std::memcpy(buf + n, chunk, got);
            n += static_cast<int64_t>(got);
        }
        // A short count means the end of the stream or an error; ferror below tells which.
        if (got < sizeof(chunk)) break;
    }
    // On this path, as on the two above, the buffer is released here and the outputs stay null and
    // 0, so callers have nothing to free.
    if (std::ferror(fp)) {
        delete[] buf;
        return -1;
    }
    *bytes = buf;
    *nbytes = n;
    return 1;
}

// The end of the line that starts at 'from' (the index of its last line-break byte, or n), and
// the end of its text without the line break: "\n", "\r\n" or a lone "\r" (old Mac files).
static void _lineextent(const char* b, int64_t n, int64_t from, int64_t* brk, int64_t* textend)
{
    // In "a\r\nb" from 0 the text ends at 1 and the break at 2, so the next line starts at 3.
    // Without a further break both results are n.
    int64_t i = from;
    while (i < n && b[i] != tov_char_lf && b[i] != tov_char_cr) ++i;
    *textend = i;
    // Takes "\r\n" as one break; "\n\r" stays two. The check of i + 1 comes first, so no byte at
    // or past n is read.
    if (i + 1 < n && b[i] == tov_char_cr && b[i + 1] == tov_char_lf) ++i;
    *brk = i;
}

void freadlines(FILE* fp, tovarray<tovstring>* lines)
{
    if (fp == nullptr || lines == nullptr) return;
    // A stream already at its end adds nothing. Without this check a second call would add one
    // empty line, as a newly opened empty file does.
    if (std::feof(fp)) return;
    char* b = nullptr;
    int64_t n = 0;
    if (_freadrest(fp, &b, &n) != 1) {
        std::printf("freadlines error: the file could not be read.\n");
        return;
    }
    int64_t from = 0;
    for (;;) {
        int64_t brk = 0, end = 0;
        _lineextent(b, n, from, &brk, &end);
        // Lines are cut from the bytes with their stored length, so zero bytes survive.
        tovstring line;
        // A blank line skips the copy, which also keeps the null buffer of an empty file out of
        // memcpy.
        if (end > from && line.resize(static_cast<int>(end - from)) == tovstring_success) {
            std::memcpy(line.cstring, b + from, static_cast<size_t>(end - from));
        }
        lines->append(line);
        // A break inside the bytes sends the loop round again even at the very end: for "a\n" from
        // becomes 2, equal to n, and the next round adds the closing "".
        if (brk >= n) break;
        from = brk + 1;
    }
    delete[] b;
}

// Appends every line of the rest of the stream, each followed by "\n", to *text. Returns 1,
// -1 on a read error, -2 when the text does not fit in memory.
static int _freadtxtfile(FILE* fp, tovstring* text)
{
    if (std::feof(fp)) return 1;
    char* b = nullptr;
    int64_t n = 0;
    int status = _freadrest(fp, &b, &n);
    if (status != 1) return status;

    // The result is at most the old text, every byte read and one added "\n".
    int64_t old = (text->cstring != nullptr) ? text->length : 0;
    // The result is built apart, so *text is unchanged when reading or allocating fails.
    tovstring out;
    if (out.resize(static_cast<int>(old + n + 1)) != tovstring_success) {
        delete[] b;
        return -2;
    }
    if (old > 0) std::memcpy(out.cstring, text->cstring, static_cast<size_t>(old));
    int64_t w = old;
    int64_t from = 0;
    // Stops at from == n, so unlike freadlines a final break adds no further line, and an empty
    // file adds nothing. For "a\r\nb" the first round writes "a\n" and the second "b\n", which
    // makes w 4 of the 5 bytes reserved.
    while (from < n) {
        int64_t brk = 0, end = 0;
        _lineextent(b, n, from, &brk, &end);
        std::memcpy(out.cstring + w, b + from, static_cast<size_t>(end - from));
        w += end - from;
        out.cstring[w++] = tov_char_lf;
        from = brk + 1;
    }
    delete[] b;
    // Cuts off the reserved bytes that were not needed, such as one for each "\r\n" that became
    // "\n".
    out.resize(static_cast<int>(w));
    *text = std::move(out);
    return 1;
}

void freadtxtfile(FILE* fp, tovstring* text)
{
    if (fp == nullptr || text == nullptr) return;
    // Failures are just printed, since this form returns nothing; the text then keeps its old
    // content.
    int status = _freadtxtfile(fp, text);
    if (status == -1) std::printf("freadtxtfile error: the file could not be read.\n");
    if (status == -2) std::printf("freadtxtfile error: the file does not fit in memory.\n");
}

int readtextfile(tovstring filename, tovstring* text)
{
    // A string that was moved from has a null buffer; it is treated like an empty name.
    const char* name = (filename.cstring != nullptr) ? filename.cstring : "";
    if (text == nullptr) return 0;
    // An empty name is not handed to fopen and takes the same failure path as a file that does not
    // open.
    FILE* fp = (name[0] != 0) ? std::fopen(name, "r") : nullptr;
    if (fp == nullptr) {
        std::printf("readtextfile: could not open %s for reading.\n", name);
        return 0;
    }
    int status = _freadtxtfile(fp, text);
    // Closed before the status is looked at, so the failure returns below do not leak the stream.
    std::fclose(fp);
    if (status == -1) {
        // A directory, for one, opens but cannot be read.
        std::printf("readtextfile: could not open %s for reading.\n", name);
        return 0;
    }
    if (status == -2) {
        std::printf("readtextfile: %s does not fit in memory.\n", name);
        return 0;
    }
    return 1;
}

void fwritelines(FILE* fp, tovstring* s)
{
    if (fp == nullptr || s == nullptr || s->cstring == nullptr) return;
    // Writes by stored length, so zero bytes inside the text reach the file.
    if (s->length > 0) std::fwrite(s->cstring, 1, static_cast<size_t>(s->length), fp);
}

void fwritelines(FILE* fp, tovarray<tovstring>* lines)
{
    if (fp == nullptr || lines == nullptr) return;
    for (int64_t i = 0; i < lines->length; ++i) {
        // The break goes between lines and not after the last one, which mirrors freadlines: "a",
        // "b" and "" are written as "a\nb\n" and read back as the same three lines.
        if (i > 0) std::fputc(tov_char_lf, fp);
        fwritelines(fp, &lines->data[i]);
    }
}

}  // namespace tov

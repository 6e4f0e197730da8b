#ifndef TOV_TOVSTRING4_CLASS_H
#define TOV_TOVSTRING4_CLASS_H

// tovstring: an owned, zero-terminated byte buffer with an explicit length and no spare
// capacity; the character helpers; the pointer forms of the splitting and stripping helpers
// and the text-file functions.

#include <cstdint>
#include <cstdio>

#include "textlib/tovarray.h"
#include "textlib/tovstring4_portability.h"

namespace tov {

constexpr int tovstring_success = 1;
constexpr int tovstring_failure = -1;

constexpr char tov_char_cr = 13;
constexpr char tov_char_lf = 10;
constexpr char tov_char_tb = 9;
constexpr char tov_char_nt = 0;
constexpr char tov_char_dq = 34;
constexpr char tov_char_sq = 39;

// True for bytes 9 to 13 and 32 only.
bool tovstring_isspace(char c);
// ASCII case conversion; every other byte (128 and above included) is returned unchanged.
char tolower(char c);
char toupper(char c);
// Digits, ".", "e", "E" and "-"; "+" is not numeric.
bool tovstring_ischarnumeric(char c);
// 0 for a null pointer, else the number of bytes before the first 0.
int tovstring_strlen(const char* s);
// Equal zero-terminated texts (null counts as the empty text), exactly or ignoring ASCII case.
bool tovstrneq(const char* a, const char* b, bool casesensitive);
// -1, 0 or 1 comparing the bytes as unsigned.
int _local_charcompare(char a, char b);

class tovstring;

// Sets s to the empty text with a fresh 1-byte buffer; prints a line and leaves cstring null
// when that buffer cannot be allocated.
void _tovstring_init(tovstring* s);

class tovstring {
public:
    char* cstring = nullptr;
    char dummychar = 0;
    int32_t length = 0;

    tovstring();
    tovstring(const char* s);
    tovstring(const tovstring& o);
    tovstring(tovstring&& o) noexcept;
    ~tovstring();

    tovstring& operator=(const tovstring& o);
    tovstring& operator=(tovstring&& o) noexcept;
    // s may point into this string's own text.
    tovstring& operator=(const char* s);

    int size() const;
    // Sets the length to n (below 0 counts as 0) with a buffer of exactly n + 1 bytes; growth
    // pads with zero bytes, shrinking cuts. Returns 1, or -1 with a printed line and the
    // string unchanged when the buffer cannot be allocated.
    int resize(int n);
    void clear();
    // Drops everything from the first zero byte on.
    void shrinktofit();
    // n copies of c (a negative n gives the empty text); nothing changes when the buffer
    // cannot be allocated.
    void setall(char c, int n);

    // cstring[i] for 0 <= i <= length (index length is the terminator); any other index gives
    // the spare character dummychar, reset to 0 by the non-const forms.
    char& operator[](int i);
    char& at(int i);
    const char& operator[](int i) const;
    const char& at(int i) const;

    // Equality compares up to the first zero byte; ordering uses the stored lengths and
    // unsigned bytes.
    bool operator==(const tovstring& o) const;
    bool operator==(const char* s) const;
    bool operator!=(const tovstring& o) const;
    bool operator!=(const char* s) const;
    bool operator<(const tovstring& o) const;
    bool operator>(const tovstring& o) const;
    bool operator<(const char* s) const;
    bool operator>(const char* s) const;

    // Inserts the text of s (up to its first zero byte) before pos; nothing happens for pos
    // outside 0 .. length or when the work buffer cannot be allocated. The result ends at its
    // first zero byte.
    void insert(int pos, tovstring s);
    void insert(int pos, const char* s);
    // remove(i) deletes character i when 0 <= i < length; remove(a, b) deletes the characters
    // from max(0, a) up to but not including min(length, b).
    void remove(int i);
    void remove(int a, int b);
    void append(const tovstring& s);
    void append(const char* s);
    // Appending the byte 0 changes nothing.
    void append(char c);
    // The characters from max(0, a) up to but not including min(b, length); out may be this
    // string.
    void substring(int a, int b, tovstring* out) const;
    tovstring substring(int a, int b) const;
    tovstring operator+(const tovstring& s) const;
    tovstring operator+(const char* s) const;
    tovstring operator+(char c) const;

    // Searches give an index or -1; start must be 0 or more. find scans forward from start;
    // findright finds the last match that ends at or before length - 1 - start (start counts
    // characters skipped at the end). The text forms report the beginning of the match and
    // find every occurrence; an empty needle is found nowhere.
    int find(char c, int start = 0, bool casesensitive = true) const;
    int findright(char c, int start = 0, bool casesensitive = true) const;
    int find(const char* s, int start = 0, bool casesensitive = true) const;
    int findright(const char* s, int start = 0, bool casesensitive = true) const;
    int find(const tovstring& s, int start = 0, bool casesensitive = true) const;
    int findright(const tovstring& s, int start = 0, bool casesensitive = true) const;

    void tolower();
    void toupper();
    tovstring lower() const;
    tovstring upper() const;

    // Formats into a buffer of n + 1 bytes with bound n, so at most n - 1 characters are kept,
    // and assigns the result; the string is unchanged when that buffer cannot be allocated.
    // Returns 0.
    int sprintf(int n, const char* fmt, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    // True when the text starts (after whitespace) with a number "%lf" can read.
    bool isvalidnumber() const;
    // The number at the start of the text, NaN when there is none.
    double strtonum() const;

    // The convenience helpers applied to this string (see tovstring4_convenience1.h).
    tovarray<tovstring> splitlines() const;
    tovarray<tovstring> split(char c) const;
    tovarray<tovstring> split(const char* sep) const;
    tovarray<tovstring> splitfirst(char c) const;
    tovarray<tovstring> splitfirst(const char* sep) const;
    tovarray<tovstring> splitwhitespace() const;
    tovstring stripwhitespace() const;
    tovstring stripallwhitespace() const;
    tovstring stripnewlines() const;
    tovarray<tovstring> splitalphanum() const;
    tovarray<tovstring> path_splitext() const;
    tovarray<tovstring> path_split() const;
    tovstring select_between(const char* a, const char* b) const;

private:
    // Replaces the text by the n bytes at s (which may lie in the own buffer).
    int _assign(const char* s, int n);
};

// Pointer forms: the caller supplies the output.

// Empties *out and fills it with the lines of *s ("\n" and "\r\n" end a line).
void splitlines(const tovstring* s, tovarray<tovstring>* out);
// Empties *out and fills it with the pieces of *s between occurrences of c.
void split(const tovstring* s, char c, tovarray<tovstring>* out);
// Nothing when out or sep is null; an empty sep appends *s to *out; otherwise empties *out and
// fills it with the pieces of *s between occurrences of sep.
void split(const tovstring* s, const char* sep, tovarray<tovstring>* out);
void split(const tovstring* s, tovstring* sep, tovarray<tovstring>* out);
// Nothing when a pointer is null; else *out becomes the runs of non-whitespace characters.
void splitwhitespace(const tovstring* s, tovarray<tovstring>* out);
// Nothing for a null s; else *s loses its leading and trailing whitespace.
void stripwhitespace(tovstring* s);
// *s loses every whitespace character.
void stripallwhitespace(tovstring* s);

// Text files. Every function does nothing when the file or the output pointer is null.

// Reads one line of at most 7999 characters (a longer line comes back in several calls),
// without its "\n" or "\r\n"; the empty text at end of file.
void freadline(FILE* fp, tovstring* line);
// Appends every line of the file to *lines (not emptied first). A line ends at "\n", "\r\n" or
// a lone "\r". A file that ends with a line break gives a last element that is the empty text.
void freadlines(FILE* fp, tovarray<tovstring>* lines);
// Appends every line of the file, each followed by one "\n", to *text (not emptied first);
// a last line without a line break is read like the others.
void freadtxtfile(FILE* fp, tovstring* text);
// Reads the file into *text as freadtxtfile does. Returns 1, or 0 with a printed line when
// the file cannot be opened.
int readtextfile(tovstring filename, tovstring* text);
// Writes the text of *s unchanged.
void fwritelines(FILE* fp, tovstring* s);
// Writes the elements with "\n" between them and none after the last.
void fwritelines(FILE* fp, tovarray<tovstring>* lines);

}  // namespace tov

#endif

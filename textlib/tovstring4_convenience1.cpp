/*
 * Gives value-returning forms of the text helpers: the caller passes a string and gets a new
 * string or array back. Some functions build a local result and hand its address to the pointer
 * form of the same name; the others locate a position with find or findright and cut with
 * substring. The member functions at the end forward *this to the free functions, so a change to a
 * free function reaches both ways of calling it. No state is kept between calls.
 */
#include "textlib/tovstring4_convenience1.h"

namespace tov {

tovarray<tovstring> splitlines(const tovstring& s)
{
    tovarray<tovstring> out;
    // Passing two addresses selects the pointer overload, so this is not a recursive call.
    splitlines(&s, &out);
    return out;
}

tovarray<tovstring> split(const tovstring& s, char c)
{
    tovarray<tovstring> out;
    split(&s, c, &out);
    return out;
}

tovarray<tovstring> split(const tovstring& s, const char* sep)
{
    tovarray<tovstring> out;
    // Because out starts empty, an empty sep yields one element holding all of s, while a null sep
    // yields no elements.
    split(&s, sep, &out);
    return out;
}

// Gives its callers a fixed shape of exactly two elements, even when one is empty, so elements 0
// and 1 always exist in their results.
static tovarray<tovstring> _pair(const tovstring& a, const tovstring& b)
{
    tovarray<tovstring> out;
    out.append(a);
    out.append(b);
    return out;
}

tovarray<tovstring> splitfirst(const tovstring& s, char c)
{
    int p = s.find(c, 0, true);
    if (p < 0) return _pair(s, tovstring());
    return _pair(s.substring(0, p), s.substring(p + 1, s.length));
}

tovarray<tovstring> splitfirst(const tovstring& s, const char* sep)
{
    int p = s.find(sep, 0, true);
    if (p < 0) return _pair(s, tovstring());
    // Skips the whole separator: "a::b::c" with "::" has p = 1, so the second piece starts at 3
    // and is "b::c". An empty sep is never found and takes the branch above.
    return _pair(s.substring(0, p), s.substring(p + tovstring_strlen(sep), s.length));
}

tovarray<tovstring> splitwhitespace(const tovstring& s)
{
    tovarray<tovstring> out;
    splitwhitespace(&s, &out);
    return out;
}

tovstring stripwhitespace(const tovstring& s)
{
    // The pointer form edits its argument in place, so it works on a copy and s stays intact.
    tovstring out(s);
    stripwhitespace(&out);
    return out;
}

tovstring stripallwhitespace(const tovstring& s)
{
    tovstring out(s);
    stripallwhitespace(&out);
    return out;
}

// Only trailing breaks go, in any mix of the two bytes: "a\nb\r\n" becomes "a\nb". The end > 0
// test stops the scan when the text is nothing but breaks.
tovstring stripnewlines(const tovstring& s)
{
    int end = s.length;
    while (end > 0 && (s[end - 1] == tov_char_lf || s[end - 1] == tov_char_cr)) --end;
    return s.substring(0, end);
}

// Rewrites the elements in place; a must not be null.
void stripnewlines(tovarray<tovstring>* a)
{
    for (int64_t i = 0; i < a->length; ++i) a->data[i] = stripnewlines(a->data[i]);
}

tovarray<tovstring> splitalphanum(const tovstring& s)
{
    tovarray<tovstring> out;
    bool open = false;
    int start = 0;
    int last = s.length - 1;
    for (int i = 0; i < s.length; ++i) {
        bool numeric = tovstring_ischarnumeric(s[i]);
        if (!open && numeric) {
            open = true;
            start = i;
        }
        // Checked also for a token just opened, so one at the last index is not lost.
        if (open && (!numeric || i == last)) {
            int end = (i == last) ? s.length : i;
            out.append(s.substring(start, end));
            open = false;
        }
    }
    return out;
}

tovarray<tovstring> path_splitext(const tovstring& s)
{
    int p = s.findright('.', 0, true);
    if (p < 0) return _pair(s, tovstring());
    // The dot stays with the second piece, so "a.tar.gz" gives "a.tar" and ".gz", and joining the
    // pieces restores s.
    return _pair(s.substring(0, p), s.substring(p, s.length));
}

tovarray<tovstring> path_split(const tovstring& s)
{
    int p = s.findright('/', 0, true);
    int q = s.findright('\\', 0, true);
    // A forward slash takes precedence; the backslash position counts only when there is none, so
    // "a/b\c" splits into "a" and "b\c".
    if (p >= 0) {
        // Keeps the root: for "/usr" the cut at 0 would leave an empty directory, losing the
        // difference from plain "usr".
        tovstring dir = (p == 0) ? tovstring("/") : s.substring(0, p);
        return _pair(dir, s.substring(p + 1, s.length));
    }
    if (q >= 0) return _pair(s.substring(0, q), s.substring(q + 1, s.length));
    return _pair(tovstring(), s);
}

// Spans from the first a to the last b: "x(a)(b)y" with '(' and ')' gives "a)(b". A missing a
// leaves i at -1, so i + 1 starts at the beginning.
tovstring select_between(const tovstring& s, char a, char b)
{
    int i = s.find(a, 0, true);
    int k = s.findright(b, 0, true);
    if (k < 0) k = s.length;
    return s.substring(i + 1, k);
}

tovstring select_between(const tovstring& s, const char* a, const char* b)
{
    int la = tovstring_strlen(a);
    int lb = tovstring_strlen(b);
    int i = (la > 0) ? s.find(a, 0, true) : -1;
    int k = (lb > 0) ? s.findright(b, 0, true) : -1;
    // Cancels the la added below, so a missing or empty opening marker starts the result at 0.
    if (i < 0) i = -la;
    if (k < 0) k = s.length;
    return s.substring(i + la, k);
}

tovstring concatenate(const tovarray<tovstring>& a)
{
    tovstring out;
    for (int64_t i = 0; i < a.length; ++i) out.append(a[i]);
    return out;
}

// Every element gets a line feed, the last included, unlike the array form of fwritelines; an
// empty array gives the empty text.
tovstring concat_lines(const tovarray<tovstring>& a)
{
    tovstring out;
    for (int64_t i = 0; i < a.length; ++i) {
        out.append(a[i]);
        out.append(tov_char_lf);
    }
    return out;
}

// ---------------------------------------------------------------- member forms

tovarray<tovstring> tovstring::splitlines() const { return tov::splitlines(*this); }
// The tov:: qualifier is needed in these members: an unqualified name would find the class's own
// overloads, which hide the namespace functions.
tovarray<tovstring> tovstring::split(char c) const { return tov::split(*this, c); }
tovarray<tovstring> tovstring::split(const char* sep) const { return tov::split(*this, sep); }
tovarray<tovstring> tovstring::splitfirst(char c) const { return tov::splitfirst(*this, c); }
tovarray<tovstring> tovstring::splitfirst(const char* sep) const
{
    return tov::splitfirst(*this, sep);
}
tovarray<tovstring> tovstring::splitwhitespace() const { return tov::splitwhitespace(*this); }
tovstring tovstring::stripwhitespace() const { return tov::stripwhitespace(*this); }
tovstring tovstring::stripallwhitespace() const { return tov::stripallwhitespace(*this); }
tovstring tovstring::stripnewlines() const { return tov::stripnewlines(*this); }
tovarray<tovstring> tovstring::splitalphanum() const { return tov::splitalphanum(*this); }
tovarray<tovstring> tovstring::path_splitext() const { return tov::path_splitext(*this); }
tovarray<tovstring> tovstring::path_split() const { return tov::path_split(*this); }
tovstring tovstring::select_between(const char* a, const char* b) const
{
    return tov::select_between(*this, a, b);
}

}  // namespace tov

#ifndef TOV_TOVSTRING4_CONVENIENCE1_H
#define TOV_TOVSTRING4_CONVENIENCE1_H

// Value forms of the splitting, stripping and path helpers: each returns a new array (default
// growth factor) or string and leaves its argument alone.

#include "textlib/tovarray.h"
#include "textlib/tovstring4_class.h"

namespace tov {

// The lines of s: "\n" and "\r\n" end a line, a lone "\r" stays in its line. A text that ends
// with a line end gives a last element that is the empty text; the empty text gives one empty
// element.
tovarray<tovstring> splitlines(const tovstring& s);
// The pieces between occurrences of c: consecutive separators give empty pieces, a trailing
// separator gives no trailing empty piece, the empty text gives the empty array.
tovarray<tovstring> split(const tovstring& s, char c);
// The same around occurrences of the text sep; a null sep gives the empty array, an empty sep
// the one-element array holding s.
tovarray<tovstring> split(const tovstring& s, const char* sep);
// Two elements: the text before the first c (or sep) and the text after it; s and the empty
// text when there is none.
tovarray<tovstring> splitfirst(const tovstring& s, char c);
tovarray<tovstring> splitfirst(const tovstring& s, const char* sep);
// The maximal runs of non-whitespace characters.
tovarray<tovstring> splitwhitespace(const tovstring& s);
// s without leading and trailing whitespace.
tovstring stripwhitespace(const tovstring& s);
// s without any whitespace character.
tovstring stripallwhitespace(const tovstring& s);
// s without its trailing run of "\n" and "\r"; a text made only of them gives the empty text.
tovstring stripnewlines(const tovstring& s);
// Replaces every element by its stripnewlines.
void stripnewlines(tovarray<tovstring>* a);
// The tokens of numeric characters (digits, ".", "e", "E", "-"); a token open at the end of
// the text runs to its end, so "(1,2)" gives "1" and "2)".
tovarray<tovstring> splitalphanum(const tovstring& s);
// Two elements split at the last ".": the text before it and the extension with its dot.
tovarray<tovstring> path_splitext(const tovstring& s);
// Two elements, directory and name, split at the last "/" (or, without one, the last "\").
tovarray<tovstring> path_split(const tovstring& s);
// The text after the first a and before the last b; an absent a starts at the beginning, an
// absent b runs to the end.
tovstring select_between(const tovstring& s, char a, char b);
tovstring select_between(const tovstring& s, const char* a, const char* b);
// The elements joined with nothing between them.
tovstring concatenate(const tovarray<tovstring>& a);
// Every element followed by "\n".
tovstring concat_lines(const tovarray<tovstring>& a);

}  // namespace tov

#endif

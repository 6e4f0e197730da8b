/*
 * Checks how texts are split, stripped, cut and joined, comparing library results as std::string
 * values so that zero bytes count too. Table rows run through both the free function and the
 * member function of the same name, so a difference between the two forms shows up. Pointer forms
 * are tried separately, because they edit in place or fill an array that the caller owns. The
 * splitters differ in what they do with an empty rest at the end of the text, and the tables fix
 * that rule for the different kinds of split.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/textlib_bytes.h"
#include "textlib/tovstring4_convenience1.h"

using tov::tovarray;
using tov::tovstring;

namespace {

using textlibtest::bytes;
using textlibtest::pieces;
using textlibtest::V;

// A text with zero bytes inside (std::string literals stop at the first one).
tovstring with_bytes(const std::string& b)
{
    // The length is set before any byte is written, because indexing never grows a text: an index
    // past the end reaches a spare character instead, and the byte would be lost.
    tovstring s;
    s.resize(static_cast<int>(b.size()));
    for (size_t i = 0; i < b.size(); ++i) s[static_cast<int>(i)] = b[i];
    return s;
}

}  // namespace

// What follows the last line break is a piece even when empty, so n breaks give n + 1 pieces:
// "a\r\n\r\nb\r\n" has three breaks and gives "a", "", "b" and "". A CR is dropped only directly
// before an LF, which is why "x\r" keeps it.
TEST(TovstringSplit, Lines)
{
    struct Case {
        const char* text;
        V want;
    };
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\n", {"a", ""}},
        {"a\rb\n", {"a\rb", ""}},  // a lone CR stays in its line
        {"", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b", ""}},
        {"x\r", {"x\r"}},
        {"k = 1 # c\r\nv = (1,2,3)\nlast", {"k = 1 # c", "v = (1,2,3)", "last"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pieces(tov::splitlines(tovstring(c.text))), c.want) << c.text;
        EXPECT_EQ(pieces(tovstring(c.text).splitlines()), c.want) << c.text;
    }

    // The pointer form empties its output first.
    tovarray<tovstring> out;
    out.append(tovstring("stale"));
    tovstring t("p\nq");
    tov::splitlines(&t, &out);
    EXPECT_EQ(pieces(out), (V{"p", "q"}));
}

// Unlike in splitlines, an empty rest after the last separator is dropped. In "variables,," the
// first comma ends "variables", the second ends an empty piece, and nothing follows for a third.
// For the same reason the empty text gives no pieces here, but one piece in splitlines. Spaces
// next to a separator stay in the pieces.
TEST(TovstringSplit, ByCharacter)
{
    struct Case {
        const char* text;
        V want;
    };
    const Case cases[] = {
        {" some, comma, separated,variables,,", {" some", " comma", " separated", "variables", ""}},
        {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a"}},
        {"abc", {"abc"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pieces(tov::split(tovstring(c.text), ',')), c.want) << c.text;
        EXPECT_EQ(pieces(tovstring(c.text).split(',')), c.want) << c.text;
    }
}

// The end rule is that of the character form: "a::" gives just "a". In "xaaabyaab" the match for
// "aab" starts at index 2, not 1, so a search that skipped all it had compared after the mismatch
// at index 3 would miss it.
TEST(TovstringSplit, ByText)
{
    struct Case {
        const char* text;
        const char* sep;
        V want;
    };
    const Case cases[] = {
        {"a::b", "::", {"a", "b"}},
        {"::a", "::", {"", "a"}},
        {"a::", "::", {"a"}},
        {"a::::b", "::", {"a", "", "b"}},
        {"a:b", "::", {"a:b"}},
        {"xaaabyaab", "aab", {"xa", "y"}},  // separator overlapping a broken partial match
        {"1, 2,3", ",", {"1", " 2", "3"}},
        {"abc", "", {"abc"}},  // empty separator: the whole text
        {"", "::", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pieces(tov::split(tovstring(c.text), c.sep)), c.want) << c.text;
        EXPECT_EQ(pieces(tovstring(c.text).split(c.sep)), c.want) << c.text;
    }
    // A null separator gives no pieces at all, while an empty one gives the whole text. The cast
    // gives the null a type, which selects the overload for character pointers.
    EXPECT_EQ(pieces(tov::split(tovstring("a::b"), static_cast<const char*>(nullptr))), V{});

    // Pointer forms: an empty separator appends without emptying; null pointers do nothing.
    tovarray<tovstring> out;
    out.append(tovstring("kept"));
    tovstring s("x::y");
    // With an empty separator the whole text is added behind what the array already holds, so a
    // caller reusing an array keeps the old elements.
    tov::split(&s, "", &out);
    EXPECT_EQ(pieces(out), (V{"kept", "x::y"}));
    tov::split(&s, static_cast<const char*>(nullptr), &out);
    tov::split(&s, "::", nullptr);
    EXPECT_EQ(pieces(out), (V{"kept", "x::y"}));
    tovstring sep("::");
    // A real separator does empty the output: "kept" and the earlier "x::y" are gone afterwards.
    tov::split(&s, &sep, &out);
    EXPECT_EQ(pieces(out), (V{"x", "y"}));
}

TEST(TovstringSplit, KeepsZeroBytesInPieces)
{
    // The length 6 must be given, since std::string built from a bare literal would end at the
    // zero byte and hold just "a". The expected pieces give their lengths for the same reason.
    tovstring s = with_bytes(std::string("a\0b,c\n", 6));
    EXPECT_EQ(pieces(tov::split(s, ',')), (V{std::string("a\0b", 3), "c\n"}));
    EXPECT_EQ(pieces(tov::splitlines(s)), (V{std::string("a\0b,c", 5), ""}));
}

// The result has two pieces in all these cases, so callers can index both without checking the
// size. The text is cut at the first match and later separators stay in the second piece.
// "novalue" and "x=" both end with an empty second piece, so the result alone does not tell
// whether a separator was present. An empty separator counts as not found.
TEST(TovstringSplit, First)
{
    struct Case {
        const char* text;
        const char* sep;
        V want;
    };
    const Case cases[] = {
        {"key = value = 2", "=", {"key ", " value = 2"}},
        {"novalue", "=", {"novalue", ""}},
        {"a // b // c", "//", {"a ", " b // c"}},
        {"=x", "=", {"", "x"}},
        {"x=", "=", {"x", ""}},
        {"abc", "", {"abc", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pieces(tov::splitfirst(tovstring(c.text), c.sep)), c.want) << c.text;
        EXPECT_EQ(pieces(tovstring(c.text).splitfirst(c.sep)), c.want) << c.text;
    }
    EXPECT_EQ(pieces(tov::splitfirst(tovstring("k # comment # more"), '#')),
              (V{"k ", " comment # more"}));
    EXPECT_EQ(pieces(tovstring("nohash").splitfirst('#')), (V{"nohash", ""}));
}

// A run of whitespace acts as one separator and the ends are skipped, so no empty pieces arise:
// "of\t\twhitespace" gives two. A text of spaces alone gives an empty array.
TEST(TovstringSplit, Whitespace)
{
    EXPECT_EQ(pieces(tov::splitwhitespace(tovstring("  a string  with lots\tof\t\twhitespace"))),
              (V{"a", "string", "with", "lots", "of", "whitespace"}));
    EXPECT_EQ(pieces(tovstring("   ").splitwhitespace()), V{});
    EXPECT_EQ(pieces(tovstring("").splitwhitespace()), V{});
    EXPECT_EQ(pieces(tovstring("x").splitwhitespace()), V{"x"});
    tovarray<tovstring> out;
    // A null input or a null output must be tolerated; the valid call that follows then fills the
    // same array.
    tov::splitwhitespace(nullptr, &out);
    tovstring s("a b");
    tov::splitwhitespace(&s, nullptr);
    tov::splitwhitespace(&s, &out);
    EXPECT_EQ(pieces(out), (V{"a", "b"}));
}

// The columns hold the text trimmed at both ends, with whitespace removed everywhere, and without
// its trailing line breaks. "\t x y \n" gives "x y", "xy" and "\t x y ". stripnewlines removes a
// whole run of CR and LF at the end, but keeps a break inside the text, as in "a\nb".
TEST(TovstringStrip, WhitespaceAndNewlines)
{
    const struct {
        const char* text;
        const char* stripped;
        const char* all;
        const char* nonewline;
    } cases[] = {
        {"\t x y \n", "x y", "xy", "\t x y "}, {"   ", "", "", "   "},         {"", "", "", ""},
        {"abc\r\n", "abc", "abc", "abc"},      {"\n\r\n", "", "", ""},  // only line breaks: the
                                                                        // empty text
        {"a\nb", "a\nb", "ab", "a\nb"},        {"\v\f x", "x", "x", "\v\f x"},
    };
    for (const auto& c : cases) {
        tovstring s(c.text);
        EXPECT_EQ(bytes(tov::stripwhitespace(s)), c.stripped) << c.text;
        EXPECT_EQ(bytes(s.stripwhitespace()), c.stripped) << c.text;
        EXPECT_EQ(bytes(tov::stripallwhitespace(s)), c.all) << c.text;
        EXPECT_EQ(bytes(s.stripallwhitespace()), c.all) << c.text;
        EXPECT_EQ(bytes(tov::stripnewlines(s)), c.nonewline) << c.text;
        EXPECT_EQ(bytes(s.stripnewlines()), c.nonewline) << c.text;
        // The forms above return new texts, so the source must still hold its original bytes.
        EXPECT_EQ(bytes(s), c.text);

        // The pointer forms change their argument, so each gets its own text built from the row;
        // sharing one would feed the second call an already stripped text.
        tovstring p(c.text);
        tov::stripwhitespace(&p);
        EXPECT_EQ(bytes(p), c.stripped) << c.text;
        tovstring q(c.text);
        tov::stripallwhitespace(&q);
        EXPECT_EQ(bytes(q), c.all) << c.text;
    }
    tov::stripwhitespace(static_cast<tovstring*>(nullptr));

    tovarray<tovstring> lines;
    lines.append(tovstring("a\r\n"));
    lines.append(tovstring("b"));
    lines.append(tovstring("\n"));
    // The array form strips the elements in place. An element that was just "\n" becomes empty but
    // keeps its slot, so indexes into the array stay valid.
    tov::stripnewlines(&lines);
    EXPECT_EQ(pieces(lines), (V{"a", "b", ""}));
}

// Tokens are runs of digits, '.', 'e', 'E' and '-'. '+' is not among them, so "1e+3" falls apart
// into "1e" and "3". A token still open at the last character of the text takes that character
// along, numeric or not: "x=5;" gives "5;" and the tuple ends with "1.4)".
TEST(TovstringSplit, Alphanum)
{
    struct Case {
        const char* text;
        V want;
    };
    const Case cases[] = {
        {"1e2e3,45, 6.7E8,-9.13E24", {"1e2e3", "45", "6.7E8", "-9.13E24"}},
        {"(1.2,1.3,1.4)", {"1.2", "1.3", "1.4)"}},
        {"1 2 3", {"1", "2", "3"}},  // a one-character token at the end is kept
        {"7", {"7"}},
        {"+2", {"2"}},
        {"1e+3", {"1e", "3"}},
        {"x=5;", {"5;"}},
        {"abc", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pieces(tov::splitalphanum(tovstring(c.text))), c.want) << c.text;
        EXPECT_EQ(pieces(tovstring(c.text).splitalphanum()), c.want) << c.text;
    }
    // Such a tail does no harm to a conversion, because strtonum stops at the first character that
    // cannot belong to the number.
    EXPECT_EQ(tovstring("1.4)").strtonum(), 1.4);
}

// The extension starts at the last dot and keeps it, so joining the two pieces restores the text.
// A name whose one dot comes first is all extension.
TEST(TovstringPath, SplitextAndSplit)
{
    struct Case {
        const char* text;
        V want;
    };
    const Case ext[] = {
        {"somefilewith.many.extensions", {"somefilewith.many", ".extensions"}},
        {"somefilewithoutextension", {"somefilewithoutextension", ""}},
        {"somefilewithalittleext.", {"somefilewithalittleext", "."}},
        {".hidden", {"", ".hidden"}},
    };
    for (const Case& c : ext) {
        EXPECT_EQ(pieces(tov::path_splitext(tovstring(c.text))), c.want) << c.text;
        EXPECT_EQ(pieces(tovstring(c.text).path_splitext()), c.want) << c.text;
    }
    // The cut is at the last "/", or at the last backslash if the text has no "/". The separator
    // is dropped, except that a "/" at index 0 stays as the directory; a leading backslash leaves
    // an empty directory instead.
    const Case split[] = {
        {"/some/other/path", {"/some/other", "path"}},
        {"/someotherpath", {"/", "someotherpath"}},
        {"C:\\some\\other\\path", {"C:\\some\\other", "path"}},
        {"\\name", {"", "name"}},
        {"a/b\\c", {"a", "b\\c"}},  // with a "/" the backslash is not a separator
        {"somepathnoseparators", {"", "somepathnoseparators"}},
        {"dir/", {"dir", ""}},
    };
    for (const Case& c : split) {
        EXPECT_EQ(pieces(tov::path_split(tovstring(c.text))), c.want) << c.text;
        EXPECT_EQ(pieces(tovstring(c.text).path_split()), c.want) << c.text;
    }
}

// The selection runs from behind the first opening mark to just before the last closing mark, so
// "<a><b>" gives "a><b". If a mark is missing, that side extends to the end of the text. In ")x("
// the selection would start at 3 and end at 0, which gives the empty text.
TEST(TovstringSelect, Between)
{
    const tovstring s("arandomtuple = (apples,1.2,pi);");
    EXPECT_EQ(bytes(tov::select_between(s, '(', ')')), "apples,1.2,pi");
    EXPECT_EQ(bytes(tov::select_between(s, '[', ')')), "arandomtuple = (apples,1.2,pi");
    EXPECT_EQ(bytes(tov::select_between(s, '(', ']')), "apples,1.2,pi);");
    EXPECT_EQ(bytes(tov::select_between(tovstring(")x("), '(', ')')), "");

    EXPECT_EQ(bytes(tov::select_between(s, "= (", ");")), "apples,1.2,pi");
    EXPECT_EQ(bytes(s.select_between("= (", ");")), "apples,1.2,pi");
    EXPECT_EQ(bytes(tov::select_between(s, "<<", ");")), "arandomtuple = (apples,1.2,pi");
    // Empty marks are found nowhere, so both sides fall back and the whole text comes out.
    EXPECT_EQ(bytes(tov::select_between(s, "", "")), bytes(s));
    EXPECT_EQ(bytes(tov::select_between(tovstring("<a><b>"), "<", ">")), "a><b");
}

TEST(TovstringJoin, ConcatenateAndLines)
{
    tovarray<tovstring> a;
    EXPECT_EQ(bytes(tov::concatenate(a)), "");
    EXPECT_EQ(bytes(tov::concat_lines(a)), "");
    a.append(tovstring("this"));
    a.append(tovstring("series"));
    EXPECT_EQ(bytes(tov::concatenate(a)), "thisseries");
    EXPECT_EQ(bytes(tov::concat_lines(a)), "this\nseries\n");
    // concat_lines ends the last element with a break too, so splitting the result again gives one
    // more, empty piece: two elements come back as three.
    EXPECT_EQ(pieces(tov::splitlines(tov::concat_lines(a))), (V{"this", "series", ""}));
}

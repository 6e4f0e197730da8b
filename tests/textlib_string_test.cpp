/*
 * Checks the string class from storage, access and comparison through editing, searching, number
 * parsing and formatting to its behaviour when memory runs out. A text has both a stored length
 * and a zero terminator, and much depends on which one an operation follows: copies, substrings
 * and ordering use the stored length, while equality and insertion stop at the first zero byte.
 * The padded text "abc" with length 5 makes that difference visible. Tests of failed allocations
 * capture the output, arm the failure, run one operation and disarm before they look at the
 * result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "tests/textlib_allocfail.h"
#include "tests/textlib_bytes.h"
#include "textlib/tovstring4_class.h"
#include "textlib/tovstring4_portability.h"

using tov::tovstring;

namespace {

using textlibtest::bytes;

// 'abc' grown to length 5: two zero bytes after the text.
tovstring padded_abc()
{
    tovstring s("abc");
    s.resize(5);
    return s;
}

}  // namespace

// A default text owns a buffer with just the terminator, while a moved-from text has a null buffer
// and length 0. Both must act as the empty text, so code that reads the buffer directly has to
// allow for null.
TEST(TovstringStorage, DefaultAndMovedFromAreEmpty)
{
    tovstring d;
    EXPECT_EQ(d.size(), 0);
    ASSERT_NE(d.cstring, nullptr);
    EXPECT_EQ(d.cstring[0], 0);

    tovstring a("text");
    tovstring b(std::move(a));
    EXPECT_EQ(b, "text");
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.cstring, nullptr);
    EXPECT_TRUE(a == "");
    EXPECT_TRUE(a == tovstring());
    EXPECT_EQ(a.find("x"), -1);
    EXPECT_EQ(a.substring(0, 3).size(), 0);

    tovstring c;
    c = std::move(b);
    EXPECT_EQ(c, "text");
    EXPECT_EQ(b.size(), 0);
    // Moving a text onto itself must keep it; freeing the target's buffer before taking over the
    // source's would lose the text here.
    c = std::move(c);
    EXPECT_EQ(c, "text");
}

TEST(TovstringStorage, ResizePadsWithZerosAndCuts)
{
    tovstring s = padded_abc();
    EXPECT_EQ(s.size(), 5);
    EXPECT_EQ(bytes(s), std::string("abc\0\0", 5));
    // Equality stops at the first zero byte, ordering uses the stored length.
    EXPECT_TRUE(s == "abc");
    // The first three bytes tie and the stored length 5 then beats 3. So this text is equal to
    // "abc" and greater than it at once, and a sort must not rely on the two agreeing.
    EXPECT_FALSE(s < "abc");
    EXPECT_TRUE(s > "abc");

    s.resize(2);
    EXPECT_EQ(bytes(s), "ab");
    // A negative size counts as 0 and reports success.
    EXPECT_EQ(s.resize(-4), tov::tovstring_success);
    EXPECT_EQ(s.size(), 0);

    tovstring t = padded_abc();
    // The length shrinks to the first zero byte, from 5 to 3.
    t.shrinktofit();
    EXPECT_EQ(bytes(t), "abc");
}

TEST(TovstringStorage, CopyKeepsZeroBytes)
{
    tovstring s = padded_abc();
    // Copying goes by the stored length; a copy that stopped at the terminator would have 3 bytes
    // instead of 5.
    tovstring copy(s);
    EXPECT_EQ(bytes(copy), bytes(s));
    tovstring assigned("zz");
    assigned = s;
    EXPECT_EQ(bytes(assigned), bytes(s));
    // Self-assignment must not release the buffer it is about to read.
    assigned = assigned;
    EXPECT_EQ(bytes(assigned), bytes(s));
}

TEST(TovstringStorage, AssignFromOwnText)
{
    tovstring s("abcdef");
    // The source points into the buffer that the assignment replaces, so its characters have to be
    // copied before that buffer is freed or overwritten.
    s = s.cstring + 2;
    EXPECT_EQ(bytes(s), "cdef");
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.size(), 0);
}

// The text becomes the given number of copies of one character, whatever it held before. A count
// of zero or less empties it.
TEST(TovstringStorage, Setall)
{
    tovstring s("abc");
    s.setall('x', 4);
    EXPECT_EQ(bytes(s), "xxxx");
    s.setall('y', -1);
    EXPECT_EQ(s.size(), 0);
    s.setall('z', 0);
    EXPECT_EQ(s.size(), 0);
}

TEST(TovstringAccess, OutOfRangeGivesSpareCharacter)
{
    tovstring s("abc");
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[3], 0);  // the terminator
    // Index 3 equals the length and reads the terminator; these indexes lie outside even that. The
    // 'Q' written through them lands in the spare character and must neither reach the text nor be
    // seen by the next access.
    for (int i : {-1, 4, 1000}) {
        EXPECT_EQ(s[i], 0) << i;
        s[i] = 'Q';
        EXPECT_EQ(s.at(i), 0) << i;  // non-const access resets the spare character
        EXPECT_EQ(bytes(s), "abc") << i;
    }
    const tovstring& c = s;
    EXPECT_EQ(c[-1], 0);
    EXPECT_EQ(c.at(2), 'c');

    tovstring moved(std::move(s));
    EXPECT_EQ(s[0], 0);  // no buffer: the spare character
}

// Ordering compares byte by byte and lets the length decide a tie. "\xc8" is 200 as an unsigned
// byte and sorts after 'z', which is 122; as a signed char it would be negative and sort before
// it.
TEST(TovstringCompare, EqualityAndOrder)
{
    struct Case {
        const char* a;
        const char* b;
        bool eq, lt, gt;
    };
    const Case cases[] = {
        {"abc", "abc", true, false, false},
        {"abc", "abd", false, true, false},
        {"ab", "abc", false, true, false},  // a prefix sorts first
        {"abc", "ab", false, false, true},
        {"\xc8", "z", false, false, true},  // bytes compare unsigned
        {"", "", true, false, false},
        {"Abc", "abc", false, true, false},  // equality is case-sensitive
    };
    for (const Case& c : cases) {
        tovstring a(c.a), b(c.b);
        EXPECT_EQ(a == b, c.eq) << c.a << " vs " << c.b;
        EXPECT_EQ(a == c.b, c.eq) << c.a << " vs " << c.b;
        EXPECT_EQ(a != b, !c.eq) << c.a << " vs " << c.b;
        EXPECT_EQ(a < b, c.lt) << c.a << " vs " << c.b;
        EXPECT_EQ(a < c.b, c.lt) << c.a << " vs " << c.b;
        EXPECT_EQ(a > b, c.gt) << c.a << " vs " << c.b;
        EXPECT_EQ(a > c.b, c.gt) << c.a << " vs " << c.b;
    }
    tovstring s("x");
    EXPECT_TRUE(s == s);
    // A null pointer compares as the empty text: unequal to "x", equal to a default text.
    EXPECT_FALSE(s == static_cast<const char*>(nullptr));
    EXPECT_TRUE(tovstring() == static_cast<const char*>(nullptr));
}

// Positions from 0 up to and including the length are valid; others leave the text alone instead
// of being clamped.
TEST(TovstringEdit, Insert)
{
    struct Case {
        const char* s;
        int pos;
        const char* ins;
        const char* want;
    };
    const Case cases[] = {
        {"abc", 3, "XY", "abcXY"},  // at the length: appends
        {"abc", 4, "XY", "abc"},    // past the length: nothing
        {"abc", -1, "XY", "abc"},  {"abc", 0, "XY", "XYabc"}, {"abc", 1, "XY", "aXYbc"},
        {"", 0, "XY", "XY"},       {"abc", 1, "", "abc"},
    };
    for (const Case& c : cases) {
        tovstring s(c.s);
        s.insert(c.pos, c.ins);
        EXPECT_EQ(bytes(s), c.want) << c.s << " at " << c.pos;
    }

    // A zero byte in the inserted text ends the whole result there.
    tovstring s("abcdef");
    // The inserted text is 'X', 'Y' and a zero byte. Placed at 2 it puts that zero before "cdef",
    // and the result is read up to the first zero, so the tail is lost.
    tovstring ins("XY");
    ins.resize(3);
    s.insert(2, ins);
    EXPECT_EQ(bytes(s), "abXY");

    // Editing a string with inner zero bytes keeps only its prefix.
    tovstring p = padded_abc();
    // Position 5 is valid because the stored length is 5, but the 'd' comes to stand behind two
    // zero bytes. Both it and the padding vanish, leaving length 3.
    p.insert(5, "d");
    EXPECT_EQ(bytes(p), "abc");
}

// The range includes a and excludes b, and both are clamped to the text: -5 to 2 removes indexes 0
// and 1 of "abcdef", and 4 to 100 removes 4 and 5.
TEST(TovstringEdit, Remove)
{
    struct Case {
        const char* s;
        int a, b;
        const char* want;
    };
    const Case cases[] = {
        {"abcdef", 1, 3, "adef"},   {"abcdef", -5, 2, "cdef"},
        {"abcdef", 4, 100, "abcd"}, {"abcdef", 0, 6, ""},  // removing everything empties the string
        {"abcdef", -1, 99, ""},     {"abcdef", 4, 2, "abcdef"},  // a reversed range removes nothing
        {"abcdef", 3, 3, "abcdef"}, {"", 0, 1, ""},
    };
    for (const Case& c : cases) {
        tovstring s(c.s);
        s.remove(c.a, c.b);
        EXPECT_EQ(bytes(s), c.want) << c.s << " " << c.a << ".." << c.b;
    }

    // A single index is not clamped: one outside the text removes nothing, where a range reaching
    // past the end would still cut.
    const struct {
        const char* s;
        int i;
        const char* want;
    } single[] = {{"abc", 1, "ac"}, {"abc", 10, "abc"}, {"abc", -1, "abc"}, {"a", 0, ""}};
    for (const auto& c : single) {
        tovstring s(c.s);
        s.remove(c.i);
        EXPECT_EQ(bytes(s), c.want) << c.s << " " << c.i;
    }
}

TEST(TovstringEdit, AppendAndPlus)
{
    tovstring s("ab");
    s.append(tovstring("cd"));
    s.append("ef");
    s.append('g');
    s.append('\0');
    EXPECT_EQ(bytes(s), "abcdefg");
    // The source is the target itself, so its 7 characters must be read before the buffer is
    // replaced or its terminator overwritten. The result has 14.
    s.append(s);
    EXPECT_EQ(bytes(s), "abcdefgabcdefg");

    tovstring p = padded_abc();
    p.append('\0');  // a zero byte changes nothing, not even the padding
    EXPECT_EQ(p.size(), 5);

    tovstring a("x");
    EXPECT_EQ(bytes(a + tovstring("y")), "xy");
    EXPECT_EQ(bytes(a + "yz"), "xyz");
    EXPECT_EQ(bytes(a + 'q'), "xq");
    // The plus operators build a new text and leave the left operand as it was.
    EXPECT_EQ(bytes(a), "x");
}

// Limits work as in remove, with b excluded and both ends clamped: -3 to 2 gives "ab". A reversed
// range gives the empty text.
TEST(TovstringEdit, Substring)
{
    struct Case {
        int a, b;
        const char* want;
    };
    const Case cases[] = {
        {2, 100, "cdef"}, {4, 2, ""}, {-3, 2, "ab"}, {0, 6, "abcdef"}, {6, 9, ""}, {3, 4, "d"},
    };
    const tovstring s("abcdef");
    for (const Case& c : cases) {
        EXPECT_EQ(bytes(s.substring(c.a, c.b)), c.want) << c.a << ".." << c.b;
    }
    tovstring self("abcdef");
    // The output may be the source itself, so the piece must be taken out before the target is
    // changed.
    self.substring(1, 4, &self);
    EXPECT_EQ(bytes(self), "bcd");

    // Substrings use the stored length: zero bytes inside are kept.
    tovstring z = padded_abc();
    tovstring zz = z.substring(2, 5);
    EXPECT_EQ(bytes(zz), std::string("c\0\0", 3));
}

// For findright the second argument counts characters skipped at the right end, yet the result is
// still an index from the left. With 1 skipped in "abcabc", the 'c' at 5 is out of reach and the
// one at 2 is found; with 6 skipped nothing is left. The last argument turns case sensitivity on.
TEST(TovstringSearch, Characters)
{
    const tovstring s("abcabc");
    EXPECT_EQ(s.find('c', 0, true), 2);
    EXPECT_EQ(s.find('c', 3, true), 5);
    EXPECT_EQ(s.find('c', 6, true), -1);
    EXPECT_EQ(s.find('x', 0, true), -1);
    EXPECT_EQ(s.findright('c', 0, true), 5);
    EXPECT_EQ(s.findright('c', 1, true), 2);
    EXPECT_EQ(s.findright('a', 6, true), -1);
    EXPECT_EQ(tovstring("abc").find('B', 0, false), 1);
    EXPECT_EQ(tovstring("abc").find('B', 0, true), -1);
    EXPECT_EQ(tovstring("aBc").findright('b', 0, false), 1);
}

// Skipping 2 characters from the right of "abcabc" leaves "abca", where "bc" is found at 1; a
// forward search from 2 finds the other match at 4. Without case sensitivity "ABC" matches at 0
// and 3.
TEST(TovstringSearch, Texts)
{
    struct Case {
        const char* text;
        const char* needle;
        int start;
        bool cs;
        int find, findright;
    };
    const Case cases[] = {
        {"abcabc", "bc", 0, true, 1, 4},
        {"abcabc", "bc", 1, true, 1, 1},  // findright: the match must end before the skipped end
        {"abcabc", "bc", 2, true, 4, 1},
        {"abcabc", "abcabcx", 0, true, -1, -1},
        {"abcabc", "ABC", 0, false, 0, 3},
        {"abcabc", "ABC", 0, true, -1, -1},
        {"aaab", "aab", 0, true, 1, 1},  // overlaps a broken partial match
        {"abbb", "abb", 0, true, 0, 0},
        {"xabbb", "abb", 0, true, 1, 1},
        {"a // b // c", "//", 0, true, 2, 7},
        {"abc", "", 0, true, -1, -1},  // an empty needle is found nowhere
        {"", "a", 0, true, -1, -1},
    };
    for (const Case& c : cases) {
        tovstring t(c.text);
        EXPECT_EQ(t.find(c.needle, c.start, c.cs), c.find) << c.text << " / " << c.needle;
        EXPECT_EQ(t.findright(c.needle, c.start, c.cs), c.findright) << c.text << " / " << c.needle;
        // A needle passed as a string object must give the same positions as one passed as a
        // character pointer.
        EXPECT_EQ(t.find(tovstring(c.needle), c.start, c.cs), c.find);
        EXPECT_EQ(t.findright(tovstring(c.needle), c.start, c.cs), c.findright);
    }
}

// In "abbb" the backward comparison with "abb" matches indexes 3 and 2, then fails at 1. It has to
// try again ending at index 2, one step to the left, to find the match at 0; resuming below the
// characters already compared would miss it.
TEST(TovstringSearch, BackwardOverlapAndLongNeedles)
{
    // The backward search must not miss a match that overlaps a broken partial match.
    EXPECT_EQ(tovstring("abbb").findright("abb", 0, true), 0);
    EXPECT_EQ(tovstring("babb").findright("abb", 0, true), 1);
    EXPECT_EQ(tovstring("abbab").findright("bab", 0, true), 2);

    // Needles of 128 characters and more.
    std::string needle(300, 'a');
    // The needle fills indexes 1 to 300 of a text of 302 characters. Skipping 1 at the right drops
    // the 'y' and would still allow the match; skipping 2 also cuts off the last 'a', so the
    // search fails.
    std::string text = "x" + needle + "y";
    tovstring t(text.c_str());
    EXPECT_EQ(t.find(needle.c_str(), 0, true), 1);
    EXPECT_EQ(t.findright(needle.c_str(), 0, true), 1);
    EXPECT_EQ(t.findright(needle.c_str(), 2, true), -1);
}

// lower and upper return changed copies, while toupper and tolower change the text itself. Digits,
// spaces and punctuation pass through.
TEST(TovstringCase, LowerUpper)
{
    tovstring s("Hello, World! 123");
    EXPECT_EQ(bytes(s.lower()), "hello, world! 123");
    EXPECT_EQ(bytes(s.upper()), "HELLO, WORLD! 123");
    EXPECT_EQ(bytes(s), "Hello, World! 123");
    s.toupper();
    EXPECT_EQ(bytes(s), "HELLO, WORLD! 123");
    s.tolower();
    EXPECT_EQ(bytes(s), "hello, world! 123");
}

TEST(TovstringHelpers, CharacterClasses)
{
    // The counter is an int because a char could not reach 256 to end the loop. Covering all byte
    // values also checks that those above 127 are left alone: case changes apply to the ASCII
    // letters, whose two cases lie 32 apart.
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        char lower = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : c;
        char upper = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : c;
        EXPECT_EQ(tov::tolower(c), lower) << b;
        EXPECT_EQ(tov::toupper(c), upper) << b;
        bool space = b == 32 || (b >= 9 && b <= 13);
        EXPECT_EQ(tov::tovstring_isspace(c), space) << b;
        bool numeric = (b >= '0' && b <= '9') || b == '.' || b == 'e' || b == 'E' || b == '-';
        EXPECT_EQ(tov::tovstring_ischarnumeric(c), numeric) << b;
    }
    EXPECT_EQ(tov::_local_charcompare('\xc8', 'z'), 1);
    EXPECT_EQ(tov::_local_charcompare('a', 'b'), -1);
    EXPECT_EQ(tov::_local_charcompare('a', 'a'), 0);
    EXPECT_EQ(tov::tovstring_strlen(nullptr), 0);
    EXPECT_EQ(tov::tovstring_strlen("abc"), 3);
    // tovstrneq returns true when the texts match, and its last argument asks for case
    // sensitivity. Lengths must agree, so "abc" does not match "abcd", and null counts as empty.
    EXPECT_TRUE(tov::tovstrneq("AbC", "abc", false));
    EXPECT_FALSE(tov::tovstrneq("AbC", "abc", true));
    EXPECT_FALSE(tov::tovstrneq("abc", "abcd", false));
    EXPECT_TRUE(tov::tovstrneq(nullptr, "", true));
    EXPECT_EQ(tov::max<int>(3, -2), 3);
    EXPECT_EQ(tov::min<int>(3, -2), -2);
}

// Leading whitespace is skipped and reading stops where the number ends. isvalidnumber therefore
// accepts "  2.5abc": it tells whether a number can be read at the start, not whether the whole
// text is one.
TEST(TovstringNumbers, StrtonumAndIsvalidnumber)
{
    struct Case {
        const char* text;
        double value;  // NaN: no number
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"  2.5abc", 2.5}, {"-1e3", -1000.0}, {"\t7\n", 7.0}, {"+4", 4.0},
        {"abc", nan},      {"", nan},         {"   ", nan},   {"\n\t", nan},
    };
    for (const Case& c : cases) {
        tovstring s(c.text);
        double got = s.strtonum();
        double raw = tov::tovstrtonum(c.text);
        // NaN is unequal to itself, so rows without a number need this branch; an equality check
        // would fail even on the right result.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(got)) << "'" << c.text << "'";
            EXPECT_TRUE(std::isnan(raw)) << "'" << c.text << "'";
            EXPECT_FALSE(s.isvalidnumber()) << "'" << c.text << "'";
        } else {
            EXPECT_EQ(got, c.value) << "'" << c.text << "'";
            EXPECT_EQ(raw, c.value) << "'" << c.text << "'";
            EXPECT_TRUE(s.isvalidnumber()) << "'" << c.text << "'";
        }
    }
    EXPECT_TRUE(std::isnan(tov::tovstrtonum(nullptr)));
}

// The size includes the terminator, so 4 leaves room for "123". The status is 0 even when the
// output was cut, and a size of 0 empties the text.
TEST(TovstringFormat, Sprintf)
{
    tovstring s("old");
    EXPECT_EQ(s.sprintf(4, "%d", 123456), 0);
    EXPECT_EQ(bytes(s), "123");
    EXPECT_EQ(s.sprintf(20, "%s=%d", "k", 5), 0);
    EXPECT_EQ(bytes(s), "k=5");
    EXPECT_EQ(s.sprintf(0, "%d", 1), 0);
    EXPECT_EQ(s.size(), 0);
}

// The buffer is filled with 'Z' first so that written and untouched bytes can be told apart. Space
// left after the text is filled with zeros. The result is 2 both for the cut "abcdef" and for
// "ab", so it does not reveal a cut. Null pointers give negative results.
TEST(TovstringPortability, Strcpy)
{
    char dst[4];
    std::memset(dst, 'Z', sizeof(dst));
    EXPECT_EQ(tov::tovstrcpy_s(dst, 4, "abcdef"), 2);
    EXPECT_EQ(std::string(dst, 4), std::string("abc\0", 4));

    std::memset(dst, 'Z', sizeof(dst));
    EXPECT_EQ(tov::tovstrcpy_s(dst, 4, "ab"), 2);
    EXPECT_EQ(std::string(dst, 4), std::string("ab\0\0", 4));

    std::memset(dst, 'Z', sizeof(dst));
    EXPECT_EQ(tov::tovstrcpy_s(dst, 1, "ab"), 0);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 'Z');  // nothing written past n

    EXPECT_EQ(tov::tovstrcpy_s(nullptr, 4, "ab"), -2);
    EXPECT_EQ(tov::tovstrcpy_s(dst, 4, nullptr), -1);
}

TEST(TovstringPortability, Sprintf)
{
    char buf[6];
    std::memset(buf, 'Z', sizeof(buf));
    // The result is the length of the full output, 8, although just 5 characters and the
    // terminator fit. A result equal to or above the size thus means that the output was cut.
    EXPECT_EQ(tov::tovsprintf_s(buf, 6, "%d", 12345678), 8);
    EXPECT_STREQ(buf, "12345");
    EXPECT_EQ(tov::tovsprintf_s(buf, 6, "%s", "ab"), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(tov::tovsprintf_s(nullptr, 6, "%s", "ab"), -1);
    const char* nofmt = nullptr;
    EXPECT_EQ(tov::tovsprintf_s(buf, 6, nofmt), -2);
    // A null format leaves an empty, terminated text, so the earlier "ab" cannot be mistaken for
    // output.
    EXPECT_EQ(buf[0], 0);
}

// Allocation failures: a printed line and a status where the operation has one, and the
// string left as it was.
class TovstringAllocFail : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so the guard is created before the test body
    // and destroyed after it, even when an assertion ends the body early.
    textlibtest::allocfail_guard guard;
};

TEST_F(TovstringAllocFail, ResizeLeavesStringUnchanged)
{
    tovstring s("abc");
    testing::internal::CaptureStdout();
    // The arguments say how many allocations succeed first and how many then fail. Arming directly
    // before the call and disarming directly after it keeps the failure away from the capture and
    // the assertions, which may allocate too.
    textlibtest::fail_nothrow_allocations(0, 1);
    int status = s.resize(10);
    textlibtest::allocations_succeed();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "debug: tovstring::resize() - failed to allocate.\n");
    EXPECT_EQ(status, tov::tovstring_failure);
    EXPECT_EQ(bytes(s), "abc");
}

// setall depends on resize for its space. Filling after a failed resize would write 1000 bytes
// into a buffer made for three characters.
TEST_F(TovstringAllocFail, SetallWritesNothingWhenResizeFails)
{
    tovstring s("abc");
    testing::internal::CaptureStdout();
    textlibtest::fail_nothrow_allocations(0, 1);
    s.setall('x', 1000);
    textlibtest::allocations_succeed();
    // The printed text is not checked, but the capture must be ended, since googletest allows one
    // at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(bytes(s), "abc");
}

TEST_F(TovstringAllocFail, ConstructionGivesEmptyText)
{
    testing::internal::CaptureStdout();
    textlibtest::fail_nothrow_allocations(1, 1);  // the 1-byte init succeeds, the copy fails
    tovstring s("abcdef");
    textlibtest::allocations_succeed();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "debug: tovstring::resize() - failed to allocate.\n");
    EXPECT_EQ(s.size(), 0);
    EXPECT_TRUE(s == "");

    // Here the very first allocation fails, which leaves a null buffer and length 0, the same
    // state as after a move.
    testing::internal::CaptureStdout();
    textlibtest::fail_nothrow_allocations(0, 1);
    tovstring t;
    textlibtest::allocations_succeed();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "_tovstring_init error: cstring buffer failed to initialize.\n");
    EXPECT_EQ(t.cstring, nullptr);
    EXPECT_EQ(t.size(), 0);
    t = "later";  // usable once memory is back
    EXPECT_EQ(bytes(t), "later");
}

// Both texts are built before the failure is armed, so their own allocations do not use up the
// count of successful ones.
TEST_F(TovstringAllocFail, InsertAndSprintfChangeNothing)
{
    tovstring s("abc");
    tovstring ins("XY");
    testing::internal::CaptureStdout();
    // The by-value copy of the inserted text succeeds; the work buffer fails.
    textlibtest::fail_nothrow_allocations(2, 1);
    s.insert(1, ins);
    textlibtest::allocations_succeed();
    // Unlike resize, a failed insert prints nothing; the unchanged text is the one sign of it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(bytes(s), "abc");

    // sprintf needs its work buffer before it touches the text, so a failure there must leave
    // "abc" in place.
    textlibtest::fail_nothrow_allocations(0, 1);
    s.sprintf(10, "%d", 42);
    textlibtest::allocations_succeed();
    EXPECT_EQ(bytes(s), "abc");
}

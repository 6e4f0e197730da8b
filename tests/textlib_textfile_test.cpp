/*
 * Checks the text file readers and writers of textlib against real files with known bytes. The
 * fixture writes a file in binary mode, notes its path and removes it after the test, so the cases
 * control the exact line breaks on disk. One table drives the whole-file readers, with the
 * expected text and the expected lines side by side. The other tests cover appending to filled
 * outputs, failed opens, long lines read in pieces, null arguments, and writing lines and reading
 * them back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_scratchroot.h"
#include "tests/textlib_bytes.h"
#include "textlib/tovstring4_class.h"

using tov::tovarray;
using tov::tovstring;

namespace {

using textlibtest::bytes;
using textlibtest::pieces;
using textlibtest::V;

// Writes files into the test's own scratch folder.
class TextFile : public ::testing::Test {
protected:
    // The running test's name becomes part of the file name, so two tests that both ask for "in"
    // get different files. current_test_info() is null when no test runs, so call this from a test
    // or its fixture.
    std::string path(const std::string& name)
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        return testscratch::root() + "/textlib_" + info->name() + "_" + name;
    }

    std::string write(const std::string& name, const std::string& content)
    {
        std::string p = path(name);
        // Binary mode keeps "\n" and "\r\n" as given, even on a platform that translates line
        // breaks in text mode.
        FILE* fp = std::fopen(p.c_str(), "wb");
        // EXPECT and not ASSERT: ASSERT needs a function that returns void.
        EXPECT_NE(fp, nullptr) << p;
        if (fp != nullptr) {
            std::fwrite(content.data(), 1, content.size(), fp);
            std::fclose(fp);
        }
        created.push_back(p);
        return p;
    }

    std::string contents(const std::string& p)
    {
        std::string out;
        FILE* fp = std::fopen(p.c_str(), "rb");
        if (fp == nullptr) return out;
        // An int, not a char, so that EOF stays distinct from a byte of value 255.
        int c;
        while ((c = std::fgetc(fp)) != EOF) out.push_back(static_cast<char>(c));
        std::fclose(fp);
        return out;
    }

    void TearDown() override
    {
        // A recorded path whose file was not created makes remove fail, and that result is
        // ignored.
        for (const std::string& p : created) std::remove(p.c_str());
    }

    std::vector<std::string> created;
};

// One input with two expectations, because a final line break counts differently: "a\n" gives the
// text "a\n" but the two lines "a" and "".
struct FileCase {
    const char* name;
    std::string content;
    std::string text;  // readtextfile
    V lines;           // freadlines
};

// Longer than the 8000 byte buffer of freadline, so it shows that the whole-file readers do not
// cut lines. It must stand before file_cases, which copies it during initialization.
const std::string longline(10000, 'x');

// The zero_byte entry passes explicit lengths (6 and 3), because a std::string made from a plain
// literal would end at the zero byte.
const FileCase file_cases[] = {
    {"final_break", "a=1\nb=2\n", "a=1\nb=2\n", {"a=1", "b=2", ""}},
    {"no_final_break", "a=1\nb=2", "a=1\nb=2\n", {"a=1", "b=2"}},
    {"crlf", "a=1\r\nb=2\r\n", "a=1\nb=2\n", {"a=1", "b=2", ""}},
    {"crlf_no_final_break", "a=1\r\nb=2", "a=1\nb=2\n", {"a=1", "b=2"}},
    {"empty", "", "", {""}},
    {"only_break", "\n", "\n", {"", ""}},
    {"blank_lines", "\n\nx\n", "\n\nx\n", {"", "", "x", ""}},
    {"lone_cr", "a\rb\n", "a\nb\n", {"a", "b", ""}},
    {"cr_only", "a=1\rb=2\r", "a=1\nb=2\n", {"a=1", "b=2", ""}},
    {"cr_blank_line", "a\r\rb", "a\n\nb\n", {"a", "", "b"}},
    {"lf_cr", "a\n\rb", "a\n\nb\n", {"a", "", "b"}},
    {"long_line", longline + "\nk=1\n", longline + "\nk=1\n", {longline, "k=1", ""}},
    {"zero_byte",
     std::string("a\0b\nc\n", 6),
     std::string("a\0b\nc\n", 6),
     {std::string("a\0b", 3), "c", ""}},
};

}  // namespace

TEST_F(TextFile, ReadtextfileAndFreadlines)
{
    for (const FileCase& c : file_cases) {
        std::string p = write(c.name, c.content);
        // A new string for each case, since the readers append to what is already there.
        tovstring text;
        EXPECT_EQ(tov::readtextfile(tovstring(p.c_str()), &text), 1) << c.name;
        EXPECT_EQ(bytes(text), c.text) << c.name;

        FILE* fp = std::fopen(p.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        tovarray<tovstring> lines;
        tov::freadlines(fp, &lines);
        std::fclose(fp);
        EXPECT_EQ(pieces(lines), c.lines) << c.name;

        // Opened again because freadlines has read the first stream to its end.
        fp = std::fopen(p.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        tovstring viafile;
        tov::freadtxtfile(fp, &viafile);
        std::fclose(fp);
        EXPECT_EQ(bytes(viafile), c.text) << c.name;
    }
}

TEST_F(TextFile, ReadersAppendToTheirOutput)
{
    std::string p = write("in", "x\ny");
    tovstring text("old\n");
    EXPECT_EQ(tov::readtextfile(tovstring(p.c_str()), &text), 1);
    // The missing break after "y" is added, while the old text stays in front unchanged.
    EXPECT_EQ(bytes(text), "old\nx\ny\n");

    FILE* fp = std::fopen(p.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    tovarray<tovstring> lines;
    lines.append(tovstring("old"));
    tov::freadlines(fp, &lines);
    // At end of file there is nothing more to read.
    tov::freadlines(fp, &lines);
    std::fclose(fp);
    EXPECT_EQ(pieces(lines), (V{"old", "x", "y"}));
}

TEST_F(TextFile, ReadtextfileFailures)
{
    std::string missing = path("does_not_exist");
    tovstring text("keep");
    testing::internal::CaptureStdout();
    EXPECT_EQ(tov::readtextfile(tovstring(missing.c_str()), &text), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "readtextfile: could not open " + missing + " for reading.\n");
    EXPECT_EQ(bytes(text), "keep");

    // A folder opens but cannot be read: a failure, not an empty text.
    testing::internal::CaptureStdout();
    EXPECT_EQ(tov::readtextfile(tovstring(TOVCU_TEST_BINARY_DIR), &text), 0);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        std::string("readtextfile: could not open ") + TOVCU_TEST_BINARY_DIR + " for reading.\n");

    // Captured to keep the message out of the test output; the test compares just the return value
    // here.
    testing::internal::CaptureStdout();
    EXPECT_EQ(tov::readtextfile(tovstring(""), &text), 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(TextFile, FreadlineReadsPieces)
{
    std::string p = write("in", "ab\r\n" + longline + "\nlast");
    FILE* fp = std::fopen(p.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    tovstring line;
    tov::freadline(fp, &line);
    EXPECT_EQ(bytes(line), "ab");
    // A line longer than 7999 characters comes back in pieces.
    tov::freadline(fp, &line);
    EXPECT_EQ(bytes(line), std::string(7999, 'x'));
    tov::freadline(fp, &line);
    // The buffer holds 7999 characters and a terminator, so 2001 of the 10000 are left; the "\n"
    // behind them is stripped.
    EXPECT_EQ(bytes(line), std::string(10000 - 7999, 'x'));
    tov::freadline(fp, &line);
    EXPECT_EQ(bytes(line), "last");
    tov::freadline(fp, &line);
    EXPECT_EQ(bytes(line), "");
    std::fclose(fp);
}

TEST_F(TextFile, NullArgumentsDoNothing)
{
    tovstring s("x");
    tovarray<tovstring> a;
    tov::freadline(nullptr, &s);
    tov::freadlines(nullptr, &a);
    tov::freadtxtfile(nullptr, &s);
    tov::fwritelines(nullptr, &s);
    tov::fwritelines(nullptr, &a);
    // A readable file with data in it, so that the null output alone is what stops the readers
    // below.
    std::string p = write("in", "data\n");
    FILE* fp = std::fopen(p.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    tov::freadline(fp, nullptr);
    tov::freadlines(fp, nullptr);
    tov::freadtxtfile(fp, nullptr);
    std::fclose(fp);
    EXPECT_EQ(tov::readtextfile(tovstring(p.c_str()), nullptr), 0);
    EXPECT_EQ(bytes(s), "x");
    EXPECT_EQ(a.size(), 0);
}

TEST_F(TextFile, Fwritelines)
{
    tovarray<tovstring> lines;
    lines.append(tovstring("one"));
    lines.append(tovstring(""));
    lines.append(tovstring("three"));
    tovstring tail("\ntail");

    std::string p = path("out");
    // Recorded before the open, so TearDown removes the file even when an ASSERT below leaves the
    // test early.
    created.push_back(p);
    FILE* fp = std::fopen(p.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    tov::fwritelines(fp, &lines);
    // No break is written after the last line of the array, so tail brings its own "\n".
    tov::fwritelines(fp, &tail);
    std::fclose(fp);
    EXPECT_EQ(contents(p), "one\n\nthree\ntail");

    tovarray<tovstring> back;
    fp = std::fopen(p.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    tov::freadlines(fp, &back);
    std::fclose(fp);
    EXPECT_EQ(pieces(back), (V{"one", "", "three", "tail"}));
}

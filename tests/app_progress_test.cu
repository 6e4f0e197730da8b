// The progress line: its text, when it is drawn, and that it is cleared.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/run/tovcufracls_inputmain.h"
#include "app/util/tovcufracls_progress.h"
#include "app/util/tovcufracls_report.h"
#include "tests/app_scratchdir.h"

using namespace tovcuda::fractallevelset;

namespace {

// Collects what a progress line writes.
class Captured {
public:
    char* buf = nullptr;
    size_t len = 0;
    FILE* f;
    Captured() { f = open_memstream(&buf, &len); }
    ~Captured()
    {
        if (f) std::fclose(f);
        std::free(buf);
    }
    std::string text()
    {
        std::fflush(f);
        return std::string(buf, len);
    }
};

}  // namespace

TEST(Progress, LineText)
{
    struct {
        const char* stage;
        long done, total;
        double elapsed, stageelapsed;
        const char* want;
    } cases[] = {
        {"counting cells", 0, 1000, 2.2, 2.2, "counting cells   0%, 0:02 elapsed, ? left"},
        {"counting cells", 250, 1000, 12.0, 10.0, "counting cells  25%, 0:12 elapsed, 0:30 left"},
        {"filling mesh", 999, 1000, 3725.0, 100.0, "filling mesh  99%, 1:02:05 elapsed, 0:00 left"},
        {"filling mesh", 1000, 1000, 61.0, 61.0, "filling mesh 100%, 1:01 elapsed, 0:00 left"},
        // A stage without a known total, or a count past it, stays within 0 to 100%.
        {"writing", 5, 0, 3.0, 3.0, "writing   0%, 0:03 elapsed, ? left"},
        {"writing", 7, 5, 3.0, 3.0, "writing 100%, 0:03 elapsed, 0:00 left"},
    };
    for (const auto& c : cases) {
        char buf[200];
        progressline::format(buf, sizeof(buf), c.stage, c.done, c.total, c.elapsed, c.stageelapsed);
        EXPECT_EQ(std::string(buf), c.want);
    }
}

TEST(Progress, LineTextWithAnExpectedStageLength)
{
    struct {
        double stageelapsed, expected;
        const char* want;
    } cases[] = {
        {10.0, 70.0, "filling mesh   0%, 1:00 elapsed, 1:00 left"},
        {90.0, 70.0, "filling mesh   0%, 1:00 elapsed, 0:00 left"},
        {10.0, -1.0, "filling mesh   0%, 1:00 elapsed, ? left"},
    };
    for (const auto& c : cases) {
        char buf[200];
        progressline::format(buf, sizeof(buf), "filling mesh", 0, 1000, 60.0, c.stageelapsed,
                             c.expected);
        EXPECT_EQ(std::string(buf), c.want);
    }
}

TEST(Progress, APassOverTheSameTotalExpectsTheLengthOfTheOneBefore)
{
    struct {
        long firstdone, secondtotal;
        bool estimated;
    } cases[] = {{1000, 1000, true}, {1000, 999, false}, {500, 1000, false}};
    for (const auto& c : cases) {
        Captured cap;
        progressline p;
        p.begin(cap.f, true, 0.0, 0.0, false);
        p.report("counting cells", c.firstdone, 1000);
        p.report("filling mesh", 0, c.secondtotal);
        ASSERT_TRUE(p.tick(1.0));
        p.end();
        EXPECT_EQ(cap.text().find("? left") == std::string::npos, c.estimated)
            << c.firstdone << " " << c.secondtotal << ": " << cap.text();
    }
}

TEST(Progress, DrawnOnlyAfterTheDelayAtMostEveryIntervalAndCleared)
{
    Captured cap;
    progressline p;
    p.begin(cap.f, true, 2.0, 0.25, false);
    p.report("counting cells", 100, 1000);
    EXPECT_FALSE(p.tick(1.9));
    EXPECT_EQ(cap.text(), "");
    EXPECT_TRUE(p.tick(2.0));
    EXPECT_FALSE(p.tick(2.1));
    p.report("counting cells", 500, 1000);
    EXPECT_TRUE(p.tick(2.3));
    p.end();
    const std::string out = cap.text();
    // Each draw starts at the line's beginning; the end overwrites it with blanks.
    const std::string first = "\rcounting cells  10%, 0:02 elapsed, ";
    ASSERT_EQ(out.compare(0, first.size(), first), 0) << out;
    EXPECT_NE(out.find("\rcounting cells  50%"), std::string::npos) << out;
    const size_t last = out.rfind('\r', out.size() - 2);
    ASSERT_NE(last, std::string::npos);
    const std::string tail = out.substr(last);
    EXPECT_EQ(tail.back(), '\r');
    EXPECT_EQ(tail.find_first_not_of(" \r"), std::string::npos) << tail;
    EXPECT_GE(tail.size(), std::string("counting cells  50%, 0:02 elapsed, 0:00 left").size());
}

TEST(Progress, ShorterLinePadsOverTheLongerOne)
{
    Captured cap;
    progressline p;
    p.begin(cap.f, true, 0.0, 0.0, false);
    p.report("a long stage name", 1, 2);
    ASSERT_TRUE(p.tick(1.0));
    EXPECT_FALSE(p.tick(1.1)) << "an unchanged line is drawn again";
    p.report("short", 1, 2);
    ASSERT_TRUE(p.tick(2.0));
    const std::string out = cap.text();
    const size_t second = out.rfind('\r');
    const size_t firstlen = second;  // the first draw runs from 0 to the second '\r'
    EXPECT_EQ(out.size() - second, firstlen) << out;
    p.end();
}

TEST(Progress, NothingWhenDisabledOrBeforeAnyStage)
{
    Captured cap;
    progressline p;
    p.begin(cap.f, false, 0.0, 0.0, false);
    p.report("counting cells", 1, 2);
    EXPECT_FALSE(p.tick(10.0));
    p.end();
    progressline q;
    q.begin(cap.f, true, 0.0, 0.0, false);
    EXPECT_FALSE(q.tick(10.0));
    q.end();
    EXPECT_EQ(cap.text(), "");
    // Outside a run the program's reports do nothing.
    progress_report("counting cells", 1, 2);
}

TEST(Progress, TickerDrawsOnItsOwnAndStopsAtEnd)
{
    Captured cap;
    progressline p;
    p.begin(cap.f, true, 0.0, 0.01);
    p.report("counting cells", 0, 10);
    const double until = p.elapsed() + 5.0;
    while (p.elapsed() < until && cap.text().empty()) {
    }
    p.end();
    const std::string out = cap.text();
    EXPECT_EQ(out.compare(0, 16, "\rcounting cells "), 0) << out;
    EXPECT_EQ(out.back(), '\r');
}

// Text written to the same terminal while the line shows would run on from the end of the
// progress text: hide() clears the line, and nothing is drawn until the next report.
TEST(Progress, HiddenUntilTheNextReport)
{
    Captured cap;
    progressline p;
    p.begin(cap.f, true, 0.0, 0.0, false);
    p.report("counting cells", 1, 2);
    ASSERT_TRUE(p.tick(1.0));
    const std::size_t drawn = cap.text().size();
    p.hide();
    const std::string cleared = cap.text().substr(drawn);
    EXPECT_EQ(cleared, "\r" + std::string(drawn - 1, ' ') + "\r");
    EXPECT_FALSE(p.tick(2.0)) << "drawn while hidden";
    p.hide();
    EXPECT_EQ(cap.text().size(), drawn + cleared.size()) << "nothing drawn, nothing to clear";
    // The same line again after the report: the clear took it off the screen.
    p.report("counting cells", 1, 2);
    EXPECT_TRUE(p.tick(1.2));
    p.end();
}

// A failure during a run that shows the progress line starts on a clean line of the terminal:
// the program's own line on a real pseudo-terminal (standard output and standard error both on
// it, as in an interactive shell), then a failure through report_failure.
TEST(Progress, FailureLineStartsOnACleanTerminalLine)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    dup2(slave, 1);
    dup2(slave, 2);
    // Drawn at the report itself, not after the delay by the ticker: no waiting on the clock.
    progress_set_immediate(true);
    progress_begin();
    progress_report("counting cells", 1, 4);
    report_failure("marchingtets_gpu error: out of memory\n");
    progress_end();
    progress_set_immediate(false);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(slave);

    std::string text;
    char buf[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master, buf, sizeof(buf))) > 0;) text.append(buf, std::size_t(n));
    close(master);
    ASSERT_NE(text.find("counting cells"), std::string::npos) << "no progress line drawn: " << text;
    const std::size_t at = text.find("marchingtets_gpu error: out of memory");
    ASSERT_NE(at, std::string::npos) << text;
    // What stands on the failure's terminal line before it: only the blanks that cleared the
    // progress text, which the carriage return after them sends back over.
    const std::size_t linestart = text.find_last_of("\r\n", at - 1);
    ASSERT_NE(linestart, std::string::npos) << text;
    EXPECT_EQ(linestart, at - 1) << "the failure runs on from: " << text.substr(0, at);
}

// ---------------------------------------------------------------------------------------------
// The program's own line over whole runs, drawn at every report (no delay, no ticker), so that
// a run of any length shows each of its stages and nothing depends on the machine's speed.
// ---------------------------------------------------------------------------------------------

namespace {

struct terminal_run {
    int status = -1;
    std::string out;     // standard output
    std::string screen;  // what standard error wrote, on a terminal or not
};

class ProgramProgress : public apptest::scratchdir {
protected:
    ProgramProgress() : scratchdir("app_progress_") {}

    void SetUp() override
    {
        scratchdir::SetUp();
        progress_set_immediate(true);
    }
    void TearDown() override
    {
        progress_set_immediate(false);
        scratchdir::TearDown();
    }

    // The whole run of job.inp into out in this process, its standard error on a raw
    // pseudo-terminal (as in an interactive shell) or, without one, on a file.
    terminal_run run(const std::string& out, bool terminal)
    {
        terminal_run r;
        int master = -1, slave = -1;
        if (terminal) {
            struct termios raw;
            std::memset(&raw, 0, sizeof(raw));
            cfmakeraw(&raw);
            if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return r;
        } else {
            slave = ::open(path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (slave < 0) return r;
        }
        // A reader keeps the terminal from filling while the run draws on it; it sees the end
        // once every copy of the other side is closed.
        std::thread reader;
        if (terminal) {
            reader = std::thread([&r, master] {
                char buf[4096];
                for (ssize_t n; (n = ::read(master, buf, sizeof(buf))) > 0;) {
                    r.screen.append(buf, std::size_t(n));
                }
            });
        }
        std::string in = path("job.inp"), o = path(out);
        char* argv[] = {const_cast<char*>("tovcufracls"), &in[0], &o[0], nullptr};
        std::fflush(stderr);
        const int saved_err = dup(2);
        dup2(slave, 2);
        close(slave);
        testing::internal::CaptureStdout();
        r.status = inputmain(3, argv);
        r.out = testing::internal::GetCapturedStdout();
        std::fflush(stderr);
        dup2(saved_err, 2);
        close(saved_err);
        if (terminal) {
            reader.join();
            close(master);
        } else {
            r.screen = read("err.txt");
        }
        return r;
    }
};

}  // namespace

TEST_F(ProgramProgress, OnlyOnATerminalAndNeverOnStandardOutput)
{
    write("job.inp", "Nx = 24\nNy = 24\nNz = 24\noperatingmode = 2\n");
    const terminal_run piped = run("x.stl", false);
    ASSERT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(piped.screen, "");
    const terminal_run tty = run("x.stl", true);
    ASSERT_EQ(tty.status, 0) << tty.out;
    EXPECT_EQ(tty.out, piped.out);
    const std::string& screen = tty.screen;
    EXPECT_EQ(screen.compare(0, 16, "\rcounting cells "), 0) << screen;
    EXPECT_NE(screen.find(" elapsed, "), std::string::npos) << screen;
    // The line is cleared at the end: the screen ends with "\r", blanks, "\r".
    ASSERT_GE(screen.size(), 2u);
    ASSERT_EQ(screen.back(), '\r') << screen;
    const size_t start = screen.rfind('\r', screen.size() - 2);
    ASSERT_NE(start, std::string::npos);
    const std::string blank = screen.substr(start + 1, screen.size() - start - 2);
    EXPECT_GT(blank.size(), 20u);
    EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << blank;
}

// Every stage after the device passes moves the line too: welding, cleaning, splitting and
// writing each show, and at least one of them a share strictly between 0 and 100 percent.
TEST_F(ProgramProgress, MovesAfterThePipeline)
{
    write("job.inp", "Nx = 64\nNy = 64\nNz = 64\ncleanmesh = 1\n");
    const terminal_run tty = run("m.ply", true);
    ASSERT_EQ(tty.status, 0) << tty.out;
    EXPECT_EQ(tty.out, "") << "a mesh run prints nothing on standard output";
    const std::string& screen = tty.screen;
    bool moved = false;
    for (const char* stage : {"filling mesh", "welding vertices", "cleaning mesh",
                              "splitting vertices", "writing mesh"}) {
        const std::string tag = std::string("\r") + stage;
        EXPECT_NE(screen.find(tag), std::string::npos) << stage << ":\n" << screen;
        for (size_t at = screen.find(tag); at != std::string::npos; at = screen.find(tag, at + 1)) {
            const int percent = std::atoi(screen.c_str() + at + tag.size());
            moved |= percent > 0 && percent < 100;
        }
    }
    EXPECT_TRUE(moved) << screen;
    // The summary comes after the line is cleared, on a line of its own.
    EXPECT_NE(screen.find("\rtovcufracls: wrote " + path("m.ply") + " (binary PLY, "),
              std::string::npos)
        << screen;
}

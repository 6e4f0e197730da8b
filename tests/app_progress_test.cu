// The progress line: its text, when it is drawn, and that it is cleared.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/util/tovcufracls_progress.h"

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

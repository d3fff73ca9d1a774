// The margins a run reports: how many times over a timed part of a test would still have been in
// time. A wrong figure here would hide the test that a slower machine fails first.
#include <windows.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <source_location>

#include "tests/support/margins.h"

namespace {

using driver::Bound;

// The own wait comes off the time taken and the time allowed before dividing: 3000 of 10000 ms
// with 2500 ms of own wait gives 7500 / 500 = 15. When the time taken is shorter than the own
// wait, nothing comes off, so 1000 of 10000 gives 10. A miss is 0, and a time of 0 ms still gives
// a finite figure.
TEST(Margins, TheToolsOwnWaitIsTakenOutOfBothSides) {
    struct Case {
        const char* name;
        DWORD takenMs, allowedMs, ownWaitMs;
        double times;
        DWORD ownWaitCountedMs;
    } cases[] = {
        {"half the bound", 500, 1000, 0, 2.0, 0},
        {"a hold of 2.5 s waited out, the box 0.5 s later", 3000, 10000, 2500, 15.0, 2500},
        {"done before the tool's own wait was over: that wait was not one, the whole time counts", 1000, 10000, 2500,
         10.0, 0},
        {"done at once", 0, 1000, 0, 1000.0, 0},
        {"missed", 1200, 1000, 0, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops whatever was noted earlier, since a tighter leftover would be handed back in place
        // of this case's margin.
        driver::TakeTightestMargin();
        driver::NoteWait(c.takenMs, Bound(c.allowedMs, c.ownWaitMs), std::source_location::current());
        std::optional<driver::Margin> margin = driver::TakeTightestMargin();
        ASSERT_TRUE(margin.has_value());
        EXPECT_DOUBLE_EQ(margin->times, c.times);
        EXPECT_EQ(margin->ownWaitMs, c.ownWaitCountedMs);
        EXPECT_EQ(margin->takenMs, c.takenMs);
    }
}

TEST(Margins, TheTightestOfATestIsKeptAndTakenOnce) {
    driver::TakeTightestMargin();
    driver::NoteWait(100, 60000, std::source_location::current());
    // Captured on a line of its own, so the line number checked below can belong to no other wait.
    // The three bounded waits give 600, 2.5 and 5 times; the tightest is neither first nor last.
    const std::source_location tightest = std::source_location::current();
    driver::NoteWait(400, 1000, tightest);
    driver::NoteWait(200, 1000, std::source_location::current());
    // A look without waiting and a wait without end have no bound to come close to.
    driver::NoteWait(0, 0, std::source_location::current());
    driver::NoteWait(5000, INFINITE, std::source_location::current());
    std::optional<driver::Margin> margin = driver::TakeTightestMargin();
    ASSERT_TRUE(margin.has_value());
    EXPECT_DOUBLE_EQ(margin->times, 2.5);
    EXPECT_EQ(margin->where.line(), tightest.line());
    EXPECT_FALSE(driver::TakeTightestMargin().has_value());
}

TEST(Margins, AnOwnWaitBegunEarlierCountsOnlyWhatIsLeftOfIt) {
    const DWORD now = GetTickCount();
    EXPECT_EQ(driver::WithOwnWait(15000, 2500, now).ownWaitMs, 2500u);
    // Begun 2000 ms ago, a 2500 ms wait has 500 left; the lower limit of 400 allows for the clock
    // moving on since it was read.
    const Bound later = driver::WithOwnWait(15000, 2500, now - 2000);
    EXPECT_GE(later.ownWaitMs, 400u);
    EXPECT_LE(later.ownWaitMs, 500u);
    // A wait already over leaves 0; an unsigned 2500 - 3000 would wrap to a huge value.
    EXPECT_EQ(driver::WithOwnWait(15000, 2500, now - 3000).ownWaitMs, 0u);
    EXPECT_EQ(later.allowedMs, 15000u);
}

TEST(Margins, ATimedCheckThatMissesItsBoundFailsTheTest) {
    // The macro catches the expected failure, so this test itself passes. The miss is still noted,
    // as 0 times, below the 4000 / 3900 of the next call.
    EXPECT_NONFATAL_FAILURE(driver::ExpectWithin(4100, 4000, 0, "the answer"), "the answer: 4100 ms, over the bound of 4000 ms");
    driver::ExpectWithin(3900, 4000, 0, "the answer");
    std::optional<driver::Margin> margin = driver::TakeTightestMargin();
    ASSERT_TRUE(margin.has_value());
    EXPECT_EQ(margin->takenMs, 4100u) << "the miss is the tightest, and reported as such";
}

}  // namespace

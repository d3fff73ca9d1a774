// Compiled into every Windows test program that uses the driver (tests/win/CMakeLists.txt): a
// GoogleTest listener prints each test's tightest margin when the test ends, as a line of its own
// beside GoogleTest's: "margin: 2.4x Suite.Test: a wait at click_test.cpp:185: 412 ms of 1000 ms",
// or "margin: over ..." where the bound was missed.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/margins.h"

namespace driver {

void ExpectWithin(DWORD takenMs, DWORD allowedMs, DWORD ownWaitMs, const char* what, std::source_location where) {
    NoteTimedCheck(takenMs, allowedMs, ownWaitMs, what, where);
    if (takenMs > allowedMs) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << what << ": " << takenMs << " ms, over the bound of " << allowedMs << " ms";
    }
}

namespace {

std::string Place(std::source_location where) {
    std::string file = where.file_name();
    const size_t slash = file.find_last_of("/\\");
    if (slash != std::string::npos) file.erase(0, slash + 1);
    return file + ":" + std::to_string(where.line());
}

std::string MarginLine(const testing::TestInfo& test, const Margin& margin) {
    char times[32] = "over";
    if (margin.takenMs <= margin.allowedMs) std::snprintf(times, sizeof times, "%.1fx", margin.times);
    const std::string what = margin.what ? std::string(margin.what) + " [" + Place(margin.where) + "]"
                                         : "a wait at " + Place(margin.where);
    std::string line = std::string("margin: ") + times + " " + test.test_suite_name() + "." + test.name() + ": " +
                       what + ": " + std::to_string(margin.takenMs) + " ms of " + std::to_string(margin.allowedMs) +
                       " ms";
    if (margin.ownWaitMs) line += ", " + std::to_string(margin.ownWaitMs) + " ms of them the tool's own wait";
    return line;
}

class MarginPrinter : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        // What a test before this one noted after its end is not this test's.
        TakeTightestMargin();
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        std::optional<Margin> margin = TakeTightestMargin();
        if (!margin) return;
        std::printf("%s\n", MarginLine(test, *margin).c_str());
        std::fflush(stdout);
    }
};

// GoogleTest owns the listeners it is given.
const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<MarginPrinter>().release());
    return true;
}();

}  // namespace
}  // namespace driver

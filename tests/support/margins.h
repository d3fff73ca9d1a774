// How close the timed parts of a test came to their bounds. A test that passes on a quiet machine
// may still fail on a loaded one; what tells in advance is how much of each bound it used. Every
// bounded wait of the driver that ended in time is noted here, and so is every check of a time the
// tool promises; at a test's end the tightest is printed (margin_report.cpp), one line a test,
// which scripts/margins.sh gathers from a run.
#pragma once

#include <windows.h>

#include <optional>
#include <source_location>

namespace driver {

// How many times over the time taken would still have been in time. The tool's own deliberate
// waits (a hold it waits out, the turn it waits for) are taken out of both sides: a machine twice
// as slow makes only the rest twice as long.
struct Margin {
    double times = 0;
    DWORD takenMs = 0, allowedMs = 0, ownWaitMs = 0;
    const char* what = nullptr;  // the check's own words; none for a wait
    std::source_location where;  // where the wait or the check was asked for
};

// A wait's bound: allowedMs in all, of which ownWaitMs are the tool's own deliberate wait, which no
// machine shortens or lengthens. A plain number of milliseconds converts to a bound without one.
struct Bound {
    Bound(DWORD allowedMs, DWORD ownWaitMs = 0) : allowedMs(allowedMs), ownWaitMs(ownWaitMs) {}
    DWORD allowedMs;
    DWORD ownWaitMs;
};

// A bound of allowedMs from now for a wait whose outcome cannot come before the end of the tool's
// own wait of ownWaitMs, begun at the tick startedAt (a hold that ends 1.5 s after the click).
inline Bound WithOwnWait(DWORD allowedMs, DWORD ownWaitMs, DWORD startedAt) {
    const DWORD since = GetTickCount() - startedAt;
    return {allowedMs, ownWaitMs > since ? ownWaitMs - since : 0};
}

// A wait that got what it waited for after takenMs.
void NoteWait(DWORD takenMs, Bound bound, std::source_location where);

// The same for a time measured by code that checks it itself.
void NoteTimedCheck(DWORD takenMs, DWORD allowedMs, DWORD ownWaitMs, const char* what, std::source_location where);

// A time the tool promises, measured: takenMs must be within allowedMs, of which ownWaitMs are the
// tool's own deliberate wait. Fails the test where it is not; notes the margin either way. In the
// test programs' own report (margin_report.cpp), as it fails a GoogleTest test.
void ExpectWithin(DWORD takenMs, DWORD allowedMs, DWORD ownWaitMs, const char* what,
                  std::source_location where = std::source_location::current());

// The tightest margin noted since the last call, across all the test's threads.
std::optional<Margin> TakeTightestMargin();

}  // namespace driver

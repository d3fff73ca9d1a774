#include "tests/support/margins.h"

#include <mutex>

namespace driver {
namespace {

std::mutex noted;
std::optional<Margin> tightest;

void Note(Margin margin) {
    // What came before the end of the tool's own wait shows that wait was not one after all: the
    // whole time counts then.
    if (margin.ownWaitMs >= margin.takenMs || margin.ownWaitMs >= margin.allowedMs) margin.ownWaitMs = 0;
    const DWORD beyondOwn = margin.takenMs - margin.ownWaitMs;
    // Under a millisecond is as good as none: counted as one.
    margin.times = static_cast<double>(margin.allowedMs - margin.ownWaitMs) / (beyondOwn ? beyondOwn : 1);
    if (margin.takenMs > margin.allowedMs) margin.times = 0;
    std::lock_guard<std::mutex> lock(noted);
    if (!tightest || margin.times < tightest->times) tightest = margin;
}

}  // namespace

void NoteWait(DWORD takenMs, Bound bound, std::source_location where) {
    // A look without waiting, and a wait without end, have no bound to come close to.
    if (bound.allowedMs == 0 || bound.allowedMs == INFINITE) return;
    Note({0, takenMs, bound.allowedMs, bound.ownWaitMs, nullptr, where});
}

void NoteTimedCheck(DWORD takenMs, DWORD allowedMs, DWORD ownWaitMs, const char* what, std::source_location where) {
    Note({0, takenMs, allowedMs, ownWaitMs, what, where});
}

std::optional<Margin> TakeTightestMargin() {
    std::lock_guard<std::mutex> lock(noted);
    std::optional<Margin> taken = tightest;
    tightest.reset();
    return taken;
}

}  // namespace driver

#include "repair/deadline.h"

namespace {

DWORD TickCount() {
    return GetTickCount();
}

DWORD RealWait(HANDLE object, DWORD ms) {
    if (object) return WaitForSingleObject(object, ms);
    Sleep(ms);
    return WAIT_TIMEOUT;
}

RepairClock clockNow = TickCount;
RepairWait clockWait = RealWait;

}  // namespace

void SetRepairClock(RepairClock now, RepairWait wait) {
    clockNow = now ? now : TickCount;
    clockWait = wait ? wait : RealWait;
}

Deadline::Deadline(DWORD budgetMs) : start_(clockNow()), budgetMs_(budgetMs) {}

// Differences of tick counts stay right across the counter's wrap after 49.7 days.
DWORD Deadline::Elapsed() const {
    return clockNow() - start_;
}

DWORD Deadline::Remaining() const {
    DWORD elapsed = Elapsed();
    return elapsed >= budgetMs_ ? 0 : budgetMs_ - elapsed;
}

Deadline Deadline::Within(DWORD capMs) const {
    DWORD remaining = Remaining();
    return Deadline(capMs < remaining ? capMs : remaining);
}

DWORD Deadline::Wait(HANDLE object, DWORD ms) const {
    DWORD remaining = Remaining();
    return clockWait(object, ms < remaining ? ms : remaining);
}

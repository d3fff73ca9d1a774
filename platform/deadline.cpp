#include "platform/deadline.h"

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

DeadlineCut::DeadlineCut(DWORD graceMs) : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), graceMs_(graceMs) {}

void DeadlineCut::Cut() {
    if (IsCut()) return;
    cutAt_ = clockNow();
    SetEvent(event_.get());
}

bool DeadlineCut::IsCut() const {
    return WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0;
}

DWORD DeadlineCut::Left() const {
    if (!IsCut()) return INFINITE;
    DWORD since = clockNow() - cutAt_;
    return since >= graceMs_ ? 0 : graceMs_ - since;
}

Deadline::Deadline(DWORD budgetMs, const DeadlineCut* cut) : start_(clockNow()), budgetMs_(budgetMs), cut_(cut) {}

bool Deadline::CutShort() const {
    return cut_ && cut_->IsCut();
}

// Differences of tick counts stay right across the counter's wrap after 49.7 days.
DWORD Deadline::Elapsed() const {
    return clockNow() - start_;
}

DWORD Deadline::Remaining() const {
    DWORD elapsed = Elapsed();
    DWORD remaining = elapsed >= budgetMs_ ? 0 : budgetMs_ - elapsed;
    DWORD left = cut_ ? cut_->Left() : INFINITE;
    return left < remaining ? left : remaining;
}

Deadline Deadline::Within(DWORD capMs) const {
    DWORD remaining = Remaining();
    return Deadline(capMs < remaining ? capMs : remaining, cut_);
}

DWORD Deadline::Wait(HANDLE object, DWORD ms) const {
    DWORD remaining = Remaining();
    const DWORD bounded = ms < remaining ? ms : remaining;
    if (!cut_ || cut_->IsCut() || clockWait != RealWait) return clockWait(object, bounded);
    // A cut that comes during the wait shortens it too: the rest of it is what the cut leaves.
    const DWORD begin = clockNow();
    HANDLE either[] = {object ? object : cut_->event(), cut_->event()};
    DWORD result = WaitForMultipleObjects(object ? 2 : 1, either, FALSE, bounded);
    if (result == WAIT_FAILED || result == WAIT_TIMEOUT || (object && result == WAIT_OBJECT_0)) return result;
    const DWORD spent = clockNow() - begin;
    if (spent >= bounded) return WAIT_TIMEOUT;
    remaining = Remaining();
    return clockWait(object, bounded - spent < remaining ? bounded - spent : remaining);
}

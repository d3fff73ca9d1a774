// One repair's time. Every wait of a repair draws on one budget of elapsed time, read from a
// clock, never on a count of polls: a repair that meets one hold after another, a game slow to
// exit and a refusal at the last step still ends in time, and the player gets an answer.
#pragma once

#include <windows.h>

#include <atomic>

#include "platform/handles.h"

// All the waits of one repair together, from the moment it has its turn (the turn behind another
// copy is waited for on its own): holds before the game is ended, the game's exit, holds after
// it, and the retries of the last step. With the work itself (the search for the game, a few file
// operations and the Restart Manager's question) a repair gives its box within 10 s of its turn.
constexpr DWORD kRepairBudgetMs = 6000;

// The clock and the one way a repair waits, replaceable by tests with a simulated clock.
// RepairClock wraps like GetTickCount. RepairWait waits on object for at most ms, or pauses for
// ms where object is null, and answers as WaitForSingleObject does.
using RepairClock = DWORD (*)();
using RepairWait = DWORD (*)(HANDLE object, DWORD ms);
void SetRepairClock(RepairClock now, RepairWait wait);  // null restores the real ones

// Cuts short every deadline made with it, from the moment it is cut (from any thread): at most
// graceMs are left then, and a wait under way ends by then. Windows ending the session cuts the
// repair's: what is held longer than that is not waited for, and the window can answer in time.
class DeadlineCut {
public:
    explicit DeadlineCut(DWORD graceMs);
    bool valid() const { return event_.valid(); }
    void Cut();
    bool IsCut() const;
    // What the cut leaves from now: INFINITE until it is cut.
    DWORD Left() const;
    HANDLE event() const { return event_.get(); }

private:
    UniqueHandle event_;
    std::atomic<DWORD> cutAt_{0};
    DWORD graceMs_;
};

class Deadline {
public:
    explicit Deadline(DWORD budgetMs, const DeadlineCut* cut = nullptr);

    DWORD Elapsed() const;
    DWORD Remaining() const;
    bool Passed() const { return Remaining() == 0; }
    bool CutShort() const;

    // A deadline at most capMs from now that never ends after this one, cut short with it.
    Deadline Within(DWORD capMs) const;

    // Waits on object (pauses, where it is null) for at most ms, and never past the deadline.
    DWORD Wait(HANDLE object, DWORD ms) const;

private:
    DWORD start_;
    DWORD budgetMs_;
    const DeadlineCut* cut_;  // not owned: the work that made the deadline keeps it
};

// The window while a repair runs. The work waits on files and processes on a thread of its own;
// the window's thread waits for it in a loop that dispatches messages, as a message box's own
// loop does, so the window repaints, moves and answers throughout. It is disabled meanwhile, so
// a second click, a key or the close box starts nothing, and a busy cursor shows over it.
#pragma once

#include <windows.h>

// The window's busy state, from the click until the box that ends the repair. Only one exists.
class RepairInProgress {
public:
    RepairInProgress();
    ~RepairInProgress() { End(); }
    RepairInProgress(const RepairInProgress&) = delete;
    RepairInProgress& operator=(const RepairInProgress&) = delete;

    // Back to the window's normal state, before a box is shown; once only.
    void End();

    // Waits for object (a thread; or a mutex, then owned by this thread) for at most timeoutMs,
    // answering the window's messages meanwhile: WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT,
    // or WAIT_FAILED. It returns early, with WAIT_TIMEOUT, when the session ends before object is
    // signalled and nothing has been started yet (startedWork false).
    DWORD WaitAnswering(HANDLE object, DWORD timeoutMs, bool startedWork);

    // Asked to close (WM_CLOSE) during the repair: done once the repair has been told.
    bool closeAsked() const;
    // Windows is logging off or shutting down: the process may go as soon as the repair is over.
    bool sessionEnding() const;

private:
    bool ended_ = false;
};

// The window procedure's side. While a repair runs: a close request is kept for afterwards (true:
// handled); the session's end waits for work already started to finish (the process may be ended
// as soon as WM_ENDSESSION has been answered); the cursor over the window shows the repair is
// busy (true: set).
bool KeepCloseForAfterRepair();
void FinishRepairBeforeSessionEnds();
bool SetRepairCursor();

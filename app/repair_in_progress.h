// The window while a click's repair runs. The work waits on files and processes on a thread of its
// own; the window's thread waits for it in a loop that dispatches messages, as a message box's own
// loop does, so the window repaints, moves and answers throughout. A click owns the window from the
// press until its last box has been closed: whatever arrives meanwhile (another click, sent or
// posted, 按钮2, a close) starts nothing and ends nothing; a close is kept for afterwards.
#pragma once

#include <windows.h>

// Whether a click owns the window now, from the press until its last box has been closed.
bool RepairUnderWay();

// The click's hold on the window; only one exists at a time.
class RepairInProgress {
public:
    // The click owns the window, which shows it is busy.
    RepairInProgress();
    // The window is the player's again.
    ~RepairInProgress();
    RepairInProgress(const RepairInProgress&) = delete;
    RepairInProgress& operator=(const RepairInProgress&) = delete;

    // Busy: the buttons greyed, the window disabled, a busy cursor over it, and a reason for
    // Windows to show should the session end meanwhile. Idle: as normal, for a box: a box shown
    // over a disabled window leaves nothing active once it closes.
    void Busy();
    void Idle();

    // Waits for object (a thread or an event) answering the window's messages meanwhile:
    // WAIT_OBJECT_0 once it is signalled, WAIT_FAILED when the wait gave up (a quit request,
    // which is put back for the main loop, or a failed wait) before it was.
    DWORD WaitAnswering(HANDLE object);

    // Asked to close (WM_CLOSE, 按钮2) during the click: done once its box has been closed.
    bool closeAsked() const;
    // Windows is logging off or shutting down: the process may go as soon as the repair is over.
    bool sessionEnding() const;
};

// The window procedure's side. While a click owns the window: a close request is kept for
// afterwards (true: handled); the session's end is noted; the cursor over the window shows the
// repair is busy (true: set).
bool KeepCloseForAfterRepair();
void NoteSessionEnding();
bool SetRepairCursor();

// Waits for object for at most timeoutMs, taking messages that other threads send to this one
// meanwhile (a thread of this process that reads a window's text waits for its answer) but
// dispatching nothing else: for waits that no handler may interrupt. As WaitForSingleObject.
DWORD WaitTakingSentMessages(HANDLE object, DWORD timeoutMs);

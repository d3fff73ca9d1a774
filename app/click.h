// One click of 按钮1, from the press until its last box has been closed, and everything the window
// procedure must know of it, in one place. The work waits on files and processes on a thread of
// its own; the window's thread waits for it in a loop that takes one message at a time, as a
// message box's own loop does, so the window repaints, moves and answers throughout, and the
// work's end is looked at between any two messages however fast they come. Whatever arrives
// meanwhile, sent or posted by whatever program (another click, 按钮2, a close, a destroy, a quit),
// starts nothing and ends nothing: a request to go is kept until the click's last box has closed.
#pragma once

#include <windows.h>

#include <string_view>

#include "platform/handles.h"

class RepairOffThread;

class Click {
public:
    // The click owns the window, which shows that it is busy.
    Click();
    // The window is the player's again; a close or a quit asked for meanwhile is carried out now,
    // and so is the session's end.
    ~Click();
    Click(const Click&) = delete;
    Click& operator=(const Click&) = delete;

    // Shows one of the click's boxes, the one way they are shown: the window is made ready for it
    // (enabled, so that the box, which it owns, disables it and gives it back the activation when
    // it closes, never another program's window such as the game's) and is busy again afterwards
    // only where the click goes on (Busy). Returns the button pressed, as MessageBox does, or
    // IDCANCEL where the session ends first or meanwhile: there is no player left to answer.
    int ShowBox(std::string_view message, UINT flags, std::string_view title);
    // The buttons greyed, the window disabled, a busy cursor over it, and a reason for Windows to
    // show should the session end meanwhile.
    void Busy();

    // Waits for object (a thread or an event) answering the window's messages meanwhile: true once
    // it is signalled, false where the wait itself failed.
    bool WaitAnswering(HANDLE object);

    // Windows is logging off or shutting down: the tool goes once the click is over, showing no box.
    bool sessionEnding() const { return sessionEnding_; }

    // The window procedure's side, for the click under way.
    void AskClose() { closeAsked_ = true; }
    // The session ends: the work's waits are cut short (a hold is waited for kSessionEndGraceMs at
    // most) and the work is given kSessionEndWaitMs to finish before Windows hears the answer. A
    // box of the click that is open then is closed, as declined.
    void EndSession();
    bool busy() const { return busy_; }

    // The work of this click, which the session's end must finish: set by the work itself.
    void Attach(RepairOffThread* work) { work_ = work; }

    // Kept for after the click: what the message guard turned aside.
    void AskQuit(int exitCode);

private:
    void Idle();

    bool busy_ = false;
    bool closeAsked_ = false;
    bool quitAsked_ = false;
    int quitExitCode_ = 0;
    bool sessionEnding_ = false;
    RepairOffThread* work_ = nullptr;
    UniqueHook guard_;
};

// The click under way, or null: how the window procedure reaches it.
Click* ClickUnderWay();

// Over the window while a click's work runs: the busy cursor (true: set).
bool SetClickCursor();

// Waits for object for at most timeoutMs, taking messages that other threads send to this one
// meanwhile (a thread of this process that reads a window's text waits for its answer) but
// dispatching nothing else: for waits that no handler may interrupt. As WaitForSingleObject.
DWORD WaitTakingSentMessages(HANDLE object, DWORD timeoutMs);

// ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy (user32, Vista and later), replaceable
// by tests: Wine keeps no reason to show. Null restores the ones looked up in user32.
using ShutdownReasonCreateFunction = BOOL(WINAPI*)(HWND, LPCWSTR);
using ShutdownReasonDestroyFunction = BOOL(WINAPI*)(HWND);
void SetShutdownReasonCalls(ShutdownReasonCreateFunction create, ShutdownReasonDestroyFunction destroy);

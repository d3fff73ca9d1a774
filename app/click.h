// One click of 按钮1, from the press until its last box has been closed. The click owns the window
// and its work (the turn, the search and the repair, on a thread of their own); the window's thread
// waits for the work in a loop that takes one message at a time, so the window repaints, moves and
// answers throughout. What a click does with whatever arrives meanwhile is decided in one place,
// TurnAside, which the window procedure asks for sent messages and the message guard for posted
// ones: nothing starts or ends anything, and a request to go is kept until the last box has closed.
#pragma once

#include <windows.h>

#include <memory>
#include <string_view>

#include "platform/handles.h"
#include "text/text.h"

class RepairOffThread;
struct GameFound;
struct SettingsRepair;

class Click {
public:
    // Owns the window, which shows that it is busy, and begins the work.
    Click();
    // Waits for the work to be over; the window is the player's again, and a close, a quit or the
    // session's end asked for meanwhile is carried out now.
    ~Click();
    Click(const Click&) = delete;
    Click& operator=(const Click&) = delete;

    // False where the click cannot keep what arrives meanwhile from ending the window under its
    // work (the message guard could not be installed): the player is told, nothing is started.
    bool guarded() const { return guard_.valid(); }

    // The turn and the game found with it, answering the window's messages until the search is over.
    const GameFound& WaitFound();
    // Repairs the settings in folder and ends the game found, answering messages meanwhile: true,
    // with what came of it; false, with nothing started, where the session ended first.
    bool Repair(const Text& folder, SettingsRepair* result);
    // No repair: the work lets go of the lock and the game before the tool waits for the player.
    void StopWork();

    // Shows one of the click's boxes, owned by the window (enabled for it, so that closing the box
    // gives the activation back to the window, never to the game). Returns the button pressed, or
    // IDCANCEL where the session ends first or meanwhile: there is no player left to answer.
    int ShowBox(std::string_view message, UINT flags, std::string_view title);
    // The buttons greyed, the window disabled, a busy cursor over it, and a reason for Windows to
    // show should the session end meanwhile.
    void Busy();

    // Windows is logging off or shutting down: the tool goes once the click is over, showing no box.
    bool sessionEnding() const { return sessionEnding_; }
    bool busy() const { return busy_; }

    // What the click does with message for window, sent (by the window procedure) or taken from
    // the queue (by the guard): true where it is turned aside, kept for after the click or
    // nothing at all; false where it goes on as it would without a click. A close in any form
    // (WM_CLOSE, SC_CLOSE, 按钮2, a destroy another program sends) and a quit are kept; a click of
    // 按钮1 is nothing; the session's end cuts the work's waits and declines an open box.
    bool TurnAside(HWND window, UINT message, WPARAM wParam, bool sent);

private:
    // Waits for object, answering the window's messages meanwhile.
    void WaitAnswering(HANDLE object);
    void Idle();
    void EndSession();

    bool busy_ = false;
    bool closeAsked_ = false;
    bool quitAsked_ = false;
    int quitExitCode_ = 0;
    bool sessionEnding_ = false;
    UniqueHook guard_;
    std::unique_ptr<RepairOffThread> work_;
};

// The click under way, or null: how the window procedure reaches it.
Click* ClickUnderWay();

// Over the window while a click's work runs: the busy cursor (true: set).
bool SetClickCursor();

// ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy (user32, Vista and later), replaceable
// by tests: Wine keeps no reason to show. Null restores the ones looked up in user32.
using ShutdownReasonCreateFunction = BOOL(WINAPI*)(HWND, LPCWSTR);
using ShutdownReasonDestroyFunction = BOOL(WINAPI*)(HWND);
void SetShutdownReasonCalls(ShutdownReasonCreateFunction create, ShutdownReasonDestroyFunction destroy);

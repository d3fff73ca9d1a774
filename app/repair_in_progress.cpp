#include "app/repair_in_progress.h"

#include "app/main_window.h"
#include "app/program_values.h"

namespace {

// What the window procedure needs to know of the repair under way; none outside one.
struct RepairState {
    bool running = false;
    bool closeAsked = false;
    bool sessionEnding = false;
    HANDLE work = nullptr;  // the thread doing the repair, while the window waits for it
    DWORD workTimeoutMs = 0;
};
RepairState state;

constexpr DWORD kLookEveryMs = 1000;

HCURSOR BusyCursor() {
    return LoadCursor(nullptr, IDC_APPSTARTING);
}

bool CursorOverMainWindow() {
    POINT cursor;
    RECT window;
    return MainWindow && GetCursorPos(&cursor) && GetWindowRect(MainWindow, &window) && cursor.x >= window.left &&
           cursor.x < window.right && cursor.y >= window.top && cursor.y < window.bottom;
}

void EnableControls(bool enable) {
    // Disabled, the skin draws the buttons greyed: the player sees that they do nothing now.
    EnableWindow(GetDlgItem(MainWindow, 按钮1), enable);
    EnableWindow(GetDlgItem(MainWindow, 按钮2), enable);
    EnableWindow(MainWindow, enable);
}

// One round of the loop a message box runs. A quit request belongs to the main loop: it is put
// back for it, and the wait gives up.
bool DispatchWaiting() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}

}  // namespace

RepairInProgress::RepairInProgress() {
    state = RepairState();
    state.running = true;
    if (!MainWindow) return;
    EnableControls(false);
    // The cursor changes at once, not at the next move of the mouse.
    if (CursorOverMainWindow()) SetCursor(BusyCursor());
}

void RepairInProgress::End() {
    if (ended_) return;
    ended_ = true;
    state.running = false;
    if (!MainWindow) return;
    EnableControls(true);
    if (CursorOverMainWindow()) SetCursor(LoadCursor(nullptr, IDC_ARROW));
}

DWORD RepairInProgress::WaitAnswering(HANDLE object, DWORD timeoutMs, bool startedWork) {
    if (startedWork) {
        state.work = object;
        state.workTimeoutMs = timeoutMs;
    }
    const DWORD begin = GetTickCount();
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (!startedWork && state.sessionEnding) break;
        DWORD elapsed = GetTickCount() - begin;
        DWORD left = timeoutMs == INFINITE ? INFINITE : elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        // A thread that has not looked at its messages for 5 s may count as hung, also just after
        // a long wait for them, before the box that follows has started its own loop: it looks
        // at least once a second.
        result = MsgWaitForMultipleObjects(1, &object, FALSE, left < kLookEveryMs ? left : kLookEveryMs, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 1 && (result != WAIT_TIMEOUT || left <= kLookEveryMs)) break;
        if (!DispatchWaiting()) {
            result = WAIT_FAILED;
            break;
        }
    }
    if (startedWork) state.work = nullptr;
    return result;
}

bool RepairInProgress::closeAsked() const {
    return state.closeAsked;
}

bool RepairInProgress::sessionEnding() const {
    return state.sessionEnding;
}

bool KeepCloseForAfterRepair() {
    if (!state.running) return false;
    state.closeAsked = true;
    return true;
}

void FinishRepairBeforeSessionEnds() {
    if (!state.running) return;
    state.sessionEnding = true;
    // Answering WM_ENDSESSION lets Windows end the process: not before the game, once ended, has
    // its settings written. The repair is bounded, so this is too. Nothing new is started.
    HANDLE work = state.work;
    if (!work) return;
    MSG msg;
    while (MsgWaitForMultipleObjects(1, &work, FALSE, state.workTimeoutMs, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

bool SetRepairCursor() {
    if (!state.running) return false;
    SetCursor(BusyCursor());
    return true;
}

#include "app/repair_in_progress.h"

#include "app/main_window.h"
#include "app/program_values.h"
#include "platform/system_library.h"

namespace {

// What the window procedure needs to know of the click under way; nothing outside one.
struct RepairState {
    bool underWay = false;
    bool busy = false;
    bool closeAsked = false;
    bool sessionEnding = false;
};
RepairState state;

constexpr DWORD kLookEveryMs = 1000;

// Shown by Windows (Vista and later) beside the tool when the session ends while it repairs.
constexpr wchar_t kShutdownReason[] = L"正在修复红警2的设置,几秒内完成,完成后本工具自动退出。";

using ShutdownReasonCreateFunction = BOOL(WINAPI*)(HWND, LPCWSTR);
using ShutdownReasonDestroyFunction = BOOL(WINAPI*)(HWND);

// XP has no such reasons: there Windows waits for the answer to WM_ENDSESSION and shows nothing.
void ShowShutdownReason(bool show) {
    if (show) {
        const auto create = SystemFunction<ShutdownReasonCreateFunction>("user32.dll", "ShutdownBlockReasonCreate");
        if (create) create(MainWindow, kShutdownReason);
    } else {
        const auto destroy = SystemFunction<ShutdownReasonDestroyFunction>("user32.dll", "ShutdownBlockReasonDestroy");
        if (destroy) destroy(MainWindow);
    }
}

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

bool RepairUnderWay() {
    return state.underWay;
}

RepairInProgress::RepairInProgress() {
    state = RepairState();
    state.underWay = true;
    // Disabling the control that has the focus takes the focus away; the box that ends the click
    // gives it back to this control.
    KeepFocusForLater();
    Busy();
}

RepairInProgress::~RepairInProgress() {
    Idle();
    state.underWay = false;
}

void RepairInProgress::Busy() {
    if (state.busy) return;
    state.busy = true;
    if (!MainWindow) return;
    EnableControls(false);
    ShowShutdownReason(true);
    // The cursor changes at once, not at the next move of the mouse.
    if (CursorOverMainWindow()) SetCursor(BusyCursor());
}

void RepairInProgress::Idle() {
    if (!state.busy) return;
    state.busy = false;
    if (!MainWindow) return;
    ShowShutdownReason(false);
    EnableControls(true);
    if (CursorOverMainWindow()) SetCursor(LoadCursor(nullptr, IDC_ARROW));
}

DWORD RepairInProgress::WaitAnswering(HANDLE object) {
    for (;;) {
        // A thread that has not looked at its messages for 5 s may count as hung, also just after
        // a long wait for them, before the box that follows has started its own loop: it looks
        // at least once a second.
        DWORD result = MsgWaitForMultipleObjects(1, &object, FALSE, kLookEveryMs, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0) return result;
        if (result != WAIT_OBJECT_0 + 1 && result != WAIT_TIMEOUT) return WAIT_FAILED;
        if (!DispatchWaiting()) return WAIT_FAILED;
    }
}

bool RepairInProgress::closeAsked() const {
    return state.closeAsked;
}

bool RepairInProgress::sessionEnding() const {
    return state.sessionEnding;
}

bool KeepCloseForAfterRepair() {
    if (!state.underWay) return false;
    state.closeAsked = true;
    return true;
}

void NoteSessionEnding() {
    if (state.underWay) state.sessionEnding = true;
}

bool SetRepairCursor() {
    if (!state.busy) return false;
    SetCursor(BusyCursor());
    return true;
}

DWORD WaitTakingSentMessages(HANDLE object, DWORD timeoutMs) {
    const DWORD begin = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - begin;
        DWORD left = timeoutMs == INFINITE ? INFINITE : elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        DWORD result = MsgWaitForMultipleObjects(1, &object, FALSE, left, QS_SENDMESSAGE);
        if (result != WAIT_OBJECT_0 + 1) return result;
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

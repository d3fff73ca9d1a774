#include "app/click.h"

#include "app/lifecycle.h"
#include "app/main_window.h"
#include "app/message_waits.h"
#include "app/program_values.h"
#include "app/repair_off_thread.h"
#include "app/show_message.h"
#include "platform/system_library.h"

namespace {

Click* current = nullptr;

// A thread that has not looked at its messages for 5 s may count as hung: the wait looks at least
// once a second, also while nothing arrives.
constexpr DWORD kLookEveryMs = 1000;

// Shown by Windows (Vista and later) beside the tool when the session ends while it repairs.
constexpr wchar_t kShutdownReason[] = L"正在修复红警2的设置,几秒内完成,完成后本工具自动退出。";

ShutdownReasonCreateFunction reasonCreate = nullptr;
ShutdownReasonDestroyFunction reasonDestroy = nullptr;
bool reasonCallsReplaced = false;

// XP has no such reasons: there Windows waits for the answer to WM_ENDSESSION and shows nothing.
void ShowShutdownReason(bool show) {
    if (!reasonCallsReplaced) {
        reasonCreate = SystemFunction<ShutdownReasonCreateFunction>("user32.dll", "ShutdownBlockReasonCreate");
        reasonDestroy = SystemFunction<ShutdownReasonDestroyFunction>("user32.dll", "ShutdownBlockReasonDestroy");
    }
    if (show && reasonCreate) reasonCreate(MainWindow, kShutdownReason);
    if (!show && reasonDestroy) reasonDestroy(MainWindow);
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

bool IsButton(HWND window, Control button) {
    return MainWindow && window && window == GetDlgItem(MainWindow, button);
}

// A message box of this thread owned by the main window is the click's box: it is declined, by
// its own button as a player would, once the answer to Windows has been given (a box closed at
// once would give the activation back first, which Wine may take seconds over).
BOOL CALLBACK DeclineIfClickBox(HWND window, LPARAM) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpA(name, "#32770") != 0 || GetWindow(window, GW_OWNER) != MainWindow) return TRUE;
    for (int id : {IDCANCEL, IDNO, IDOK}) {
        if (HWND button = GetDlgItem(window, id)) {
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            break;
        }
    }
    return TRUE;
}

// Sees every message this thread takes from its queue before whichever loop took it (the
// answering wait's, a box's) acts on it: the click decides. Turned aside, a message becomes
// WM_NULL, which every loop dispatches as nothing. A message only looked at stays as it is.
LRESULT CALLBACK GuardMessages(int code, WPARAM removal, LPARAM message) {
    if (code == HC_ACTION && removal == PM_REMOVE && current) {
        MSG& msg = *reinterpret_cast<MSG*>(message);
        if (current->TurnAside(msg.hwnd, msg.message, msg.wParam, false)) msg.message = WM_NULL;
    }
    return CallNextHookEx(nullptr, code, removal, message);
}

}  // namespace

Click* ClickUnderWay() {
    return current;
}

Click::Click()
    : guard_(SetWindowsHookExA(WH_GETMESSAGE, GuardMessages, nullptr, GetCurrentThreadId())),
      work_(std::make_unique<RepairOffThread>()) {
    current = this;
    // Disabling the control that has the focus takes the focus away; the box that ends the click
    // gives it back to this control.
    KeepFocusForLater();
    Busy();
}

Click::~Click() {
    work_->Finish();
    Idle();
    guard_.reset();
    current = nullptr;
    // Asked to close while the click owned the window, or the session ends: now the tool may go,
    // with the exit code of a quit asked for meanwhile.
    if (quitAsked_) PostQuitOnce(quitExitCode_);
    if ((closeAsked_ || sessionEnding_) && MainWindow) DestroyMainWindow();
}

const GameFound& Click::WaitFound() {
    if (work_->started()) WaitAnswering(work_->searchOver());
    return work_->found();
}

bool Click::Repair(const Text& folder, SettingsRepair* result) {
    if (sessionEnding_ || !work_->Repair(folder)) return false;
    WaitAnswering(work_->over());
    *result = work_->result();
    return true;
}

void Click::StopWork() {
    work_->Stop();
}

bool Click::TurnAside(HWND window, UINT message, WPARAM wParam, bool sent) {
    const bool toWindow = MainWindow && window == MainWindow;
    HWND clicked = message == BM_CLICK ? window : nullptr;
    if (toWindow && message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) clicked = GetDlgItem(MainWindow, LOWORD(wParam));
    switch (message) {
    case WM_QUIT:
        quitAsked_ = true;
        quitExitCode_ = static_cast<int>(wParam);
        return true;
    case WM_CLOSE:
        if (!toWindow) return false;
        closeAsked_ = true;
        return true;
    // DefWindowProc ignores SC_CLOSE on a disabled window, as the window is during a click: it is
    // a close all the same, the taskbar's "close window" among others.
    case WM_SYSCOMMAND:
        if (!toWindow || (wParam & 0xFFF0) != SC_CLOSE) return false;
        closeAsked_ = true;
        return true;
    // These would have the window believe it is gone. Windows' own come from DestroyWindow on this
    // thread, sent: never during a click, and never from another thread.
    case WM_DESTROY:
    case WM_NCDESTROY:
        if (!toWindow || (sent && !InSendMessage())) return false;
        closeAsked_ = true;
        return true;
    case WM_ENDSESSION:
        if (!toWindow) return false;
        if (wParam) EndSession();
        return true;
    default: break;
    }
    if (IsButton(clicked, 按钮2)) closeAsked_ = true;
    return IsButton(clicked, 按钮1) || IsButton(clicked, 按钮2);
}

void Click::Busy() {
    if (busy_) return;
    busy_ = true;
    if (!MainWindow) return;
    EnableControls(false);
    ShowShutdownReason(true);
    // The cursor changes at once, not at the next move of the mouse.
    if (CursorOverMainWindow()) SetCursor(BusyCursor());
}

void Click::Idle() {
    if (!busy_) return;
    busy_ = false;
    if (!MainWindow) return;
    ShowShutdownReason(false);
    EnableControls(true);
    if (CursorOverMainWindow()) SetCursor(LoadCursor(nullptr, IDC_ARROW));
}

int Click::ShowBox(std::string_view message, UINT flags, std::string_view title) {
    if (sessionEnding_) return IDCANCEL;
    // A box shown over a window that is disabled already leaves it disabled when it closes, and
    // Windows then activates another program's window: the game, which a full-screen game answers
    // by changing the display mode.
    Idle();
    const int answer = ShowMessage(message, flags, title, MainWindow);
    return sessionEnding_ ? IDCANCEL : answer;
}

void Click::WaitAnswering(HANDLE object) {
    for (;;) {
        // MWMO_INPUTAVAILABLE: messages already in the queue count too, so one is taken at a time
        // and the object is looked at first before each.
        DWORD result = MsgWaitForMultipleObjectsEx(1, &object, kLookEveryMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0) return;
        if (result != WAIT_OBJECT_0 + 1 && result != WAIT_TIMEOUT) break;
        MSG msg;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
        // The guard turns a quit aside; should it not have, the quit is kept all the same.
        if (msg.message == WM_QUIT) {
            TurnAside(msg.hwnd, msg.message, msg.wParam, false);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // The wait itself failed: the work is bounded, and owns what it has until it says it is done.
    WaitTakingSentMessages(object, INFINITE);
}

void Click::EndSession() {
    sessionEnding_ = true;
    // Answering WM_ENDSESSION lets Windows end the process: not while the work may be between
    // ending the game and writing its settings. It is given kSessionEndWaitMs at most.
    work_->CutForSessionEnd();
    if (work_->started()) WaitTakingSentMessages(work_->over(), kSessionEndWaitMs);
    // The session may end while a box is open: the repair was over before it, or a question waits
    // for its answer. Nobody is left to close it, and the tool would stay behind it.
    if (MainWindow) EnumThreadWindows(GetCurrentThreadId(), DeclineIfClickBox, 0);
}

bool SetClickCursor() {
    if (!current || !current->busy()) return false;
    SetCursor(BusyCursor());
    return true;
}

void SetShutdownReasonCalls(ShutdownReasonCreateFunction create, ShutdownReasonDestroyFunction destroy) {
    reasonCallsReplaced = create || destroy;
    reasonCreate = create;
    reasonDestroy = destroy;
}

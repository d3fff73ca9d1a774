#include "app/click.h"

#include "app/main_window.h"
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
// answering wait's, a box's) acts on it. A request to go, posted by any program in any form, is
// kept for after the click instead of ending a loop or the window under a box; a click posted to
// a button is the click's own business: 按钮1 starts nothing now, 按钮2 asks to go afterwards.
// Turned aside, a message becomes WM_NULL, which every loop dispatches as nothing.
LRESULT CALLBACK GuardMessages(int code, WPARAM removal, LPARAM message) {
    Click* click = current;
    if (code == HC_ACTION && click) {
        MSG& msg = *reinterpret_cast<MSG*>(message);
        const bool toWindow = MainWindow && msg.hwnd == MainWindow;
        HWND clicked = nullptr;
        if (msg.message == BM_CLICK) clicked = msg.hwnd;
        if (toWindow && msg.message == WM_COMMAND && HIWORD(msg.wParam) == BN_CLICKED) {
            clicked = GetDlgItem(MainWindow, LOWORD(msg.wParam));
        }
        if (msg.message == WM_QUIT) {
            click->AskQuit(static_cast<int>(msg.wParam));
            msg.message = WM_NULL;
        } else if (toWindow && (msg.message == WM_CLOSE || msg.message == WM_DESTROY || msg.message == WM_NCDESTROY)) {
            click->AskClose();
            msg.message = WM_NULL;
        } else if (IsButton(clicked, 按钮1) || IsButton(clicked, 按钮2)) {
            if (IsButton(clicked, 按钮2)) click->AskClose();
            msg.message = WM_NULL;
        }
    }
    return CallNextHookEx(nullptr, code, removal, message);
}

}  // namespace

Click* ClickUnderWay() {
    return current;
}

Click::Click() : guard_(SetWindowsHookExA(WH_GETMESSAGE, GuardMessages, nullptr, GetCurrentThreadId())) {
    current = this;
    // Disabling the control that has the focus takes the focus away; the box that ends the click
    // gives it back to this control.
    KeepFocusForLater();
    Busy();
}

Click::~Click() {
    Idle();
    guard_.reset();
    current = nullptr;
    // Asked to close while the click owned the window, or the session ends: now the tool may go.
    if ((closeAsked_ || sessionEnding_) && MainWindow) DestroyMainWindow();
    if (quitAsked_) PostQuitMessage(quitExitCode_);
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

bool Click::WaitAnswering(HANDLE object) {
    for (;;) {
        // MWMO_INPUTAVAILABLE: messages already in the queue count too, so one is taken at a time
        // and the object is looked at first before each.
        DWORD result = MsgWaitForMultipleObjectsEx(1, &object, kLookEveryMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0) return true;
        if (result != WAIT_OBJECT_0 + 1 && result != WAIT_TIMEOUT) return false;
        MSG msg;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
        // The guard turns a quit aside; should it not be in place, the quit is kept all the same.
        if (msg.message == WM_QUIT) {
            AskQuit(static_cast<int>(msg.wParam));
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void Click::EndSession() {
    sessionEnding_ = true;
    if (work_) work_->FinishBeforeSessionEnds();
    // The session may end while a box is open: the repair was over before it, or a question waits
    // for its answer. Nobody is left to close it, and the tool would stay behind it.
    if (MainWindow) EnumThreadWindows(GetCurrentThreadId(), DeclineIfClickBox, 0);
}

void Click::AskQuit(int exitCode) {
    quitAsked_ = true;
    quitExitCode_ = exitCode;
}

bool SetClickCursor() {
    if (!current || !current->busy()) return false;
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

void SetShutdownReasonCalls(ShutdownReasonCreateFunction create, ShutdownReasonDestroyFunction destroy) {
    reasonCallsReplaced = create || destroy;
    reasonCreate = create;
    reasonDestroy = destroy;
}

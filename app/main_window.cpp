#include "app/main_window.h"

#include <cwchar>

#include "skin/control_skin.h"
#include "app/label.h"
#include "app/lifecycle.h"
#include "app/program_values.h"
#include "app/resource_ids.h"
#include "app/repair_command.h"
#include "app/click.h"

#ifndef RA2FIX_CONTACT_QQ
#error "RA2FIX_CONTACT_QQ must be set by the build"
#endif

const char kMainWindowTitle[] = "红警速度修复 联系QQ：" RA2FIX_CONTACT_QQ;
const char kCreditText[] = "技术支持QQ：" RA2FIX_CONTACT_QQ;
const char kRepairCaption[] = "一键修复";
const char kExitCaption[] = "一键退出";
const char kPathLabelCaption[] = "游戏路径：";
const char kNoteCaption[] = "注解：完美解决,红警速度慢,恢复正常速度！";
const wchar_t kCreditTextWide[] = L"技术支持QQ：" RA2FIX_CONTACT_QQ;

HWND MainWindow = nullptr;

namespace {

constexpr char kMainWindowClass[] = "Ra2fixMainWindow";
constexpr int kWindowWidth = 313;
constexpr int kWindowHeight = 160;

// Posted by DestroyMainWindow; handled only while the destroy mark is set.
constexpr UINT kDestroyRequest = WM_APP + 0x65;

constexpr Control kFocusOrder[] = {按钮1, 按钮2};

bool destroyMark = false;
HWND focusBeforeDeactivation = nullptr;

HWND ControlWindow(Control control) {
    return GetDlgItem(MainWindow, control);
}

HMENU ControlMenuId(Control control) {
    return reinterpret_cast<HMENU>(static_cast<INT_PTR>(control));
}

bool CanTakeFocus(HWND control) {
    return control && IsWindowVisible(control) && IsWindowEnabled(control);
}

HWND FirstFocusTarget() {
    for (Control control : kFocusOrder) {
        if (CanTakeFocus(ControlWindow(control))) return ControlWindow(control);
    }
    return nullptr;
}

// Tab and Shift+Tab cycle through the focus order, skipping controls that cannot take focus.
void MoveFocus(bool backwards) {
    constexpr int count = static_cast<int>(sizeof kFocusOrder / sizeof kFocusOrder[0]);
    HWND focused = GetFocus();
    int current = -1;
    for (int i = 0; i < count; ++i) {
        if (ControlWindow(kFocusOrder[i]) == focused) current = i;
    }
    for (int step = 1; step <= count; ++step) {
        int next = current < 0 ? (backwards ? count - step : step - 1)
                               : ((current + (backwards ? -step : step)) % count + count) % count;
        HWND candidate = ControlWindow(kFocusOrder[next]);
        if (CanTakeFocus(candidate)) {
            SetFocus(candidate);
            return;
        }
    }
}

void ExitCommand() {
    DestroyMainWindow();
}

// The credit line's caption comes from the resources. They hold it in UTF-16, and the ANSI
// form that the label shows depends on the system's code page, so the check reads the UTF-16
// form: a French Windows shows garbled characters but still runs, an edited copy does not.
bool CreditLineIntact() {
    wchar_t caption[256] = {};
    int length = LoadStringW(GetModuleHandleA(nullptr), IDS_CREDIT, caption, 256);
    size_t expected = sizeof kCreditTextWide / sizeof kCreditTextWide[0] - 1;
    return length >= 0 && static_cast<size_t>(length) == expected &&
           std::wmemcmp(caption, kCreditTextWide, expected) == 0;
}

// Runs once the controls exist and before the window is first shown.
void MainWindowCreated() {
    EnableControlSkin(3);
    // A copy whose resources were edited to show someone else's contact is closed, not shown.
    if (!CreditLineIntact()) DestroyMainWindow();
}

void OnCommand(WPARAM wParam) {
    if (HIWORD(wParam) != BN_CLICKED) return;
    switch (LOWORD(wParam)) {
    case 按钮1:
        RepairCommand();
        break;
    case 按钮2:
        ExitCommand();
        break;
    default:
        break;
    }
}

void OnActivate(WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE) KeepFocusForLater();
}

// The control to give the focus to: the one that had it last, or the first that can take it.
HWND FocusTarget() {
    HWND target = focusBeforeDeactivation;
    if (!target || !IsChild(MainWindow, target) || !CanTakeFocus(target)) target = FirstFocusTarget();
    return target;
}

void OnSetFocus() {
    if (HWND target = FocusTarget()) SetFocus(target);
}

LRESULT OnEraseBackground(HWND window, HDC dc) {
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    return 1;
}

// The path box is disabled but should still read as black on white, as a path field does.
LRESULT OnEditColors(HDC dc) {
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
}

void ReleaseIcons(HWND window) {
    for (WPARAM which : {ICON_BIG, ICON_SMALL}) {
        auto icon = reinterpret_cast<HICON>(SendMessageA(window, WM_SETICON, which, 0));
        if (icon) DestroyIcon(icon);
    }
}

void OnFinalDestroy(HWND window) {
    ReleaseIcons(window);
    MainWindow = nullptr;
    destroyMark = false;
    focusBeforeDeactivation = nullptr;
    if (LoopStarted()) PostQuitOnce(0);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A click under way decides what becomes of a close, a destroy, a click or the session's end.
    if (Click* click = ClickUnderWay(); click && click->TurnAside(window, message, wParam, true)) return 0;
    switch (message) {
    case WM_COMMAND: OnCommand(wParam); return 0;
    case WM_ACTIVATE: OnActivate(wParam); break;
    case WM_SETFOCUS: OnSetFocus(); return 0;
    case WM_ERASEBKGND: return OnEraseBackground(window, reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == ControlWindow(编辑框1)) {
            return OnEditColors(reinterpret_cast<HDC>(wParam));
        }
        break;
    case WM_QUERYENDSESSION: return TRUE;
    // The Restart Manager closing applications (ENDSESSION_CLOSEAPP) closes the tool too.
    case WM_ENDSESSION:
        if (wParam && (lParam & ENDSESSION_CLOSEAPP)) DestroyMainWindow();
        return 0;
    case WM_NCDESTROY: OnFinalDestroy(window); break;
    case WM_SETCURSOR:
        if (SetClickCursor()) return TRUE;
        break;
    case kDestroyRequest:
        if (destroyMark) {
            destroyMark = false;
            DestroyWindow(window);
        }
        return 0;
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterMainWindowClass(HINSTANCE instance) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
    windowClass.lpszClassName = kMainWindowClass;
    return RegisterClassExA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CreateFramelessWindow(HINSTANCE instance) {
    int left = (GetSystemMetrics(SM_CXSCREEN) - kWindowWidth) / 2;
    int top = (GetSystemMetrics(SM_CYSCREEN) - kWindowHeight) / 2;
    HWND window = CreateWindowExA(0, kMainWindowClass, kMainWindowTitle,
                                  WS_OVERLAPPED | WS_CLIPCHILDREN, left, top, kWindowWidth,
                                  kWindowHeight, nullptr, nullptr, instance, nullptr);
    if (!window) return nullptr;

    // The system gives every overlapped window a caption; this one has none and no border.
    LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
    style &= ~static_cast<LONG_PTR>(WS_CAPTION | WS_BORDER | WS_DLGFRAME | WS_THICKFRAME |
                                    WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    SetWindowLongPtrA(window, GWL_STYLE, style);
    SetWindowPos(window, nullptr, left, top, kWindowWidth, kWindowHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

    // Not LR_SHARED: a shared icon comes back at whatever size was loaded first, which would
    // give the title bar and taskbar the 32 x 32 image. These two are freed with the window.
    auto loadIcon = [instance](int size) {
        return reinterpret_cast<LPARAM>(
            LoadImageA(instance, "DEFAULT_ICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    };
    SendMessageA(window, WM_SETICON, ICON_BIG, loadIcon(32));
    SendMessageA(window, WM_SETICON, ICON_SMALL, loadIcon(16));
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return window;
}

HWND CreatePathBox(HWND parent, HINSTANCE instance) {
    HWND box = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "",
                               WS_CHILD | WS_DISABLED | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, 88,
                               16, 168, 24, parent, ControlMenuId(编辑框1), instance, nullptr);
    if (!box) return nullptr;
    SendMessageA(box, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    SendMessageA(box, EM_LIMITTEXT, 0, 0);
    SendMessageA(box, EM_SETSEL, 0, 0);
    return box;
}

HWND CreatePushButton(HWND parent, HINSTANCE instance, Control id, int x, const char* caption) {
    HWND button = CreateWindowExA(
        0, "BUTTON", caption,
        WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | BS_MULTILINE, x, 80, 120,
        32, parent, ControlMenuId(id), instance, nullptr);
    if (button) {
        SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                     0);
    }
    return button;
}

Text LoadCreditCaption(HINSTANCE instance) {
    char buffer[256] = {};
    int length = LoadStringA(instance, IDS_CREDIT, buffer, sizeof buffer);
    return TextFromBytes(ByteBuffer(buffer, length > 0 ? static_cast<size_t>(length) : 0));
}

bool CreateControls(HWND window, HINSTANCE instance) {
    static const LabelStyle pathLabel = {RGB(0, 128, 0), false};
    static const LabelStyle creditLabel = {RGB(0, 0, 255), false};
    static const LabelStyle noteLabel = {RGB(0, 0, 0), true};

    Text credit = LoadCreditCaption(instance);
    HWND created[] = {
        CreatePathBox(window, instance),
        CreatePushButton(window, instance, 按钮1, 24, kRepairCaption),
        CreateLabel(window, 标签1, 16, 16, 64, 24, kPathLabelCaption, pathLabel),
        CreatePushButton(window, instance, 按钮2, 184, kExitCaption),
        CreateLabel(window, 标签2, 16, 128, 281, 24, credit.c_str(), creditLabel),
        CreateLabel(window, 透明标签1, 40, 48, 264, 24, kNoteCaption, noteLabel),
    };
    for (HWND control : created) {
        if (!control) return false;
    }

    // Children stack in creation order by default; the note goes on top, the path box last.
    static constexpr Control kStackingOrder[] = {透明标签1, 标签2, 按钮2, 标签1, 按钮1, 编辑框1};
    HWND above = HWND_TOP;
    for (Control control : kStackingOrder) {
        SetWindowPos(ControlWindow(control), above, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        above = ControlWindow(control);
    }
    for (HWND control : created) ShowWindow(control, SW_SHOWNA);
    return true;
}

}  // namespace

bool CreateMainWindow() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!RegisterMainWindowClass(instance) || !RegisterLabelClass(instance)) return false;

    MainWindow = CreateFramelessWindow(instance);
    if (!MainWindow) return false;
    if (!CreateControls(MainWindow, instance)) {
        DestroyWindow(MainWindow);
        return false;
    }

    MainWindowCreated();
    // A destroy asked for by the created handler is carried out by the loop, so the window is
    // normally still here; it is shown unless something destroyed it outright.
    if (MainWindow) ShowWindow(MainWindow, SW_SHOW);
    return true;
}

void KeepFocusForLater() {
    HWND focused = GetFocus();
    if (MainWindow && focused && IsChild(MainWindow, focused)) focusBeforeDeactivation = focused;
}

void ReturnKeyboardToMainWindow() {
    if (!MainWindow || !IsWindowEnabled(MainWindow) || !IsWindowVisible(MainWindow)) return;
    // The box that closed was the window's own, so Windows has activated the window again; the
    // focus goes back to the control that had it, so that Tab, Enter and Esc work at once.
    if (GetActiveWindow() == MainWindow) {
        if (HWND target = FocusTarget()) SetFocus(target);
    }
}

void DestroyMainWindow() {
    destroyMark = true;
    PostMessageA(MainWindow, kDestroyRequest, 0, 0);
}

Text GetControlText(Control control) {
    HWND window = ControlWindow(control);
    int length = GetWindowTextLengthA(window);
    if (length <= 0) return Text();
    Text text(static_cast<size_t>(length) + 1, '\0');
    int copied = GetWindowTextA(window, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}

void SetControlText(Control control, std::string_view text) {
    Text terminated(text);
    SetWindowTextA(ControlWindow(control), terminated.c_str());
}

bool HandleMainWindowKey(const MSG& msg) {
    if (!MainWindow || msg.message != WM_KEYDOWN) return false;
    if (msg.hwnd != MainWindow && !IsChild(MainWindow, msg.hwnd)) return false;
    switch (msg.wParam) {
    case VK_TAB:
        MoveFocus(GetKeyState(VK_SHIFT) < 0);
        return true;
    case VK_ESCAPE:
        SendMessageA(MainWindow, WM_CLOSE, 0, 0);
        return true;
    case VK_RETURN:
        return true;  // no default button, so Enter does nothing
    default:
        return false;
    }
}

#include "skin/control_skin.h"

#include <windows.h>
#include <commctrl.h>  // constants only: the skin links nothing from comctl32

#include <memory>
#include <vector>

#include "platform/handles.h"
#include "skin/class_name.h"
#include "skin/skin_painter.h"
#include "skin/stillborn_window.h"
#include "text/text.h"

namespace {

enum class SkinClass { Button, Edit, ComboBox, ComboList, UpDown };

// State that belongs to one skinned control; freed when the control goes.
struct SkinnedControl {
    HWND window;
    SkinClass skinClass;
    WNDPROC original = nullptr;  // the control's own procedure, which the skin passes on to
    bool hot = false;
    bool trackingLeave = false;
};

// The skinned controls of the UI thread. The skin subclasses by hand rather than through
// comctl32, whose loading alone costs the tool a noticeable part of its start-up, and keeps the
// state here rather than in window properties, which would cost a trip to the window server for
// every message a control receives.
std::vector<std::unique_ptr<SkinnedControl>> skinnedControls;

SkinnedControl* SkinnedControlOf(HWND window) {
    for (const auto& control : skinnedControls) {
        if (control->window == window) return control.get();
    }
    return nullptr;
}

void Forget(HWND window) {
    std::erase_if(skinnedControls, [window](const auto& control) { return control->window == window; });
}

const SkinPalette* activePalette = nullptr;

// The classes the skin draws. Their windows created while the skin is on are reached through the
// class's own procedure, which the skin replaces for the process: a thread hook would see them as
// well, but Wine carries every hook call to its server and back, and a message box alone creates
// and destroys two dozen windows.
// The names, in lower case as ClassNameOf gives them, apart from what changes: a table that is
// all zeros to begin with takes no room in the executable.
constexpr const char* kSkinClassNames[] = {"button", "edit", "combobox", "combolbox", "msctls_updown32"};
constexpr size_t kKindCount = sizeof kSkinClassNames / sizeof kSkinClassNames[0];
struct SkinKind {
    WNDPROC classProcedure;  // the class's own, known once the skin has first taken it over
    bool takenOver;
};
SkinKind skinKinds[kKindCount];
constexpr size_t kUpDownKind = 4;

// Which of the skin's kinds a window is, from its class; false for everything else.
bool SkinClassOf(HWND window, HWND parent, LONG_PTR style, SkinClass* skinClass) {
    Text name = ClassNameOf(window);
    if (name == "button") {
        *skinClass = SkinClass::Button;
    } else if (name == "edit") {
        if (parent && ClassNameOf(parent) == "sysipaddress32") return false;
        *skinClass = SkinClass::Edit;
    } else if (name == "combobox") {
        if ((style & 3) == CBS_SIMPLE) return false;
        *skinClass = SkinClass::ComboBox;
    } else if (name == "combolbox") {
        *skinClass = SkinClass::ComboList;
    } else if (name == "msctls_updown32") {
        *skinClass = SkinClass::UpDown;
    } else {
        return false;
    }
    return true;
}

// Paints at once: the control's own handling may just have drawn its old look straight onto the
// screen, and the sooner the skin draws over it the less of that shows.
// A hidden control is left alone: it is painted in full when it is shown, and message boxes
// build and throw away a dozen hidden buttons each time. A control still waiting for a paint
// (the window is being shown, and the focus has just come to it) is painted with the rest: at
// once, that paint would only be done inside ShowWindow, where the player waits for the window.
void Redraw(HWND window) {
    if (!IsWindowVisible(window)) return;
    UINT flags = RDW_INVALIDATE | RDW_FRAME;
    if (!GetUpdateRect(window, nullptr, FALSE)) flags |= RDW_UPDATENOW;
    RedrawWindow(window, nullptr, nullptr, flags);
}

void TrackHot(HWND window, SkinnedControl& control) {
    if (!control.trackingLeave) {
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, window, 0};
        control.trackingLeave = TrackMouseEvent(&track) != FALSE;
    }
    if (!control.hot) {
        control.hot = true;
        Redraw(window);
    }
}

ButtonState ReadButtonState(HWND button, const SkinnedControl& control) {
    LRESULT state = SendMessageA(button, BM_GETSTATE, 0, 0);
    LONG_PTR style = GetWindowLongPtrA(button, GWL_STYLE);
    ButtonState result;
    result.disabled = !IsWindowEnabled(button);
    result.pressed = (state & BST_PUSHED) != 0;
    result.hot = control.hot;
    result.checked = (state & BST_CHECKED) != 0;
    result.indeterminate = (state & BST_INDETERMINATE) != 0;
    result.focused = GetFocus() == button;
    result.isDefault = (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    return result;
}

ButtonDrawing DrawingOf(HWND button) {
    return ClassifyButton(GetWindowLongPtrA(button, GWL_STYLE), GetWindowTextLengthA(button) > 0);
}

// Which half of an up-down control a client point falls in: 1 up/right, 2 down/left.
int UpDownPartAt(HWND upDown, POINT point) {
    RECT client;
    GetClientRect(upDown, &client);
    if (point.x < 0 || point.y < 0 || point.x >= client.right || point.y >= client.bottom) return 0;
    if (GetWindowLongPtrA(upDown, GWL_STYLE) & UDS_HORZ) return point.x >= client.right / 2 ? 1 : 2;
    return point.y < client.bottom / 2 ? 1 : 2;
}

void PaintUpDownNow(HWND upDown, HDC dc, const SkinnedControl& control) {
    POINT cursor;
    GetCursorPos(&cursor);
    ScreenToClient(upDown, &cursor);
    int part = UpDownPartAt(upDown, cursor);
    bool pressing = GetCapture() == upDown && (GetKeyState(VK_LBUTTON) < 0);
    PaintUpDown(upDown, dc, control.hot ? part : 0, pressing ? part : 0, *activePalette);
}

// Messages after which a control looks different; the default handling may already have drawn
// the old look straight onto the screen, so the skin draws over it at once. Kept per kind: an
// edit box's frame does not change with every keystroke, and redrawing it then would slow typing.
bool ChangesLook(SkinClass skinClass, UINT message) {
    switch (message) {
    case WM_ENABLE:
    case WM_STYLECHANGED:
        return true;
    default:
        break;
    }
    switch (skinClass) {
    case SkinClass::Button:
        switch (message) {
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_SETTEXT:
        case WM_UPDATEUISTATE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CAPTURECHANGED:
        case BM_SETSTATE:
        case BM_SETCHECK:
        case BM_SETSTYLE:
            return true;
        default:
            return false;
        }
    case SkinClass::Edit:
        return message == EM_SETREADONLY;
    case SkinClass::ComboBox:
        switch (message) {
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
        case CB_SHOWDROPDOWN:
        case CB_SETCURSEL:
            return true;
        default:
            return false;
        }
    case SkinClass::UpDown:
        return message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_CAPTURECHANGED;
    case SkinClass::ComboList:
        return false;
    }
    return false;
}

bool ConcernsLook(SkinClass skinClass, UINT message) {
    switch (message) {
    case WM_PAINT:
    case WM_PRINTCLIENT:
    case WM_ERASEBKGND:
    case WM_NCPAINT:
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
        return true;
    default:
        return ChangesLook(skinClass, message);
    }
}

LRESULT PaintMessage(HWND window, UINT message, WPARAM wParam, const SkinnedControl& control,
                     void (*paint)(HWND, HDC, const SkinnedControl&)) {
    if (message == WM_PRINTCLIENT) {
        paint(window, reinterpret_cast<HDC>(wParam), control);
        return 0;
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    paint(window, dc, control);
    EndPaint(window, &ps);
    return 0;
}

void PaintButtonNow(HWND button, HDC dc, const SkinnedControl& control) {
    PaintButton(button, dc, DrawingOf(button), ReadButtonState(button, control), *activePalette);
}

LRESULT CALLBACK SkinWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SkinnedControl* control = SkinnedControlOf(window);
    if (!control) return DefWindowProcA(window, message, wParam, lParam);
    // The control's own procedure can destroy it (a click whose handler closes a window), and
    // WM_NCDESTROY frees the record: what is needed after the call is taken before it.
    WNDPROC original = control->original;
    const SkinClass skinClass = control->skinClass;
    auto CallOriginal = [original](HWND w, UINT m, WPARAM wp, LPARAM lp) {
        return CallWindowProcA(original, w, m, wp, lp);
    };
    if (message == WM_NCDESTROY) {
        // The window's last message: nothing is sent after it, so the procedure is left as is.
        Forget(window);
        return CallWindowProcA(original, window, message, wParam, lParam);
    }
    // Only a few messages concern the look; everything else passes straight through, which also
    // keeps the caption query below from re-entering for WM_GETTEXT and friends.
    if (!activePalette || !ConcernsLook(skinClass, message)) return CallOriginal(window, message, wParam, lParam);

    bool drawnBySkin = skinClass != SkinClass::Button ||
                       DrawingOf(window) != ButtonDrawing::None;
    if (!drawnBySkin) return CallOriginal(window, message, wParam, lParam);

    switch (message) {
    case WM_MOUSEMOVE:
        TrackHot(window, *control);
        if (skinClass == SkinClass::UpDown) Redraw(window);
        break;
    case WM_MOUSELEAVE:
        control->hot = false;
        control->trackingLeave = false;
        Redraw(window);
        break;
    default:
        break;
    }

    switch (skinClass) {
    case SkinClass::Button:
        if (message == WM_PAINT || message == WM_PRINTCLIENT) {
            return PaintMessage(window, message, wParam, *control, PaintButtonNow);
        }
        if (message == WM_ERASEBKGND) return 1;
        break;
    case SkinClass::UpDown:
        if (message == WM_PAINT || message == WM_PRINTCLIENT) {
            return PaintMessage(window, message, wParam, *control, PaintUpDownNow);
        }
        if (message == WM_ERASEBKGND) return 1;
        break;
    case SkinClass::Edit:
        if (message == WM_NCPAINT) {
            LRESULT result = CallOriginal(window, message, wParam, lParam);
            PaintEditFrame(window, *activePalette);
            return result;
        }
        break;
    case SkinClass::ComboBox:
        if (message == WM_PAINT) {
            bool hot = control->hot;
            LRESULT result = CallOriginal(window, message, wParam, lParam);
            WindowDC dc(window, GetDC(window));
            PaintComboBox(window, dc, hot, *activePalette);
            return result;
        }
        break;
    case SkinClass::ComboList:
        if (message == WM_NCPAINT) {
            LRESULT result = CallOriginal(window, message, wParam, lParam);
            PaintComboListFrame(window, *activePalette);
            return result;
        }
        break;
    }

    LRESULT result = CallOriginal(window, message, wParam, lParam);
    if (ChangesLook(skinClass, message) && IsWindow(window)) Redraw(window);
    return result;
}

void Attach(HWND window, HWND parent, LONG_PTR style) {
    SkinClass skinClass;
    if (!SkinClassOf(window, parent, style, &skinClass)) return;
    if (SkinnedControlOf(window)) return;
    // The state must be in place before the first message reaches the new procedure.
    skinnedControls.push_back(std::make_unique<SkinnedControl>(SkinnedControl{window, skinClass}));
    SkinnedControl* control = skinnedControls.back().get();
    control->original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SkinWindowProc)));
    if (!control->original) Forget(window);
}

void Detach(HWND window) {
    SkinnedControl* control = SkinnedControlOf(window);
    if (!control) return;
    // Someone who subclassed after the skin still calls through it; leave the chain intact then.
    auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
    if (current != SkinWindowProc) return;
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(control->original));
    Forget(window);
}

// The procedure the skin gives each of its classes: a window created while the skin is on is taken
// at its first message if the skin draws its kind, and passed to the class's own procedure if not.
// One body for every class, out of line: each class's own entry only says which class it is.
__attribute__((noinline)) LRESULT SkinClassMessage(size_t kind, HWND window, UINT message, WPARAM wParam,
                                                   LPARAM lParam) {
    WNDPROC classProcedure = skinKinds[kind].classProcedure;
    if (message == WM_NCCREATE && activePalette && !SkinnedControlOf(window)) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SkinClass skinClass;
        if (SkinClassOf(window, create->hwndParent, create->style, &skinClass)) {
            skinnedControls.push_back(
                std::make_unique<SkinnedControl>(SkinnedControl{window, skinClass, classProcedure}));
        }
    }
    if (!SkinnedControlOf(window)) return CallWindowProcA(classProcedure, window, message, wParam, lParam);
    return SkinWindowProc(window, message, wParam, lParam);
}

template <size_t Kind>
LRESULT CALLBACK SkinClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SkinClassMessage(Kind, window, message, wParam, lParam);
}

constexpr WNDPROC kSkinClassProcs[kKindCount] = {SkinClassProc<0>, SkinClassProc<1>, SkinClassProc<2>,
                                                 SkinClassProc<3>, SkinClassProc<4>};

using WindowVisitor = void (*)(HWND);

// Visits every window of this thread: top-level windows and all their descendants. With shownOnly
// a hidden top-level window is passed over with everything in it, none of which can be seen; at
// start-up that is every window, and each list of children is a trip to the window server.
void ForEachThreadWindow(WindowVisitor visit, bool shownOnly = false) {
    struct Walk {
        WindowVisitor visit;
        bool shownOnly;
        static BOOL CALLBACK Child(HWND window, LPARAM walk) {
            reinterpret_cast<Walk*>(walk)->visit(window);
            return TRUE;
        }
        static BOOL CALLBACK TopLevel(HWND window, LPARAM walk) {
            auto* self = reinterpret_cast<Walk*>(walk);
            if (self->shownOnly && !IsWindowVisible(window)) return TRUE;
            self->visit(window);
            EnumChildWindows(window, Child, walk);
            return TRUE;
        }
    };
    Walk walk = {visit, shownOnly};
    EnumThreadWindows(GetCurrentThreadId(), Walk::TopLevel, reinterpret_cast<LPARAM>(&walk));
}

// SetClassLongPtr names a class by one of its windows. One of the thread's own serves where there
// is one; for any other class a window is asked for and refused before it is made (a real combo
// box, built and kept, took over half of the skin's share of start-up). The up-down control is
// comctl32's: it is taken over only when comctl32 is already loaded, since even asking about its
// class makes Wine load that library (3 MB) into a program that never uses it; a program that loads
// comctl32 after the skin is on gets its up-down controls unskinned.
HWND classSamples[kKindCount];

void NoteClassSample(HWND window) {
    Text name = ClassNameOf(window);
    for (size_t kind = 0; kind < kKindCount; ++kind) {
        if (!classSamples[kind] && name == kSkinClassNames[kind]) classSamples[kind] = window;
    }
}

// The skin goes on and off in one walk through the thread's windows each, which also finds the
// class samples.
void AttachExisting(HWND window) {
    NoteClassSample(window);
    Attach(window, GetParent(window), GetWindowLongPtrA(window, GWL_STYLE));
}

void DetachExisting(HWND window) {
    NoteClassSample(window);
    Detach(window);
}

using ClassChange = void (*)(HWND sample, size_t kind);

struct StillbornChange {
    ClassChange change;
    size_t kind;
};

void ChangeThroughStillborn(HWND sample, void* context) {
    const auto* request = static_cast<const StillbornChange*>(context);
    request->change(sample, request->kind);
}

// With the samples the last walk noted.
void ChangeClasses(ClassChange change) {
    for (size_t kind = 0; kind < kKindCount; ++kind) {
        if (classSamples[kind]) {
            change(classSamples[kind], kind);
        } else if (kind != kUpDownKind || GetModuleHandleA("comctl32.dll")) {
            StillbornChange request = {change, kind};
            WithStillbornWindow(kSkinClassNames[kind], ChangeThroughStillborn, &request);
        }
    }
    for (HWND& sample : classSamples) sample = nullptr;
}

void TakeOverClass(HWND sample, size_t kind) {
    SkinKind& skinKind = skinKinds[kind];
    if (skinKind.takenOver) return;
    auto procedure = reinterpret_cast<LONG_PTR>(kSkinClassProcs[kind]);
    skinKind.classProcedure = reinterpret_cast<WNDPROC>(SetClassLongPtrA(sample, GCLP_WNDPROC, procedure));
    skinKind.takenOver = skinKind.classProcedure != nullptr;
}

// Windows already made through the skin's procedure keep it; with the skin off it passes
// everything straight to the class's own.
void HandBackClass(HWND sample, size_t kind) {
    SkinKind& skinKind = skinKinds[kind];
    if (!skinKind.takenOver) return;
    SetClassLongPtrA(sample, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(skinKind.classProcedure));
    skinKind.takenOver = false;
}

void SkinOff() {
    activePalette = nullptr;
    ForEachThreadWindow(DetachExisting);
    ChangeClasses(HandBackClass);
}

}  // namespace

bool ControlSkinDraws(HWND control) {
    return activePalette && SkinnedControlOf(control) != nullptr;
}

void EnableControlSkin(int scheme) {
    if (activePalette) SkinOff();
    if (scheme >= 1 && scheme <= 3) {
        activePalette = &PaletteForScheme(scheme);
        ForEachThreadWindow(AttachExisting);
        ChangeClasses(TakeOverClass);
    }
    ForEachThreadWindow(Redraw, true);
}

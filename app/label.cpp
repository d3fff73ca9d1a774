/*
 * Implements a child window class that paints its own caption, opaque or transparent. CreateLabel
 * hands the style to the window procedure, which allocates a LabelState during WM_NCCREATE, keeps
 * its pointer in GWLP_USERDATA and frees it in WM_NCDESTROY. Painting and text queries in between
 * read that state, and WM_SETTEXT replaces its caption and repaints at once. An opaque label
 * redraws only itself, while a transparent one has its parent redraw the area first.
 * RegisterLabelClass must have succeeded before a label is created.
 */
#include "app/label.h"

#include <cstring>
#include <memory>

#include "text/text.h"

namespace {

constexpr char kLabelClass[] = "Ra2fixLabel";

// Owned by its window and used only from the window procedure and its helpers; the style is a
// copy, fixed at creation.
struct LabelState {
    Text caption;
    LabelStyle style;
};

// Null before WM_NCCREATE has stored the state and again after WM_NCDESTROY, so callers check it.
LabelState* StateOf(HWND label) {
    return reinterpret_cast<LabelState*>(GetWindowLongPtrA(label, GWLP_USERDATA));
}

void PaintLabel(HWND label, const LabelState& state, HDC dc) {
    RECT client;
    GetClientRect(label, &client);
    if (!state.style.transparent) FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    if (state.caption.empty()) return;

    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, state.style.textColor);
    // DT_VCENTER takes effect only together with DT_SINGLELINE, so an opaque caption is centred
    // vertically while a wrapped transparent one starts at the top.
    UINT format = DT_LEFT | DT_VCENTER | DT_NOCLIP |
                  (state.style.transparent ? DT_WORDBREAK : DT_SINGLELINE);
    DrawTextA(dc, state.caption.c_str(), static_cast<int>(state.caption.size()), &client, format);
}

// A transparent label cannot erase its old text itself: the parent and the siblings beneath it
// must repaint that area first, then the label draws on top.
void RepaintThroughParent(HWND label) {
    HWND parent = GetParent(label);
    RECT area;
    GetWindowRect(label, &area);
    // Treats the RECT as two POINTs, converting both corners from screen to parent coordinates.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
    RedrawWindow(parent, &area, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void Repaint(HWND label, const LabelState& state) {
    if (state.style.transparent) {
        RepaintThroughParent(label);
    } else {
        RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
}

// Follows the WM_GETTEXT contract: size counts the terminating NUL, the result does not. A 5-byte
// caption with size 4 copies 3 bytes plus the NUL and returns 3; with size 10 it copies and
// returns 5.
LRESULT CopyCaption(const LabelState& state, WPARAM size, LPARAM buffer) {
    if (size == 0 || !buffer) return 0;
    size_t count = state.caption.size() < size - 1 ? state.caption.size() : size - 1;
    std::memcpy(reinterpret_cast<char*>(buffer), state.caption.data(), count);
    reinterpret_cast<char*>(buffer)[count] = '\0';
    return static_cast<LRESULT>(count);
}

LRESULT CALLBACK LabelProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam) {
    LabelState* state = StateOf(label);
    switch (message) {
    case WM_NCCREATE: {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto owned = std::make_unique<LabelState>();
        owned->caption = create->lpszName ? create->lpszName : "";
        owned->style = *static_cast<const LabelStyle*>(create->lpCreateParams);
        // Ownership passes to the window here; the break lets DefWindowProcA answer, since a zero
        // result would abort the creation.
        SetWindowLongPtrA(label, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owned.release()));
        break;
    }
    case WM_NCDESTROY:
        std::unique_ptr<LabelState>(state).reset();
        // Cleared so that no later message finds the freed state.
        SetWindowLongPtrA(label, GWLP_USERDATA, 0);
        break;
    case WM_ERASEBKGND:
        return 1;  // painting fills the background itself, or leaves it for a transparent label
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(label, &paint);
        if (state) PaintLabel(label, *state, dc);
        EndPaint(label, &paint);
        return 0;
    }
    case WM_PRINTCLIENT:
        if (state) PaintLabel(label, *state, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_SETTEXT:
        if (state) {
            state->caption = lParam ? reinterpret_cast<const char*>(lParam) : "";
            // Also store it as the window text, so other programs can read it as usual.
            DefWindowProcA(label, message, wParam, lParam);
            Repaint(label, *state);
            return TRUE;
        }
        break;
    case WM_GETTEXT:
        if (state) return CopyCaption(*state, wParam, lParam);
        break;
    case WM_GETTEXTLENGTH:
        if (state) return static_cast<LRESULT>(state->caption.size());
        break;
    case WM_WINDOWPOSCHANGED: {
        auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (state && state->style.transparent && !(position->flags & SWP_NOMOVE)) {
            RepaintThroughParent(label);
        }
        break;
    }
    default:
        break;
    }
    return DefWindowProcA(label, message, wParam, lParam);
}

}  // namespace

bool RegisterLabelClass(HINSTANCE instance) {
    WNDCLASSEXA labelClass = {};
    labelClass.cbSize = sizeof labelClass;
    labelClass.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    labelClass.lpfnWndProc = LabelProc;
    labelClass.hInstance = instance;
    labelClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    labelClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
    labelClass.lpszClassName = kLabelClass;
    // An already registered class counts as success, so a repeated call does no harm.
    return RegisterClassExA(&labelClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CreateLabel(HWND parent, int id, int x, int y, int width, int height, const char* caption,
                 const LabelStyle& style) {
    DWORD exStyle = style.transparent ? WS_EX_TRANSPARENT : 0;
    return CreateWindowExA(exStyle, kLabelClass, caption, WS_CHILD, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE)),
                           const_cast<LabelStyle*>(&style));
}

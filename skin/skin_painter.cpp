/*
 * Paints the skin's look for buttons, edit frames, combo boxes and up-down controls with plain GDI
 * calls, from the palette and state each caller passes in; nothing is kept between calls.
 * ClassifyButton decides whether and as what a button is drawn, PaintButton picks the painter for
 * that answer, and LookOf reduces the button's state to the one look that chooses its colours.
 * Push buttons and up-down controls are composed on an offscreen canvas and copied at the end, the
 * rest is drawn straight onto the screen or the given context. The edit, combo box and list
 * painters add only to what the control has drawn itself, so they must run after its own painting.
 */
#include "skin/skin_painter.h"

#include <commctrl.h>

#include "platform/handles.h"
#include "text/text.h"

namespace {

// The stock DC brush takes its colour from dc, so no brush has to be created and deleted for each
// fill. FillRect leaves out the right and bottom edges: 0 to 13 covers pixels 0 to 12.
void FillSolid(HDC dc, const RECT& rect, COLORREF color) {
    SetDCBrushColor(dc, color);
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Frame(HDC dc, const RECT& rect, COLORREF color) {
    SetDCBrushColor(dc, color);
    FrameRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// A small rectangle can turn inside out: one pixel wide and inset by 1, it ends with right one
// less than left. FillGradient skips such a rectangle.
RECT Inset(const RECT& rect, int by) {
    return {rect.left + by, rect.top + by, rect.right - by, rect.bottom - by};
}

void FillGradient(HDC dc, const RECT& rect, Gradient gradient) {
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    // TRIVERTEX takes 16-bit channels, so the byte becomes the high half: 0x80 turns into 0x8000.
    auto channel = [](BYTE value) { return static_cast<COLOR16>(value << 8); };
    TRIVERTEX vertices[2] = {
        {rect.left, rect.top, channel(GetRValue(gradient.top)), channel(GetGValue(gradient.top)),
         channel(GetBValue(gradient.top)), 0},
        {rect.right, rect.bottom, channel(GetRValue(gradient.bottom)),
         channel(GetGValue(gradient.bottom)), channel(GetBValue(gradient.bottom)), 0},
    };
    GRADIENT_RECT span = {0, 1};
    // GradientFill itself lives in msimg32, which only forwards to this gdi32 export; calling it
    // here spares the tool loading one more DLL at start-up.
    GdiGradientFill(dc, vertices, 2, &span, 1, GRADIENT_FILL_RECT_V);
}

// Averages each channel, rounding down: 100 and 201 give 150. The bytes are added as int, so 255
// plus 255 does not overflow.
COLORREF Blend(COLORREF a, COLORREF b) {
    return RGB((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2,
               (GetBValue(a) + GetBValue(b)) / 2);
}

// The brush a parent gives for this control's background; the button face when it gives none.
HBRUSH ParentBackground(HWND control, HDC dc, UINT colorMessage) {
    HWND parent = GetParent(control);
    // The parent answers with a brush it keeps owning, so nobody here deletes it. While answering
    // it may also set the text colour and background mode of dc, so callers set their own after
    // this call, not before.
    LRESULT brush = parent ? SendMessageA(parent, colorMessage, reinterpret_cast<WPARAM>(dc),
                                          reinterpret_cast<LPARAM>(control))
                           : 0;
    return brush ? reinterpret_cast<HBRUSH>(brush) : GetSysColorBrush(COLOR_BTNFACE);
}

// Text beyond 511 bytes is cut, since the buffer needs room for the closing zero. A failed read
// counts as length 0 and gives an empty text, which DrawCaption and PaintGroupBox take as no
// caption.
Text WindowText(HWND window) {
    char buffer[512] = {};
    int length = GetWindowTextA(window, buffer, sizeof buffer);
    return TextFromBytes(ByteBuffer(buffer, length > 0 ? static_cast<size_t>(length) : 0));
}

// A control that was never given a font answers WM_GETFONT with null, meaning the system font; the
// GUI font stands in for it.
HFONT ControlFont(HWND control) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Centres text in rect, wrapping it when the control allows several lines.
void DrawCaption(HDC dc, HWND control, RECT rect, COLORREF color, bool multiline) {
    Text caption = WindowText(control);
    if (caption.empty()) return;
    ScopedSelect font(dc, ControlFont(control));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    if (multiline) {
        RECT measured = rect;
        // DT_VCENTER works only together with DT_SINGLELINE, so wrapped text is measured first and
        // moved down by half the room left over: 26 pixels of text in a height of 40 start 7
        // lower. Text taller than the area gives a negative shift and starts above it.
        int height = DrawTextA(dc, caption.c_str(), -1, &measured,
                               DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
        rect.top += ((rect.bottom - rect.top) - height) / 2;
        DrawTextA(dc, caption.c_str(), -1, &rect, DT_CENTER | DT_WORDBREAK);
    } else {
        DrawTextA(dc, caption.c_str(), -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
}

// Border, face, inner band and rounded corners of a button-like face.
void DrawButtonFace(HDC dc, RECT frame, ButtonLook look, const SkinPalette& palette) {
    COLORREF border = look == ButtonLook::Disabled ? DisabledFrameColor() : palette.buttonBorder;
    Frame(dc, frame, border);
    RECT face = Inset(frame, 1);
    if (look == ButtonLook::Disabled) {
        FillSolid(dc, face, kDisabledFace);
    } else {
        // These colours are looked up only for enabled looks; the disabled face is one flat colour
        // without a band.
        const ButtonColors& colors = ColorsForLook(palette, look);
        FillGradient(dc, face, colors.face);
        RECT left = {face.left, face.top, face.left + 1, face.bottom};
        RECT right = {face.right - 1, face.top, face.right, face.bottom};
        FillGradient(dc, left, colors.band);
        FillGradient(dc, right, colors.band);
        // The top and bottom lines come after the side bands and cover their ends, so the four
        // inner corner pixels hold plain band colours when the rounding below reads them.
        FillSolid(dc, {face.left, face.top, face.right, face.top + 1}, colors.band.top);
        FillSolid(dc, {face.left, face.bottom - 1, face.right, face.bottom}, colors.band.bottom);
    }
    // Single-pixel rounding: each outer corner takes the surround, the pixel inside it a blend.
    COLORREF surround = GetSysColor(COLOR_BTNFACE);
    POINT corners[4] = {{frame.left, frame.top},
                        {frame.right - 1, frame.top},
                        {frame.left, frame.bottom - 1},
                        {frame.right - 1, frame.bottom - 1}};
    // Must follow the face and band, because GetPixel reads back what they drew. The step inward
    // is +1 from a left or top corner and -1 from a right or bottom one, so each corner blends the
    // border with its own diagonal neighbour.
    for (POINT corner : corners) {
        SetPixel(dc, corner.x, corner.y, surround);
        int inwardX = corner.x == frame.left ? 1 : -1;
        int inwardY = corner.y == frame.top ? 1 : -1;
        COLORREF inside = GetPixel(dc, corner.x + inwardX, corner.y + inwardY);
        SetPixel(dc, corner.x + inwardX, corner.y + inwardY, Blend(border, inside));
    }
}

// The layers are nested by insets. In a client area 75 wide, the outermost pixel is a ring of
// button face that the rounded corners merge into, the border starts at 1, the focus rectangle at
// 3 and the caption at 4, ending at 71. A pressed button moves its caption one pixel right and
// down, and nothing else.
void PaintPushButton(HWND button, HDC target, const ButtonState& state,
                     const SkinPalette& palette) {
    RECT client;
    GetClientRect(button, &client);
    OffscreenCanvas canvas(target, client.right, client.bottom);
    HDC dc = canvas.dc();

    FillRect(dc, &client, ParentBackground(button, dc, WM_CTLCOLORBTN));
    Frame(dc, client, GetSysColor(COLOR_BTNFACE));
    ButtonLook look = LookOf(state);
    DrawButtonFace(dc, Inset(client, 1), look, palette);
    if (state.focused) {
        RECT focus = Inset(client, 3);
        DrawFocusRect(dc, &focus);
    }

    // A push-like three-state box gets the same look from LookOf whether checked or indeterminate;
    // the grey caption is what tells the two apart.
    COLORREF text = (look == ButtonLook::Disabled || state.indeterminate) ? kDisabledText
                                                                          : RGB(0, 0, 0);
    RECT captionArea = Inset(client, 4);
    if (state.pressed) OffsetRect(&captionArea, 1, 1);
    bool multiline = (GetWindowLongPtrA(button, GWL_STYLE) & BS_MULTILINE) != 0;
    DrawCaption(dc, button, captionArea, text, multiline);

    canvas.CopyTo(target);
}

// The small square or circle of a check box or radio button, with its caption to the right.
void PaintMarkButton(HWND button, HDC dc, bool radio, const ButtonState& state,
                     const SkinPalette& palette) {
    RECT client;
    GetClientRect(button, &client);
    FillRect(dc, &client, ParentBackground(button, dc, WM_CTLCOLORSTATIC));

    constexpr int kBox = 13;
    // Centres the box on the caption's line: a client height of 17 puts it at 2. In a control
    // lower than the box the result is negative and the box is cut at both ends.
    int top = (client.bottom - kBox) / 2;
    RECT box = {0, top, kBox, top + kBox};
    ButtonLook look = LookOf(state);
    COLORREF border = state.disabled ? DisabledFrameColor() : palette.buttonBorder;
    // The tick, dot or square already shows the checked state, so the box keeps its normal face;
    // pressed and hot still change it.
    const ButtonColors& colors = ColorsForLook(palette, look == ButtonLook::Checked ? ButtonLook::Normal : look);

    if (radio) {
        // GDI leaves the right and bottom edges out of an ellipse, so the region is made one pixel
        // larger to fill the whole box.
        GdiObject<HRGN> circle(CreateEllipticRgn(box.left, box.top, box.right + 1, box.bottom + 1));
        SelectClipRgn(dc, circle);
        if (state.disabled) FillSolid(dc, box, kDisabledFace);
        else FillGradient(dc, box, colors.face);
        // The clip is lifted before the border is drawn. SelectClipRgn works with a copy of the
        // region, so circle can still be used for the frame.
        SelectClipRgn(dc, nullptr);
        GdiObject<HBRUSH> borderBrush(CreateSolidBrush(border));
        FrameRgn(dc, circle, borderBrush, 1, 1);
        if (state.checked) {
            RECT dot = Inset(box, 4);
            GdiObject<HRGN> dotRegion(CreateEllipticRgn(dot.left, dot.top, dot.right + 1, dot.bottom + 1));
            GdiObject<HBRUSH> dotBrush(CreateSolidBrush(state.disabled ? kDisabledText : palette.glyph));
            FillRgn(dc, dotRegion, dotBrush);
        }
    } else {
        Frame(dc, box, border);
        RECT inner = Inset(box, 1);
        if (state.disabled) FillSolid(dc, inner, kDisabledFace);
        else FillGradient(dc, inner, colors.face);
        COLORREF mark = state.disabled ? kDisabledText : palette.glyph;
        // Tested before checked, so the third state shows as a filled square of 7 by 7 pixels and
        // never as a tick.
        if (state.indeterminate) {
            FillSolid(dc, Inset(box, 3), mark);
        } else if (state.checked) {
            // A tick of three strokes, three pixels thick.
            for (int thickness = 0; thickness < 3; ++thickness) {
                // Within the box, the first stroke goes down from (3,5) to (5,7) and up again to
                // (9,3). The two repeats below it make the tick fill columns 3 to 9 and rows 3 to
                // 9, in the middle of the 13 pixels.
                int y = box.top + 5 + thickness;
                for (int x = 0; x < 3; ++x) SetPixel(dc, box.left + 3 + x, y + x, mark);
                for (int x = 0; x < 5; ++x) SetPixel(dc, box.left + 5 + x, y + 2 - x, mark);
            }
        }
    }

    RECT captionArea = {kBox + 4, client.top, client.right, client.bottom};
    Text caption = WindowText(button);
    ScopedSelect font(dc, ControlFont(button));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, state.disabled ? kDisabledText : RGB(0, 0, 0));
    DrawTextA(dc, caption.c_str(), -1, &captionArea, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (state.focused && !caption.empty()) {
        RECT measured = captionArea;
        // Measured without DT_VCENTER, so only the size is used and the vertical place is worked
        // out again: text 13 high in a client height of 17 lies from 2 to 15, and the focus
        // rectangle from 1 to 16.
        DrawTextA(dc, caption.c_str(), -1, &measured, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
        int height = measured.bottom - measured.top;
        RECT focus = {captionArea.left - 1, (client.bottom - height) / 2 - 1, measured.right + 1,
                      (client.bottom + height) / 2 + 1};
        DrawFocusRect(dc, &focus);
    }
}

void PaintGroupBox(HWND box, HDC dc, const ButtonState& state, const SkinPalette& palette) {
    RECT client;
    GetClientRect(box, &client);
    FillRect(dc, &client, ParentBackground(box, dc, WM_CTLCOLORSTATIC));

    ScopedSelect font(dc, ControlFont(box));
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    RECT frame = client;
    // Lowers the top edge to the middle of the caption's line, 6 pixels for a text height of 13.
    // This also happens without a caption; the edge then simply has no gap.
    frame.top += metrics.tmHeight / 2;
    Frame(dc, frame, state.disabled ? DisabledFrameColor() : palette.editFrame);

    Text caption = WindowText(box);
    if (caption.empty()) return;
    RECT label = {8, 0, client.right - 8, metrics.tmHeight};
    // Shrinks label to the width of the text, so that the gap erased from the frame reaches just
    // two pixels past the caption on either side. The frame must already be drawn, and the caption
    // comes last.
    DrawTextA(dc, caption.c_str(), -1, &label, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
    RECT gap = {label.left - 2, label.top, label.right + 2, label.bottom};
    FillRect(dc, &gap, ParentBackground(box, dc, WM_CTLCOLORSTATIC));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, state.disabled ? kDisabledText : RGB(0, 0, 0));
    DrawTextA(dc, caption.c_str(), -1, &label, DT_LEFT | DT_SINGLELINE);
}

// A small triangle centred in rect.
enum class Arrow { Down, Up, Left, Right };

// Draws four rows, or columns for a sideways arrow, of 7, 5, 3 and 1 pixels. Down and Right start
// with the widest and end in the point; Up and Left start with the point. For Down the wide row
// lies at cy - 2 and the tip at cy + 1.
void DrawArrow(HDC dc, const RECT& rect, Arrow arrow, COLORREF color) {
    int cx = (rect.left + rect.right) / 2;
    int cy = (rect.top + rect.bottom) / 2;
    bool wideFirst = arrow == Arrow::Down || arrow == Arrow::Right;
    bool vertical = arrow == Arrow::Down || arrow == Arrow::Up;
    for (int row = 0; row < 4; ++row) {
        int half = wideFirst ? 3 - row : row;
        for (int k = -half; k <= half; ++k) {
            if (vertical) SetPixel(dc, cx + k, cy - 2 + row, color);
            else SetPixel(dc, cx - 2 + row, cy + k, color);
        }
    }
}

}  // namespace

// None means the control's own procedure goes on drawing the button. Types not listed, owner-drawn
// buttons among them, end there too.
ButtonDrawing ClassifyButton(LONG_PTR style, bool hasCaption) {
    if (style & (BS_BITMAP | BS_ICON)) return ButtonDrawing::None;  // pictures are their own
    bool pushLike = (style & BS_PUSHLIKE) != 0;
    switch (style & BS_TYPEMASK) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
        // Caption-less plain buttons are often used as custom surfaces; leave them alone.
        if (!hasCaption && (style & ~static_cast<LONG_PTR>(WS_VISIBLE)) == (WS_CHILD | WS_TABSTOP)) {
            return ButtonDrawing::None;
        }
        return ButtonDrawing::PushButton;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
        return pushLike ? ButtonDrawing::PushButton : ButtonDrawing::CheckBox;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return pushLike ? ButtonDrawing::PushButton : ButtonDrawing::RadioButton;
    case BS_GROUPBOX:
        return ButtonDrawing::GroupBox;
    default:
        return ButtonDrawing::None;
    }
}

// The first match wins, so the order is the rule: a checked button under the mouse looks hot, and
// one that is disabled shows nothing else. Focus and being the default count only when none of the
// others applies.
ButtonLook LookOf(const ButtonState& state) {
    if (state.disabled) return ButtonLook::Disabled;
    if (state.pressed) return ButtonLook::Pressed;
    if (state.hot) return ButtonLook::Hot;
    if (state.checked || state.indeterminate) return ButtonLook::Checked;
    if (state.focused || state.isDefault) return ButtonLook::Focused;
    return ButtonLook::Normal;
}

void PaintButton(HWND button, HDC dc, ButtonDrawing drawing, const ButtonState& state,
                 const SkinPalette& palette) {
    switch (drawing) {
    case ButtonDrawing::PushButton: PaintPushButton(button, dc, state, palette); break;
    case ButtonDrawing::CheckBox: PaintMarkButton(button, dc, false, state, palette); break;
    case ButtonDrawing::RadioButton: PaintMarkButton(button, dc, true, state, palette); break;
    case ButtonDrawing::GroupBox: PaintGroupBox(button, dc, state, palette); break;
    case ButtonDrawing::None: break;
    }
}

void PaintEditFrame(HWND edit, const SkinPalette& palette) {
    LONG_PTR style = GetWindowLongPtrA(edit, GWL_STYLE);
    LONG_PTR exStyle = GetWindowLongPtrA(edit, GWL_EXSTYLE);
    bool hasBorder = (style & WS_BORDER) || (exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
    if (!hasBorder) return;

    bool disabled = !IsWindowEnabled(edit);
    bool readOnly = (style & ES_READONLY) != 0;
    RECT window;
    GetWindowRect(edit, &window);
    // A window DC has its origin at the window's corner, not the client area's, so the screen
    // rectangle is reduced to its size. Only outlines are drawn, which leaves text and scroll bars
    // untouched.
    RECT frame = {0, 0, window.right - window.left, window.bottom - window.top};

    WindowDC dc(edit, GetWindowDC(edit));
    Frame(dc, frame, disabled ? DisabledFrameColor() : palette.editFrame);
    // The client edge is two pixels wide; a single WS_BORDER leaves no room for the inner frame.
    if (exStyle & WS_EX_CLIENTEDGE) {
        Frame(dc, Inset(frame, 1),
              GetSysColor(disabled || readOnly ? COLOR_BTNFACE : COLOR_WINDOW));
    }
}

void PaintComboBox(HWND combo, HDC dc, bool hot, const SkinPalette& palette) {
    COMBOBOXINFO info = {};
    // GetComboBoxInfo refuses a structure whose size is not filled in. When it fails, the combo
    // box keeps the look it drew itself.
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(combo, &info)) return;

    bool disabled = !IsWindowEnabled(combo);
    RECT client;
    GetClientRect(combo, &client);
    Frame(dc, client, disabled ? DisabledFrameColor() : palette.editFrame);
    Frame(dc, Inset(client, 1), GetSysColor(disabled ? COLOR_BTNFACE : COLOR_WINDOW));

    bool dropped = SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0) != 0;
    // An open list outranks the mouse, so the button stays pressed for as long as the list is
    // down.
    ButtonLook look = disabled ? ButtonLook::Disabled
                      : dropped ? ButtonLook::Pressed
                      : hot     ? ButtonLook::Hot
                                : ButtonLook::Normal;
    RECT button = info.rcButton;
    FillSolid(dc, button, GetSysColor(COLOR_WINDOW));
    DrawButtonFace(dc, button, look, palette);
    DrawArrow(dc, button, Arrow::Down, disabled ? kDisabledText : palette.glyph);
}

void PaintComboListFrame(HWND list, const SkinPalette& palette) {
    RECT window;
    GetWindowRect(list, &window);
    RECT frame = {0, 0, window.right - window.left, window.bottom - window.top};
    WindowDC dc(list, GetWindowDC(list));
    Frame(dc, frame, palette.editFrame);
}

// hotPart and pressedPart are 1 for up or right, 2 for down or left and 0 for neither, the numbers
// UpDownPartAt gives.
void PaintUpDown(HWND upDown, HDC target, int hotPart, int pressedPart,
                 const SkinPalette& palette) {
    RECT client;
    GetClientRect(upDown, &client);
    OffscreenCanvas canvas(target, client.right, client.bottom);
    HDC dc = canvas.dc();
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));

    bool horizontal = (GetWindowLongPtrA(upDown, GWL_STYLE) & UDS_HORZ) != 0;
    bool disabled = !IsWindowEnabled(upDown);
    RECT first = client;  // up, or right when horizontal
    RECT second = client;
    if (horizontal) {
        // The halves must be split as UpDownPartAt splits them, or the lit half would not be the
        // one under the mouse. An odd pixel goes to the right or lower half: a height of 17 gives
        // 8 above and 9 below.
        first.left = second.right = client.right / 2;
    } else {
        first.bottom = second.top = client.bottom / 2;
    }
    struct Part {
        RECT rect;
        int index;
        Arrow arrow;
    } parts[2] = {{first, 1, horizontal ? Arrow::Right : Arrow::Up},
                  {second, 2, horizontal ? Arrow::Left : Arrow::Down}};
    for (const Part& part : parts) {
        ButtonLook look = disabled                     ? ButtonLook::Disabled
                          : pressedPart == part.index ? ButtonLook::Pressed
                          : hotPart == part.index     ? ButtonLook::Hot
                                                      : ButtonLook::Normal;
        DrawButtonFace(dc, part.rect, look, palette);
        DrawArrow(dc, part.rect, part.arrow, disabled ? kDisabledText : palette.glyph);
    }
    canvas.CopyTo(target);
}

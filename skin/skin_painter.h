// Drawing of each kind of control the skin takes over. Each routine draws the whole control (or
// its frame) from the control's current state, so any change can simply redraw.
#pragma once

#include <windows.h>

#include "skin/skin_palette.h"

// How a Button-class window is drawn, decided from its current style.
enum class ButtonDrawing { None, PushButton, CheckBox, RadioButton, GroupBox };

ButtonDrawing ClassifyButton(LONG_PTR style, bool hasCaption);

struct ButtonState {
    bool disabled = false;
    bool pressed = false;
    bool hot = false;
    bool checked = false;
    bool indeterminate = false;
    bool focused = false;
    bool isDefault = false;
};

ButtonLook LookOf(const ButtonState& state);

// Push buttons are composed off-screen and copied in one step; the others draw in place.
void PaintButton(HWND button, HDC dc, ButtonDrawing drawing, const ButtonState& state,
                 const SkinPalette& palette);

// Draws over the border of an edit box; does nothing for a box without one.
void PaintEditFrame(HWND edit, const SkinPalette& palette);

void PaintComboBox(HWND combo, HDC dc, bool hot, const SkinPalette& palette);
void PaintComboListFrame(HWND list, const SkinPalette& palette);

// hotPart/pressedPart: 0 none, 1 the up (or right) half, 2 the down (or left) half.
void PaintUpDown(HWND upDown, HDC dc, int hotPart, int pressedPart, const SkinPalette& palette);

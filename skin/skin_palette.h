// The colours of the control skin, one set per colour scheme.
#pragma once

#include <windows.h>

struct Gradient {
    COLORREF top;
    COLORREF bottom;
};

// What a push button shows, decided by the first state that applies.
enum class ButtonLook { Disabled, Pressed, Hot, Checked, Focused, Normal };

struct ButtonColors {
    Gradient face;
    Gradient band;  // the inner band just inside the border
};

struct SkinPalette {
    COLORREF buttonBorder;
    COLORREF editFrame;
    COLORREF glyph;  // check marks, radio dots, arrows
    ButtonColors pressed, hot, checked, focused, normal;
};

// The palette of scheme 1, 2 or 3; any other value gets scheme 3.
const SkinPalette& PaletteForScheme(int scheme);

const ButtonColors& ColorsForLook(const SkinPalette& palette, ButtonLook look);

// The button-face colour darkened by RGB(32,32,32), taken off the colour value as a whole.
COLORREF DisabledFrameColor();

constexpr COLORREF kDisabledFace = RGB(245, 244, 234);
constexpr COLORREF kDisabledText = RGB(165, 162, 148);

/*
 * Holds the skin's colours in one constant table and answers lookups into it. A caller first turns
 * a scheme number into a palette, then a button look into that palette's face and band gradients;
 * both steps hand back references, so nothing is copied. The rows are filled by position, so their
 * order must follow the fields of SkinPalette. The disabled frame colour alone comes from the
 * system instead of the table.
 */
#include "skin/skin_palette.h"

namespace {

// Blue, olive and silver, after the three classic desktop themes the skin imitates.
constexpr SkinPalette kSchemes[3] = {
    {
        RGB(0, 60, 115), RGB(123, 158, 189), RGB(33, 161, 33),
        {{RGB(205, 202, 187), RGB(240, 240, 234)}, {RGB(205, 202, 187), RGB(227, 226, 218)}},
        {{RGB(255, 255, 255), RGB(236, 235, 230)}, {RGB(255, 240, 207), RGB(229, 151, 0)}},
        {{RGB(231, 242, 253), RGB(188, 212, 246)}, {RGB(231, 242, 253), RGB(188, 212, 246)}},
        {{RGB(255, 255, 255), RGB(236, 235, 230)}, {RGB(206, 231, 255), RGB(105, 130, 238)}},
        {{RGB(255, 255, 255), RGB(236, 235, 230)}, {RGB(255, 255, 255), RGB(214, 208, 197)}},
    },
    {
        RGB(55, 98, 6), RGB(164, 185, 127), RGB(55, 98, 6),
        {{RGB(205, 202, 187), RGB(240, 240, 234)}, {RGB(205, 202, 187), RGB(227, 226, 218)}},
        {{RGB(255, 255, 255), RGB(236, 235, 230)}, {RGB(255, 240, 207), RGB(229, 151, 0)}},
        {{RGB(236, 243, 220), RGB(200, 216, 168)}, {RGB(236, 243, 220), RGB(200, 216, 168)}},
        {{RGB(255, 255, 255), RGB(236, 235, 230)}, {RGB(194, 209, 143), RGB(177, 203, 128)}},
        {{RGB(255, 255, 255), RGB(236, 235, 230)}, {RGB(255, 255, 255), RGB(214, 208, 197)}},
    },
    {
        RGB(0, 60, 116), RGB(198, 197, 215), RGB(76, 97, 152),
        {{RGB(187, 183, 199), RGB(234, 233, 240)}, {RGB(187, 183, 199), RGB(215, 212, 224)}},
        {{RGB(255, 255, 255), RGB(226, 225, 235)}, {RGB(255, 240, 207), RGB(229, 151, 0)}},
        {{RGB(236, 236, 244), RGB(206, 205, 220)}, {RGB(236, 236, 244), RGB(206, 205, 220)}},
        {{RGB(255, 255, 255), RGB(226, 225, 235)}, {RGB(206, 231, 255), RGB(105, 130, 238)}},
        {{RGB(255, 255, 255), RGB(226, 225, 235)}, {RGB(255, 255, 255), RGB(205, 203, 219)}},
    },
};

}  // namespace

const SkinPalette& PaletteForScheme(int scheme) {
    // The range is tested before the subtraction, so the index stays within 0 to 2: scheme 1 reads
    // entry 0, while 0, -1 or 4 reads entry 2.
    return (scheme >= 1 && scheme <= 3) ? kSchemes[scheme - 1] : kSchemes[2];
}

// The result refers into the palette passed in and is valid only as long as that palette is.
const ButtonColors& ColorsForLook(const SkinPalette& palette, ButtonLook look) {
    switch (look) {
    case ButtonLook::Pressed: return palette.pressed;
    case ButtonLook::Hot: return palette.hot;
    case ButtonLook::Checked: return palette.checked;
    case ButtonLook::Focused: return palette.focused;
    // Normal and Disabled both end here, as the palette has no disabled set.
    default: return palette.normal;
    }
}

COLORREF DisabledFrameColor() {
    // Read afresh on each call, so a changed system colour is picked up. With a face of RGB(240,
    // 240, 240) the result is RGB(208, 208, 208).
    return GetSysColor(COLOR_BTNFACE) - RGB(32, 32, 32);
}

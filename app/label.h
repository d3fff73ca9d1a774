// Labels drawn by the tool itself: a caption in DEFAULT_GUI_FONT on the button face, or, for a
// transparent label, the caption alone over whatever lies beneath.
#pragma once

#include <windows.h>

struct LabelStyle {
    COLORREF textColor;
    bool transparent;  // no background, word wrap; created with WS_EX_TRANSPARENT
};

// Registers the label class once; false when that fails.
bool RegisterLabelClass(HINSTANCE instance);

// Creates a hidden label; the caption is kept by the label as a Text.
HWND CreateLabel(HWND parent, int id, int x, int y, int width, int height, const char* caption,
                 const LabelStyle& style);

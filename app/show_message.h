// The tool's message boxes: modal, so the window they belong to waits; once one closes, the main
// window has the keyboard again.
#pragma once

#include <windows.h>

#include <string_view>

// Shows message under title ("信息：" when no title is given) and returns once the user has
// closed the box, with the button pressed (IDOK, IDYES, IDNO...). A box owned by a window
// disables it while open and gives it back the activation when it closes; with no owner, every
// window of the thread waits (MB_TASKMODAL), and Windows activates whichever window it likes.
int ShowMessage(std::string_view message, UINT flags = 0, std::string_view title = {}, HWND owner = nullptr);

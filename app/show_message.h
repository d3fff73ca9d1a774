// The tool's message boxes: no owner, modal for the whole task so the main window waits; once
// one closes, the main window has the keyboard again.
#pragma once

#include <windows.h>

#include <string_view>

// Shows message under title ("信息：" when no title is given) and returns once the user has
// closed the box, with the button pressed (IDOK, IDYES, IDNO...).
int ShowMessage(std::string_view message, UINT flags = 0, std::string_view title = {});

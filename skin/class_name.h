// Window class names as the skin compares them.
#pragma once

#include <windows.h>

#include "text/text.h"

// The class name of a window in lower case: class names are matched regardless of case, and
// Windows hands them back as they were registered. Empty for a window that is gone.
Text ClassNameOf(HWND window);

// A window of a class that is refused before its first message, for changing the class itself.
#pragma once

#include <windows.h>

// SetClassLongPtr names a class by one of its windows. This hands visit a window of className
// that the system destroys before the class's own procedure sees a single message, so the class
// can be changed without the cost of a control that builds itself and is torn down again (a combo
// box makes an edit box and a list on the way). False, having called nothing, when no such window
// could be had.
bool WithStillbornWindow(const char* className, void (*visit)(HWND window, void* context), void* context);

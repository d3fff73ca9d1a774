// The handful of values that live as long as the program.
#pragma once

#include <windows.h>

#include "text/text.h"

// The game folder found by the last repair, ending in a backslash; empty until then.
extern Text GameDirectory;

// The tool's one window; null before it is created and after it is destroyed.
extern HWND MainWindow;

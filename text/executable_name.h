// The tool's own executable, taken once at start-up and fixed from then on.
#pragma once

#include "text/text.h"

// Reads the executable's full path from the platform and keeps its folder and file name.
// Called once, before anything asks for them.
void RememberExecutablePath();

// The folder of the executable, without its trailing backslash (a bare drive letter and colon
// for an executable in the root of a drive).
Text ExecutableFolder();

// The executable's file name without its folder; a new copy on each call.
Text ExecutableFileName();

// Starting the tool again with administrator rights, for a game that runs with them: a copy
// started normally can neither read such a game's path nor end it.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string_view>

enum class Elevation { Elevated, NotElevated, Unknown };

// Whether this process runs with administrator rights. Unknown where the system cannot say, as
// on Windows XP, which has no elevation.
Elevation QueryElevation();

// Starts exe with the verb "runas" in folder, the consent prompt owned by owner. ERROR_SUCCESS
// once the new process has started, ERROR_CANCELLED when the player declined the prompt, another
// Windows error otherwise.
DWORD StartElevated(std::string_view exe, std::string_view folder, HWND owner);

// The system calls behind the two, replaceable by tests: Wine runs every process elevated, so the
// decisions for a normal one can only be checked with substitutes. Null restores the real calls.
using ElevationQuery = BOOL (*)(BOOL* elevated);  // FALSE when the system cannot say
using ShellExecuteExAFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOA* info);
void SetElevationQuery(ElevationQuery query);
void SetShellExecuteFunction(ShellExecuteExAFunction function);

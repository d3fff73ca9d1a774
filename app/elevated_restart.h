// Starting the tool again with administrator rights, for a repair that needs them: a copy
// started normally can neither read nor end a game that runs as administrator, nor write into a
// folder that only administrators may change.
#pragma once

#include <windows.h>
#include <shellapi.h>


enum class Elevation { Elevated, NotElevated, Unknown };

// Whether this process runs with administrator rights. Unknown where the system cannot say, as
// on Windows XP, which has no elevation.
Elevation QueryElevation();

// Starts exe with the verb "runas" in folder (null for the caller's), the consent prompt owned by
// owner. ERROR_SUCCESS once the new process has started, ERROR_CANCELLED when the player declined
// the prompt, another Windows error otherwise.
DWORD StartElevated(const wchar_t* exe, const wchar_t* folder, HWND owner);

// StartElevated for this program's own executable, in its own folder. Both are taken in UTF-16,
// so that a folder whose name the ANSI code page cannot spell still starts.
DWORD RestartElevated(HWND owner);

// The system calls behind the two, replaceable by tests: Wine runs every process elevated, so the
// decisions for a normal one can only be checked with substitutes. Null restores the real calls.
using ElevationQuery = BOOL (*)(BOOL* elevated);  // FALSE when the system cannot say
using ShellExecuteExWFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOW* info);
void SetElevationQuery(ElevationQuery query);
void SetShellExecuteFunction(ShellExecuteExWFunction function);

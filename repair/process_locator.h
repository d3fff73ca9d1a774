// Finds a running process by its executable's file name and reports where that file lies.
#pragma once

#include <windows.h>

#include <string_view>

#include "text/text.h"

enum class LocateOutcome {
    Found,
    NotRunning,
    PathUnusable,    // running, but its module list cannot be read or the path holds "?"
    SnapshotFailed,  // the process list itself could not be read; already reported to the user
};

// The full executable path of the first process, in snapshot order, whose file name equals
// name (after ASCII lower-casing of both unless exactCase); empty when there is none or the path
// cannot be used. outcome, when given, says which.
Text LocateProcessImage(std::string_view name, bool exactCase, LocateOutcome* outcome = nullptr);

// The snapshot call, replaceable so tests can make it fail as it can on a locked-down system.
using SnapshotFunction = HANDLE(WINAPI*)(DWORD flags, DWORD processId);
void SetProcessSnapshotFunction(SnapshotFunction function);

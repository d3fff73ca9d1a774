// Finds a running process by its executable's file name and reports where that file lies.
#pragma once

#include <string_view>

#include "platform/handles.h"
#include "repair/process_target.h"
#include "text/text.h"

enum class LocateOutcome {
    Found,
    NotRunning,      // none runs, or the one chosen exited before its path was read
    PathUnusable,    // running, but its path cannot be read whole or names no file
    SnapshotFailed,  // the process list itself could not be read; already reported to the user
};

// The process chosen by ChooseProcess, opened for ending before its path is read and held open,
// so the process that is ended is the one whose path was read even if its id is reused.
struct LocatedProcess {
    LocateOutcome outcome = LocateOutcome::NotRunning;
    Text path;             // the executable's full path; empty unless Found
    UniqueHandle process;  // terminate and wait rights; invalid when the system refuses them
};

// Names compare after ASCII lower-casing of both unless exactCase. A snapshot that cannot be taken
// is reported to the user in a message box.
LocatedProcess LocateAndOpenProcess(std::string_view name, bool exactCase);

// The path alone: empty when none runs or the path cannot be used; outcome, when given, says which.
Text LocateProcessImage(std::string_view name, bool exactCase, LocateOutcome* outcome = nullptr);

// Finds a running process by its executable's file name and reports where that file lies.
#pragma once

#include <windows.h>

#include <string_view>

#include "platform/handles.h"
#include "platform/process_token.h"
#include "repair/game/process_target.h"
#include "text/text.h"

enum class LocateOutcome {
    Found,
    NotRunning,      // none runs, or the one chosen exited before its path was read
    PathUnusable,    // running, but its path cannot be read whole or names another file
    SnapshotFailed,  // the process list itself could not be read
};

// The process chosen, opened for ending before its path is read and held open, so the process
// that is ended is the one whose path was read even if its id is reused.
struct LocatedProcess {
    LocateOutcome outcome = LocateOutcome::NotRunning;
    // Why the path or the handle was refused (ERROR_ACCESS_DENIED for a process that runs with
    // more rights than this one), or why the process list could not be read; 0 when the path was
    // read but cannot be used.
    DWORD error = ERROR_SUCCESS;
    Text path;             // the executable's full path, its long form; empty unless Found
    UniqueHandle process;  // terminate and wait rights; valid when Found
    // Its id, which cannot pass to another process while the handle above is held.
    DWORD id = 0;
    bool holdsCompanion = false;  // the executable's folder holds the companion file
    // The process's token (query, and impersonation and duplication where allowed) when it could
    // be opened, and whether Windows virtualizes the process's file writes.
    UniqueHandle token;
    TokenFact virtualized = TokenFact::Unknown;
};

// Names compare after ASCII lower-casing of both unless exactCase. A 64-bit process beside a
// 32-bit tool is never a candidate: the game is 32-bit. With a companion file name
// (the game's "ra2.mix"), a process whose folder holds that file is preferred, then one whose
// folder cannot be read, then one whose folder lacks it; among equals, the owner of a window
// titled name, then the first listed. Without one, only the window and the list order count.
LocatedProcess LocateAndOpenProcess(std::string_view name, bool exactCase,
                                    std::string_view companionFile = {});

// The path alone: empty when none runs or the path cannot be used; outcome, when given, says which.
Text LocateProcessImage(std::string_view name, bool exactCase, LocateOutcome* outcome = nullptr);

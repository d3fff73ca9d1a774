// Which running process a repair or a termination by name acts on. Both ask the same question,
// so both get the same answer from one walk of the process list.
#pragma once

#include <windows.h>

#include <string_view>
#include <vector>

#include "text/text.h"

struct ProcessTarget {
    DWORD id = 0;
    Text exeFile;  // the executable's file name as the process list gives it
};

enum class TargetChoice { Chosen, NoneRunning, SnapshotFailed };

// Whether a listed executable file name counts as the wanted one.
using NameMatches = bool (*)(std::string_view listed, std::string_view wanted);

// Every listed process whose executable file name matches name, in list order. Neither the idle
// process (id 0) nor this process is ever listed: a copy of the tool renamed like the game must
// not end itself.
TargetChoice ListProcesses(std::string_view name, NameMatches matches, std::vector<ProcessTarget>* found);

// Among candidates (at least one), the index of the owner of a top-level window titled name when
// it is one of them, else 0, the first in list order.
size_t PreferWindowOwner(std::string_view name, const std::vector<ProcessTarget>& candidates);

// ListProcesses, then PreferWindowOwner.
TargetChoice ChooseProcess(std::string_view name, NameMatches matches, ProcessTarget* target);

// The snapshot call, replaceable so tests can make it fail as it can on a locked-down system,
// or let a process exit at a moment of their choosing.
using SnapshotFunction = HANDLE(WINAPI*)(DWORD flags, DWORD processId);
void SetProcessSnapshotFunction(SnapshotFunction function);
HANDLE TakeSnapshot(DWORD flags, DWORD processId);

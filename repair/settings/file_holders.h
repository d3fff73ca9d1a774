// Who holds a file open, as Windows tells it, and what a hold means for the repair. Vista and
// later name the holders through the Restart Manager; XP cannot, and neither can a Restart
// Manager that answers without naming anyone.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/wide_path.h"
#include "text/text.h"

struct FileHolder {
    DWORD processId;
    char name[128];  // as the Restart Manager gives it, in the ANSI code page; empty when too long
};

// Fixed in size: more holders than this are told as the first ones.
constexpr unsigned kMostHolders = 8;
struct FileHolders {
    unsigned count = 0;
    FileHolder holders[kMostHolders];
};

// The processes that hold any of the files at paths open, asked in one question; none where
// Windows cannot say.
FileHolders HoldersOf(const std::vector<WidePath>& paths);

enum class HoldVerdict {
    MayBeTheGame,  // the game holds it, or nobody can tell who: ending the game may free it
    OtherPrograms,  // only other programs hold it, or others beside the game: ending the game frees nothing
};

// What a hold means, given who was said to hold the file and which process is the game. Zero
// holders from a Restart Manager that answered cannot mean "nobody": the file is held, so the
// holder is one it cannot see (Wine's answers this way for every file). Pure. otherNames, when
// given, receives the other programs' names, separated by "、".
HoldVerdict JudgeHold(const FileHolders& found, DWORD gameId, Text* otherNames = nullptr);

// The Restart Manager query, replaceable by tests: Wine's names no holder. Null restores the real one.
using HoldersQuery = FileHolders (*)(const std::vector<WidePath>& paths);
void SetHoldersQuery(HoldersQuery query);

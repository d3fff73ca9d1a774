// The repair itself, once the game has been found: keep the player's settings, end the game and
// write the settings image wherever the game reads ra2.ini. Everything that can be found out
// before the game is ended is: a repair that cannot finish leaves the game running. It shows
// nothing; it says what happened, and the window decides what to tell the player.
#pragma once

#include <windows.h>

#include <string_view>

#include "repair/process_locator.h"
#include "text/text.h"

constexpr char kGameProcess[] = "game.exe";
constexpr char kGameArchive[] = "ra2.mix";  // every install of the game has it beside game.exe
constexpr char kSettingsFile[] = "ra2.ini";

enum class SettingsOutcome {
    Repaired,         // every copy of ra2.ini the game may read holds the image
    BackupFailed,     // a copy could not be backed up: nothing was written
    WriteFailed,      // a copy the game may read cannot be written: nothing was written
    CopyWriteFailed,  // the folder's own ra2.ini holds the image, its VirtualStore copy does not
};

struct SettingsRepair {
    SettingsOutcome outcome = SettingsOutcome::Repaired;
    // Why failedPath could not be backed up or written: ERROR_FILE_READ_ONLY, kErrorIsAFolder,
    // ERROR_SHARING_VIOLATION (held open by another program), ERROR_ACCESS_DENIED (this tool may
    // not write there), ERROR_DISK_FULL, or another Windows error.
    DWORD error = ERROR_SUCCESS;
    Text failedPath;
    bool gameEnded = false;
};

// Repairs the settings of the game in folder (ending in a separator). Every copy the game may
// read is backed up and its new content written beside it before the game is ended; only the
// moves into place come after. The game is ended early only when a copy is held open, as the game
// itself may hold it; if it is still held then, nothing is written and the result says the game
// was ended.
SettingsRepair RepairGameSettings(std::string_view folder, LocatedProcess game);

// The repair itself, once the game has been found: keep the player's settings, end the game and
// write the settings image wherever the game reads ra2.ini. It shows nothing; it says what
// happened, and the window decides what to tell the player.
#pragma once

#include <windows.h>

#include <string_view>

#include "platform/handles.h"
#include "text/text.h"

constexpr char kGameProcess[] = "game.exe";
constexpr char kGameArchive[] = "ra2.mix";  // every install of the game has it beside game.exe
constexpr char kSettingsFile[] = "ra2.ini";

enum class SettingsOutcome {
    Repaired,         // every copy of ra2.ini the game may read holds the image
    BackupFailed,     // a copy could not be backed up: nothing was written
    WriteFailed,      // the folder's own ra2.ini could not be written: nothing was written
    CopyWriteFailed,  // the folder's own ra2.ini holds the image, its VirtualStore copy does not
};

struct SettingsRepair {
    SettingsOutcome outcome = SettingsOutcome::Repaired;
    DWORD error = ERROR_SUCCESS;  // why the backup or write of failedPath failed
    Text failedPath;
    bool gameEnded = false;
};

// Repairs the settings of the game in folder (ending in a separator), ending the game through
// its handle first. Every copy is backed up before the game is ended, so a backup that cannot be
// made leaves the game running and every file as it was. A copy is written only when its backup
// is in place or there was nothing to keep.
SettingsRepair RepairGameSettings(std::string_view folder, UniqueHandle game);

// The repair itself, once the game has been found: keep the player's settings, end the game and
// write the settings image wherever the game reads ra2.ini. Everything that can be found out
// before the game is ended is: a repair that cannot finish leaves the game running. It shows
// nothing; it says what happened, and the window decides what to tell the player.
#pragma once

#include <windows.h>

#include <string_view>

#include "platform/deadline.h"
#include "repair/game/process_locator.h"
#include "repair/settings/settings_backup.h"
#include "text/text.h"

constexpr char kGameProcess[] = "game.exe";
constexpr char kGameArchive[] = "ra2.mix";  // every install of the game has it beside game.exe
constexpr char kSettingsFile[] = "ra2.ini";

enum class SettingsOutcome {
    Repaired,         // every copy of ra2.ini the game may read holds the image
    BackupFailed,     // a copy could not be backed up: nothing was written
    WriteFailed,      // a copy the game may read cannot be written: nothing was written
    CopyWriteFailed,  // one copy the game may read holds the image, another (failedPath) does not
};

enum class GameFate {
    Running,      // never asked to end
    Ended,        // ended, and seen to be gone
    MayStillRun,  // asked to end, but refused, or not gone within the wait
};

struct SettingsRepair {
    SettingsOutcome outcome = SettingsOutcome::Repaired;
    // Why failedPath could not be backed up or written: ERROR_FILE_READ_ONLY, kErrorIsAFolder,
    // ERROR_SHARING_VIOLATION (held open by another program), kErrorPendingDeletion and
    // kErrorBackupPendingDeletion (deleted, but still held open), kErrorBackupIsTheFile,
    // kErrorLinkLoop, kErrorNotADiskFile, kErrorFileRefusesReplacement (the
    // file's own permissions refuse), kErrorFolderRefusesRenaming, ERROR_ACCESS_DENIED (this tool
    // may not write in its folder), ERROR_DISK_FULL, kErrorCopyUnnamed (the game's user's
    // VirtualStore cannot be named), kErrorChangedSinceKept, kErrorOriginalSetAside (keptPath),
    // or another Windows error.
    DWORD error = ERROR_SUCCESS;
    Text failedPath;  // as the code page spells it, for the player
    Text keptPath;    // where the player's settings are, for kErrorOriginalSetAside
    bool targetMissing = false;  // for kErrorOriginalSetAside: failedPath names no file now
    Text leftBehind;  // a temporary file its folder would not let go, or empty
    // The programs other than the game that Windows named as holding failedPath, when the game
    // was left running because ending it would not have freed the file.
    Text holders;
    GameFate game = GameFate::Running;
};

// How long a hold is waited out before the game is ended: a scanner looks at a file of two
// kilobytes for milliseconds. The rest of the repair's time is for after: the game's exit, its
// own hold going with it, and the last step.
constexpr DWORD kHoldWaitMs = 2000;
constexpr DWORD kHoldPollMs = 100;

// Repairs the settings of the game in folder (ending in a separator). Every copy the game may
// read is backed up and its new content written beside it before the game is ended, and checked
// once more just before for everything the last step will meet (obstacles, holds, a file rewritten
// since its backup); only the moves into place come after, the copies the game reads first. A
// backup never holds the image, and only a backup this repair made is ever made again. A hold is
// waited out for a while. One that lasts ends the game first only where the game may
// be the holder: where Windows names other programs, nothing is ended and the result names them.
// If the file is still held once the game has gone, nothing is written and the result says the
// game was ended. Every wait draws on deadline, so the repair ends in time whatever holds what.
// It blocks for that long: the window calls it from a thread of its own. alone: this repair holds
// the machine's repair lock, so the temporary files of other copies are all abandoned.
SettingsRepair RepairGameSettings(std::string_view folder, LocatedProcess game, const Deadline& deadline, bool alone);

// Writing the game's settings file so that a failure never leaves it emptied or half written.
#pragma once

#include <windows.h>

#include <string_view>

#include "text/text.h"

// Replaces the file at path with exactly bytes, all or nothing: the bytes go to a new file in
// the same folder, which is then moved over the old one in one step. The attributes the player
// gave the old file (hidden, say) carry over. False, with the old file and its folder exactly as
// they were and the reason in GetLastError, when the file is read-only, held open, or the folder
// is missing or refuses writing.
bool WriteWholeFile(std::string_view path, ByteBuffer bytes);

enum class BackupResult {
    Made,           // path + ".bak" now holds a whole copy of the file
    AlreadyKept,    // a backup file was there before: it is the player's and stays as it is
    NothingToKeep,  // there is no file at path
    Failed,         // the player's file is there but no whole copy could be made
};

// Copies the file at path to path + ".bak" unless that backup already exists, so the player's
// own settings survive the first repair and are never overwritten by a later one. The copy is
// made under a temporary name and moved into place only once it is whole: a full disk or a tool
// ended midway leaves no backup, never a partial one that would then be kept forever. On Failed,
// error holds the reason; a folder named like the backup is reported as ERROR_ALREADY_EXISTS.
BackupResult BackUpOnce(std::string_view path, DWORD* error = nullptr);

// Deletes the temporary files that earlier copies of the tool left in folder (which ends in a
// separator) when they were ended midway. A temporary file that is still being written is held
// open without sharing, so another copy's work in progress cannot be deleted. Returns how many
// went.
int RemoveAbandonedTemporaryFiles(std::string_view folder);

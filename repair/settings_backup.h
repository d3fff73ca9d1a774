// The player's own settings, kept beside them as ra2.ini.bak before the first repair, and the
// check that what is replaced is still what was kept.
#pragma once

#include <windows.h>

#include "platform/wide_path.h"
#include "text/text.h"

enum class BackupResult {
    Made,           // path + ".bak" now holds a whole copy of the file
    AlreadyKept,    // a backup file was there before: it is the player's and stays as it is
    NothingToKeep,  // there is no file at path
    Failed,         // the player's file is there but no whole copy could be made
};

// The file changed while it was copied (its length, its last write or the file itself), so the
// copy may hold neither version. Bit 29: the tool's own.
constexpr DWORD kErrorChangedWhileCopied = 0x20000007;

// Which file a path named at a moment, and its state then: a file rewritten, or replaced by
// another, since then no longer compares equal. The default is "no file".
struct FileIdentity {
    bool exists = false;
    DWORD volume = 0;
    DWORD indexHigh = 0, indexLow = 0;
    ULONGLONG size = 0;
    FILETIME lastWrite = {};
};
bool operator==(const FileIdentity& a, const FileIdentity& b);

// The file at path as it is now; "no file" where there is none, or it cannot be opened.
FileIdentity IdentityOf(const WidePath& path);

// Copies the file at path to path + ".bak" unless that backup already exists, so the player's
// own settings survive the first repair and are never overwritten by a later one. The copy is
// made under a temporary name and moved into place only once it is whole: a full disk or a tool
// ended midway leaves no backup, never a partial one that would then be kept forever. On Failed,
// error holds the reason; a folder named like the backup is reported as ERROR_ALREADY_EXISTS.
// copied, when given, receives the file that was there (or the file that was there where the
// backup was already kept). A folder that takes the copy but refuses its rename fails with
// kErrorFolderRefusesRenaming; where it also refuses deleting the copy, leftBehind receives it. A
// file that changes while it is copied fails with kErrorChangedWhileCopied: a new try may succeed.
BackupResult BackUpOnce(const WidePath& path, DWORD* error = nullptr, FileIdentity* copied = nullptr,
                        WidePath* leftBehind = nullptr);

// Whether the file at path holds exactly bytes, no more and no less; false where it cannot be read.
bool HoldsBytes(const WidePath& path, ByteBuffer bytes);

// The opening of the file to be backed up, for reading, replaceable by tests with the refusals
// Windows gives where Wine does not (Wine enforces no file ACL): the file opened, or an invalid
// handle with the reason in GetLastError. Null restores the real one.
using BackupSourceOpen = HANDLE (*)(const WidePath& path);
void SetBackupSourceOpen(BackupSourceOpen open);

// The player's own settings, kept beside them as ra2.ini.bak before the first repair, and the
// check that what is replaced is still what was kept.
#pragma once

#include <windows.h>

#include <string>

#include "platform/wide_path.h"
#include "repair/settings/repair_errors.h"
#include "text/text.h"

enum class BackupResult {
    Made,           // path + ".bak" now holds a whole copy of the file
    AlreadyKept,    // a backup file was there before: it is the player's and stays as it is
    NothingToKeep,  // there is no file at path
    Failed,         // the player's file is there but no whole copy could be made
};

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

// What a file held at a moment: which file it was and, where it could be read and is no larger than
// kLargestSettingsFile, every byte of it.
// A change is told by the bytes: a rewrite of the same length within one tick of the file
// system's clock (two seconds on FAT), or while the writer still has it open, leaves the size and
// the time as they were.
struct KeptSettings {
    FileIdentity identity;
    bool bytesKnown = false;
    std::string bytes;
};

// The file at path as it is now, its bytes read where it can be read (a holder may refuse that) and
// is no larger than kLargestSettingsFile.
KeptSettings SettingsNow(const WidePath& path);

// Whether the file at path holds what kept says it held: compared byte for byte where both sides
// can be read, else by which file it is, its size and its last write. A file gone since is not.
bool StillHolds(const WidePath& path, const KeptSettings& kept);

// Copies the file at path to path + ".bak" unless that backup already exists, so the player's
// own settings survive the first repair and are never overwritten by a later one. The copy is
// made under a temporary name and moved into place only once it is whole: a full disk or a tool
// ended midway leaves no backup, never a partial one that would then be kept forever. On Failed,
// error holds the reason; a folder named like the backup is reported as ERROR_ALREADY_EXISTS, a
// backup that is the file itself as kErrorBackupIsTheFile, a name pending deletion as
// kErrorPendingDeletion or kErrorBackupPendingDeletion (it goes by itself: a new try may succeed).
// kept, when given, receives what the file held when it was copied (or, where the backup was
// already kept, what it holds now). A folder that takes the copy but refuses its rename fails with
// kErrorFolderRefusesRenaming; where it also refuses deleting the copy, leftBehind receives it. A
// file that changes while it is copied fails with kErrorRewrittenDuringCopy: a new try may succeed.
// A file that is, or grows while it is read, larger than kLargestSettingsFile fails with
// kErrorSettingsTooLarge, having read no more than that.
BackupResult BackUpOnce(const WidePath& path, DWORD* error = nullptr, KeptSettings* kept = nullptr,
                        WidePath* leftBehind = nullptr);

// Makes the backup this repair made again, for a file rewritten since: the new copy is written
// beside the backup and takes its place in one step, so that ra2.ini.bak is at every moment one
// whole version, the first or the new. inBackup is what this repair put in the backup: a backup
// that no longer holds it has been changed by another program and is left alone (Failed,
// kErrorOwnBackupRewritten). Otherwise as BackUpOnce: Made, Failed, or NothingToKeep
// where the file is gone since, the backup left as it was (it holds the last settings there were).
BackupResult BackUpAgain(const WidePath& path, const std::string& inBackup, DWORD* error, KeptSettings* kept,
                         WidePath* leftBehind);

// Whether the file at path holds exactly bytes, no more and no less; false where it cannot be read.
// It reads no more than one byte past them, whatever the file's length.
bool HoldsBytes(const WidePath& path, ByteBuffer bytes);

// The opening of the file to be backed up, for reading, replaceable by tests with the refusals
// Windows gives where Wine does not (Wine enforces no file ACL): the file opened, or an invalid
// handle with the reason in GetLastError. Null restores the real one.
using BackupSourceOpen = HANDLE (*)(const WidePath& path);
void SetBackupSourceOpen(BackupSourceOpen open);

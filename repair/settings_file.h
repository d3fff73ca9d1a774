// Writing the game's settings file so that a failure never leaves it emptied or half written, and
// finding out before the game is ended whether the write can finish.
#pragma once

#include <windows.h>

#include <string_view>
#include <vector>

#include "platform/wide_path.h"
#include "text/text.h"

// Windows' ERROR_DIRECTORY_NOT_SUPPORTED, which the headers of XP's day lack: the name of the
// file to be written is taken by a folder.
constexpr DWORD kErrorIsAFolder = 336;

// The file's own permissions refuse its replacement, though its folder takes new files. Bit 29
// marks an error code as the application's own: Windows never gives one with it set.
constexpr DWORD kErrorFileRefusesReplacement = 0x20000001;

// How long a hold on a file is waited out before it counts: a scanner looks at a file of two
// kilobytes for milliseconds, and the game's own handles go with the game. Short enough that the
// window, which answers nothing while it waits, stays well inside the five seconds after which
// Windows calls it "not responding".
constexpr DWORD kHoldWaitMs = 2000;
constexpr DWORD kHoldPollMs = 100;

// The new content of a file, already written whole and flushed to a temporary file beside it,
// waiting to be moved over the file in one step. Everything that can fail for want of room or
// rights has failed by the time one exists; what is left is the move, which a program holding
// the file open can still refuse. A replacement that is never committed is deleted.
class PreparedReplacement {
public:
    PreparedReplacement() = default;
    ~PreparedReplacement() { Discard(); }
    PreparedReplacement(PreparedReplacement&& other) noexcept;
    PreparedReplacement& operator=(PreparedReplacement&& other) noexcept;
    PreparedReplacement(const PreparedReplacement&) = delete;
    PreparedReplacement& operator=(const PreparedReplacement&) = delete;

    bool valid() const { return !temporaryPath_.empty(); }

    // Moves the new content over the target, waiting out a hold for up to kHoldWaitMs; false with
    // the reason in GetLastError (kErrorFileRefusesReplacement where the target's own permissions
    // refused), the target as it was and the temporary file gone.
    bool Commit();
    void Discard();

private:
    friend PreparedReplacement PrepareReplacement(const WidePath& path, ByteBuffer bytes, DWORD* error,
                                                  bool makeFolders);
    WidePath target_;
    WidePath temporaryPath_;
    // The folders made for a file that had none, innermost last: they go again if it is discarded.
    std::vector<WidePath> madeFolders_;
};

// What keeps the file at path from being replaced, seen from its attributes alone:
// ERROR_FILE_READ_ONLY, kErrorIsAFolder, or ERROR_SUCCESS.
DWORD ReplacementBlocker(const WidePath& path);

// Prepares the replacement of the file at path with exactly bytes. The attributes the player gave
// the old file (hidden, say) carry over. Invalid, with the reason in error, when the file is
// read-only (ERROR_FILE_READ_ONLY), its name is taken by a folder (kErrorIsAFolder), or the
// folder is missing, full or refuses a new file; nothing is left behind then. With makeFolders,
// the missing folders of path are made first, and taken away again unless it is committed.
PreparedReplacement PrepareReplacement(const WidePath& path, ByteBuffer bytes, DWORD* error,
                                       bool makeFolders = false);

// Replaces the file at path with exactly bytes, all or nothing: PrepareReplacement, then Commit.
// False, with the old file and its folder exactly as they were and the reason in GetLastError.
bool WriteWholeFile(const WidePath& path, ByteBuffer bytes);

// Whether error says another program holds a file open in a way that stops what was asked.
bool IsHeldError(DWORD error);

// What keeps the file at path from being replaced now, by the rules that ReplaceFile meets:
// ERROR_SUCCESS (also for a file that is not there), ERROR_SHARING_VIOLATION or
// ERROR_LOCK_VIOLATION (a program holds it open without sharing its deletion),
// kErrorFileRefusesReplacement, or another Windows error.
DWORD ReplacementObstacle(const WidePath& path);

// The opening that ReplacementObstacle asks about, replaceable by tests with the answers Windows
// gives where Wine does not: Wine grants an open for DELETE that a file's ACL refuses. It
// returns the error of opening path with access, sharing everything; null restores the real one.
using ReplacementOpen = DWORD (*)(const WidePath& path, DWORD access);
void SetReplacementOpen(ReplacementOpen open);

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
BackupResult BackUpOnce(const WidePath& path, DWORD* error = nullptr);

// The opening of the file to be backed up, for reading, replaceable by tests with the refusals
// Windows gives where Wine does not (Wine enforces no file ACL): the file opened, or an invalid
// handle with the reason in GetLastError. Null restores the real one.
using BackupSourceOpen = HANDLE (*)(const WidePath& path);
void SetBackupSourceOpen(BackupSourceOpen open);

// Deletes the temporary files that copies of the tool ended midway left in folder (which ends in
// a separator). Another copy's work in progress is never touched: a temporary file is deleted
// only when nothing holds it open and it has not been written for far longer than any repair
// takes. Returns how many went.
int RemoveAbandonedTemporaryFiles(const WidePath& folder);

// How long a temporary file must have lain unwritten before it counts as abandoned.
constexpr ULONGLONG kAbandonedAfterSeconds = 120;

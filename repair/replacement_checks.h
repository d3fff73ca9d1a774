// What can keep a file from being replaced, found out while the game still runs, and asked again
// just before it is ended: seconds of waiting can make an earlier answer stale.
#pragma once

#include <windows.h>

#include "platform/wide_path.h"

// Windows' ERROR_DIRECTORY_NOT_SUPPORTED, which the headers of XP's day lack: the name of the
// file to be written is taken by a folder.
constexpr DWORD kErrorIsAFolder = 336;

// The file's own permissions refuse its replacement, though its folder takes new files. Bit 29
// marks an error code as the application's own: Windows never gives one with it set.
constexpr DWORD kErrorFileRefusesReplacement = 0x20000001;

// The folder takes new files but refuses renaming or deleting them (an ACL that grants "create
// files" without "delete"), so no new content can take the file's name.
constexpr DWORD kErrorFolderRefusesRenaming = 0x20000004;

// The name is not a file on a disk but a device or a pipe (a link may lead to one): what reads
// it gives no settings to keep, and what writes it may never end.
constexpr DWORD kErrorNotADiskFile = 0x20000006;

// Whether error says another program holds a file open in a way that stops what was asked.
bool IsHeldError(DWORD error);

// What keeps the file at path from being replaced, seen from what it is, without reading it:
// ERROR_FILE_READ_ONLY, kErrorIsAFolder, kErrorNotADiskFile, or ERROR_SUCCESS.
DWORD ReplacementBlocker(const WidePath& path);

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

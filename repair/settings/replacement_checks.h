// What can keep a file from being replaced, found out while the game still runs, and asked again
// just before it is ended: seconds of waiting can make an earlier answer stale.
#pragma once

#include <windows.h>

#include "platform/wide_path.h"
#include "repair/settings/repair_errors.h"

// The largest settings file the repair reads, copies or compares. The game writes about two
// kilobytes; a larger file is none the game made, and reading it whole would cost its size in
// memory several times over (a sparse file of gigabytes costs its maker nothing).
constexpr ULONGLONG kLargestSettingsFile = 1 << 20;

// Whether error says another program holds a file open in a way that stops what was asked, and
// will let go of it by itself: a hold (of the file, its backup or the tool's new file), or a
// deletion waiting for its last holder.
bool IsHeldError(DWORD error);

// What keeps the tool's own new file at path from taking another file's name, by the rules the
// last step meets (a rename, which a holder that shares deletion does not stop): ERROR_SUCCESS,
// kErrorNewFileHeld, or another Windows error.
DWORD NewFileObstacle(const WidePath& path);

// Whether the name at path is still there only because its file was deleted while another
// program holds it open, as Windows tells it (the last NT status is STATUS_DELETE_PENDING).
// Asked after a refusal with ERROR_ACCESS_DENIED, to tell that apart from a folder's permissions.
bool PendingDeletion(const WidePath& path);

// What keeps the file at path from being replaced, seen from what it is, without reading it:
// ERROR_FILE_READ_ONLY, kErrorIsAFolder, kErrorNotADiskFile (also a socket), kErrorLinkLoop,
// kErrorSettingsTooLarge, or ERROR_SUCCESS.
DWORD UnfitForReplacement(const WidePath& path);

// What keeps the file at path from being replaced now, by the rules that ReplaceFile meets:
// ERROR_SUCCESS (also for a file that is not there), ERROR_SHARING_VIOLATION or
// ERROR_LOCK_VIOLATION (a program holds it open without sharing its deletion),
// kErrorPendingDeletion, kErrorFileRefusesReplacement, or another Windows error.
DWORD ReplacementRefusal(const WidePath& path);

// The opening that ReplacementRefusal asks about, replaceable by tests with the answers Windows
// gives where Wine does not: Wine grants an open for DELETE that a file's ACL refuses. It
// returns the error of opening path with access, sharing everything; null restores the real one.
using ReplacementOpen = DWORD (*)(const WidePath& path, DWORD access);
void SetReplacementOpen(ReplacementOpen open);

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

// The name's file was deleted while another program still has it open. Windows keeps the name
// until that program lets go, and meanwhile refuses opening it, making a file of that name and
// renaming onto it, all with ERROR_ACCESS_DENIED, as if the folder forbade it. It goes by itself,
// like a hold.
constexpr DWORD kErrorPendingDeletion = 0x20000008;
// The same, for the backup's name (ra2.ini.bak) rather than the file's own.
constexpr DWORD kErrorBackupPendingDeletion = 0x2000000A;

// The name is a symbolic link that leads to no file, through a loop of links: nothing can be
// read from it, and the player must see it as the link it is.
constexpr DWORD kErrorLinkLoop = 0x2000000B;

// Another program holds the backup ra2.ini.bak open, so the repair's new copy of the settings
// cannot take its name: Windows refuses a rename onto an open file, whatever its holder shares.
constexpr DWORD kErrorBackupHeld = 0x2000000E;

// Another program (a virus scanner, as a rule, which opens each new file) holds the tool's own
// new settings file open without sharing its deletion, so it cannot take ra2.ini's name.
constexpr DWORD kErrorNewFileHeld = 0x2000000F;

// The largest settings file the repair reads, copies or compares. The game writes about two
// kilobytes; a larger file is none the game made, and reading it whole would cost its size in
// memory several times over (a sparse file of gigabytes costs its maker nothing).
constexpr ULONGLONG kLargestSettingsFile = 1 << 20;

// The file is larger than kLargestSettingsFile: it is neither copied nor replaced.
constexpr DWORD kErrorSettingsTooLarge = 0x2000000D;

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
DWORD ReplacementBlocker(const WidePath& path);

// What keeps the file at path from being replaced now, by the rules that ReplaceFile meets:
// ERROR_SUCCESS (also for a file that is not there), ERROR_SHARING_VIOLATION or
// ERROR_LOCK_VIOLATION (a program holds it open without sharing its deletion),
// kErrorPendingDeletion, kErrorFileRefusesReplacement, or another Windows error.
DWORD ReplacementObstacle(const WidePath& path);

// The opening that ReplacementObstacle asks about, replaceable by tests with the answers Windows
// gives where Wine does not: Wine grants an open for DELETE that a file's ACL refuses. It
// returns the error of opening path with access, sharing everything; null restores the real one.
using ReplacementOpen = DWORD (*)(const WidePath& path, DWORD access);
void SetReplacementOpen(ReplacementOpen open);

// The tool's own error codes, beside Windows' own in the same DWORD: bit 29 marks a code as an
// application's, and Windows never gives one with it set. Each says what stopped a repair, so that
// the window can tell the player; kErrorIsAFolder is Windows' own, which XP's headers lack.
#pragma once

#include <windows.h>

// The game's user's profile could not be named, so neither could the VirtualStore copy the game
// may read.
constexpr DWORD kErrorCopyUnnamed = 0x20000002;

// The file changed while it was copied (its length, its bytes or the file itself), so the copy
// may hold neither version.
constexpr DWORD kErrorRewrittenDuringCopy = 0x20000007;

// A file to be replaced changed while the repair waited, and its backup, which is the player's
// (an earlier one, or one this repair made that another program has changed since), does not hold
// what it holds now: the backup is never overwritten then.
constexpr DWORD kErrorChangedSinceKept = 0x20000005;

// The backup this repair made was changed (or replaced) by another program while the repair
// waited: whatever it holds now is not this repair's to overwrite, and it no longer keeps the
// player's settings for the repair to replace them.
constexpr DWORD kErrorOwnBackupRewritten = 0x2000000C;

// ra2.ini.bak is ra2.ini itself, or leads to it: a symbolic link, a junction or a hard link. It
// keeps nothing, and replacing ra2.ini would show the new content through it.
constexpr DWORD kErrorBackupIsTheFile = 0x20000009;

// The old file was moved aside and could not be put back: the player's settings are kept under
// the name MoveIntoPlace gives in keptPath, and the file's own name is missing or someone
// else's.
constexpr DWORD kErrorOriginalSetAside = 0x20000003;

// Windows' ERROR_DIRECTORY_NOT_SUPPORTED, which the headers of XP's day lack: the name of the
// file to be written is taken by a folder.
constexpr DWORD kErrorIsAFolder = 336;

// The file's own permissions refuse its replacement, though its folder takes new files.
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

// The file is larger than kLargestSettingsFile: it is neither copied nor replaced.
constexpr DWORD kErrorSettingsTooLarge = 0x2000000D;

#include "repair/file_replace.h"

#include "repair/temporary_files.h"

namespace {

ReplaceFunction replaceFile = ReplaceFileW;

// A symbolic link is a reparse point. ReplaceFile would move the link's target aside, out of the
// folder it lies in, and deleting that would delete the player's file elsewhere. Renaming onto a
// link replaces the link itself (as DeleteFile deletes a link and not its target): ra2.ini becomes
// a file of its own, the linked file stays as it is, and its content is in the backup.
DWORD ReplaceLink(const WidePath& from, const WidePath& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS
                                                                                                    : GetLastError();
}

}  // namespace

void SetReplaceFunction(ReplaceFunction replace) {
    replaceFile = replace ? replace : ReplaceFileW;
}

// A file that is there is replaced with ReplaceFile, never renamed onto: Windows refuses a rename
// onto a file that anyone holds open, whatever the holder shares, while ReplaceFile goes through
// wherever the holders share its deletion, and keeps the file's ACL.
DWORD MoveIntoPlace(const WidePath& from, const WidePath& to, WidePath* keptPath) {
    DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return ERROR_SUCCESS;
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return error;
        attributes = GetFileAttributesW(to.c_str());
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return ReplaceLink(from, to);
    }
    WidePath aside = UnusedAsidePath(WideFolderOf(to));
    if (replaceFile(to.c_str(), from.c_str(), aside.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        DeleteFileW(aside.c_str());  // still held, it goes once the last holder lets go
        return ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    // The old file could not be moved away: Windows' way of saying it is in use.
    if (error == ERROR_UNABLE_TO_REMOVE_REPLACED) return ERROR_SHARING_VIOLATION;
    if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) return error;
    // The old file was moved aside, but the new one could not take its name: the old one goes
    // back. Where even that fails, it stays where it is, under a name no cleanup removes, and
    // the player is told where.
    if (MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return error;
    *keptPath = aside;
    return kErrorOriginalSetAside;
}

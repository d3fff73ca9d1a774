#include "repair/settings/file_replace.h"

#include <cwchar>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/system_library.h"
#include "repair/settings/temporary_files.h"

namespace {

ReplaceFunction replaceFile = ReplaceFileW;

using FinalPathFunction = DWORD(WINAPI*)(HANDLE file, LPWSTR path, DWORD size, DWORD flags);

// Whether the name at path leads to a file elsewhere: a symbolic link. Windows shows one as a
// reparse point; Wine shows the file it leads to, whose final path then lies in another folder or
// has another name. XP has no symbolic links to files, nor the function that asks.
bool LeadsElsewhere(const WidePath& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    const auto finalPathOf = SystemFunction<FinalPathFunction>("kernel32.dll", "GetFinalPathNameByHandleW");
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueHandle file(finalPathOf ? CreateFileW(path.c_str(), 0, share, nullptr, OPEN_EXISTING, 0, nullptr) : nullptr);
    wchar_t final[MAX_PATH + 8];
    DWORD length = file.valid() ? finalPathOf(file.get(), final, MAX_PATH + 8, 0) : 0;
    if (length == 0 || length >= MAX_PATH + 8) return false;
    WidePath resolved(final, length);
    if (resolved.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        resolved.erase(0, 6)[0] = L'\\';
    } else if (resolved.compare(0, 4, L"\\\\?\\") == 0) {
        resolved.erase(0, 4);
    }
    const WidePath folder = WideFolderOf(path), resolvedFolder = WideFolderOf(resolved);
    return !SameFileOnDisk(folder.c_str(), resolvedFolder.c_str()) ||
           CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, path.c_str() + folder.size(), -1,
                          resolved.c_str() + resolvedFolder.size(), -1) != CSTR_EQUAL;
}

// ReplaceFile would move a symbolic link's target aside, out of the folder it lies in, and
// deleting that would delete the player's file elsewhere. Renaming onto a
// link replaces the link itself (as DeleteFile deletes a link and not its target): ra2.ini becomes
// a file of its own, the linked file stays as it is, and its content is in the backup.
DWORD ReplaceLink(const WidePath& from, const WidePath& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS
                                                                                                    : GetLastError();
}

// ReplaceFile opens the new file sharing nothing, so a virus scanner that opened it as it was
// written (sharing everything, as scanners do) refuses the whole replace. Such a holder does not
// stop a rename: true where the new file is held, but only by holders that share its deletion.
bool ReplacementHeldSharingDeletion(const WidePath& from) {
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueHandle alone(CreateFileW(from.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (alone.valid() || GetLastError() != ERROR_SHARING_VIOLATION) return false;
    UniqueHandle renaming(CreateFileW(from.c_str(), DELETE, share, nullptr, OPEN_EXISTING, 0, nullptr));
    return renaming.valid();
}

// The replace in two renames, as ReplaceFile makes it, for a new file held as above: the old file
// aside, then the new one into its name. Errors as MoveIntoPlace's.
DWORD ReplaceByRenames(const WidePath& from, const WidePath& to, const WidePath& aside, WidePath* keptPath) {
    if (!MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
        // The old file could not be moved away: held by a program that does not share deleting it.
        DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : error;
    }
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(aside.c_str());
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    if (MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return error;
    *keptPath = aside;
    return kErrorOriginalSetAside;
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
    if (attributes != INVALID_FILE_ATTRIBUTES && LeadsElsewhere(to, attributes)) return ReplaceLink(from, to);
    WidePath aside = UnusedAsidePath(WideFolderOf(to));
    if (replaceFile(to.c_str(), from.c_str(), aside.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        DeleteFileW(aside.c_str());  // still held, it goes once the last holder lets go
        return ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION && ReplacementHeldSharingDeletion(from)) return ReplaceByRenames(from, to, aside, keptPath);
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

#include "repair/settings/replacement_checks.h"

#include "platform/handles.h"
#include "platform/system_library.h"

namespace {

// Windows' ERROR_NO_SUCH_DEVICE, which MinGW's headers lack: Wine's answer for a socket.
constexpr DWORD kErrorNoSuchDevice = 433;

DWORD OpenError(const WidePath& path, DWORD access) {
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueHandle file(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() ? ERROR_SUCCESS : GetLastError();
}

ReplacementOpen replacementOpen = OpenError;

}  // namespace

bool IsHeldError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == kErrorPendingDeletion ||
           error == kErrorBackupPendingDeletion || error == kErrorBackupHeld || error == kErrorNewFileHeld;
}

DWORD NewFileObstacle(const WidePath& path) {
    DWORD error = replacementOpen(path, DELETE | SYNCHRONIZE);
    return error == ERROR_SHARING_VIOLATION ? kErrorNewFileHeld : error;
}

bool PendingDeletion(const WidePath& path) {
    // Windows words STATUS_DELETE_PENDING as ERROR_ACCESS_DENIED; the NT status it came from is
    // kept for the thread (ntdll has said so since XP) and tells the two apart.
    constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);
    using LastStatusFunction = LONG(WINAPI*)();
    // Looked up before the opening: the status read must be the opening's, and the lookup's own
    // calls, any of which may fail, would each leave a status of their own.
    const auto lastStatus = SystemFunction<LastStatusFunction>("ntdll.dll", "RtlGetLastNtStatus");
    if (!lastStatus) return false;
    UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return !file.valid() && GetLastError() == ERROR_ACCESS_DENIED && lastStatus() == kStatusDeletePending;
}

void SetReplacementOpen(ReplacementOpen open) {
    replacementOpen = open ? open : OpenError;
}

DWORD UnfitForReplacement(const WidePath& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kErrorIsAFolder;
        // Windows refuses to replace a read-only file but Wine does not: refuse it on both.
        if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_FILE_READ_ONLY;
        if (attributes & FILE_ATTRIBUTE_DEVICE) return kErrorNotADiskFile;
    }
    // Asked of the file itself, through any link, and without reading: an opening for no access
    // waits for nothing. A device may have no attributes to give (Wine's answer for one).
    UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) {
        if (GetFileType(file.get()) != FILE_TYPE_DISK) return kErrorNotADiskFile;
        LARGE_INTEGER size;
        const bool tooLarge = GetFileSizeEx(file.get(), &size) && static_cast<ULONGLONG>(size.QuadPart) > kLargestSettingsFile;
        return tooLarge ? kErrorSettingsTooLarge : ERROR_SUCCESS;
    }
    // A name that is there but opens as nothing a disk holds: a loop of links, or a socket (which
    // Windows' AF_UNIX sockets and Wine's view of one both refuse as no device).
    switch (GetLastError()) {
    case ERROR_CANT_RESOLVE_FILENAME: return kErrorLinkLoop;
    case kErrorNoSuchDevice:
    case ERROR_CANT_ACCESS_FILE: return kErrorNotADiskFile;
    default: return ERROR_SUCCESS;
    }
}

DWORD ReplacementRefusal(const WidePath& path) {
    // ReplaceFile opens the file it replaces for reading and deleting, sharing everything: a holder
    // that does not share deleting stops it, and so do permissions that refuse deleting.
    DWORD error = replacementOpen(path, GENERIC_READ | DELETE | SYNCHRONIZE);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
    // Refused as if by permissions, but only until the program that still holds it lets go.
    if (error == ERROR_ACCESS_DENIED && PendingDeletion(path)) return kErrorPendingDeletion;
    // It also wants the right to write the file, though not that others share writing it.
    if (error == ERROR_SUCCESS && replacementOpen(path, GENERIC_WRITE) == ERROR_ACCESS_DENIED) {
        error = ERROR_ACCESS_DENIED;
    }
    return error == ERROR_ACCESS_DENIED ? kErrorFileRefusesReplacement : error;
}

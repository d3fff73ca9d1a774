/*
 * Answers whether a path names an existing non-directory, from its attributes, and whether two
 * paths reach one file, from the identity Windows reports for each.
 */
#include "platform/files.h"

#include <windows.h>

#include "platform/handles.h"

namespace {

bool InformationOf(const wchar_t* path, BY_HANDLE_FILE_INFORMATION* info) {
    // Asking for no access and sharing everything lets this open succeed beside another program's
    // open handle; backup semantics admits directories too.
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueHandle file(CreateFileW(path, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid() && GetFileInformationByHandle(file.get(), info);
}

bool IsFileAttributes(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool IsFile(const char* path) {
    return IsFileAttributes(GetFileAttributesA(path));
}

bool IsFile(const wchar_t* path) {
    return IsFileAttributes(GetFileAttributesW(path));
}

bool SameFileOnDisk(const wchar_t* a, const wchar_t* b) {
    BY_HANDLE_FILE_INFORMATION one, other;
    // Volume serial and both index halves must agree; if either path can't be opened the answer is
    // false, before an unfilled structure is read.
    return InformationOf(a, &one) && InformationOf(b, &other) && one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

#include "platform/files.h"

#include <windows.h>

namespace {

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

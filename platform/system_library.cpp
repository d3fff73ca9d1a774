#include "platform/system_library.h"

#include <cstring>

FARPROC SystemProcedure(const char* library, const char* name) {
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    size_t nameLength = std::strlen(library);
    if (length == 0 || length + 1 + nameLength >= MAX_PATH) return nullptr;
    path[length] = '\\';
    std::memcpy(path + length + 1, library, nameLength + 1);
    // A DLL that is already loaded is found by its full path without a second load. Its own
    // dependencies are looked for beside it, in the system folder, and not by the ordinary
    // search, which starts in the tool's folder.
    HMODULE module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module ? GetProcAddress(module, name) : nullptr;
}

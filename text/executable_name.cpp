/*
 * Splits the running executable's path once and serves copies of the two halves from file-level
 * variables, which stay empty until RememberExecutablePath has run.
 */
#include "text/executable_name.h"

#include <windows.h>

namespace {

Text executableFolder;
Text executableFileName;

}  // namespace

void RememberExecutablePath() {
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    Text fullPath = TextFromBytes(ByteBuffer(path, length < MAX_PATH ? length : MAX_PATH));
    int32_t separator = LastSeparatorPosition(fullPath);
    // For C:\bin\a.exe the separator is at 7, giving C:\bin here and a.exe below.
    executableFolder = separator > 0 ? fullPath.substr(0, static_cast<size_t>(separator) - 1) : Text();
    executableFileName = fullPath.substr(static_cast<size_t>(separator));
}

Text ExecutableFolder() {
    return executableFolder;
}

Text ExecutableFileName() {
    return executableFileName;
}

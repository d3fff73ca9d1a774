#include "repair/settings_copies.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/files.h"
#include "platform/system_library.h"
#include "repair/process_names.h"

namespace {

// shell32 is loaded only by a repair that needs it: it is a large DLL for a tool that starts in
// a blink, and XP's and Vista's have this function.
using SHGetFolderPathAFunction = HRESULT(WINAPI*)(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);

Text KnownFolder(int csidl) {
    const auto getFolderPath = SystemFunction<SHGetFolderPathAFunction>("shell32.dll", "SHGetFolderPathA");
    char path[MAX_PATH] = {};
    if (!getFolderPath || getFolderPath(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return Text();
    return TextFromBytes(ByteBuffer(path, MAX_PATH));
}

// A 32-bit program is told the 32-bit Program Files folder under both names; the 64-bit one,
// which Windows virtualizes as well, is named only in the environment.
Text NativeProgramFiles() {
    char path[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableA("ProgramW6432", path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? Text(path, length) : Text();
}

bool IsInside(std::string_view path, const Text& root) {
    return !root.empty() && path.size() > root.size() + 1 && path[root.size()] == '\\' &&
           ExecutableNamesEqual(path.substr(0, root.size()), root);
}

bool IsVirtualized(std::string_view folder) {
    for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_COMMON_APPDATA, CSIDL_WINDOWS}) {
        if (IsInside(folder, KnownFolder(csidl))) return true;
    }
    return IsInside(folder, NativeProgramFiles());
}

// C:\Program Files (x86)\RA2\ra2.ini is kept as %LOCALAPPDATA%\VirtualStore\Program Files (x86)\RA2\ra2.ini.
Text VirtualStoreCopy(std::string_view path) {
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\' || !IsVirtualized(path)) return Text();
    Text localAppData = KnownFolder(CSIDL_LOCAL_APPDATA);  // none on XP, which does not virtualize
    if (localAppData.empty()) return Text();
    Text copy = ConcatText(localAppData, "\\VirtualStore", path.substr(2));
    return IsFile(copy.c_str()) ? copy : Text();
}

}  // namespace

std::vector<Text> SettingsCopies(std::string_view folder, std::string_view fileName) {
    std::vector<Text> copies{ConcatText(folder, fileName)};
    Text virtualCopy = VirtualStoreCopy(copies.front());
    if (!virtualCopy.empty()) copies.push_back(virtualCopy);
    return copies;
}

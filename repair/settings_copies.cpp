#include "repair/settings_copies.h"

#include "platform/files.h"
#include "platform/system_library.h"
#include "repair/process_names.h"

namespace {

// shell32 is loaded only by a repair that needs it: it is a large DLL for a tool that starts in
// a blink, and XP's and Vista's have this function.
HRESULT WINAPI SystemFolderPath(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path) {
    const auto getFolderPath = SystemFunction<SHGetFolderPathAFunction>("shell32.dll", "SHGetFolderPathA");
    return getFolderPath ? getFolderPath(owner, folder, token, flags, path) : E_NOTIMPL;
}

SHGetFolderPathAFunction folderPath = SystemFolderPath;

Text KnownFolder(int csidl, HANDLE token = nullptr) {
    char path[MAX_PATH] = {};
    if (folderPath(nullptr, csidl, token, SHGFP_TYPE_CURRENT, path) != S_OK) return Text();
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

// The protected folders that Windows virtualizes for a program that writes into them.
bool IsVirtualizedFolder(std::string_view path) {
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return false;  // a local drive only
    for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_COMMON_APPDATA, CSIDL_WINDOWS}) {
        if (IsInside(path, KnownFolder(csidl))) return true;
    }
    return IsInside(path, NativeProgramFiles());
}

// C:\Program Files (x86)\RA2\ra2.ini is kept as <LocalAppData>\VirtualStore\Program Files (x86)\RA2\ra2.ini,
// in the profile of the user the game runs as.
Text VirtualStoreCopy(std::string_view path, HANDLE gameToken) {
    // Asked with the game's token, the shell names the game's user's folder, not this tool's: a
    // tool elevated with an administrator's password runs as another user.
    Text localAppData = KnownFolder(CSIDL_LOCAL_APPDATA, gameToken);
    if (localAppData.empty() && gameToken) localAppData = KnownFolder(CSIDL_LOCAL_APPDATA);
    if (localAppData.empty()) return Text();  // none on XP, which does not virtualize
    Text copy = ConcatText(localAppData, "\\VirtualStore", path.substr(2));
    return IsFile(copy.c_str()) ? copy : Text();
}

}  // namespace

void SetFolderPathFunction(SHGetFolderPathAFunction function) {
    folderPath = function ? function : SystemFolderPath;
}

std::vector<SettingsCopy> PlanSettingsCopies(const Text& folderFile, const Text& storeCopy, const CopyFacts& facts) {
    SettingsCopy own{folderFile};
    // A virtualized tool's write into a protected folder it may not change succeeds, but lands in
    // its own VirtualStore, not in the folder: it must not count as written.
    own.redirected = facts.folderVirtualized && facts.toolVirtualized == TokenFact::Yes;
    if (!facts.storeCopyExists || storeCopy.empty()) return {own};

    // A virtualized game reads its VirtualStore copy whenever there is one, and the folder's own
    // file only where there is none; an elevated game, or one with a manifest, reads the
    // folder's own. Where the game's token cannot be read, both count, as the game may read either.
    if (facts.gameVirtualized == TokenFact::Yes) own.need = CopyNeed::IfAllowed;
    return {own, SettingsCopy{storeCopy}};
}

std::vector<SettingsCopy> SettingsCopies(std::string_view folder, std::string_view fileName, HANDLE gameToken,
                                         TokenFact gameVirtualized, TokenFact toolVirtualized) {
    CopyFacts facts;
    facts.gameVirtualized = gameVirtualized;
    facts.toolVirtualized = toolVirtualized;
    Text folderFile = ConcatText(folder, fileName);
    facts.folderVirtualized = IsVirtualizedFolder(folderFile);
    Text storeCopy = facts.folderVirtualized ? VirtualStoreCopy(folderFile, gameToken) : Text();
    facts.storeCopyExists = !storeCopy.empty();
    return PlanSettingsCopies(folderFile, storeCopy, facts);
}

#include "repair/settings/settings_copies.h"

#include "platform/files.h"
#include "platform/system_library.h"

namespace {

// shell32 is loaded only by a repair that needs it: it is a large DLL for a tool that starts in
// a blink, and XP's and Vista's have this function.
HRESULT WINAPI SystemFolderPath(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
    const auto getFolderPath = SystemFunction<SHGetFolderPathWFunction>("shell32.dll", "SHGetFolderPathW");
    return getFolderPath ? getFolderPath(owner, folder, token, flags, path) : E_NOTIMPL;
}

SHGetFolderPathWFunction folderPath = SystemFolderPath;

WidePath KnownFolder(int csidl, HANDLE token = nullptr) {
    wchar_t path[MAX_PATH] = {};
    if (folderPath(nullptr, csidl, token, SHGFP_TYPE_CURRENT, path) != S_OK) return WidePath();
    return WidePath(path);
}

// A 32-bit program is told the 32-bit Program Files folder under both names; the 64-bit one,
// which Windows virtualizes as well, is named only in the environment.
WidePath NativeProgramFiles() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(L"ProgramW6432", path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? WidePath(path, length) : WidePath();
}

// Letter case aside, as the file system compares names.
bool IsInside(const WidePath& path, const WidePath& root) {
    if (root.empty() || path.size() <= root.size() + 1 || path[root.size()] != L'\\') return false;
    const int length = static_cast<int>(root.size());
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, path.data(), length, root.data(), length) == CSTR_EQUAL;
}

// The protected folders that Windows virtualizes for a program that writes into them.
bool IsVirtualizedFolder(const WidePath& path) {
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;  // a local drive only
    static constexpr int kVirtualized[] = {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_COMMON_APPDATA,
                                           CSIDL_WINDOWS};
    for (int csidl : kVirtualized) {
        if (IsInside(path, KnownFolder(csidl))) return true;
    }
    return IsInside(path, NativeProgramFiles());
}

// The game's user's %LOCALAPPDATA%. Asked with the game's token, the shell names that user's
// folder, not this tool's: a tool elevated with an administrator's password runs as another
// user. Where it cannot, this tool's own folder stands in only if the game runs as this tool's
// user; empty otherwise.
WidePath GameUsersLocalAppData(HANDLE gameToken) {
    WidePath folder = gameToken ? KnownFolder(CSIDL_LOCAL_APPDATA, gameToken) : WidePath();
    if (folder.empty() && TokenIsOwnUsers(gameToken) == TokenFact::Yes) folder = KnownFolder(CSIDL_LOCAL_APPDATA);
    return folder;
}

// C:\Program Files (x86)\RA2\ra2.ini is kept as <LocalAppData>\VirtualStore\Program Files (x86)\RA2\ra2.ini.
StoreCopy FindVirtualStoreCopy(const WidePath& path, HANDLE gameToken, WidePath* copy) {
    *copy = GameUsersLocalAppData(gameToken);
    const bool named = !copy->empty();
    if (!named) *copy = L"%LOCALAPPDATA%";  // where the player can look for it
    copy->append(L"\\VirtualStore").append(path, 2);
    if (!named) return StoreCopy::Unnamed;
    // Its backup's name must fit as well: ".bak" is four more.
    if (copy->size() + 4 >= MAX_PATH) return StoreCopy::Unnamed;
    return IsFile(copy->c_str()) ? StoreCopy::Exists : StoreCopy::Missing;
}

}  // namespace

void SetFolderPathFunction(SHGetFolderPathWFunction function) {
    folderPath = function ? function : SystemFolderPath;
}

std::vector<SettingsCopy> PlanSettingsCopies(const WidePath& folderFile, const WidePath& storeCopy,
                                             const CopyFacts& facts) {
    SettingsCopy own{folderFile};
    if (!facts.folderVirtualized) return {own};
    // A virtualized tool's write into a protected folder it may not change succeeds, but lands in
    // its own VirtualStore, not in the folder: it must not count as written. A tool that cannot
    // read its own token cannot rule that out.
    own.redirected = facts.toolVirtualized != TokenFact::No;
    SettingsCopy store{storeCopy};
    store.create = facts.storeCopy == StoreCopy::Missing;
    store.unnamed = facts.storeCopy == StoreCopy::Unnamed;

    switch (facts.gameVirtualized) {
    case TokenFact::No:
        // An elevated game, or one with a manifest, reads the folder's own file. A copy that is
        // there is kept in step for when it is started normally again.
        if (facts.storeCopy == StoreCopy::Exists) return {own, store};
        return {own};
    case TokenFact::Yes:
        // A virtualized game reads its VirtualStore copy whenever there is one, and the folder's
        // own file only until Windows makes that copy, the first time the game saves its options.
        // The copy is written, or made as Windows would make it, with no rights beyond the
        // user's; the folder's own file only where this tool may.
        own.need = CopyNeed::IfAllowed;
        return {own, store};
    case TokenFact::Unknown:
        break;
    }
    // The game's token cannot be read: it may read either. Without a copy it reads the folder's
    // own file either way; a copy that cannot be looked for may be the one it reads.
    if (facts.storeCopy == StoreCopy::Missing) return {own};
    return {own, store};
}

std::vector<SettingsCopy> SettingsCopies(std::string_view folder, std::string_view fileName, HANDLE gameToken,
                                         TokenFact gameVirtualized, TokenFact toolVirtualized) {
    CopyFacts facts;
    facts.gameVirtualized = gameVirtualized;
    facts.toolVirtualized = toolVirtualized;
    WidePath folderFile = WidePathFrom(folder);
    folderFile += WidePathFrom(fileName);
    facts.folderVirtualized = SystemHasVirtualization() && IsVirtualizedFolder(folderFile);
    WidePath storeCopy;
    if (facts.folderVirtualized) facts.storeCopy = FindVirtualStoreCopy(folderFile, gameToken, &storeCopy);
    return PlanSettingsCopies(folderFile, storeCopy, facts);
}

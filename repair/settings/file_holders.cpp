/*
 * Asks the Restart Manager which processes hold some files open, then judges whether ending the
 * game could free them. A missing function, a refused session and a failed listing all give a
 * count of zero, which JudgeHold treats like a hold by the game. HoldersOf goes through a
 * replaceable pointer, while JudgeHold works only on what it is given.
 */
#include "repair/settings/file_holders.h"

#include <restartmanager.h>

#include "platform/system_library.h"

namespace {

using RmStartSessionFunction = DWORD(WINAPI*)(DWORD* session, DWORD flags, WCHAR* key);
using RmRegisterResourcesFunction = DWORD(WINAPI*)(DWORD session, UINT files, LPCWSTR* fileNames, UINT processes,
                                                   RM_UNIQUE_PROCESS* processList, UINT services, LPCWSTR* serviceNames);
using RmGetListFunction = DWORD(WINAPI*)(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO* processes,
                                         DWORD* rebootReasons);
using RmEndSessionFunction = DWORD(WINAPI*)(DWORD session);

// rstrtmgr.dll is loaded only when a file is found held: XP has none, and start-up needs none.
FileHolders RestartManagerHolders(const std::vector<WidePath>& paths) {
    FileHolders found;
    const auto start = SystemFunction<RmStartSessionFunction>("rstrtmgr.dll", "RmStartSession");
    const auto registerFiles = SystemFunction<RmRegisterResourcesFunction>("rstrtmgr.dll", "RmRegisterResources");
    const auto list = SystemFunction<RmGetListFunction>("rstrtmgr.dll", "RmGetList");
    const auto end = SystemFunction<RmEndSessionFunction>("rstrtmgr.dll", "RmEndSession");
    if (!start || !registerFiles || !list || !end) return found;

    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    // The repair asks about two copies at most: the folder's own and the VirtualStore's.
    LPCWSTR files[4];
    UINT fileCount = 0;
    // The array borrows the strings of paths, which outlive the call; a fifth path and later ones
    // are left out of the question.
    for (const WidePath& path : paths) {
        if (fileCount < sizeof files / sizeof files[0]) files[fileCount++] = path.c_str();
    }
    // With no files the session is never started, so neither reason for returning here leaves one
    // open.
    if (fileCount == 0 || start(&session, 0, key) != ERROR_SUCCESS) return found;
    RM_PROCESS_INFO processes[kMostHolders] = {};
    UINT needed = 0, count = kMostHolders;
    DWORD reasons = 0;
    DWORD listed = registerFiles(session, fileCount, files, 0, nullptr, 0, nullptr);
    if (listed == ERROR_SUCCESS) listed = list(session, &needed, &count, processes, &reasons);
    // Ended before the result is looked at, so a failed registration or listing closes the session
    // too.
    end(session);
    // ERROR_MORE_DATA still says who the first holders are, and that there are others.
    if (listed != ERROR_SUCCESS && listed != ERROR_MORE_DATA) return found;
    found.count = count < kMostHolders ? count : kMostHolders;
    for (unsigned i = 0; i < found.count; ++i) {
        FileHolder& holder = found.holders[i];
        holder.processId = processes[i].Process.dwProcessId;
        // The length -1 converts the terminator as well, so 127 single-byte characters fit and 128
        // fail.
        if (!WideCharToMultiByte(CP_ACP, 0, processes[i].strAppName, -1, holder.name, sizeof holder.name, nullptr,
                                 nullptr)) {
            holder.name[0] = '\0';
        }
    }
    return found;
}

// Never null, since SetHoldersQuery turns null into the real query; HoldersOf calls it unchecked.
HoldersQuery holdersQuery = RestartManagerHolders;

}  // namespace

FileHolders HoldersOf(const std::vector<WidePath>& paths) {
    return holdersQuery(paths);
}

void SetHoldersQuery(HoldersQuery query) {
    holdersQuery = query ? query : RestartManagerHolders;
}

HoldVerdict JudgeHold(const FileHolders& found, DWORD gameId, Text* otherNames) {
    Text names;
    bool others = false;
    for (unsigned i = 0; i < found.count && i < kMostHolders; ++i) {
        const FileHolder& holder = found.holders[i];
        if (holder.processId == gameId) continue;
        // Set before the name is looked at: a nameless holder still decides the verdict, so
        // OtherPrograms can come with empty otherNames. With game 40, holders 40 and 52 give
        // OtherPrograms, 40 alone MayBeTheGame.
        others = true;
        if (!holder.name[0]) continue;
        if (!names.empty()) names += "、";
        names += holder.name;
    }
    if (otherNames) *otherNames = names;
    return others ? HoldVerdict::OtherPrograms : HoldVerdict::MayBeTheGame;
}

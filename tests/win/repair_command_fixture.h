// The common ground of the in-process tests of what a repair shows and offers: the window made
// in this process, a stand-in game, a click run with its boxes answered from a thread of its own,
// and the substitutes for the system's answers that Wine cannot give, with what they saw. Every
// substitution a fixture makes is undone in its TearDown; what a table's rows change, each row sets.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <shlobj.h>

#include "app/click.h"
#include "app/elevated_restart.h"
#include "app/main_window.h"
#include "app/program_values.h"
#include "app/repair_command.h"
#include "platform/process_token.h"
#include "platform/deadline.h"
#include "repair/settings/file_holders.h"
#include "repair/settings/file_replace.h"
#include "repair/game/process_bitness.h"
#include "repair/game/process_target.h"
#include "repair/settings/settings_copies.h"
#include "repair/settings/prepared_replacement.h"
#include "repair/repair_lock.h"
#include "repair/settings/replacement_checks.h"
#include "repair/settings/settings_backup.h"
#include "repair/settings/temporary_files.h"
#include "repair/settings/settings_image.h"
#include "tests/support/driver.h"
#include "tests/support/box_texts.h"
#include "tests/support/replaced_import.h"
#include "tests/support/skips.h"
#include "text/executable_name.h"

namespace repair_command_fixture {

using namespace driver;


using namespace driver;

inline void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// The system's own function, where the test program's import of it may be replaced.
template <class Function>
Function Original(const char* dll, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(dll), name)));
}

inline HWND OwnMessageBox() {
    for (HWND box = FindWindowExA(nullptr, nullptr, "#32770", nullptr); box;
         box = FindWindowExA(nullptr, box, "#32770", nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(box, &owner);
        if (owner == GetCurrentProcessId() && IsWindowVisible(box)) return box;
    }
    return nullptr;
}

// Answers this process's message boxes from a thread of its own while the repair runs on the
// test's thread: each box in turn with the next answer, any box beyond them with No or OK.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::vector<int> answers)
        : answers_(std::move(answers)), thread_([this] { Run(); }) {}
    ~BoxAnswerer() { Finish(); }

    // Every box that was shown, in order. An answer the box had no button for is a failure: the
    // box would have been closed by a click the player could not make.
    std::vector<MessageBoxContent> Finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const std::string& box : unanswerable_) ADD_FAILURE() << "no button for the answer given to: " << box;
        for (const std::string& box : unowned_) ADD_FAILURE() << "a box not owned by the tool's window: " << box;
        unanswerable_.clear();
        unowned_.clear();
        return shown_;
    }

private:
    void Run() {
        while (!stop_) {
            HWND box = OwnMessageBox();
            if (!box) {
                Sleep(20);
                continue;
            }
            // Found as soon as it exists: its text may still be on the way.
            WaitUntil([box] { return !TextOf(GetDlgItem(box, 0xFFFF)).empty() || !IsWindow(box); });
            shown_.push_back(ReadMessageBox(box));
            // Owned by the window, closing the box gives the activation back to it, never to the game.
            if (MainWindow && GetWindow(box, GW_OWNER) != MainWindow) unowned_.push_back(shown_.back().title);
            size_t index = shown_.size() - 1;
            int answer = index < answers_.size() ? answers_[index] : (HasButton(box, IDNO) ? IDNO : IDOK);
            if (!HasButton(box, answer)) {
                // Recorded as a failure, and closed with a button it has, so that the repair goes
                // on and the test ends instead of waiting on a box no answer closes.
                unanswerable_.push_back(shown_.back().title);
                answer = HasButton(box, IDNO) ? IDNO : HasButton(box, IDCANCEL) ? IDCANCEL : IDOK;
            }
            PostMessageA(box, WM_COMMAND, answer, 0);
            if (!WaitUntil([box] { return !IsWindow(box); })) {
                ADD_FAILURE() << "the box \"" << shown_.back().title << "\" did not close within " << kDefaultWaitMs
                              << " ms of its answer";
            }
        }
    }

    std::vector<int> answers_;
    std::vector<MessageBoxContent> shown_;
    std::vector<std::string> unanswerable_;
    std::vector<std::string> unowned_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The substitutes and what they saw.
inline BOOL reportedElevation = FALSE;
inline BOOL elevationKnown = TRUE;
inline BOOL FakeElevationQuery(BOOL* elevated) {
    *elevated = reportedElevation;
    return elevationKnown;
}

inline DWORD moduleSnapshotError = ERROR_ACCESS_DENIED;
inline DWORD refusedProcess = 0;  // whose modules are refused; 0 for every process
// SeDebugPrivilege: whether this tool's token holds it, and whether it was enabled. Enabled, it
// opens any process whatever the process's DACL says.
inline bool debugPrivilegeHeld = false, debugPrivilegeEnabled = false;
inline bool FakeEnableDebugPrivilege() {
    if (!debugPrivilegeHeld || debugPrivilegeEnabled) return false;
    debugPrivilegeEnabled = true;
    return true;
}
inline void FakeDisableDebugPrivilege() {
    debugPrivilegeEnabled = false;
}
inline HANDLE WINAPI SnapshotRefusingModules(DWORD flags, DWORD processId) {
    const bool overridden = debugPrivilegeEnabled && moduleSnapshotError == ERROR_ACCESS_DENIED;
    if ((flags & TH32CS_SNAPMODULE) && !overridden && (refusedProcess == 0 || processId == refusedProcess)) {
        SetLastError(moduleSnapshotError);
        return INVALID_HANDLE_VALUE;
    }
    return CreateToolhelp32Snapshot(flags, processId);
}

inline HANDLE WINAPI SnapshotRefused(DWORD, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

struct StartRequest {
    std::wstring verb, file, directory;
    HWND owner = nullptr;
};
inline std::vector<StartRequest> startRequests;
inline DWORD startError = ERROR_SUCCESS;
inline BOOL WINAPI FakeShellExecuteEx(SHELLEXECUTEINFOW* info) {
    startRequests.push_back({info->lpVerb ? info->lpVerb : L"", info->lpFile ? info->lpFile : L"",
                             info->lpDirectory ? info->lpDirectory : L"", info->hwnd});
    info->hProcess = nullptr;
    SetLastError(startError);
    return startError == ERROR_SUCCESS;
}

// The restart asked for is this program's own executable, in its own folder, by their UTF-16
// names, with the prompt owned by the tool's window.
inline void ExpectOwnRestart(const StartRequest& request, HWND window) {
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path(own);
    EXPECT_EQ(request.verb, L"runas");
    EXPECT_EQ(request.file, path) << "the tool's own executable";
    EXPECT_EQ(request.directory, path.substr(0, path.rfind(L'\\'))) << "in its own folder";
    EXPECT_EQ(request.owner, window);
}

// A 32-bit tool on 64-bit Windows (or not), and which processes are 64-bit programs beside it.
inline BOOL toolUnderWow64 = TRUE;
inline std::vector<DWORD> widerProcesses;
using GetProcessIdFunction = DWORD(WINAPI*)(HANDLE process);
inline BOOL WINAPI FakeWow64Query(HANDLE process, PBOOL wow64) {
    if (process == GetCurrentProcess()) {
        *wow64 = toolUnderWow64;
        return TRUE;
    }
    // Vista's GetProcessId, which Wine has, names the process behind the handle.
    static const auto getProcessId = reinterpret_cast<GetProcessIdFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetProcessId")));
    DWORD id = getProcessId(process);
    *wow64 = std::find(widerProcesses.begin(), widerProcesses.end(), id) == widerProcesses.end();
    return TRUE;
}
// IsWow64Process2's answers: the machine a process runs as under WOW64, or
// IMAGE_FILE_MACHINE_UNKNOWN where it does not run under WOW64.
inline USHORT toolMachine = IMAGE_FILE_MACHINE_I386;
inline BOOL WINAPI FakeWow64Query2(HANDLE process, USHORT* machine, USHORT* native) {
    *native = IMAGE_FILE_MACHINE_ARM64;
    if (process == GetCurrentProcess()) {
        *machine = toolMachine;
        return TRUE;
    }
    BOOL underWow64 = TRUE;
    FakeWow64Query(process, &underWow64);
    *machine = underWow64 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_UNKNOWN;
    return TRUE;
}

// Whether this tool is still virtualized after switching it off, and whether the game is.
inline TokenFact toolVirtualized = TokenFact::Unknown;
inline TokenFact gameVirtualized = TokenFact::Unknown;
inline TokenFact FakeStopOwnVirtualization() {
    return toolVirtualized;
}
inline TokenFact FakeGameVirtualization(HANDLE) {
    return gameVirtualized;
}
// Whether the system virtualizes at all: XP does not.
inline bool systemVirtualizes = true;
inline bool FakeSystemHasVirtualization() {
    return systemVirtualizes;
}

// A file's bytes; "(none)" only where there is no such file: one that cannot be read is no
// missing one.
inline std::string Content(const std::wstring& path) {
    std::string bytes;
    if (ReadFileBytes(path, &bytes)) return bytes;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? "(none)"
               : "(the file cannot be read: error " + std::to_string(error) + ")";
}
inline std::string Content(const std::string& path) {
    return Content(Wide(path));
}

class RepairCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        RememberExecutablePath();
        ASSERT_TRUE(CreateMainWindow());
        SetElevationQuery(FakeElevationQuery);
        SetShellExecuteFunction(FakeShellExecuteEx);
        startRequests.clear();
    }
    void TearDown() override {
        SetProcessSnapshotFunction(nullptr);
        SetWow64Query(nullptr);
        SetVirtualizationCalls(nullptr, nullptr);
        SetUserCalls(nullptr, nullptr);
        SetFolderPathFunction(nullptr);
        SetHoldersQuery(nullptr);
        SetReplacementOpen(nullptr);
        SetBackupSourceOpen(nullptr);
        SetReplaceFunction(nullptr);
        SetRepairClock(nullptr, nullptr);
        refusedProcess = 0;
        SetElevationQuery(nullptr);
        SetShellExecuteFunction(nullptr);
        if (MainWindow) DestroyWindow(MainWindow);
        PumpMessages();
        Kill(game_);
        if (!folder_.empty()) RemoveFolderTree(folder_);
    }

    // A repair that succeeds closes the window, as it does for the player: the next row of a table
    // gets a new one.
    static bool WindowForNextRow() { return MainWindow || CreateMainWindow(); }

    // A stand-in game with its archive, as every install has.
    void StartGame() {
        folder_ = NewTemporaryFolder("ra2");
        ASSERT_TRUE(WriteFileBytes(folder_ + kGameArchive, ""));
        const std::string exe = CopyBuilt("stand_in_game.exe", folder_, "game.exe");
        ASSERT_FALSE(exe.empty()) << "the stand-in game was not copied into " << folder_ << ": error " << GetLastError();
        game_ = Start(exe);
        ASSERT_TRUE(game_.process.valid()) << "the stand-in game did not start: error " << game_.startError;
    }

    // Ends a row of a table: the window's messages taken, the row's game ended and its folder gone.
    void EndRow() {
        PumpMessages();
        Kill(game_);
        RemoveFolderTree(folder_);
    }

    // Runs one click's repair with the given answers; the boxes shown.
    std::vector<MessageBoxContent> RunRepair(std::vector<int> answers) {
        BoxAnswerer answerer(std::move(answers));
        RepairCommand();
        return answerer.Finish();
    }

    Program game_;
    std::string folder_;
};

inline std::vector<std::string> Titles(const std::vector<MessageBoxContent>& boxes) {
    std::vector<std::string> titles;
    for (const MessageBoxContent& box : boxes) titles.push_back(box.title);
    return titles;
}

using Titles_ = std::vector<std::string>;

// The repair's time, on a simulated clock: pauses pass at once, and the game takes as long to
// exit as a row says. Holds and refusals end at a moment of the row's choosing.
inline std::atomic<DWORD> simulatedNow{0};
inline DWORD gameExitMs = 0;          // INFINITE: not within any wait
inline DWORD endedAtMs = INFINITE;    // when the repair first waited for the game's exit
inline DWORD heldUntilMs = 0;         // every ra2.ini held for ReplaceFile's opening until then
inline DWORD replaceRefusedUntilMs = 0;  // ReplaceFile says "in use" (1175) until then
inline DWORD SimulatedNow() {
    return simulatedNow;
}
inline DWORD SimulatedWait(HANDLE object, DWORD ms) {
    if (object && endedAtMs == INFINITE) endedAtMs = simulatedNow;
    if (!object || gameExitMs > ms) {
        simulatedNow += ms;
        return WAIT_TIMEOUT;
    }
    simulatedNow += gameExitMs;
    return WaitForSingleObject(object, kDefaultWaitMs);  // really ended, it is gone in a moment
}
// Who holds ra2.ini, as the Restart Manager would say on a player's Windows: Wine's names no one
// and XP has none, so the lists are substituted, and the hold is a substitute too (the opening
// for DELETE refused for sharing, the whole time).
inline FileHolders namedHolders;
inline FileHolders FakeHolders(const std::vector<WidePath>&) {
    return namedHolders;
}
inline DWORD HeldThroughout(const WidePath& path, DWORD) {
    return path.size() > 7 && path.substr(path.size() - 7) == L"ra2.ini" ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}


// A game installed under Program Files, and the copy of ra2.ini that Windows keeps for it in the
// VirtualStore. Which copies the repair writes depends on who is virtualized (Microsoft, "UAC
// virtualization"): a 32-bit program without a manifest that runs without elevation is; its
// failed writes under Program Files land in its user's VirtualStore, and its reads find the
// VirtualStore copy first. Wine virtualizes nothing, so who is virtualized is substituted, and
// the tool's redirected writes are what it must not count on.
class VirtualizedRepairTest : public RepairCommandTest {
protected:
    void SetUp() override {
        RepairCommandTest::SetUp();
        char programFiles[MAX_PATH], localAppData[MAX_PATH];
        ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILESX86, TRUE));
        ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, localAppData, CSIDL_LOCAL_APPDATA, TRUE));
        std::string name = "ra2fix-virtual-" + std::to_string(GetCurrentProcessId());
        installed_ = std::string(programFiles) + "\\" + name + "\\";
        store_ = std::string(localAppData) + "\\VirtualStore\\" + std::string(programFiles).substr(3) + "\\" + name + "\\";
        SetVirtualizationCalls(FakeStopOwnVirtualization, FakeGameVirtualization, FakeSystemHasVirtualization);
        systemVirtualizes = true;
    }
    void TearDown() override {
        RepairCommandTest::TearDown();
        RemoveFolderTree(installed_);
        RemoveFolderTree(store_);
    }

    // A fresh install with the player's settings, the game started from it, and a VirtualStore
    // copy when asked for.
    void Install(bool withStoreCopy) {
        Kill(game_);
        RemoveFolderTree(installed_);
        RemoveFolderTree(store_);
        ASSERT_TRUE(CreateDirectoryA(installed_.c_str(), nullptr));
        ASSERT_TRUE(WriteFileBytes(installed_ + kGameArchive, ""));
        ASSERT_TRUE(WriteFileBytes(installed_ + "ra2.ini", kInstalled));
        // Without a copy, not even its folder: Windows makes both when the game first saves.
        if (withStoreCopy) {
            ASSERT_EQ(SHCreateDirectoryExA(nullptr, store_.c_str(), nullptr), ERROR_SUCCESS) << store_;
            ASSERT_TRUE(WriteFileBytes(store_ + "ra2.ini", kStored));
        }
        game_ = Start(CopyBuilt("stand_in_game.exe", installed_, "game.exe"));
        ASSERT_TRUE(game_.process.valid());
    }

    const std::string kInstalled = "[Options]\r\nGameSpeed=6\r\n; as installed\r\n";
    const std::string kStored = "[Options]\r\nGameSpeed=6\r\n; what the game wrote, kept by Windows\r\n";
    std::string installed_, store_;
};

inline DWORD HeldUntilThen(const WidePath& path, DWORD) {
    bool settings = path.size() > 7 && path.substr(path.size() - 7) == L"ra2.ini";
    return settings && simulatedNow < heldUntilMs ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}
inline BOOL WINAPI ReplaceRefusedUntilThen(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                    LPVOID exclude, LPVOID reserved) {
    if (simulatedNow < replaceRefusedUntilMs) {
        SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
        return FALSE;
    }
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}
inline FileHolders NobodyNamed(const std::vector<WidePath>&) {
    return FileHolders();
}
inline FileHolders AnotherProgramNamed(const std::vector<WidePath>&) {
    FileHolders found;
    found.count = 1;
    found.holders[0].processId = 4242;
    lstrcpynA(found.holders[0].name, "安全扫描", sizeof found.holders[0].name);
    return found;
}

}  // namespace repair_command_fixture

// What the repair shows and offers, run inside this test process with the system's answers
// substituted where Wine cannot give the ones a player's Windows gives: Wine runs every process
// elevated and lets any process open any other, so a game the tool may not read and a tool
// without administrator rights are both stand-ins here.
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

namespace {

using namespace driver;

void PumpMessages() {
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

HWND OwnMessageBox() {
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
BOOL reportedElevation = FALSE;
BOOL elevationKnown = TRUE;
BOOL FakeElevationQuery(BOOL* elevated) {
    *elevated = reportedElevation;
    return elevationKnown;
}

DWORD moduleSnapshotError = ERROR_ACCESS_DENIED;
DWORD refusedProcess = 0;  // whose modules are refused; 0 for every process
// SeDebugPrivilege: whether this tool's token holds it, and whether it was enabled. Enabled, it
// opens any process whatever the process's DACL says.
bool debugPrivilegeHeld = false, debugPrivilegeEnabled = false;
bool FakeEnableDebugPrivilege() {
    if (!debugPrivilegeHeld || debugPrivilegeEnabled) return false;
    debugPrivilegeEnabled = true;
    return true;
}
void FakeDisableDebugPrivilege() {
    debugPrivilegeEnabled = false;
}
HANDLE WINAPI SnapshotRefusingModules(DWORD flags, DWORD processId) {
    const bool overridden = debugPrivilegeEnabled && moduleSnapshotError == ERROR_ACCESS_DENIED;
    if ((flags & TH32CS_SNAPMODULE) && !overridden && (refusedProcess == 0 || processId == refusedProcess)) {
        SetLastError(moduleSnapshotError);
        return INVALID_HANDLE_VALUE;
    }
    return CreateToolhelp32Snapshot(flags, processId);
}

HANDLE WINAPI SnapshotRefused(DWORD, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

struct StartRequest {
    std::wstring verb, file, directory;
    HWND owner = nullptr;
};
std::vector<StartRequest> startRequests;
DWORD startError = ERROR_SUCCESS;
BOOL WINAPI FakeShellExecuteEx(SHELLEXECUTEINFOW* info) {
    startRequests.push_back({info->lpVerb ? info->lpVerb : L"", info->lpFile ? info->lpFile : L"",
                             info->lpDirectory ? info->lpDirectory : L"", info->hwnd});
    info->hProcess = nullptr;
    SetLastError(startError);
    return startError == ERROR_SUCCESS;
}

// The restart asked for is this program's own executable, in its own folder, by their UTF-16
// names, with the prompt owned by the tool's window.
void ExpectOwnRestart(const StartRequest& request, HWND window) {
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path(own);
    EXPECT_EQ(request.verb, L"runas");
    EXPECT_EQ(request.file, path) << "the tool's own executable";
    EXPECT_EQ(request.directory, path.substr(0, path.rfind(L'\\'))) << "in its own folder";
    EXPECT_EQ(request.owner, window);
}

// A 32-bit tool on 64-bit Windows (or not), and which processes are 64-bit programs beside it.
BOOL toolUnderWow64 = TRUE;
std::vector<DWORD> widerProcesses;
using GetProcessIdFunction = DWORD(WINAPI*)(HANDLE process);
BOOL WINAPI FakeWow64Query(HANDLE process, PBOOL wow64) {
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
USHORT toolMachine = IMAGE_FILE_MACHINE_I386;
BOOL WINAPI FakeWow64Query2(HANDLE process, USHORT* machine, USHORT* native) {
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
TokenFact toolVirtualized = TokenFact::Unknown;
TokenFact gameVirtualized = TokenFact::Unknown;
TokenFact FakeStopOwnVirtualization() {
    return toolVirtualized;
}
TokenFact FakeGameVirtualization(HANDLE) {
    return gameVirtualized;
}
// Whether the system virtualizes at all: XP does not.
bool systemVirtualizes = true;
bool FakeSystemHasVirtualization() {
    return systemVirtualizes;
}

// A file's bytes; "(none)" only where there is no such file: one that cannot be read is no
// missing one.
std::string Content(const std::wstring& path) {
    std::string bytes;
    if (ReadFileBytes(path, &bytes)) return bytes;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? "(none)"
               : "(the file cannot be read: error " + std::to_string(error) + ")";
}
std::string Content(const std::string& path) {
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

    // Runs one click's repair with the given answers; the boxes shown.
    std::vector<MessageBoxContent> RunRepair(std::vector<int> answers) {
        BoxAnswerer answerer(std::move(answers));
        RepairCommand();
        return answerer.Finish();
    }

    Program game_;
    std::string folder_;
};

std::vector<std::string> Titles(const std::vector<MessageBoxContent>& boxes) {
    std::vector<std::string> titles;
    for (const MessageBoxContent& box : boxes) titles.push_back(box.title);
    return titles;
}

using Titles_ = std::vector<std::string>;

// A game that the tool may not read: whether to offer a restart as administrator, and what each
// answer and each result of the restart leads to. A process's DACL comes from the token of the
// one that started it, so an administrator's tool may be refused a game a standard user started;
// SeDebugPrivilege, which an elevated administrator's token holds disabled, overrides any DACL.
TEST_F(RepairCommandTest, AGameWithMoreRightsGetsARestartOffered) {
    struct Case {
        const char* name;
        BOOL known, elevated;
        DWORD refusal;   // the module snapshot's error
        int answer;      // to the offer
        DWORD started;   // the restart's result
        Titles_ titles;  // the boxes, in order
        bool restartAsked, toolCloses;
        bool privilegeHeld = false;  // SeDebugPrivilege is in this tool's token
    } cases[] = {
        {"elevated, refused by the game's DACL: SeDebugPrivilege enabled, the game repaired", TRUE, TRUE,
         ERROR_ACCESS_DENIED, IDOK, ERROR_SUCCESS, {told::kRepairedTitle}, false, true, true},
        // Enabled, it still does not open a protected process.
        {"elevated, SeDebugPrivilege held but refused for another reason", TRUE, TRUE, ERROR_PARTIAL_COPY, IDOK,
         ERROR_SUCCESS, {told::kPathUnusableTitle}, false, false, true},
        {"not elevated, Yes, started", TRUE, FALSE, ERROR_ACCESS_DENIED, IDYES, ERROR_SUCCESS,
         {told::kRunsAsAdministratorTitle}, true, true},
        {"not elevated, Yes, prompt declined", TRUE, FALSE, ERROR_ACCESS_DENIED, IDYES, ERROR_CANCELLED,
         {told::kRunsAsAdministratorTitle}, true, false},
        {"not elevated, Yes, start failed: says the start failed", TRUE, FALSE, ERROR_ACCESS_DENIED, IDYES,
         ERROR_FILE_NOT_FOUND, {told::kRunsAsAdministratorTitle, told::kRestartFailedTitle}, true, false},
        {"not elevated, No", TRUE, FALSE, ERROR_ACCESS_DENIED, IDNO, ERROR_SUCCESS,
         {told::kRunsAsAdministratorTitle}, false, false},
        {"already elevated, without SeDebugPrivilege: never offered again, nor advised", TRUE, TRUE,
         ERROR_ACCESS_DENIED, IDOK, ERROR_SUCCESS, {told::kPathUnusableTitle}, false, false},
        {"elevation unknown, as on XP", FALSE, FALSE, ERROR_ACCESS_DENIED, IDOK, ERROR_SUCCESS,
         {told::kPathUnusableTitle}, false, false},
        {"refused for another reason", TRUE, FALSE, ERROR_PARTIAL_COPY, IDOK, ERROR_SUCCESS,
         {told::kPathUnusableTitle}, false, false},
    };
    SetProcessSnapshotFunction(SnapshotRefusingModules);
    SetUserCalls(nullptr, FakeEnableDebugPrivilege, FakeDisableDebugPrivilege);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WindowForNextRow());
        if (!IsRunning(game_)) {  // the first row, or one that repaired and so ended it
            Kill(game_);
            if (!folder_.empty()) RemoveFolderTree(folder_);
            StartGame();
        }
        HWND window = MainWindow;
        debugPrivilegeHeld = c.privilegeHeld;
        debugPrivilegeEnabled = false;
        elevationKnown = c.known;
        reportedElevation = c.elevated;
        moduleSnapshotError = c.refusal;
        startError = c.started;
        startRequests.clear();

        std::vector<MessageBoxContent> shown = RunRepair({c.answer});
        EXPECT_EQ(Titles(shown), c.titles);
        if (!shown.empty() && shown[0].title == told::kRunsAsAdministratorTitle) {
            EXPECT_EQ(shown[0].text, told::kRunsAsAdministratorText);
        }
        if (!shown.empty() && shown.back().title == told::kPathUnusableTitle) {
            // An elevated tool refused is refused by a protected game: more rights would not help.
            EXPECT_EQ(shown.back().text,
                      c.elevated && c.refusal == ERROR_ACCESS_DENIED ? told::kPathRefusedText : told::kPathUnusableText);
        }
        if (!shown.empty() && shown.back().title == told::kRestartFailedTitle) {
            EXPECT_EQ(shown.back().text, told::kRestartFailedText);
        }
        EXPECT_FALSE(debugPrivilegeEnabled) << "SeDebugPrivilege is put back as it was once the game is read";
        ASSERT_EQ(startRequests.size(), c.restartAsked ? 1u : 0u);
        if (c.restartAsked) ExpectOwnRestart(startRequests[0], window);
        PumpMessages();
        EXPECT_EQ(IsWindow(window) == FALSE, c.toolCloses);
        const bool repaired = c.titles == Titles_{told::kRepairedTitle};
        EXPECT_EQ(IsRunning(game_), !repaired) << "nothing is ended unless repaired";
        EXPECT_EQ(FileExists(folder_ + "ra2.ini"), repaired) << "nothing is written unless repaired";
    }
}

TEST_F(RepairCommandTest, AProcessListThatCannotBeTakenIsReportedThenTheGameAskedFor) {
    SetProcessSnapshotFunction(SnapshotRefused);
    std::vector<MessageBoxContent> shown = RunRepair({IDOK, IDOK});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "信息：");
    EXPECT_EQ(shown[0].text, told::kSnapshotFailedText);
    EXPECT_EQ(shown[1].title, told::kNotRunningTitle);
    EXPECT_EQ(shown[1].text, told::kNotRunningText);
    EXPECT_EQ(GetControlText(编辑框1), "");
}

// The titles the README's message table names, pinned as the GBK bytes a player's Windows shows;
// the tests compare the boxes with these texts. A change of wording must change this table, the
// texts and the README with it.
TEST(MessageTexts, TheTitlesAreTheOnesThePlayerIsToldOf) {
    struct Case {
        const char* shown;
        const char* gbk;
        const char* readme;
    } cases[] = {
        {told::kRepairedTitle,
         "\xCE\xDE\xD0\xE8\xD4\xD9\xB4\xCE\xD0\xDE\xB8\xB4\xA3\xAC\xC7\xEB\xD7\xD4\xD0\xD0\xC9\xE8\xD6\xC3\xD3\xCE"
         "\xCF\xB7\xC3\xDC\xC2\xEB\xA3\xA1",
         "repaired"},
        {told::kNotRunningTitle, "\xC7\xEB\xCF\xC8\xD4\xCB\xD0\xD0\xD3\xCE\xCF\xB7", "no game running"},
        {told::kNotTheGameTitle, "\xD5\xE2\xBF\xC9\xC4\xDC\xB2\xBB\xCA\xC7\xBA\xEC\xBE\xAF\x32", "may not be the game"},
        {told::kRunsAsAdministratorTitle, "\xD3\xCE\xCF\xB7\xD2\xD4\xB9\xDC\xC0\xED\xD4\xB1\xC9\xED\xB7\xDD\xD4\xCB\xD0\xD0",
         "game runs as administrator"},
        {told::kNeedsAdministratorTitle, "\xD0\xE8\xD2\xAA\xB9\xDC\xC0\xED\xD4\xB1\xC8\xA8\xCF\xDE", "needs administrator rights"},
        {told::kRestartFailedTitle, "\xCE\xDE\xB7\xA8\xD2\xD4\xB9\xDC\xC0\xED\xD4\xB1\xC9\xED\xB7\xDD\xC6\xF4\xB6\xAF",
         "cannot restart as administrator"},
        {told::kPathUnusableTitle, "\xCE\xDE\xB7\xA8\xB6\xC1\xC8\xA1\xD3\xCE\xCF\xB7\xC2\xB7\xBE\xB6", "path unusable"},
        {told::kBackupFailedTitle, "\xCE\xDE\xB7\xA8\xB1\xB8\xB7\xDD\xC9\xE8\xD6\xC3", "backup failed"},
        {told::kWriteFailedTitle, "\xD0\xB4\xC8\xEB\xC9\xE8\xD6\xC3\xCA\xA7\xB0\xDC", "write failed"},
        {told::kCopyWriteFailedTitle, "\xC9\xE8\xD6\xC3\xB8\xB1\xB1\xBE\xD0\xB4\xC8\xEB\xCA\xA7\xB0\xDC", "copy write failed"},
        {told::kNotStartedTitle, "\xCE\xDE\xB7\xA8\xBF\xAA\xCA\xBC\xD0\xDE\xB8\xB4", "the repair could not start"},
        {told::kAnotherRepairTitle, "\xC1\xED\xD2\xBB\xB8\xF6\xD0\xDE\xB8\xB4\xD5\xFD\xD4\xDA\xBD\xF8\xD0\xD0",
         "another repair under way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readme);
        EXPECT_EQ(std::string(c.shown), std::string(c.gbk));
    }
}

// The repair's time, on a simulated clock: pauses pass at once, and the game takes as long to
// exit as a row says. Holds and refusals end at a moment of the row's choosing.
std::atomic<DWORD> simulatedNow{0};
DWORD gameExitMs = 0;          // INFINITE: not within any wait
DWORD endedAtMs = INFINITE;    // when the repair first waited for the game's exit
DWORD heldUntilMs = 0;         // every ra2.ini held for ReplaceFile's opening until then
DWORD replaceRefusedUntilMs = 0;  // ReplaceFile says "in use" (1175) until then
DWORD SimulatedNow() {
    return simulatedNow;
}
DWORD SimulatedWait(HANDLE object, DWORD ms) {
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
FileHolders namedHolders;
FileHolders FakeHolders(const std::vector<WidePath>&) {
    return namedHolders;
}
DWORD HeldThroughout(const WidePath& path, DWORD) {
    return path.size() > 7 && path.substr(path.size() - 7) == L"ra2.ini" ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

TEST_F(RepairCommandTest, AHeldFileEndsTheGameOnlyWhereTheGameMayHoldIt) {
    constexpr DWORD kTheGame = 0;  // stands for the game's own process id in the rows
    const std::string notepad = "记事本", scanner = "安全扫描";
    struct Named {
        DWORD processId;
        std::string name;
    };
    struct Case {
        const char* rule;
        std::vector<Named> holders;
        bool gameEnded;
        std::string cause;
    } cases[] = {
        // XP has no rstrtmgr.dll, and a Restart Manager that answers may name no one (Wine's
        // does, for any file): a hold with no named holder may be the game's.
        {"nobody named: no Restart Manager, or it cannot see the holder", {}, true, told::kHeldCause},
        // RmGetList names the processes that hold the registered file: the game alone.
        {"the game alone named", {{kTheGame, "Red Alert 2"}}, true, told::kHeldCause},
        // Another program named: ending the game would free nothing.
        {"another program named", {{4242, notepad}}, false, told::kHeldByCause + notepad + told::kHeldByEnd},
        {"the game and two others named", {{kTheGame, "Red Alert 2"}, {4242, notepad}, {4343, scanner}}, false,
         told::kHeldByCause + notepad + "、" + scanner + told::kHeldByEnd},
        // RM_PROCESS_INFO may carry an empty application name: the player is told it is in use.
        {"another program named without a name", {{4242, ""}}, false, told::kHeldCause},
    };
    SetReplacementOpen(HeldThroughout);
    SetHoldersQuery(FakeHolders);
    SetRepairClock(SimulatedNow, SimulatedWait);  // the hold lasts the repair's whole time, at once
    gameExitMs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(WindowForNextRow());
        StartGame();
        ASSERT_TRUE(WriteFileBytes(folder_ + "ra2.ini", "[Options]\r\nGameSpeed=6\r\n"));
        namedHolders.count = static_cast<unsigned>(c.holders.size());
        for (size_t i = 0; i < c.holders.size(); ++i) {
            FileHolder& holder = namedHolders.holders[i];
            holder.processId = c.holders[i].processId == kTheGame ? game_.processId : c.holders[i].processId;
            lstrcpynA(holder.name, c.holders[i].name.c_str(), sizeof holder.name);
        }

        std::vector<MessageBoxContent> shown = RunRepair({});
        ASSERT_EQ(Titles(shown), Titles_{told::kWriteFailedTitle});
        EXPECT_EQ(shown[0].text, told::kWriteFailedText + folder_ + "ra2.ini\n\n" + c.cause +
                                     (c.gameEnded ? told::kGameEndedNothingChanged : told::kGameRunningNothingChanged) +
                                     "\n" + told::kHeldAdvice);
        EXPECT_EQ(IsRunning(game_), !c.gameEnded);
        EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"}));
        PumpMessages();
        Kill(game_);
        RemoveFolderTree(folder_);
    }
    SetHoldersQuery(nullptr);
    SetReplacementOpen(nullptr);
}

// Windows' answers to the tool's opening of ra2.ini for its backup, while the game runs and once
// it has gone. Wine enforces no file ACL, so a file that cannot be read is a substitute.
DWORD backupRefusalWhileRunning = ERROR_SUCCESS, backupRefusalAfterwards = ERROR_SUCCESS;
const Program* backupGame = nullptr;
HANDLE FakeBackupOpen(const WidePath& path) {
    DWORD refusal = IsRunning(*backupGame) ? backupRefusalWhileRunning : backupRefusalAfterwards;
    if (refusal == ERROR_SUCCESS) {
        return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }
    SetLastError(refusal);
    return INVALID_HANDLE_VALUE;
}

// Settings that cannot be read are still the player's: no backup, nothing written. The game
// itself may hold ra2.ini without sharing reading it; it is ended to free the file, and if the
// file still cannot be read then, the box says the game has ended.
TEST_F(RepairCommandTest, SettingsThatCannotBeReadAreKeptAndTheGamesStateTold) {
    struct Case {
        const char* rule;
        DWORD whileRunning, afterwards;
        BOOL elevated;
        Titles_ titles;
        const char* state;  // in the box
        bool gameEnded;
        const char* cause = told::kBackupDeniedCause;
        const char* advice = told::kDeniedAdvice;
    } cases[] = {
        // An ACL that denies reading refuses the opening with access denied. A tool that is not
        // elevated offers to get the rights first (declined here), the game still running.
        {"an ACL that denies reading, the tool not elevated", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, FALSE,
         {told::kNeedsAdministratorTitle}, "", false},
        {"an ACL that denies reading, the tool elevated", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, TRUE,
         {told::kBackupFailedTitle}, told::kGameRunningNothingChanged, false},
        // A holder that does not share reading refuses it for sharing: maybe the game, which is
        // ended to free it; the rights are not offered for a game that has been ended.
        {"held by the game, then refused by its ACL", ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, FALSE,
         {told::kBackupFailedTitle}, told::kGameEndedNothingChanged, true},
        {"held by the game, readable once it has gone", ERROR_SHARING_VIOLATION, ERROR_SUCCESS, FALSE,
         {told::kRepairedTitle}, "", true},
        // Whatever else Windows answers, the box has a cause and advice that fit a backup.
        {"a refusal of no known kind: the fallback cause and the backup's advice", ERROR_INVALID_FUNCTION,
         ERROR_INVALID_FUNCTION, TRUE, {told::kBackupFailedTitle}, told::kGameRunningNothingChanged, false,
         told::kBackupOtherCause, told::kBackupFailedAdvice},
    };
    SetBackupSourceOpen(FakeBackupOpen);
    backupGame = &game_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(WindowForNextRow());
        StartGame();
        const std::string settings = "[Options]\r\nGameSpeed=6\r\n";
        ASSERT_TRUE(WriteFileBytes(folder_ + "ra2.ini", settings));
        backupRefusalWhileRunning = c.whileRunning;
        backupRefusalAfterwards = c.afterwards;
        elevationKnown = TRUE;
        reportedElevation = c.elevated;

        std::vector<MessageBoxContent> shown = RunRepair({});
        ASSERT_EQ(Titles(shown), c.titles);
        EXPECT_EQ(IsRunning(game_), !c.gameEnded);
        if (c.titles[0] != told::kRepairedTitle) {
            if (c.titles[0] == told::kBackupFailedTitle) {
                EXPECT_EQ(shown[0].text, std::string(told::kBackupFailedText) + folder_ + "ra2.ini\n\n" + c.cause +
                                             c.state + "\n" + c.advice);
            }
            std::string now;
            EXPECT_TRUE(ReadFileBytes(folder_ + "ra2.ini", &now) && now == settings) << "the settings as they were";
            EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"game.exe", "ra2.ini", "ra2.mix"}));
        }
        PumpMessages();
        Kill(game_);
        RemoveFolderTree(folder_);
    }
    SetBackupSourceOpen(nullptr);
}

// The game is a 32-bit program. On 64-bit Windows a 32-bit tool cannot read the modules of a
// 64-bit one (Toolhelp fails with ERROR_PARTIAL_COPY), and IsWow64Process tells the two apart:
// a 64-bit Game.exe (every RPG Maker MZ game) is never the game, and never changes the message.
// Wine runs the stand-ins as 64-bit programs beside this 64-bit test, so the answers are
// substituted: the tool under WOW64, and the processes named 64-bit.
TEST_F(RepairCommandTest, A64BitProgramCalledGameExeIsNeverTheGame) {
    constexpr USHORT kNotUnderWow64 = IMAGE_FILE_MACHINE_UNKNOWN, kX86 = IMAGE_FILE_MACHINE_I386;
    struct Case {
        const char* name;
        BOOL toolUnderWow64;  // IsWow64Process's answer for the tool
        bool rpgIsWider;   // the program without the archive is a 64-bit one
        bool gameRunning;  // a game that refuses the tool runs too (run as administrator)
        Titles_ titles;
        bool hasQuery2 = false;  // kernel32 exports IsWow64Process2 (Windows 10 1709 and later)
        USHORT toolMachine = kX86;  // its answer for the tool
    } cases[] = {
        // Only the 64-bit program: the game is not running, whatever the list says.
        {"only a 64-bit Game.exe", TRUE, true, false, {told::kNotRunningTitle}},
        // The game run as administrator is the one to talk about, whatever the list order.
        {"the elevated game and a 64-bit Game.exe", TRUE, true, true, {told::kRunsAsAdministratorTitle}},
        // On 32-bit Windows nothing is wider: the program is a candidate, and the player is asked.
        {"32-bit Windows: asked about it", FALSE, true, false, {told::kNotTheGameTitle}},
        // IsWow64Process sets FALSE for "a 32-bit application running under 64-bit Windows 10 on
        // ARM"; IsWow64Process2 gives the tool's machine as x86 there, and IMAGE_FILE_MACHINE_UNKNOWN
        // for a process not under WOW64, an x64 or ARM64 one.
        {"Windows on ARM: IsWow64Process2 tells", FALSE, true, false, {told::kNotRunningTitle}, true, kX86},
        {"x64 Windows 10 1709 and later: IsWow64Process2 tells", TRUE, true, false, {told::kNotRunningTitle}, true, kX86},
        {"32-bit Windows 10: the tool is not under WOW64, nothing is wider", FALSE, true, false, {told::kNotTheGameTitle},
         true, kNotUnderWow64},
    };
    SetProcessSnapshotFunction(SnapshotRefusingModules);
    moduleSnapshotError = ERROR_ACCESS_DENIED;
    elevationKnown = TRUE;
    reportedElevation = FALSE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WindowForNextRow());
        std::string rpgFolder = NewTemporaryFolder("rpg");
        Program rpg = Start(CopyBuilt("stand_in_game.exe", rpgFolder, "Game.exe"));
        ASSERT_TRUE(rpg.process.valid());
        Program game;
        std::string gameFolder;
        if (c.gameRunning) {
            gameFolder = NewTemporaryFolder("ra2");
            ASSERT_TRUE(WriteFileBytes(gameFolder + kGameArchive, ""));
            game = Start(CopyBuilt("stand_in_game.exe", gameFolder, "game.exe"));
            ASSERT_TRUE(game.process.valid());
        }
        SetWow64Query(FakeWow64Query, c.hasQuery2 ? FakeWow64Query2 : nullptr);
        toolUnderWow64 = c.toolUnderWow64;
        toolMachine = c.toolMachine;
        widerProcesses = c.rpgIsWider ? std::vector<DWORD>{rpg.processId} : std::vector<DWORD>{};
        refusedProcess = c.gameRunning ? game.processId : static_cast<DWORD>(-1);

        // No to whatever asks (the question about the program, the offer of a restart); OK to a
        // box that only tells.
        const bool asks = c.titles[0] == told::kNotTheGameTitle || c.titles[0] == told::kRunsAsAdministratorTitle;
        EXPECT_EQ(Titles(RunRepair({asks ? IDNO : IDOK})), c.titles);
        EXPECT_TRUE(IsRunning(rpg)) << "the 64-bit program is never ended";
        EXPECT_FALSE(FileExists(rpgFolder + "ra2.ini")) << "nor its folder written";
        if (c.gameRunning) {
            EXPECT_TRUE(IsRunning(game));
        }
        Kill(rpg);
        Kill(game);
        RemoveFolderTree(rpgFolder);
        if (!gameFolder.empty()) RemoveFolderTree(gameFolder);
        PumpMessages();
    }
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

TEST_F(VirtualizedRepairTest, WritesTheCopyTheGameReadsOrOffersTheRightsToDoSo) {
    const std::string image(GameSettingsImage());
    const std::string none = "(none)";
    struct Case {
        const char* name;
        TokenFact tool, game;  // virtualized: the tool after switching its own off, the game
        bool storeCopy;
        BOOL elevationKnown, elevated;
        int answer;
        Titles_ titles;
        std::string installed, installedBackup, stored, storedBackup;
        bool gameEnded, restartAsked;
        bool folderRefuses = false;  // as Program Files does to a tool that is neither elevated nor virtualized
        bool folderFileRefuses = false;  // the folder's own ra2.ini refuses its replacement
        bool systemVirtualizes = true;   // false: XP
    } cases[] = {
        // Both started normally, as most players do: the game reads its VirtualStore copy, which
        // the tool writes; the folder's own file it may not write is no concern, and nothing asks.
        {"tool and game virtualized, with a copy", TokenFact::Yes, TokenFact::Yes, true, TRUE, FALSE, IDOK,
         {told::kRepairedTitle}, kInstalled, none, image, kStored, true, false},
        // An elevated game, or one with a manifest, is not virtualized and reads the folder's own
        // file, which a virtualized tool cannot reach: it offers to get the rights, game running.
        {"game not virtualized: declined", TokenFact::Yes, TokenFact::No, true, TRUE, FALSE, IDNO,
         {told::kNeedsAdministratorTitle}, kInstalled, none, kStored, none, false, false},
        {"game not virtualized: restarted", TokenFact::Yes, TokenFact::No, true, TRUE, FALSE, IDYES,
         {told::kNeedsAdministratorTitle}, kInstalled, none, kStored, none, false, true},
        // Without a VirtualStore copy a virtualized game reads the folder's own file, until Windows
        // makes the copy the first time the game saves its options; from then on it reads the
        // copy. The tool makes that copy, with its folders, as Windows would: no rights asked,
        // the folder's own file left as it is.
        {"no copy yet", TokenFact::Yes, TokenFact::Yes, false, TRUE, FALSE, IDOK, {told::kRepairedTitle}, kInstalled, none,
         image, none, true, false},
        {"no copy yet, switched off, folder refuses", TokenFact::No, TokenFact::Yes, false, TRUE, FALSE, IDOK,
         {told::kRepairedTitle}, kInstalled, none, image, none, true, false, true},
        // A game that is not virtualized gets no copy: it would never read one.
        {"no copy, game not virtualized", TokenFact::No, TokenFact::No, false, TRUE, TRUE, IDOK, {told::kRepairedTitle}, image,
         kInstalled, none, none, true, false},
        // On Vista and later a tool that cannot read its own token may be virtualized: its write
        // into the folder the game reads may not reach it, so the rights are offered instead.
        {"tool's own token unreadable, game not virtualized", TokenFact::Unknown, TokenFact::No, true, TRUE, FALSE,
         IDNO, {told::kNeedsAdministratorTitle}, kInstalled, none, kStored, none, false, false},
        // A tool that is not virtualized (elevated, or switched off) reaches both files.
        {"tool not virtualized", TokenFact::No, TokenFact::Yes, true, TRUE, TRUE, IDOK, {told::kRepairedTitle}, image,
         kInstalled, image, kStored, true, false},
        // On a player's Windows the tool switches its virtualization off, and Program Files then
        // refuses it outright: the copy the game reads is written, the folder's own is left...
        {"switched off, folder refuses, game virtualized", TokenFact::No, TokenFact::Yes, true, TRUE, FALSE, IDOK,
         {told::kRepairedTitle}, kInstalled, none, image, kStored, true, false, true},
        // ...unless the game reads that one: then the backup is refused first, and the rights offered.
        {"switched off, folder refuses, game not virtualized", TokenFact::No, TokenFact::No, true, TRUE, FALSE, IDNO,
         {told::kNeedsAdministratorTitle}, kInstalled, none, kStored, none, false, false, true},
        // The folder's own file, which the game does not read, refusing its replacement keeps the
        // copy the game reads from being written neither before the game is ended nor after.
        {"game virtualized, the folder's own file refuses", TokenFact::No, TokenFact::Yes, true, TRUE, TRUE, IDOK,
         {told::kRepairedTitle}, kInstalled, kInstalled, image, kStored, true, false, false, true},
        // XP has no virtualization and no VirtualStore: the folder's own file, as ever.
        {"XP", TokenFact::Unknown, TokenFact::Unknown, false, FALSE, FALSE, IDOK, {told::kRepairedTitle}, image,
         kInstalled, none, none, true, false, false, false, false},
        // The game's token unreadable: it may read either copy, so both must be written; a tool
        // that cannot tell its own elevation is told plainly that it lacks the rights.
        {"game unknown, elevation unknown", TokenFact::Yes, TokenFact::Unknown, true, FALSE, FALSE, IDOK,
         {told::kWriteFailedTitle}, kInstalled, none, kStored, none, false, false},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WindowForNextRow());
        HWND window = MainWindow;
        Install(c.storeCopy);
        toolVirtualized = c.tool;
        gameVirtualized = c.game;
        systemVirtualizes = c.systemVirtualizes;
        elevationKnown = c.elevationKnown;
        reportedElevation = c.elevated;
        startRequests.clear();

        if ((c.folderRefuses && !RefuseNewFiles(installed_, true)) ||
            (c.folderFileRefuses && !RefuseChanges(installed_ + "ra2.ini", true))) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.name;
            continue;
        }
        std::vector<MessageBoxContent> shown = RunRepair({c.answer});
        if (c.folderRefuses) {
            EXPECT_TRUE(RefuseNewFiles(installed_, false));
        }
        if (c.folderFileRefuses) {
            EXPECT_TRUE(RefuseChanges(installed_ + "ra2.ini", false));
        }
        EXPECT_EQ(Titles(shown), c.titles);
        if (!shown.empty() && shown[0].title == told::kNeedsAdministratorTitle) {
            EXPECT_EQ(shown[0].text, std::string(told::kNeedsAdministratorText) + installed_ + "ra2.ini" +
                                         told::kNeedsAdministratorQuestion);
        }
        if (!shown.empty() && shown[0].title == told::kWriteFailedTitle) {
            EXPECT_EQ(shown[0].text, std::string(told::kWriteFailedText) + installed_ + "ra2.ini\n\n" +
                                         told::kDeniedCause + told::kGameRunningNothingChanged + "\n" +
                                         told::kDeniedAdvice);
        }
        EXPECT_EQ(Content(installed_ + "ra2.ini"), c.installed);
        EXPECT_EQ(Content(installed_ + "ra2.ini.bak"), c.installedBackup);
        EXPECT_EQ(Content(store_ + "ra2.ini"), c.stored);
        EXPECT_EQ(Content(store_ + "ra2.ini.bak"), c.storedBackup);
        EXPECT_EQ(IsRunning(game_), !c.gameEnded);
        EXPECT_FALSE(debugPrivilegeEnabled) << "SeDebugPrivilege is put back as it was once the game is read";
        ASSERT_EQ(startRequests.size(), c.restartAsked ? 1u : 0u);
        if (c.restartAsked) ExpectOwnRestart(startRequests[0], window);
        PumpMessages();
    }
    // The other rows ran; these need the Linux immutable flag, which stands for Program Files'
    // refusal and for a file's ACL.
    if (!skipped.empty()) {
        SKIP_UNLESS_CI("chattr could not set the immutable flag here (it needs root, e2fsprogs and a file system "
                       "that has the flag): rows not run: " + skipped);
    }
}

// The copy moved in second refused at the last step, after the folder's own was moved in: the
// player is told which copy, and that the game has ended. ReplaceFile's refusal is substituted
// (1176: the replacement could not take the name, both files as they were), so the box is shown
// whatever the platform's ReplaceFile lets through.
const std::wstring* refusedTarget = nullptr;
BOOL WINAPI ReplaceRefusingOne(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                               LPVOID reserved) {
    if (refusedTarget && lstrcmpiW(replaced, refusedTarget->c_str()) == 0) {
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
        return FALSE;
    }
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

TEST_F(VirtualizedRepairTest, ACopyRefusedAtTheLastStepIsNamedWithTheGamesState) {
    const std::string image(GameSettingsImage());
    struct Case {
        const char* rule;
        TokenFact game;
        Titles_ titles;
        std::string installedAfter;
    } cases[] = {
        // It may read either: both are required, the folder's own moved in first.
        {"the game's token unknown: the folder's own written, the copy named", TokenFact::Unknown,
         {told::kCopyWriteFailedTitle}, image},
        // A virtualized game reads the copy: it is moved in first, and the folder's own, which
        // the game does not read, is written only once it is.
        {"a virtualized game: the copy it reads comes first, so nothing is written", TokenFact::Yes,
         {told::kWriteFailedTitle}, kInstalled},
    };
    toolVirtualized = TokenFact::No;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        PumpMessages();
        ASSERT_TRUE(WindowForNextRow());
        gameVirtualized = c.game;
        Install(true);
        const std::wstring storeCopy = Wide(store_ + "ra2.ini");
        refusedTarget = &storeCopy;
        SetReplaceFunction(ReplaceRefusingOne);
        std::vector<MessageBoxContent> shown = RunRepair({});
        SetReplaceFunction(nullptr);

        EXPECT_EQ(Content(installed_ + "ra2.ini"), c.installedAfter);
        EXPECT_FALSE(IsRunning(game_));
        ASSERT_EQ(Titles(shown), c.titles);
        const std::string shownFile = store_ + "ra2.ini";
        if (c.titles[0] == told::kCopyWriteFailedTitle) {
            EXPECT_EQ(shown[0].text, std::string(told::kCopyWriteFailedText) + shownFile + "\n" + told::kGameEnded +
                                         told::kCopyWriteFailedAdvice);
        } else {
            // 1176 is no cause the tool can name: Windows refused the write.
            EXPECT_EQ(shown[0].text, std::string(told::kWriteFailedText) + shownFile + "\n\n" + told::kOtherCause +
                                         told::kGameEndedNothingChanged + "\n" + told::kOtherAdvice);
        }
        EXPECT_EQ(Content(store_ + "ra2.ini"), kStored) << "the copy is as it was";
        EXPECT_EQ(Content(store_ + "ra2.ini.bak"), kStored);
        EXPECT_EQ(FilesIn(store_), (std::vector<std::string>{"ra2.ini", "ra2.ini.bak"})) << "no leftovers";
    }
}

// ReplaceFile moving the old file aside and then failing (1177), while another program takes the
// file's name, or holds the old file where it was moved (a scanner looking at the new name): the
// old file cannot go back. The player's settings stay under the ~k2
// name, which no cleanup removes, and the box names it and says what ra2.ini is now.
const std::string takenByAnother = "[Options]\r\n; written by another program\r\n";
bool nameTakenMeanwhile = true;
UniqueHandle asideHeld;
BOOL WINAPI ReplaceFailingMidway(LPCWSTR replaced, LPCWSTR, LPCWSTR backup, DWORD, LPVOID, LPVOID) {
    MoveFileW(replaced, backup);
    if (nameTakenMeanwhile) {
        WriteFileBytes(std::wstring(replaced), takenByAnother);
    } else {
        asideHeld = UniqueHandle(CreateFileW(backup, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    return FALSE;
}

TEST_F(RepairCommandTest, SettingsSetAsideByAFailedReplacementAreKeptAndNamed) {
    for (bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "another program took the name" : "nothing has the name");
        ASSERT_TRUE(WindowForNextRow());
        StartGame();
        const std::string settings = "[Options]\r\nGameSpeed=6\r\n";
        ASSERT_TRUE(WriteFileBytes(folder_ + "ra2.ini", settings));
        nameTakenMeanwhile = taken;
        SetReplaceFunction(ReplaceFailingMidway);
        std::vector<MessageBoxContent> shown = RunRepair({});
        SetReplaceFunction(nullptr);
        asideHeld.reset();

        ASSERT_EQ(Titles(shown), Titles_{told::kWriteFailedTitle});
        std::vector<std::string> kept;
        for (const std::string& name : FilesIn(folder_)) {
            if (name.rfind("~k2", 0) == 0) kept.push_back(name);
        }
        ASSERT_EQ(kept.size(), 1u) << "the player's settings, set aside";
        std::string keptSettings;
        EXPECT_TRUE(ReadFileBytes(folder_ + kept[0], &keptSettings) && keptSettings == settings);
        EXPECT_EQ(shown[0].text, std::string(told::kWriteFailedText) + folder_ + "ra2.ini\n\n" + told::kSetAsideCause +
                                     folder_ + kept[0] + (taken ? told::kSetAsideNew : told::kSetAsideMissing) + "。" +
                                     told::kGameEnded + "\n" + told::kSetAsideAdvice);
        EXPECT_EQ(RemoveAbandonedTemporaryFiles(Wide(folder_), 0), 0) << "no cleanup takes it";
        EXPECT_TRUE(FileExists(folder_ + kept[0]));
        std::string now;
        EXPECT_EQ(ReadFileBytes(folder_ + "ra2.ini", &now), taken);
        if (taken) {
            EXPECT_EQ(now, takenByAnother);
        }
        PumpMessages();
        Kill(game_);
        RemoveFolderTree(folder_);
    }
}

// Another copy's repair that does not end within the time one click may take: this copy tells
// the player so and neither ends the game nor touches the file. The other copy is a thread here,
// since the lock is the machine's and a thread of this process is as much another owner.
TEST_F(RepairCommandTest, ARepairKeptWaitingByAnotherCopyChangesNothing) {
    StartGame();
    const std::string settings = "[Options]\r\nGameSpeed=6\r\n";
    ASSERT_TRUE(WriteFileBytes(folder_ + "ra2.ini", settings));
    std::atomic<bool> taken{false}, done{false};
    std::thread otherCopy([&] {
        UniqueHandle lock = OpenRepairLock();
        if (!lock.valid() || WaitForSingleObject(lock.get(), kDefaultWaitMs) != WAIT_OBJECT_0) return;
        taken = true;
        while (!done) Sleep(10);
        ReleaseMutex(lock.get());
    });
    const bool otherCopyRepairs = WaitUntil([&] { return taken.load(); }, 10000);
    std::vector<MessageBoxContent> shown;
    if (otherCopyRepairs) shown = RunRepair({});
    done = true;
    otherCopy.join();
    ASSERT_TRUE(otherCopyRepairs) << "the machine's repair lock could not be had";

    ASSERT_EQ(Titles(shown), Titles_{told::kAnotherRepairTitle});
    EXPECT_EQ(shown[0].text, told::kAnotherRepairText);
    EXPECT_TRUE(IsRunning(game_));
    EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"game.exe", "ra2.ini", "ra2.mix"}));
    std::string now;
    EXPECT_TRUE(ReadFileBytes(folder_ + "ra2.ini", &now) && now == settings);
    EXPECT_TRUE(IsWindow(MainWindow)) << "the tool stays";
}

DWORD HeldUntilThen(const WidePath& path, DWORD) {
    bool settings = path.size() > 7 && path.substr(path.size() - 7) == L"ra2.ini";
    return settings && simulatedNow < heldUntilMs ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}
BOOL WINAPI ReplaceRefusedUntilThen(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                    LPVOID exclude, LPVOID reserved) {
    if (simulatedNow < replaceRefusedUntilMs) {
        SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
        return FALSE;
    }
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}
FileHolders NobodyNamed(const std::vector<WidePath>&) {
    return FileHolders();
}
FileHolders AnotherProgramNamed(const std::vector<WidePath>&) {
    FileHolders found;
    found.count = 1;
    found.holders[0].processId = 4242;
    lstrcpynA(found.holders[0].name, "安全扫描", sizeof found.holders[0].name);
    return found;
}

// Windows says the session ends once the game has been ended, while a hold that outlasts the repair
// keeps ra2.ini from being written: every wait left is cut to the grace the session's end allows,
// on the simulated clock, instead of running to the repair's whole time. The end is said through
// the window, as Windows says it, and the wait goes on only once the click has heard it.
constexpr DWORD kStatedSessionGraceMs = 2000;  // the players' account: "占用最多再等 2 秒"
DWORD sessionEndedAtMs = INFINITE;
DWORD WaitEndingTheSessionOnceTheGameIsEnded(HANDLE object, DWORD ms) {
    DWORD result = SimulatedWait(object, ms);
    if (endedAtMs != INFINITE && sessionEndedAtMs == INFINITE) {
        sessionEndedAtMs = simulatedNow;
        PostMessageA(MainWindow, WM_ENDSESSION, TRUE, 0);
        WaitUntil([] { return ClickUnderWay() && ClickUnderWay()->sessionEnding(); }, 5000);
        Sleep(50);  // the cut follows the flag at once
    }
    return result;
}

TEST_F(RepairCommandTest, TheSessionsEndAfterTheGameIsEndedCutsTheWaitsThatAreLeft) {
    SetReplacementOpen(HeldThroughout);
    SetHoldersQuery(NobodyNamed);
    SetRepairClock(SimulatedNow, WaitEndingTheSessionOnceTheGameIsEnded);
    gameExitMs = 0;
    simulatedNow = 0;
    endedAtMs = INFINITE;
    sessionEndedAtMs = INFINITE;
    StartGame();
    const std::string settings = "[Options]\r\nGameSpeed=6\r\n";
    ASSERT_TRUE(WriteFileBytes(folder_ + "ra2.ini", settings));
    std::vector<MessageBoxContent> shown = RunRepair({});
    EXPECT_TRUE(shown.empty()) << "a box for a player who is gone";
    ASSERT_NE(sessionEndedAtMs, INFINITE) << "the game was never ended";
    EXPECT_FALSE(IsRunning(game_));
    EXPECT_LE(simulatedNow - sessionEndedAtMs, kStatedSessionGraceMs + 100)  // and one poll of 100 ms
        << "the waits after the session's end ran on to " << simulatedNow << " ms";
    EXPECT_EQ(Content(folder_ + "ra2.ini"), settings) << "held throughout: nothing written";
    SetHoldersQuery(nullptr);
    SetReplacementOpen(nullptr);
}

// WM_ENDSESSION with FALSE says the session goes on after all: during a click it changes nothing,
// with ENDSESSION_CLOSEAPP or without, and the box of the repair comes as it would.
LPARAM endSessionFlags = 0;
bool endSessionPosted = false;
DWORD WaitPostingASessionThatGoesOn(HANDLE object, DWORD ms) {
    if (!endSessionPosted) {
        endSessionPosted = true;
        PostMessageA(MainWindow, WM_ENDSESSION, FALSE, endSessionFlags);
        Sleep(200);  // for the click to take it
    }
    return SimulatedWait(object, ms);
}

TEST_F(RepairCommandTest, ASessionThatGoesOnChangesNothing) {
    SetRepairClock(SimulatedNow, WaitPostingASessionThatGoesOn);
    gameExitMs = 0;
    for (LPARAM flags : {LPARAM(0), LPARAM(ENDSESSION_CLOSEAPP)}) {
        SCOPED_TRACE(flags ? "with ENDSESSION_CLOSEAPP" : "without flags");
        ASSERT_TRUE(WindowForNextRow());
        StartGame();
        ASSERT_TRUE(WriteFileBytes(folder_ + "ra2.ini", "[Options]\r\nGameSpeed=6\r\n"));
        endSessionFlags = flags;
        endSessionPosted = false;
        std::vector<MessageBoxContent> shown = RunRepair({});
        EXPECT_TRUE(endSessionPosted) << "the repair never waited";
        EXPECT_EQ(Titles(shown), Titles_{told::kRepairedTitle});
        EXPECT_EQ(Content(folder_ + "ra2.ini"), std::string(GameSettingsImage()));
        PumpMessages();
        Kill(game_);
        RemoveFolderTree(folder_);
    }
}

// Every wait of a repair draws on one budget: whatever holds what, the box comes within it, and
// the wait before the game is ended is at most the README's two seconds, for all copies together.
TEST_F(VirtualizedRepairTest, EveryWaitDrawsOnOneDeadline) {
    constexpr DWORD kReadmeHoldWaitMs = 2000;  // "最多 2 秒"
    constexpr DWORD kReadmeBudgetMs = 6000;    // "加起来最多 6 秒"
    constexpr DWORD kLater = INFINITE;
    struct Case {
        const char* rule;
        bool twoCopies;
        DWORD heldUntil, exitTakes, refusedUntil;
        Titles_ titles;
        std::string shows;  // the box's text where written; after the file's path, its cause and the game's state where not
        bool written;
        bool anotherNamed = false;  // the Restart Manager names another program as the holder
    } cases[] = {
        {"a hold by a program Windows names, over within a second: waited out, never blamed", false, 1000, 0, 0,
         {told::kRepairedTitle}, told::kRepairedText, true, true},
        {"held past the deadline, and the game not gone by then: the box says it may still run", false, kLater,
         kLater, 0, {told::kWriteFailedTitle}, std::string(told::kHeldCause) + told::kGameMayRunNothingChanged, false},
        {"two copies held throughout: waited out together for 2 s, the game ended, then until the deadline", true,
         kLater, 0, 0, {told::kWriteFailedTitle}, std::string(told::kHeldCause) + told::kGameEndedNothingChanged, false},
        {"two copies held until 1.5 s: both free before the game is ended", true, 1500, 0, 0, {told::kRepairedTitle},
         told::kRepairedText, true},
        {"a hold released just before the deadline: written", false, kReadmeBudgetMs - 300, 0, 0, {told::kRepairedTitle},
         told::kRepairedText, true},
        {"a hold released just after the deadline: in use, the game ended", false, kReadmeBudgetMs + 300, 0, 0,
         {told::kWriteFailedTitle}, std::string(told::kHeldCause) + told::kGameEndedNothingChanged, false},
        {"a game slow to exit is waited for", false, 0, 3000, 0, {told::kRepairedTitle}, told::kRepairedText, true},
        {"a game not gone by the deadline may still run: written, and the box says so", false, 0, kLater, 0,
         {told::kRepairedTitle}, std::string(told::kRepairedText) + "\n\n" + told::kGameMayRun + told::kRepairedGameMayRun, true},
        {"the last step refused as in use (1175) for a while: waited out", false, 0, 0, 3000, {told::kRepairedTitle},
         told::kRepairedText, true},
        {"the last step refused as in use past the deadline: told as in use, never as a refusal", false, 0, 0, kLater,
         {told::kWriteFailedTitle}, std::string(told::kHeldCause) + told::kGameEndedNothingChanged, false},
    };
    SetRepairClock(SimulatedNow, SimulatedWait);
    SetReplacementOpen(HeldUntilThen);
    SetReplaceFunction(ReplaceRefusedUntilThen);
    toolVirtualized = TokenFact::No;
    gameVirtualized = TokenFact::No;  // reads the folder's own file; a VirtualStore copy is kept in step
    const std::string image(GameSettingsImage());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(WindowForNextRow());
        Install(c.twoCopies);
        simulatedNow = 0;
        endedAtMs = INFINITE;
        heldUntilMs = c.heldUntil;
        gameExitMs = c.exitTakes;
        replaceRefusedUntilMs = c.refusedUntil;
        SetHoldersQuery(c.anotherNamed ? AnotherProgramNamed : NobodyNamed);

        std::vector<MessageBoxContent> shown = RunRepair({});
        ASSERT_EQ(Titles(shown), c.titles);
        // A failure names the folder's own file, which the game reads, also where both copies are held.
        EXPECT_EQ(shown[0].text, c.written ? c.shows
                                           : told::kWriteFailedText + installed_ + "ra2.ini\n\n" + c.shows + "\n" +
                                                 told::kHeldAdvice);
        EXPECT_LE(simulatedNow.load(), kReadmeBudgetMs) << "the box came after the repair's time";
        EXPECT_LE(endedAtMs, kReadmeHoldWaitMs) << "waited longer than the README says before ending the game";
        EXPECT_FALSE(IsRunning(game_));
        EXPECT_EQ(Content(installed_ + "ra2.ini"), c.written ? image : kInstalled);
        if (c.twoCopies) {
            EXPECT_EQ(Content(store_ + "ra2.ini"), c.written ? image : kStored);
        }
        PumpMessages();
    }
}

// ReplaceFile answering "access denied" at the last step, as Windows does for a file pending
// deletion until its last holder lets go, or for one that has just been made read-only: the
// refusal is asked about with the checks made before the game was ended, never blamed on the
// folder's rights, which were checked then.
DWORD deniedUntilMs = 0;
bool deniedTurnsReadOnly = false;
BOOL WINAPI ReplaceDeniedUntilThen(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                                   LPVOID reserved) {
    if (simulatedNow < deniedUntilMs) {
        if (deniedTurnsReadOnly) SetFileAttributesW(replaced, FILE_ATTRIBUTE_READONLY);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

TEST_F(RepairCommandTest, AccessDeniedAtTheLastStepIsAskedAgain) {
    const std::string player = "[Options]\r\nGameSpeed=6\r\n";
    struct Case {
        const char* rule;
        DWORD deniedUntil;
        bool turnsReadOnly;
        std::string text;  // after kWriteFailedText and the file's path; empty: repaired
    } cases[] = {
        {"denied for a second, nothing else in the way (pending deletion): waited out like a hold", 1000, false, ""},
        {"denied past the deadline, nothing else in the way: told as in use", INFINITE, false,
         std::string(told::kHeldCause) + told::kGameEndedNothingChanged + "\n" + told::kHeldAdvice},
        {"denied, the file made read-only just then: told as read-only", INFINITE, true,
         std::string(told::kReadOnlyCause) + told::kGameEndedNothingChanged + "\n" + told::kReadOnlyAdvice},
    };
    SetRepairClock(SimulatedNow, SimulatedWait);
    SetReplaceFunction(ReplaceDeniedUntilThen);
    gameExitMs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(WindowForNextRow());
        StartGame();
        const std::string ini = folder_ + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, player));
        simulatedNow = 0;
        deniedUntilMs = c.deniedUntil;
        deniedTurnsReadOnly = c.turnsReadOnly;
        std::vector<MessageBoxContent> shown = RunRepair({});
        SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_EQ(Titles(shown), Titles_{c.text.empty() ? told::kRepairedTitle : told::kWriteFailedTitle});
        EXPECT_EQ(shown[0].text, c.text.empty() ? std::string(told::kRepairedText)
                                                : told::kWriteFailedText + ini + "\n\n" + c.text);
        EXPECT_FALSE(IsRunning(game_));
        std::string now;
        EXPECT_TRUE(ReadFileBytes(ini, &now) && now == (c.text.empty() ? std::string(GameSettingsImage()) : player));
        PumpMessages();
        Kill(game_);
        RemoveFolderTree(folder_);
    }
    SetReplaceFunction(nullptr);
}

// Where no thread can be had for the work, the window could not answer while it waits; where the
// message guard cannot be installed, what arrives meanwhile could end the window under the work.
// Either way nothing is started, and the box says so.
HANDLE WINAPI NoThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}
HHOOK WINAPI NoHook(int, HOOKPROC, HINSTANCE, DWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

TEST_F(RepairCommandTest, AClickWhoseWorkCannotStartSaysSo) {
    struct Case {
        const char* rule;
        const char* library;
        const char* function;
        void* replacement;
    } cases[] = {
        {"no thread for the work", "kernel32.dll", "CreateThread", reinterpret_cast<void*>(NoThread)},
        {"no message guard", "user32.dll", "SetWindowsHookExA", reinterpret_cast<void*>(NoHook)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(WindowForNextRow());
        StartGame();
        ASSERT_TRUE(WriteFileBytes(folder_ + "ra2.ini", "[Options]\r\nGameSpeed=6\r\n"));
        std::vector<MessageBoxContent> shown;
        {
            ReplacedImport refused(c.library, c.function, c.replacement);
            ASSERT_TRUE(refused.active());
            shown = RunRepair({});
        }
        ASSERT_EQ(Titles(shown), Titles_{told::kNotStartedTitle});
        EXPECT_EQ(shown[0].text, told::kNotStartedText);
        EXPECT_TRUE(IsRunning(game_));
        EXPECT_EQ(Content(folder_ + "ra2.ini"), "[Options]\r\nGameSpeed=6\r\n");
        EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"game.exe", "ra2.ini", "ra2.mix"}));
        EXPECT_TRUE(MainWindow && IsWindowEnabled(MainWindow)) << "the window is the player's again";
        PumpMessages();
        Kill(game_);
        RemoveFolderTree(folder_);
    }
}

// The reason Windows shows beside the tool while it keeps the session from ending (Vista and
// later: ShutdownBlockReasonCreate) is given while the work runs, the window disabled, and taken
// back before each box, which the player can answer; Wine shows none, so the pair is substituted.
struct ReasonEvent {
    std::string what;  // "reason", "no reason", "box"
    HWND window;
    bool windowEnabled;
    std::wstring reason;
};
std::vector<ReasonEvent> reasonEvents;
BOOL WINAPI FakeReasonCreate(HWND window, LPCWSTR reason) {
    reasonEvents.push_back({"reason", window, IsWindowEnabled(window) != FALSE, reason});
    return TRUE;
}
BOOL WINAPI FakeReasonDestroy(HWND window) {
    reasonEvents.push_back({"no reason", window, IsWindowEnabled(window) != FALSE, L""});
    return TRUE;
}
int WINAPI BoxNoted(HWND owner, LPCSTR text, LPCSTR caption, UINT flags) {
    reasonEvents.push_back({"box", owner, MainWindow && IsWindowEnabled(MainWindow), L""});
    return Original<decltype(&MessageBoxA)>("user32.dll", "MessageBoxA")(owner, text, caption, flags);
}

TEST_F(RepairCommandTest, TheReasonForTheSessionsWaitIsGivenOnlyWhileTheWorkRuns) {
    struct Case {
        const char* rule;
        bool gameRuns, archive;
        std::vector<int> answers;
        std::vector<std::string> events;
    } cases[] = {
        {"no game: the work, then its box", false, true, {}, {"reason", "no reason", "box"}},
        {"a game.exe without the archive, answered Yes: the work, the question, the repair, its box", true, false,
         {IDYES, IDOK}, {"reason", "no reason", "box", "reason", "no reason", "box"}},
    };
    SetShutdownReasonCalls(FakeReasonCreate, FakeReasonDestroy);
    ReplacedImport box("user32.dll", "MessageBoxA", reinterpret_cast<void*>(BoxNoted));
    ASSERT_TRUE(box.active());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(WindowForNextRow());
        if (c.gameRuns) {
            folder_ = NewTemporaryFolder("reason");
            if (c.archive) {
                ASSERT_TRUE(WriteFileBytes(folder_ + kGameArchive, ""));
            }
            game_ = Start(CopyBuilt("stand_in_game.exe", folder_, "game.exe"));
            ASSERT_TRUE(game_.process.valid());
        }
        reasonEvents.clear();
        const HWND window = MainWindow;
        RunRepair(c.answers);
        std::vector<std::string> events;
        for (const ReasonEvent& event : reasonEvents) {
            events.push_back(event.what);
            EXPECT_EQ(event.window, window) << event.what << ": not the tool's window";
            if (event.what == "reason") {
                EXPECT_EQ(event.reason, L"正在修复红警2的设置,几秒内完成,完成后本工具自动退出。");
                EXPECT_FALSE(event.windowEnabled) << "the window was not disabled while the work ran";
            }
            if (event.what == "box") {
                EXPECT_TRUE(event.windowEnabled) << "a box over a window disabled already";
            }
        }
        EXPECT_EQ(events, c.events);
        PumpMessages();
        Kill(game_);
        if (!folder_.empty()) RemoveFolderTree(folder_);
        folder_.clear();
    }
    SetShutdownReasonCalls(nullptr, nullptr);
}

// A name pending deletion: a file deleted while another program (a scanner, an indexer) still has
// it open keeps its name until that program lets go. Meanwhile Windows refuses opening it, making
// a file of that name and renaming onto it, all as ERROR_ACCESS_DENIED, and keeps the NT status
// STATUS_DELETE_PENDING for the opening; Wine frees the name at once. Windows' answers are
// substituted for the names a row makes pending, on the simulated clock.
constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);
constexpr LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
std::vector<std::wstring> pendingNames;  // pending until pendingUntilMs
DWORD pendingFromMs = 0, pendingUntilMs = 0;
bool pendingTemporaryName = false;  // the first temporary name the repair makes is pending
bool pendingFileAtGameEnd = false;  // ra2.ini is deleted, still held, as the game is ended

template <class Function>
Function Kernel32(const char* name) {
    return Original<Function>("kernel32.dll", name);
}

// Sets the last error as Windows does for an NT status, the status kept for the thread.
void FailWithStatus(LONG status) {
    using ToDosError = ULONG(WINAPI*)(LONG);
    static const auto toDosError = reinterpret_cast<ToDosError>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
    SetLastError(toDosError(status));
}

bool Pending(LPCWSTR path) {
    if (!path || simulatedNow < pendingFromMs || simulatedNow >= pendingUntilMs) return false;
    for (const std::wstring& name : pendingNames) {
        if (_wcsicmp(name.c_str(), path) == 0) return true;
    }
    return false;
}

HANDLE WINAPI CreateRefusingPending(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE model) {
    const std::wstring name = path;
    if (pendingTemporaryName && disposition == CREATE_NEW && name.find(L"\\~r2") != std::wstring::npos) {
        pendingTemporaryName = false;
        pendingNames.push_back(name);
    }
    if (Pending(path)) {
        FailWithStatus(kStatusDeletePending);
        return INVALID_HANDLE_VALUE;
    }
    return Kernel32<decltype(&CreateFileW)>("CreateFileW")(path, access, share, security, disposition, flags, model);
}

DWORD WINAPI AttributesRefusingPending(LPCWSTR path) {
    if (Pending(path)) {
        FailWithStatus(kStatusDeletePending);
        return INVALID_FILE_ATTRIBUTES;
    }
    return Kernel32<decltype(&GetFileAttributesW)>("GetFileAttributesW")(path);
}

BOOL WINAPI MoveRefusingPending(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (Pending(to)) {
        FailWithStatus(kStatusAccessDenied);
        return FALSE;
    }
    return Kernel32<decltype(&MoveFileExW)>("MoveFileExW")(from, to, flags);
}

// The game's exit is waited for on the simulated clock; a row may have ra2.ini deleted then by a
// program that still holds it, pending for a while from that moment.
DWORD WaitDeletingAtGameEnd(HANDLE object, DWORD ms) {
    if (object && pendingFileAtGameEnd && endedAtMs == INFINITE) {
        EXPECT_TRUE(Kernel32<decltype(&DeleteFileW)>("DeleteFileW")(pendingNames.front().c_str()));
        if (pendingUntilMs != INFINITE) pendingUntilMs += simulatedNow;
        pendingFromMs = simulatedNow;
    }
    return SimulatedWait(object, ms);
}

// The thread's last NT status is whatever the last failing call left: PendingDeletion reads the
// opening's own, whatever the lookup of the function that reads it does. The lookup here fails a
// call of its own (with another status) before it goes on, as a missing DLL's search would.
HMODULE WINAPI LookUpFailingACallFirst(LPCSTR name, HANDLE file, DWORD flags) {
    FailWithStatus(kStatusAccessDenied);
    return Kernel32<decltype(&LoadLibraryExA)>("LoadLibraryExA")(name, file, flags);
}

TEST(PendingDeletionTest, TheStatusReadIsTheOpeningsWhateverTheLookupLeaves) {
    const std::wstring name = Wide(NewTemporaryFolder("pending")) + L"ra2.ini";
    pendingNames = {name};
    pendingFromMs = 0;
    pendingUntilMs = INFINITE;
    simulatedNow = 0;
    ReplacedImport create("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(CreateRefusingPending));
    ReplacedImport lookUp("kernel32.dll", "LoadLibraryExA", reinterpret_cast<void*>(LookUpFailingACallFirst));
    ASSERT_TRUE(create.active() && lookUp.active());
    EXPECT_TRUE(PendingDeletion(name)) << "the lookup's own status was read";
    pendingNames.clear();
    EXPECT_FALSE(PendingDeletion(name)) << "a name that is not pending is not";
    RemoveFolderTree(name.substr(0, name.size() - 7));
}

TEST_F(RepairCommandTest, ANamePendingDeletionIsWaitedForAndToldAsWhatItIs) {
    const std::string player = "[Options]\r\nGameSpeed=6\r\n", image(GameSettingsImage());
    const std::string none = "(none)";
    enum class Name { Backup, Temporary, FileAtGameEnd };
    struct Case {
        const char* rule;
        Name pending;
        DWORD forMs;
        std::string title, text;  // text after kWriteFailedText and the path, for a failure
        bool gameRuns;
        std::string ini, bak;
        bool waited;
    } cases[] = {
        {"ra2.ini.bak pending deletion for a second: waited for, then backed up and repaired", Name::Backup, 1000,
         told::kRepairedTitle, "", false, image, player, true},
        // A hold that may be the game's: the game is ended, and the box says so.
        {"ra2.ini.bak pending deletion throughout: told as pending deletion, not as the folder's rights",
         Name::Backup, INFINITE, told::kWriteFailedTitle,
         std::string(told::kBackupPendingDeletionCause) + told::kGameEndedNothingChanged + "\n" +
             told::kPendingDeletionAdvice,
         false, player, none, true},
        // Another temporary name serves as well: nothing to wait for.
        {"a temporary name pending deletion: another is taken at once", Name::Temporary, INFINITE,
         told::kRepairedTitle, "", false, image, player, false},
        {"ra2.ini deleted as the game is ended, pending for a second: waited for, then written",
         Name::FileAtGameEnd, 1000, told::kRepairedTitle, "", false, image, player, true},
        {"ra2.ini deleted as the game is ended, pending throughout: told as pending deletion, the backup kept",
         Name::FileAtGameEnd, INFINITE, told::kWriteFailedTitle,
         std::string(told::kPendingDeletionCause) + told::kGameEndedNothingChanged + "\n" +
             told::kPendingDeletionAdvice,
         false, none, player, true},
    };
    SetRepairClock(SimulatedNow, WaitDeletingAtGameEnd);
    SetHoldersQuery(NobodyNamed);
    ReplacedImport create("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(CreateRefusingPending));
    ReplacedImport attributes("kernel32.dll", "GetFileAttributesW", reinterpret_cast<void*>(AttributesRefusingPending));
    ReplacedImport move("kernel32.dll", "MoveFileExW", reinterpret_cast<void*>(MoveRefusingPending));
    ASSERT_TRUE(create.active() && attributes.active() && move.active());
    gameExitMs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(WindowForNextRow());
        StartGame();
        const std::string ini = folder_ + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, player));
        simulatedNow = 0;
        endedAtMs = INFINITE;
        pendingNames.clear();
        if (c.pending == Name::Backup) pendingNames.push_back(Wide(ini + ".bak"));
        if (c.pending == Name::FileAtGameEnd) pendingNames.push_back(Wide(ini));
        pendingTemporaryName = c.pending == Name::Temporary;
        pendingFileAtGameEnd = c.pending == Name::FileAtGameEnd;
        pendingFromMs = c.pending == Name::FileAtGameEnd ? INFINITE : 0;  // from the game's end on
        pendingUntilMs = c.forMs;

        std::vector<MessageBoxContent> shown = RunRepair({});
        pendingNames.clear();
        ASSERT_EQ(Titles(shown), Titles_{c.title});
        EXPECT_EQ(shown[0].text, c.title == told::kRepairedTitle ? std::string(told::kRepairedText)
                                                                   : told::kWriteFailedText + ini + "\n\n" + c.text);
        EXPECT_EQ(IsRunning(game_), c.gameRuns);
        EXPECT_EQ(simulatedNow.load() > 0, c.waited) << simulatedNow.load() << " ms waited";
        EXPECT_EQ(Content(ini), c.ini);
        EXPECT_EQ(Content(ini + ".bak"), c.bak);
        std::vector<std::string> files{"game.exe"};
        if (c.ini != none) files.push_back("ra2.ini");
        if (c.bak != none) files.push_back("ra2.ini.bak");
        files.push_back("ra2.mix");
        EXPECT_EQ(FilesIn(folder_), files) << "nothing left behind";
        PumpMessages();
        Kill(game_);
        RemoveFolderTree(folder_);
    }
    pendingFileAtGameEnd = false;
    SetHoldersQuery(nullptr);
}

// The last step waits out a hold after the game has been ended, and another program acts on the
// folder meanwhile: the backup is looked at again before each new try, so the file is never
// replaced while its settings are kept nowhere else. ReplaceFile's first answer is Windows' for a
// file in use (ERROR_UNABLE_TO_REMOVE_REPLACED), given just after the other program acted.
enum class DuringTheLastWait { DeleteBackup, RewriteFile };
DuringTheLastWait duringTheLastWait = DuringTheLastWait::DeleteBackup;
int replaceCalls = 0;
const char kRewrittenAtTheLastStep[] = "[Options]\r\nGameSpeed=3\r\n; rewritten during the last wait\r\n";
BOOL WINAPI ReplaceInUseOnceWhileTheFolderChanges(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                                  LPVOID exclude, LPVOID reserved) {
    if (++replaceCalls == 1) {
        const std::wstring file = replaced;
        if (duringTheLastWait == DuringTheLastWait::DeleteBackup) {
            DeleteFileW((file + L".bak").c_str());
        } else {
            WriteFileBytes(file, kRewrittenAtTheLastStep);
        }
        SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
        return FALSE;
    }
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

TEST_F(RepairCommandTest, TheBackupIsLookedAtAgainBeforeEachTryOfTheLastStep) {
    const std::string player = "[Options]\r\nGameSpeed=6\r\n";
    struct Case {
        const char* rule;
        DuringTheLastWait what;
        std::string bak;
    } cases[] = {
        {"this repair's backup deleted during the last wait: made again before the next try",
         DuringTheLastWait::DeleteBackup, player},
        {"ra2.ini rewritten during the last wait: backed up again before the next try", DuringTheLastWait::RewriteFile,
         kRewrittenAtTheLastStep},
    };
    SetRepairClock(SimulatedNow, SimulatedWait);
    SetReplaceFunction(ReplaceInUseOnceWhileTheFolderChanges);
    gameExitMs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(WindowForNextRow());
        StartGame();
        const std::string ini = folder_ + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, player));
        simulatedNow = 0;
        replaceCalls = 0;
        duringTheLastWait = c.what;
        std::vector<MessageBoxContent> shown = RunRepair({});
        ASSERT_EQ(Titles(shown), Titles_{told::kRepairedTitle}) << (shown.empty() ? "" : shown[0].text);
        EXPECT_EQ(replaceCalls, 2);
        EXPECT_EQ(Content(ini), std::string(GameSettingsImage()));
        EXPECT_EQ(Content(ini + ".bak"), c.bak) << "the settings replaced are kept";
        EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"}));
        PumpMessages();
        Kill(game_);
        RemoveFolderTree(folder_);
    }
    SetReplaceFunction(nullptr);
}

// What changes between the first checks and the moment the game is to be ended: ending the game
// costs the player the running game, so it buys a repair that nothing seen by then keeps from
// being written, and the player's settings outlive whatever another program did meanwhile. The
// openings of ra2.ini that look for obstacles are counted: the first checks make two, the last
// check the next two. A row makes the file refused or held from the third on, or has another
// program act on the folder at the second, once the backup has been made.
enum class Meddling {
    None,
    Rewrite,              // ra2.ini rewritten with the row's bytes
    RewriteKeepingTime,   // the same, and its last write set back, as FAT's 2-second clock may leave it
    RewriteBoth,          // ra2.ini rewritten, and ra2.ini.bak too
    RewriteBackup,        // ra2.ini.bak rewritten
    DeleteFile,           // ra2.ini deleted
    DeleteBackup,         // ra2.ini.bak deleted
    LinkBackup,           // ra2.ini.bak made another name of ra2.ini (a hard link)
    GameExits,            // the game exits by itself
    RewriteHoldingBackup,  // ra2.ini rewritten, and ra2.ini.bak held open (sharing all but deleting)
};
DWORD obstacleFromOpening = 0, obstacleNow = ERROR_SUCCESS, meddleAtOpening = 0, openings = 0;
Meddling meddling = Meddling::None;
std::string rewriteWith;
HANDLE meddledGame = nullptr;
// A hold of ra2.ini.bak, as a scanner or a folder watcher keeps one: Windows refuses a rename onto
// a file that is open, whatever its holder shares. Let go once the simulated clock reaches the end.
UniqueHandle heldBackup;
DWORD backupHeldForMs = 0, backupHeldUntilMs = 0;
DWORD WaitLettingGoOfTheBackup(HANDLE object, DWORD ms) {
    DWORD result = SimulatedWait(object, ms);
    if (heldBackup.valid() && simulatedNow >= backupHeldUntilMs) heldBackup.reset();
    return result;
}
const char kOtherBackup[] = "; written over ra2.ini.bak by another program\r\n";

void Meddle(const WidePath& path) {
    const std::wstring backup = path + L".bak";
    switch (meddling) {
    case Meddling::None: break;
    case Meddling::Rewrite:
    case Meddling::RewriteBoth:
    case Meddling::RewriteBackup:
        if (meddling != Meddling::RewriteBackup) WriteFileBytes(path, rewriteWith);
        if (meddling != Meddling::Rewrite) WriteFileBytes(backup, kOtherBackup);
        break;
    case Meddling::RewriteKeepingTime: {
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        FILETIME written;
        DWORD done = 0;
        EXPECT_TRUE(file.valid() && GetFileTime(file.get(), nullptr, nullptr, &written));
        EXPECT_TRUE(WriteFile(file.get(), rewriteWith.data(), static_cast<DWORD>(rewriteWith.size()), &done, nullptr));
        EXPECT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &written));
        break;
    }
    case Meddling::DeleteFile: EXPECT_TRUE(DeleteFileW(path.c_str())); break;
    case Meddling::DeleteBackup: EXPECT_TRUE(DeleteFileW(backup.c_str())); break;
    case Meddling::LinkBackup:
        EXPECT_TRUE(DeleteFileW(backup.c_str()));
        EXPECT_TRUE(CreateHardLinkW(backup.c_str(), path.c_str(), nullptr));
        break;
    case Meddling::GameExits:
        TerminateProcess(meddledGame, 0);
        WaitForSingleObject(meddledGame, kDefaultWaitMs);
        break;
    case Meddling::RewriteHoldingBackup:
        WriteFileBytes(path, rewriteWith);
        heldBackup = UniqueHandle(CreateFileW(backup.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_TRUE(heldBackup.valid());
        backupHeldUntilMs = backupHeldForMs == INFINITE ? INFINITE : simulatedNow + backupHeldForMs;
        break;
    }
}

DWORD OpeningCounted(const WidePath& path, DWORD access) {
    if (path.size() < 7 || path.substr(path.size() - 7) != L"ra2.ini") return ERROR_SUCCESS;
    ++openings;
    if (openings == meddleAtOpening) Meddle(path);
    if (obstacleFromOpening && openings >= obstacleFromOpening) return obstacleNow;
    UniqueHandle file(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() ? ERROR_SUCCESS : GetLastError();
}

// Windows refuses to terminate a process that has already exited ("TerminateProcess ... fails with
// ERROR_ACCESS_DENIED" once it has terminated); Wine says it succeeded.
BOOL WINAPI TerminateAsWindowsDoes(HANDLE process, UINT code) {
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    using Terminate = BOOL(WINAPI*)(HANDLE, UINT);
    static const auto real = reinterpret_cast<Terminate>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "TerminateProcess")));
    return real(process, code);
}

TEST_F(RepairCommandTest, TheLastCheckBeforeTheGameIsEndedSeesWhatChanged) {
    const std::string player = "[Options]\r\nGameSpeed=6\r\n", earlier = "[Options]\r\nGameSpeed=2\r\n; earlier\r\n";
    const std::string rewritten = "[Options]\r\nGameSpeed=4\r\n; rewritten by another program\r\n";
    const std::string sameLength = "[Options]\r\nGameSpeed=2\r\n";
    const std::string image(GameSettingsImage());
    const std::string refused = std::string(told::kGameRunningNothingChanged) + "\n";
    struct Case {
        const char* rule;
        bool earlierBackup;
        DWORD obstacle;       // from the last check on
        Meddling meddling;    // just before the last check
        std::string rewrite;  // what a rewrite writes
        bool anotherNamed;    // the Restart Manager names another program as the holder
        std::string title;
        std::string text;  // after the box's first line and the file's path, for a failure
        bool gameRuns;
        std::string ini, bak;
        DWORD backupHeldMs = 0;     // for RewriteHoldingBackup
        const char* named = "";     // after ra2.ini's path: the file the box names is another
    } cases[] = {
        {"refused at the last check by the file's own permissions: the game runs on", false, ERROR_ACCESS_DENIED,
         Meddling::None, "", false, told::kWriteFailedTitle,
         std::string(told::kRefusedCause) + refused + told::kRefusedAdvice, true, player, player},
        {"held at the last check: Windows is asked who holds it, and names another program", false,
         ERROR_SHARING_VIOLATION, Meddling::None, "", true, told::kWriteFailedTitle,
         std::string(told::kHeldByCause) + "安全扫描" + told::kHeldByEnd + refused + told::kHeldAdvice, true, player,
         player},
        {"rewritten before the last check, backed up by this repair: backed up again, then repaired", false,
         ERROR_SUCCESS, Meddling::Rewrite, rewritten, false, told::kRepairedTitle, "", false, image, rewritten},
        {"rewritten before the last check, with the player's earlier backup: refused, the game runs on", true,
         ERROR_SUCCESS, Meddling::Rewrite, rewritten, false, told::kWriteFailedTitle,
         std::string(told::kChangedCause) + refused + told::kChangedAdvice, true, rewritten, earlier},
        {"the image written by another repair before the last check: a repair done, the backup kept", false,
         ERROR_SUCCESS, Meddling::Rewrite, image, false, told::kRepairedTitle, "", false, image, player},
        // Same length, same file, same last write: only the bytes tell.
        {"rewritten at the same length, its last write set back, backed up by this repair: backed up again", false,
         ERROR_SUCCESS, Meddling::RewriteKeepingTime, sameLength, false, told::kRepairedTitle, "", false, image,
         sameLength},
        {"rewritten at the same length, its last write set back, with an earlier backup: refused", true, ERROR_SUCCESS,
         Meddling::RewriteKeepingTime, sameLength, false, told::kWriteFailedTitle,
         std::string(told::kChangedCause) + refused + told::kChangedAdvice, true, sameLength, earlier},
        // The backup this repair made no longer holds what it put there: it is someone's now, and
        // without it the player's settings would be kept nowhere.
        {"ra2.ini and this repair's backup both rewritten: refused, the game runs on, the backup kept", false,
         ERROR_SUCCESS, Meddling::RewriteBoth, rewritten, false, told::kBackupFailedTitle,
         std::string(told::kBackupChangedCause) + refused + told::kChangedAdvice, true, rewritten, kOtherBackup},
        {"this repair's backup rewritten, ra2.ini as it was: refused, the game runs on, both kept", false,
         ERROR_SUCCESS, Meddling::RewriteBackup, "", false, told::kBackupFailedTitle,
         std::string(told::kBackupChangedCause) + refused + told::kChangedAdvice, true, player, kOtherBackup},
        // The backup holds the player's last settings; the game makes a ra2.ini of its own anyway.
        {"ra2.ini deleted before the last check: the backup kept, the image written", false, ERROR_SUCCESS,
         Meddling::DeleteFile, "", false, told::kRepairedTitle, "", false, image, player},
        {"this repair's backup deleted before the last check: made anew, then repaired", false, ERROR_SUCCESS,
         Meddling::DeleteBackup, "", false, told::kRepairedTitle, "", false, image, player},
        {"ra2.ini.bak made another name of ra2.ini before the last check: refused, nothing written", false,
         ERROR_SUCCESS, Meddling::LinkBackup, "", false, told::kBackupFailedTitle,
         std::string(told::kBackupIsTheFileCause) + refused + told::kBackupIsTheFileAdvice, true, player, player},
        // The backup made again cannot take the name of one another program holds open: tried
        // again while the wait lasts, then refused as what it is, with the game running (it never
        // holds ra2.ini.bak) and Windows asked who holds the backup.
        {"rewritten, this repair's backup held for 300 ms: backed up again once let go, then repaired", false,
         ERROR_SUCCESS, Meddling::RewriteHoldingBackup, rewritten, false, told::kRepairedTitle, "", false, image,
         rewritten, 300},
        {"rewritten, this repair's backup held throughout: refused, the game runs on, ra2.ini.bak named", false,
         ERROR_SUCCESS, Meddling::RewriteHoldingBackup, rewritten, false, told::kWriteFailedTitle,
         std::string(told::kBackupHeldCause) + refused + told::kHeldAdvice, true, rewritten, player, INFINITE, ".bak"},
        {"the same, with Windows naming the backup's holder: the program named", false, ERROR_SUCCESS,
         Meddling::RewriteHoldingBackup, rewritten, true, told::kWriteFailedTitle,
         std::string(told::kHeldByCause) + "安全扫描" + told::kHeldByEnd + refused + told::kHeldAdvice, true, rewritten,
         player, INFINITE, ".bak"},
        // Gone by itself before it could be ended: ended all the same, and told so.
        {"the game exits by itself before it is ended: the player is told it has ended", false, ERROR_SUCCESS,
         Meddling::GameExits, "", false, told::kRepairedTitle, "", false, image, player},
    };
    SetRepairClock(SimulatedNow, WaitLettingGoOfTheBackup);
    SetReplacementOpen(OpeningCounted);
    ReplacedImport terminate("kernel32.dll", "TerminateProcess", reinterpret_cast<void*>(TerminateAsWindowsDoes));
    ASSERT_TRUE(terminate.active());
    gameExitMs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(WindowForNextRow());
        StartGame();
        const std::string ini = folder_ + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, player));
        if (c.earlierBackup) {
            ASSERT_TRUE(WriteFileBytes(ini + ".bak", earlier));
        }
        openings = 0;
        obstacleNow = c.obstacle;
        obstacleFromOpening = c.obstacle == ERROR_SUCCESS ? 0 : 3;
        meddling = c.meddling;
        meddleAtOpening = c.meddling == Meddling::None ? 0 : 2;
        rewriteWith = c.rewrite;
        meddledGame = game_.process.get();
        backupHeldForMs = c.backupHeldMs;
        SetHoldersQuery(c.anotherNamed ? AnotherProgramNamed : NobodyNamed);

        std::vector<MessageBoxContent> shown = RunRepair({});
        heldBackup.reset();
        ASSERT_EQ(Titles(shown), Titles_{c.title});
        const std::string first = c.title == told::kBackupFailedTitle ? told::kBackupFailedText : told::kWriteFailedText;
        EXPECT_EQ(shown[0].text, c.title == told::kRepairedTitle ? std::string(told::kRepairedText)
                                                                   : first + ini + c.named + "\n\n" + c.text);
        EXPECT_EQ(IsRunning(game_), c.gameRuns);
        std::string now, kept;
        EXPECT_TRUE(ReadFileBytes(ini, &now) && now == c.ini) << now;
        EXPECT_TRUE(ReadFileBytes(ini + ".bak", &kept) && kept == c.bak) << kept;
        EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"}));
        PumpMessages();
        Kill(game_);
        RemoveFolderTree(folder_);
    }
    SetHoldersQuery(nullptr);
    SetReplacementOpen(nullptr);
}

// The VirtualStore copy that the game reads is in the profile of the user the game runs as; a
// tool elevated with an administrator's password runs as that administrator. SHGetFolderPath
// names another user's folder when given that user's token (Microsoft: "hToken ... an access
// token that represents a particular user"), which the tool reads from the game. The folders,
// and whether the game's user is the tool's, are substituted: under Wine every process is the
// same user.
std::wstring toolUserFolder, gameUserFolder;
bool shellNamesFoldersByToken = true;
bool tokenOffered = false;
TokenFact gameRunsAsToolUser = TokenFact::Yes;
HRESULT WINAPI FakeFolderPath(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
    if (folder != CSIDL_LOCAL_APPDATA) return SHGetFolderPathW(owner, folder, token, flags, path);
    tokenOffered = tokenOffered || token != nullptr;
    if (token && !shellNamesFoldersByToken) return E_ACCESSDENIED;
    lstrcpyW(path, (token ? gameUserFolder : toolUserFolder).c_str());
    return S_OK;
}
TokenFact FakeSameUser(HANDLE) {
    return gameRunsAsToolUser;
}

TEST_F(VirtualizedRepairTest, TheCopyWrittenIsTheGameUsersOwn) {
    enum class Written { GameUsers, ToolUsers, None };
    struct Case {
        const char* rule;
        bool byToken;
        TokenFact sameUser;  // whether the game's TokenUser SID is the tool's
        bool copiesThere;
        Written written;
    } cases[] = {
        {"the game's user, named through its token", true, TokenFact::No, true, Written::GameUsers},
        // Windows makes the copy in the game's user's profile; so does the tool.
        {"the game's user has no copy yet: made there", true, TokenFact::No, false, Written::GameUsers},
        // The same SID: this tool's own profile is the game's user's.
        {"not named by the token, the game runs as this tool's user", false, TokenFact::Yes, true, Written::ToolUsers},
        // Another user's copy cannot be found: writing this tool's own would say success while
        // the game reads a file left as it was.
        {"not named by the token, the game runs as another user", false, TokenFact::No, true, Written::None},
        {"not named by the token, the game's user unknown", false, TokenFact::Unknown, true, Written::None},
    };
    const std::string profiles = NewTemporaryFolder("profiles");
    toolUserFolder = Wide(profiles + "administrator");
    gameUserFolder = Wide(profiles + "player");
    const std::string sub = "\\VirtualStore\\" + installed_.substr(3);
    SetFolderPathFunction(FakeFolderPath);
    SetUserCalls(FakeSameUser, nullptr);
    toolVirtualized = TokenFact::No;  // elevated
    gameVirtualized = TokenFact::Yes;
    elevationKnown = TRUE;
    reportedElevation = TRUE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        PumpMessages();  // a repaired row's window goes once its destroy request is handled
        ASSERT_TRUE(WindowForNextRow());
        Install(false);
        RemoveFolderTree(profiles);
        ASSERT_TRUE(CreateDirectoryA(profiles.c_str(), nullptr));
        const std::string tool = Narrow(toolUserFolder) + sub, game = Narrow(gameUserFolder) + sub;
        for (const std::string& copy : {tool, game}) {
            ASSERT_EQ(SHCreateDirectoryExA(nullptr, copy.c_str(), nullptr), ERROR_SUCCESS);
            if (c.copiesThere) {
                ASSERT_TRUE(WriteFileBytes(copy + "ra2.ini", kStored));
            }
        }
        shellNamesFoldersByToken = c.byToken;
        gameRunsAsToolUser = c.sameUser;
        tokenOffered = false;
        const std::string before = c.copiesThere ? kStored : "(none)";

        std::vector<MessageBoxContent> shown = RunRepair({});
        EXPECT_TRUE(tokenOffered) << "the game's token was read and offered";
        EXPECT_EQ(Content(tool + "ra2.ini"), c.written == Written::ToolUsers ? std::string(GameSettingsImage()) : before);
        EXPECT_EQ(Content(game + "ra2.ini"), c.written == Written::GameUsers ? std::string(GameSettingsImage()) : before);
        if (c.written != Written::None) {
            EXPECT_EQ(Titles(shown), Titles_{told::kRepairedTitle}) << (shown.empty() ? "" : shown[0].text);
            continue;
        }
        // Nothing written, the game left running, and the player told which file and why.
        ASSERT_EQ(Titles(shown), Titles_{told::kWriteFailedTitle});
        EXPECT_EQ(shown[0].text, std::string(told::kWriteFailedText) + "%LOCALAPPDATA%" + sub + "ra2.ini\n\n" + told::kUnnamedCause +
                                     told::kGameRunningNothingChanged + "\n" + told::kUnnamedAdvice);
        EXPECT_TRUE(IsRunning(game_));
        EXPECT_EQ(Content(installed_ + "ra2.ini"), kInstalled);
        PumpMessages();
    }
    RemoveFolderTree(profiles);
}

// A profile whose name the code page cannot spell: a Korean user name on a Chinese Windows, a
// Chinese one on an English Windows. The folder is given to the shell as Windows lets a user move
// it, by the "Local AppData" value under User Shell Folders, and restored afterwards.
class LocalAppDataMoved {
public:
    explicit LocalAppDataMoved(const std::wstring& folder) {
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                        nullptr);
        DWORD size = sizeof old_;
        hadOld_ = RegQueryValueExW(key_, kValue, nullptr, &oldType_, reinterpret_cast<BYTE*>(old_), &size) ==
                  ERROR_SUCCESS;
        RegSetValueExW(key_, kValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    }
    ~LocalAppDataMoved() {
        if (hadOld_) {
            RegSetValueExW(key_, kValue, 0, oldType_, reinterpret_cast<const BYTE*>(old_),
                           static_cast<DWORD>((lstrlenW(old_) + 1) * sizeof(wchar_t)));
        } else {
            RegDeleteValueW(key_, kValue);
        }
        RegCloseKey(key_);
    }
    LocalAppDataMoved(const LocalAppDataMoved&) = delete;
    LocalAppDataMoved& operator=(const LocalAppDataMoved&) = delete;

private:
    static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr wchar_t kValue[] = L"Local AppData";
    HKEY key_ = nullptr;
    wchar_t old_[1024] = {};
    DWORD oldType_ = REG_EXPAND_SZ;
    bool hadOld_ = false;
};

// The game's user's folders are named in UTF-16, so the VirtualStore copy in such a profile is
// found, backed up and written, or made; a box that must name it shows "?" for each character
// the code page lacks, as Windows' own conversion does.
TEST_F(VirtualizedRepairTest, AProfileTheCodePageCannotSpellIsReached) {
    const std::string profiles = NewTemporaryFolder("profile");
    const std::wstring local = Wide(profiles) + L"\uD55C\uAD6D\uC0AC\uB78C\\AppData\\Local";  // 한국사람
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, local.c_str(), nullptr), ERROR_SUCCESS);
    ASSERT_NE(Narrow(local).find('?'), std::string::npos) << "the code page spells the name: no test";
    LocalAppDataMoved moved(local);
    wchar_t named[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, named), S_OK);
    ASSERT_EQ(std::wstring(named), local) << "the shell names the moved folder";

    const std::wstring storeFolder = local + L"\\VirtualStore\\" + Wide(installed_.substr(3));
    const std::wstring copy = storeFolder + L"ra2.ini";
    const std::string image(GameSettingsImage()), none = "(none)";
    struct Case {
        const char* name;
        bool copyThere, readOnly;
        std::string title, copyAfter, backupAfter;
    } cases[] = {
        {"a copy there: backed up and written", true, false, told::kRepairedTitle, image, kStored},
        {"no copy yet: made there", false, false, told::kRepairedTitle, image, none},
        {"a read-only copy: named in the box", true, true, told::kWriteFailedTitle, kStored, none},
    };
    toolVirtualized = TokenFact::No;
    gameVirtualized = TokenFact::Yes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WindowForNextRow());
        Install(false);
        RemoveFolderTree(local + L"\\VirtualStore\\");
        if (c.copyThere) {
            ASSERT_EQ(SHCreateDirectoryExW(nullptr, storeFolder.c_str(), nullptr), ERROR_SUCCESS);
            ASSERT_TRUE(WriteFileBytes(copy, kStored));
            if (c.readOnly) {
                ASSERT_TRUE(SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_READONLY));
            }
        }

        std::vector<MessageBoxContent> shown = RunRepair({});
        ASSERT_EQ(Titles(shown), Titles_{c.title}) << (shown.empty() ? "" : shown[0].text);
        EXPECT_EQ(Content(copy), c.copyAfter);
        EXPECT_EQ(Content(copy + L".bak"), c.backupAfter);
        EXPECT_EQ(IsRunning(game_), c.title != told::kRepairedTitle);
        if (c.title == told::kWriteFailedTitle) {
            EXPECT_EQ(shown[0].text, told::kWriteFailedText + Narrow(copy) + "\n\n" + told::kReadOnlyCause +
                                         told::kGameRunningNothingChanged + "\n" + told::kReadOnlyAdvice);
            SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        PumpMessages();
    }
    RemoveFolderTree(Wide(profiles));
}

// Wine runs every process elevated, and says so when asked the way the tool asks.
// The real query answers as the system does, whichever way that is: Wine 8 runs every process
// elevated, Wine 10 a normal one not.
TEST(ElevatedRestart, TheRealQueryAnswersAsTheSystemDoes) {
    const int system = SystemSaysElevated();
    ASSERT_NE(system, -1) << "Wine has elevation, as Vista and later do";
    EXPECT_EQ(QueryElevation(), system ? Elevation::Elevated : Elevation::NotElevated);
}

// The real token calls answer as the system does, asked through the process's token as a repair
// asks of the game; the switch the tool makes of its own virtualization is read back.
TEST(TokenFacts, TheRealCallsAnswerAsTheSystemDoes) {
    const TokenFact afterStop = StopOwnVirtualization();  // asked of the system only once it is done
    EXPECT_EQ(afterStop, SystemSaysVirtualized() ? TokenFact::Yes : TokenFact::No);
    UniqueHandle process = OpenProcessForQuery(GetCurrentProcessId());
    ASSERT_TRUE(process.valid());
    UniqueHandle token = OpenTokenOf(process.get(), TOKEN_QUERY | TOKEN_IMPERSONATE);
    ASSERT_TRUE(token.valid());
    EXPECT_EQ(TokenIsElevated(token.get()), SystemSaysElevated() ? TokenFact::Yes : TokenFact::No);
    EXPECT_EQ(TokenIsVirtualized(token.get()), SystemSaysVirtualized() ? TokenFact::Yes : TokenFact::No);
    // Whether the system virtualizes is the token's to say, not the version a program is told.
    EXPECT_EQ(SystemHasVirtualization(), SystemSaysVirtualized() != -1);
}

// The real shell call starts a program with the verb "runas" under Wine as well.
TEST(ElevatedRestart, TheRealStartRunsTheProgram) {
    std::string folder = NewTemporaryFolder("elevated");
    std::string exe = CopyBuilt("stand_in_game.exe", folder, "elevated_copy.exe");
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(StartElevated(Wide(exe).c_str(), Wide(folder.substr(0, folder.size() - 1)).c_str(), nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<DWORD> started;
    EXPECT_TRUE(WaitUntil([&] { return !(started = ProcessesNamed("elevated_copy.exe")).empty(); }));
    for (DWORD id : started) {
        UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        TerminateProcess(process.get(), 0);
        WaitForSingleObject(process.get(), kDefaultWaitMs);
    }
    EXPECT_EQ(StartElevated(Wide(folder + "missing.exe").c_str(), nullptr, nullptr), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    RemoveFolderTree(folder);
}

// "COM should be initialized before ShellExecuteEx is called": the shell is asked from an
// apartment of the calling thread's (an apartment-threaded one), which is let go of afterwards.
HRESULT apartmentAtTheCall = E_FAIL;
BOOL WINAPI ShellExecuteNotingTheApartment(SHELLEXECUTEINFOW* info) {
    // S_FALSE: this thread is in an apartment-threaded apartment already.
    apartmentAtTheCall = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(apartmentAtTheCall)) CoUninitialize();
    info->hProcess = nullptr;
    return TRUE;
}

TEST(ElevatedRestart, TheShellIsAskedFromAnApartmentLetGoOfAfter) {
    SetShellExecuteFunction(ShellExecuteNotingTheApartment);
    EXPECT_EQ(StartElevated(L"C:\\windows\\notepad.exe", nullptr, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    SetShellExecuteFunction(nullptr);
    EXPECT_EQ(apartmentAtTheCall, S_FALSE) << "no apartment-threaded apartment at the call";
    const HRESULT after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(after, S_OK) << "the apartment was kept after the call";
    if (SUCCEEDED(after)) CoUninitialize();
}

}  // namespace

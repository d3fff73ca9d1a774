// What the repair shows and offers, run inside this test process with the system's answers
// substituted where Wine cannot give the ones a player's Windows gives: Wine runs every process
// elevated and lets any process open any other, so a game the tool may not read and a tool
// without administrator rights are both stand-ins here.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/elevated_restart.h"
#include "app/main_window.h"
#include "app/program_values.h"
#include "app/repair_command.h"
#include "repair/process_target.h"
#include "tests/support/driver.h"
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

    // Every box that was shown, in order.
    std::vector<MessageBoxContent> Finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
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
            Sleep(50);  // let the box finish setting its texts
            shown_.push_back(ReadMessageBox(box));
            size_t index = shown_.size() - 1;
            int answer = index < answers_.size() ? answers_[index] : (HasButton(box, IDNO) ? IDNO : IDOK);
            PostMessageA(box, WM_COMMAND, answer, 0);
            WaitUntil([box] { return !IsWindow(box); }, 5000);
        }
    }

    std::vector<int> answers_;
    std::vector<MessageBoxContent> shown_;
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
HANDLE WINAPI SnapshotRefusingModules(DWORD flags, DWORD processId) {
    if (flags & TH32CS_SNAPMODULE) {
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
    std::string verb, file, directory;
    HWND owner = nullptr;
};
std::vector<StartRequest> startRequests;
DWORD startError = ERROR_SUCCESS;
BOOL WINAPI FakeShellExecuteEx(SHELLEXECUTEINFOA* info) {
    startRequests.push_back({info->lpVerb ? info->lpVerb : "", info->lpFile ? info->lpFile : "",
                             info->lpDirectory ? info->lpDirectory : "", info->hwnd});
    info->hProcess = nullptr;
    SetLastError(startError);
    return startError == ERROR_SUCCESS;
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
        SetElevationQuery(nullptr);
        SetShellExecuteFunction(nullptr);
        if (MainWindow) DestroyWindow(MainWindow);
        PumpMessages();
        Kill(game_);
        if (!folder_.empty()) RemoveFolderTree(folder_);
    }

    // A stand-in game with its archive, as every install has.
    void StartGame() {
        folder_ = NewTemporaryFolder("ra2");
        ASSERT_TRUE(WriteFileBytes(folder_ + kGameArchive, ""));
        game_ = Start(CopyBuilt("stand_in_game.exe", folder_, "game.exe"));
        ASSERT_TRUE(game_.process.valid());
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
// answer and each result of the restart leads to.
TEST_F(RepairCommandTest, AGameWithMoreRightsGetsARestartOffered) {
    struct Case {
        const char* name;
        BOOL known, elevated;
        DWORD refusal;   // the module snapshot's error
        int answer;      // to the offer
        DWORD started;   // the restart's result
        Titles_ titles;  // the boxes, in order
        bool restartAsked, toolCloses;
    } cases[] = {
        {"not elevated, Yes, started", TRUE, FALSE, ERROR_ACCESS_DENIED, IDYES, ERROR_SUCCESS,
         {kRunsAsAdministratorTitle}, true, true},
        {"not elevated, Yes, prompt declined", TRUE, FALSE, ERROR_ACCESS_DENIED, IDYES, ERROR_CANCELLED,
         {kRunsAsAdministratorTitle}, true, false},
        {"not elevated, Yes, start failed", TRUE, FALSE, ERROR_ACCESS_DENIED, IDYES, ERROR_FILE_NOT_FOUND,
         {kRunsAsAdministratorTitle, kPathUnusableTitle}, true, false},
        {"not elevated, No", TRUE, FALSE, ERROR_ACCESS_DENIED, IDNO, ERROR_SUCCESS,
         {kRunsAsAdministratorTitle}, false, false},
        {"already elevated: never offered again", TRUE, TRUE, ERROR_ACCESS_DENIED, IDOK, ERROR_SUCCESS,
         {kPathUnusableTitle}, false, false},
        {"elevation unknown, as on XP", FALSE, FALSE, ERROR_ACCESS_DENIED, IDOK, ERROR_SUCCESS,
         {kPathUnusableTitle}, false, false},
        {"refused for another reason", TRUE, FALSE, ERROR_PARTIAL_COPY, IDOK, ERROR_SUCCESS,
         {kPathUnusableTitle}, false, false},
    };
    StartGame();
    SetProcessSnapshotFunction(SnapshotRefusingModules);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!MainWindow) {
            ASSERT_TRUE(CreateMainWindow());
        }
        HWND window = MainWindow;
        elevationKnown = c.known;
        reportedElevation = c.elevated;
        moduleSnapshotError = c.refusal;
        startError = c.started;
        startRequests.clear();

        std::vector<MessageBoxContent> shown = RunRepair({c.answer});
        EXPECT_EQ(Titles(shown), c.titles);
        if (!shown.empty() && shown[0].title == kRunsAsAdministratorTitle) {
            EXPECT_EQ(shown[0].text, kRunsAsAdministratorText);
        }
        ASSERT_EQ(startRequests.size(), c.restartAsked ? 1u : 0u);
        if (c.restartAsked) {
            char own[MAX_PATH] = {};
            GetModuleFileNameA(nullptr, own, MAX_PATH);
            EXPECT_EQ(startRequests[0].verb, "runas");
            EXPECT_EQ(startRequests[0].file, own) << "the tool's own executable";
            EXPECT_EQ(startRequests[0].directory + "\\" + ExecutableFileName(), own) << "in its own folder";
            EXPECT_EQ(startRequests[0].owner, window);
        }
        PumpMessages();
        EXPECT_EQ(IsWindow(window) == FALSE, c.toolCloses);
        EXPECT_TRUE(IsRunning(game_)) << "nothing is ended";
        EXPECT_FALSE(FileExists(folder_ + "ra2.ini")) << "nothing is written";
    }
}

TEST_F(RepairCommandTest, AProcessListThatCannotBeTakenIsReportedThenTheGameAskedFor) {
    SetProcessSnapshotFunction(SnapshotRefused);
    std::vector<MessageBoxContent> shown = RunRepair({IDOK, IDOK});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "信息：");
    EXPECT_EQ(shown[0].text, kSnapshotFailedText);
    EXPECT_EQ(shown[1].title, kNotRunningTitle);
    EXPECT_EQ(shown[1].text, kNotRunningText);
    EXPECT_EQ(GetControlText(编辑框1), "");
}

// Wine runs every process elevated, and says so when asked the way the tool asks.
TEST(ElevatedRestart, TheRealQuerySeesWinesElevation) {
    EXPECT_EQ(QueryElevation(), Elevation::Elevated);
}

// The real shell call starts a program with the verb "runas" under Wine as well.
TEST(ElevatedRestart, TheRealStartRunsTheProgram) {
    std::string folder = NewTemporaryFolder("elevated");
    std::string exe = CopyBuilt("stand_in_game.exe", folder, "elevated_copy.exe");
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(StartElevated(exe, folder.substr(0, folder.size() - 1), nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<DWORD> started;
    EXPECT_TRUE(WaitUntil([&] { return !(started = ProcessesNamed("elevated_copy.exe")).empty(); }));
    for (DWORD id : started) {
        UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        TerminateProcess(process.get(), 0);
        WaitForSingleObject(process.get(), kDefaultWaitMs);
    }
    EXPECT_EQ(StartElevated(folder + "missing.exe", "", nullptr), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    RemoveFolderTree(folder);
}

}  // namespace

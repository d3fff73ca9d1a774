// Finding the running game and ending it, against real stand-in processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <deque>
#include <vector>

#include <tlhelp32.h>

#include "repair/game/process_image.h"
#include "repair/game/process_locator.h"
#include "repair/game/process_names.h"
#include "repair/game/process_termination.h"
#include "tests/support/driver.h"

namespace {

using namespace driver;

class ProcessTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetProcessSnapshotFunction(nullptr);
        for (Program& program : programs_) Kill(program);
        for (const std::string& folder : folders_) RemoveFolderTree(folder);
    }

    // Copies the stand-in game into a new folder as fileName and starts it there.
    Program& StartStandIn(const std::string& fileName, const std::string& title = "") {
        folders_.push_back(NewTemporaryFolder("game"));
        std::string exe = CopyBuilt("stand_in_game.exe", folders_.back(), fileName);
        EXPECT_FALSE(exe.empty());
        programs_.push_back(Start(exe, title));
        EXPECT_TRUE(programs_.back().process.valid()) << exe;
        return programs_.back();
    }

    std::string FolderOf(size_t index) const { return folders_[index]; }

    std::deque<Program> programs_;  // a deque: references to earlier entries stay valid
    std::vector<std::string> folders_;
};

TEST_F(ProcessTest, LocatorReportsNoGameWhenNoneRuns) {
    ASSERT_TRUE(ProcessesNamed("game.exe").empty()) << "a game.exe is left over from elsewhere";
    LocateOutcome outcome = LocateOutcome::Found;
    EXPECT_EQ(LocateProcessImage("game.exe", false, &outcome), "");
    EXPECT_EQ(outcome, LocateOutcome::NotRunning);
}

TEST_F(ProcessTest, LocatorReturnsTheExecutablePathAsReported) {
    StartStandIn("game.exe");
    LocateOutcome outcome = LocateOutcome::NotRunning;
    EXPECT_EQ(LocateProcessImage("game.exe", false, &outcome), FolderOf(0) + "game.exe");
    EXPECT_EQ(outcome, LocateOutcome::Found);
}

TEST_F(ProcessTest, LocatorIgnoresLetterCaseUnlessAskedNotTo) {
    StartStandIn("GAME.EXE");
    EXPECT_EQ(LocateProcessImage("game.exe", false), FolderOf(0) + "GAME.EXE");
    LocateOutcome outcome = LocateOutcome::Found;
    EXPECT_EQ(LocateProcessImage("game.exe", true, &outcome), "");
    EXPECT_EQ(outcome, LocateOutcome::NotRunning);
    EXPECT_EQ(LocateProcessImage("GAME.EXE", true), FolderOf(0) + "GAME.EXE");
}

TEST_F(ProcessTest, LocatorTakesTheFirstGameInListOrder) {
    StartStandIn("game.exe");
    StartStandIn("game.exe");
    std::vector<DWORD> order = ProcessesNamed("game.exe");
    ASSERT_EQ(order.size(), 2u);
    size_t first = order[0] == programs_[0].processId ? 0 : 1;
    EXPECT_EQ(LocateProcessImage("game.exe", false), FolderOf(first) + "game.exe");
}

TEST_F(ProcessTest, LocatorCallsAnUnreadablePathUnusable) {
    // Started suspended, the game's module list cannot be read, as for a game run with higher
    // rights than the tool's.
    folders_.push_back(NewTemporaryFolder("suspended"));
    std::string exe = CopyBuilt("stand_in_game.exe", folders_.back(), "game.exe");
    programs_.push_back(Start(exe, "", CREATE_SUSPENDED));
    ASSERT_TRUE(programs_.back().process.valid());

    LocateOutcome outcome = LocateOutcome::Found;
    EXPECT_EQ(LocateProcessImage("game.exe", false, &outcome), "");
    EXPECT_EQ(outcome, LocateOutcome::PathUnusable);
}

TEST_F(ProcessTest, LocatorCallsAPathOutsideTheCodePageUnusable) {
    GameInWideFolder outside(L"\uAC8C\uC784");  // Korean: no form in GBK
    ASSERT_TRUE(outside.game.process.valid());
    LocateOutcome outcome = LocateOutcome::Found;
    EXPECT_EQ(LocateProcessImage("game.exe", false, &outcome), "");
    EXPECT_EQ(outcome, LocateOutcome::PathUnusable);
}

HANDLE WINAPI FailingSnapshot(DWORD, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

TEST_F(ProcessTest, LocatorReportsASnapshotItCannotTake) {
    SetProcessSnapshotFunction(FailingSnapshot);
    LocatedProcess located = LocateAndOpenProcess("game.exe", false);
    EXPECT_EQ(located.outcome, LocateOutcome::SnapshotFailed);
    EXPECT_EQ(located.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(located.path, "");
}

// Lets the game exit at a chosen moment of a lookup: right after the process list is taken, or
// right before its modules are read (by then the locator holds it open).
Program* gameToEnd = nullptr;
DWORD endWhenSnapshotting = 0;

HANDLE WINAPI SnapshotThatEndsTheGame(DWORD flags, DWORD processId) {
    if (flags == TH32CS_SNAPPROCESS) {
        HANDLE snapshot = CreateToolhelp32Snapshot(flags, processId);
        if (endWhenSnapshotting == TH32CS_SNAPPROCESS) Kill(*gameToEnd);
        return snapshot;
    }
    if (endWhenSnapshotting == TH32CS_SNAPMODULE) Kill(*gameToEnd);
    return CreateToolhelp32Snapshot(flags, processId);
}

TEST_F(ProcessTest, AGameThatExitsDuringTheLookupIsNotRunning) {
    struct Case {
        const char* name;
        DWORD endWhen;
    } cases[] = {
        {"exits before it is opened", TH32CS_SNAPPROCESS},
        {"exits before its path is read", TH32CS_SNAPMODULE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gameToEnd = &StartStandIn("game.exe");
        endWhenSnapshotting = c.endWhen;
        SetProcessSnapshotFunction(SnapshotThatEndsTheGame);
        LocatedProcess located = LocateAndOpenProcess("game.exe", false);
        SetProcessSnapshotFunction(nullptr);
        EXPECT_FALSE(IsRunning(*gameToEnd));
        EXPECT_EQ(located.outcome, LocateOutcome::NotRunning) << "the player is told to start the game";
        EXPECT_EQ(located.path, "");
        EXPECT_FALSE(located.process.valid());
    }
}

TEST_F(ProcessTest, TheGameFoundIsTheGameOpened) {
    Program& game = StartStandIn("game.exe");
    LocatedProcess located = LocateAndOpenProcess("game.exe", false);
    ASSERT_EQ(located.outcome, LocateOutcome::Found);
    EXPECT_EQ(located.path, FolderOf(0) + "game.exe");
    ASSERT_TRUE(located.process.valid());
    EXPECT_TRUE(IsRunning(game));
    EXPECT_TRUE(EndProcess(std::move(located.process), Deadline(kDefaultWaitMs)));
    EXPECT_TRUE(WaitForExit(game, nullptr, 0)) << "gone when EndProcess returns";
}

// The player is told the game has ended only when it has. A handle without the right to end the
// process is refused by TerminateProcess, as a protected game refuses the tool; a process that is
// already gone has nothing left to end, and one that went by itself after it was opened is gone
// all the same, whatever TerminateProcess then answers.
TEST_F(ProcessTest, EndingSaysWhetherTheProcessIsGone) {
    Program& early = StartStandIn("game.exe");
    UniqueHandle opened(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, early.processId));
    ASSERT_TRUE(opened.valid());
    Kill(early);
    EXPECT_TRUE(EndProcess(std::move(opened), Deadline(kDefaultWaitMs))) << "gone by itself";

    Program& game = StartStandIn("game.exe");
    EXPECT_FALSE(EndProcess(UniqueHandle(OpenProcess(SYNCHRONIZE, FALSE, game.processId)), Deadline(5000)));
    EXPECT_TRUE(IsRunning(game)) << "refused: still running";
    EXPECT_FALSE(EndProcess(UniqueHandle(), Deadline(5000))) << "no process to end";
    EXPECT_TRUE(EndProcess(UniqueHandle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, game.processId)), Deadline(kDefaultWaitMs)));
    EXPECT_FALSE(IsRunning(game));
}

// Two games; the one listed second owns a window titled game.exe. The locator and the
// termination must both pick that one, or the folder written is not the game ended.
TEST_F(ProcessTest, LocatorAndTerminationChooseTheSameGame) {
    StartStandIn("game.exe");
    StartStandIn("game.exe");
    std::vector<DWORD> order = ProcessesNamed("game.exe");
    ASSERT_EQ(order.size(), 2u);
    size_t second = order[1] == programs_[0].processId ? 0 : 1;
    HWND window = WaitForWindow(programs_[second], "Ra2fixStandInGame");
    ASSERT_NE(window, nullptr);
    DWORD_PTR answered = 0;
    ASSERT_TRUE(SendMessageTimeoutA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("game.exe"), SMTO_NORMAL,
                                    kDefaultWaitMs, &answered))
        << "the stand-in game did not take its new title";

    EXPECT_EQ(LocateProcessImage("game.exe", false), FolderOf(second) + "game.exe");
    EXPECT_TRUE(TerminateProcessByName("game.exe"));
    EXPECT_FALSE(IsRunning(programs_[second]));
    EXPECT_TRUE(IsRunning(programs_[1 - second]));
}

// Which of several game.exe processes is the game: the one whose folder holds the archive, then
// one that cannot be read (it may be the game, run with more rights), then one that lacks it.
TEST_F(ProcessTest, LocatorPrefersTheFolderThatHoldsTheCompanionFile) {
    StartStandIn("game.exe");
    StartStandIn("game.exe");
    std::vector<DWORD> order = ProcessesNamed("game.exe");
    ASSERT_EQ(order.size(), 2u);
    size_t second = order[1] == programs_[0].processId ? 0 : 1;

    LocatedProcess neither = LocateAndOpenProcess("game.exe", false, "ra2.mix");
    EXPECT_EQ(neither.path, FolderOf(1 - second) + "game.exe") << "among equals, the first listed";
    EXPECT_FALSE(neither.holdsCompanion);

    ASSERT_TRUE(WriteFileBytes(FolderOf(second) + "ra2.mix", ""));
    LocatedProcess located = LocateAndOpenProcess("game.exe", false, "ra2.mix");
    EXPECT_EQ(located.outcome, LocateOutcome::Found);
    EXPECT_EQ(located.path, FolderOf(second) + "game.exe");
    EXPECT_TRUE(located.holdsCompanion);
    EXPECT_TRUE(located.process.valid());
}

TEST_F(ProcessTest, AnUnreadableGameOutranksOneWithoutTheCompanionFile) {
    StartStandIn("game.exe");
    folders_.push_back(NewTemporaryFolder("suspended"));
    programs_.push_back(Start(CopyBuilt("stand_in_game.exe", folders_.back(), "game.exe"), "", CREATE_SUSPENDED));
    ASSERT_TRUE(programs_.back().process.valid());
    LocatedProcess located = LocateAndOpenProcess("game.exe", false, "ra2.mix");
    EXPECT_EQ(located.outcome, LocateOutcome::PathUnusable) << "the player hears why it cannot be repaired";
    EXPECT_FALSE(located.process.valid());
}

TEST_F(ProcessTest, ThisProcessIsNeverListed) {
    char own[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, own, MAX_PATH);
    std::string name = std::string(own).substr(std::string(own).rfind('\\') + 1);
    std::vector<ProcessTarget> found;
    EXPECT_EQ(ListProcesses(name, [](std::string_view a, std::string_view b) { return a == b; }, &found),
              TargetChoice::NoneRunning) << name;
}

// Windows reports a program's path as it was started (Microsoft: GetModuleFileName), in short
// 8.3 names or with a "\\?\" prefix; Wine reports the long path either way, so the module
// record's spelling is handed in here as Windows would give it. Every spelling names the same
// folder, and the repair uses its long form, which is how Windows names the protected folders.
TEST_F(ProcessTest, AnyGenuineSpellingIsTheGamesOwnInItsLongForm) {
    Program& game = StartStandIn("game.exe");
    const std::string longPath = FolderOf(0) + "game.exe";
    char shortPath[MAX_PATH];
    DWORD length = GetShortPathNameA(longPath.c_str(), shortPath, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    ASSERT_NE(std::string(shortPath), longPath) << "the folder has a short name";
    struct Case {
        const char* name;
        std::string spelling;
    } cases[] = {
        {"the long path", longPath},
        {"short 8.3 names", shortPath},
        {"another letter case", CharUpperA(std::string(longPath).data())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Text usable;
        DWORD error = 0;
        EXPECT_EQ(MatchProcessImage(game.processId, c.spelling, &usable, &error), ImageMatch::Same);
        EXPECT_EQ(usable, longPath);
    }
}

TEST(ProcessImage, ALongPathPrefixIsNoPartOfThePath) {
    struct Case {
        const char* path;
        const char* without;
    } cases[] = {
        {"\\\\?\\C:\\Games\\RA2\\game.exe", "C:\\Games\\RA2\\game.exe"},
        {"\\\\?\\UNC\\server\\share\\RA2\\game.exe", "\\\\server\\share\\RA2\\game.exe"},
        {"C:\\Games\\RA2\\game.exe", "C:\\Games\\RA2\\game.exe"},
        {"\\\\server\\share\\game.exe", "\\\\server\\share\\game.exe"},
        {"C:\\Games\\?\\game.exe", "C:\\Games\\?\\game.exe"},  // a "?" elsewhere stays, and is refused later
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithoutLongPathPrefix(c.path), c.without) << c.path;
    }
}

TEST(ExecutableNames, CompareWholeNamesWithoutLetterCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"game.exe", "game.exe", true},
        {"game.exe", "GAME.EXE", true},
        {"game.exe", "Game.Exe", true},
        {"game.exe", "xgame.exe", false},
        {"game", "game.exe", false},
        {"", "game.exe", false},
        {"\xBA\xEC\xBE\xAF.exe", "\xBA\xEC\xBE\xAF.EXE", true},   // 红警.exe
        {"\xA3\xE1.exe", "\xA3\xC1.exe", true},                  // full-width a and A
        {"\x81\x41.exe", "\x81\x61.exe", false},                 // second bytes A and a differ
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(ExecutableNamesEqual(c.a, c.b), c.equal);
    }
}

TEST_F(ProcessTest, TerminationNeedsAWholeMatchingName) {
    Program& game = StartStandIn("xgame.exe");
    EXPECT_FALSE(TerminateProcessByName(""));
    EXPECT_FALSE(TerminateProcessByName("game.exe")) << "only xgame.exe runs";
    EXPECT_FALSE(TerminateProcessByName("xgame")) << "no extension is added";
    EXPECT_TRUE(IsRunning(game));
}

TEST_F(ProcessTest, TerminationEndsAGameReportedInCapitals) {
    Program& game = StartStandIn("GAME.EXE");
    EXPECT_TRUE(TerminateProcessByName("game.exe"));
    DWORD code = 99;
    ASSERT_TRUE(WaitForExit(game, &code, 0)) << "the game should be gone when the call returns";
    EXPECT_EQ(code, 0u);
}

TEST_F(ProcessTest, TerminationEndsOnlyTheFirstGameInListOrder) {
    StartStandIn("game.exe");
    StartStandIn("game.exe");
    std::vector<DWORD> order = ProcessesNamed("game.exe");
    ASSERT_EQ(order.size(), 2u);
    EXPECT_TRUE(TerminateProcessByName("game.exe"));
    std::vector<DWORD> left = ProcessesNamed("game.exe");
    EXPECT_EQ(left, std::vector<DWORD>{order[1]});
}

TEST_F(ProcessTest, AWindowTitledLikeTheGameDoesNotGetItsOwnerKilled) {
    Program& other = StartStandIn("other.exe", "game.exe");
    ASSERT_NE(WaitForWindow(other, "Ra2fixStandInGame"), nullptr);
    EXPECT_FALSE(TerminateProcessByName("game.exe")) << "no game runs";
    EXPECT_TRUE(IsRunning(other));

    Program& game = StartStandIn("game.exe");
    EXPECT_TRUE(TerminateProcessByName("game.exe"));
    EXPECT_TRUE(WaitForExit(game, nullptr, 0));
    EXPECT_TRUE(IsRunning(other));
}

TEST_F(ProcessTest, AGameWindowTitledWithTheNameIsEndedThroughItsWindow) {
    Program& listedFirst = StartStandIn("game.exe");
    Program& titled = StartStandIn("game.exe", "game.exe");
    ASSERT_NE(WaitForWindow(titled, "Ra2fixStandInGame"), nullptr);
    EXPECT_TRUE(TerminateProcessByName("game.exe"));
    EXPECT_TRUE(WaitForExit(titled, nullptr, 0)) << "the window's owner is the game: it goes";
    EXPECT_TRUE(IsRunning(listedFirst));
}

}  // namespace

// Holds and waits, on the simulated clock: a held file and who holds it, another copy's turn,
// the click's work that cannot start, every wait under one deadline, and the session's end.
#include "tests/win/repair_command_fixture.h"

namespace {

using namespace driver;
using namespace repair_command_fixture;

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
        EndRow();
    }
    SetHoldersQuery(nullptr);
    SetReplacementOpen(nullptr);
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
        EndRow();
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
        EndRow();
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

}  // namespace

// What a repair does with the rights it has and the game it finds: a restart as administrator
// offered for a game it may not read, a process list it cannot take, settings it may not read, a
// 64-bit program called game.exe, the titles the player is told of, and the real calls behind them.
#include "tests/win/repair_command_fixture.h"

namespace {

using namespace driver;
using namespace repair_command_fixture;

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
        EndRow();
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

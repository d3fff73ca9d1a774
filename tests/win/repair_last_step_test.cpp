// The last checks before the game is ended and the last step after it: what another program
// changes meanwhile, a replacement that fails midway, access denied, and names pending deletion.
#include "tests/win/repair_command_fixture.h"

namespace {

using namespace driver;
using namespace repair_command_fixture;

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
        EndRow();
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
        EndRow();
    }
    SetReplaceFunction(nullptr);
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
        EndRow();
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
        EndRow();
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
        bool noFileAtFirst = false;  // no ra2.ini when the repair begins: nothing to keep then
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
        // Nothing was kept at first, for there was nothing: a file there by the last check is the
        // player's now, and is backed up before it is replaced.
        {"no ra2.ini at first, one written before the last check: backed up, then repaired", false, ERROR_SUCCESS,
         Meddling::Rewrite, rewritten, false, told::kRepairedTitle, "", false, image, rewritten, 0, "", true},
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
        if (!c.noFileAtFirst) {
            ASSERT_TRUE(WriteFileBytes(ini, player));
        }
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
        EndRow();
    }
    SetHoldersQuery(nullptr);
    SetReplacementOpen(nullptr);
}

}  // namespace

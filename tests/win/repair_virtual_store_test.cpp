// The VirtualStore copy of ra2.ini that a virtualized game reads: which copies are written, a copy
// refused at the last step, and the profile of the game's own user, whatever the code page spells.
#include "tests/win/repair_command_fixture.h"

namespace {

using namespace driver;
using namespace repair_command_fixture;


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

}  // namespace

// What the name ra2.ini is, end to end: a file that may not be replaced, a folder that refuses new
// files or renaming them, a link, a device, a socket or a loop of links, the player's attributes,
// the temporary files earlier copies left, and the VirtualStore copy beside it.
#include <windows.h>
#include <psapi.h>
#include <winioctl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "repair/repair_lock.h"
#include "repair/settings/settings_image.h"
#include "tests/support/box_texts.h"
#include "tests/support/driver.h"
#include "tests/support/skips.h"
#include "tests/win/repair_fixture.h"

namespace {

using namespace driver;
using namespace repair_fixture;

// A settings file that cannot be replaced is found out before the game is ended, and the box
// names the file, says why and whether the game was ended. Only a file held open may be held by
// the game itself: the game is ended to free it, and if it stays held the box says so.
TEST_F(RepairTest, AnUnwritableSettingsFileIsReportedAndLeftAsItWas) {
    enum Obstacle { ReadOnly, AFolder, HeldReadable, HeldUnshared };
    struct Case {
        const char* name;
        Obstacle obstacle;
        const char* cause;
        const char* advice;
        bool gameEnded, backedUp;
    } cases[] = {
        {"read-only ra2.ini", ReadOnly, told::kReadOnlyCause, told::kReadOnlyAdvice, false, false},
        {"a folder named ra2.ini", AFolder, told::kFolderCause, told::kFolderAdvice, false, false},
        {"ra2.ini held open, readable, by another program", HeldReadable, told::kHeldCause, told::kHeldAdvice, true,
         true},
        {"ra2.ini held open, sharing nothing, by another program", HeldUnshared, told::kHeldCause, told::kHeldAdvice,
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("locked");
        std::string ini = folder + "ra2.ini";
        UniqueHandle held;
        if (c.obstacle == AFolder) {
            ASSERT_TRUE(CreateDirectoryA(ini.c_str(), nullptr));
        } else {
            ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        }
        if (c.obstacle == ReadOnly) {
            ASSERT_TRUE(SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        if (c.obstacle == HeldReadable || c.obstacle == HeldUnshared) {
            held = UniqueHandle(CreateFileA(ini.c_str(), GENERIC_READ, c.obstacle == HeldReadable ? FILE_SHARE_READ : 0,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(held.valid());
        }
        Program& game = StartGameIn(folder);

        Outcome outcome = Repair();
        EXPECT_EQ(outcome.title, told::kWriteFailedTitle);
        EXPECT_EQ(outcome.text, std::string(told::kWriteFailedText) + ini + "\n\n" + c.cause +
                                    (c.gameEnded ? told::kGameEndedNothingChanged : told::kGameRunningNothingChanged) +
                                    "\n" + c.advice);
        EXPECT_EQ(outcome.editBox, folder) << "the folder stays shown";
        EXPECT_FALSE(outcome.toolEnded);
        held.reset();
        EXPECT_EQ(IsRunning(game), !c.gameEnded);
        Names left{"game.exe", "ra2.ini", "ra2.mix"};
        if (c.obstacle != AFolder) {
            EXPECT_EQ(Read(ini), kPlayerSettings) << "the player's file is untouched";
        }
        if (c.backedUp) {
            EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings) << "a whole backup is kept";
            left.insert(left.begin() + 2, "ra2.ini.bak");
        }
        EXPECT_EQ(FilesIn(folder), left) << "no leftovers";
        SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
        for (Program& program : programs_) Kill(program);  // the next case starts afresh
    }
}

// A folder that refuses new files cannot take the backup nor the new settings: found out before
// the game is ended. A tool with administrator rights says what is wrong; one without offers to
// get them, and nothing happens when the player declines. Which of the two this is depends on the
// Wine (8 runs every process elevated, 10 does not): the test asks the system, and checks both
// ways in-process with the answers substituted.
TEST_F(RepairTest, AFolderThatRefusesNewFilesIsFoundOutBeforeTheGameIsEnded) {
    std::string folder = Folder("refusing");
    ASSERT_TRUE(WriteFileBytes(folder + "ra2.ini", kPlayerSettings));
    Program& game = StartGameIn(folder);
    if (!RefuseNewFiles(folder, true)) SKIP_UNLESS_CI(kNoFlags);
    const bool elevated = SystemSaysElevated() == 1;
    Outcome outcome = Repair(IDNO);
    EXPECT_TRUE(RefuseNewFiles(folder, false));
    std::string said;
    if (elevated) {
        EXPECT_EQ(outcome.title, told::kBackupFailedTitle);
        said = outcome.text;
    } else {
        ASSERT_EQ(outcome.questions.size(), 1u);
        EXPECT_EQ(outcome.questions[0].title, told::kNeedsAdministratorTitle);
        EXPECT_EQ(outcome.title, "") << "declined: nothing more is said";
        said = outcome.questions[0].text;
    }
    EXPECT_EQ(said, elevated ? told::kBackupFailedText + folder + "ra2.ini\n\n" + told::kBackupDeniedCause +
                                   told::kGameRunningNothingChanged + "\n" + told::kDeniedAdvice
                             : told::kNeedsAdministratorText + folder + "ra2.ini" + told::kNeedsAdministratorQuestion);
    EXPECT_TRUE(IsRunning(game)) << "nothing is ended";
    EXPECT_EQ(Read(folder + "ra2.ini"), kPlayerSettings);
    EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.mix"}));
}

// A file whose own permissions refuse its replacement while its folder takes new files (on
// Windows an ACL that denies DELETE or writing; under Wine the Linux immutable and append-only
// flags stand for it) is found before the game is ended, and the box blames the file, never the
// folder's rights. ReplaceFile wants the right to write the file it replaces, and Wine refuses
// opening such a file for writing as Windows refuses it under such an ACL.
TEST_F(RepairTest, AFileThatRefusesReplacementIsFoundAndBlamedNotItsFolder) {
    for (bool appendOnly : {false, true}) {
        SCOPED_TRACE(appendOnly ? "append-only" : "immutable");
        std::string folder = Folder("refusing-file");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        Program& game = StartGameIn(folder);
        if (!RefuseChanges(ini, true, appendOnly)) SKIP_UNLESS_CI(kNoFlags);
        Outcome outcome = Repair();
        EXPECT_TRUE(RefuseChanges(ini, false, appendOnly));
        EXPECT_EQ(outcome.title, told::kWriteFailedTitle);
        EXPECT_EQ(outcome.text, std::string(told::kWriteFailedText) + ini + "\n\n" + told::kRefusedCause +
                                    told::kGameRunningNothingChanged + "\n" + told::kRefusedAdvice);
        EXPECT_TRUE(IsRunning(game)) << "nothing is ended";
        EXPECT_EQ(Read(ini), kPlayerSettings);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
        for (Program& program : programs_) Kill(program);  // the next case starts afresh
    }
}

// Copies of the tool ended while writing leave their temporary files; a later repair removes
// those, and only those, in the folder it writes. One still held open is another copy at work.
// Copies of the tool ended while writing leave their temporary files; a later repair removes
// those, and only those, in the folder it writes. One written a moment ago is another copy at
// work, about to move it into place, whether it still holds it open or has just closed it.
// Temporary files of the form the tool writes are removed by the next repair, also one written a
// moment ago: no other repair can be running while this one holds the machine's repair lock, so
// its writer was ended midway. One still held open stays, and so does everything else: the
// player's files, and the player's settings that a failed replacement set aside (~k2).
TEST_F(RepairTest, TemporaryFilesLeftBehindAreRemoved) {
    std::string folder = Folder("leftovers");
    for (const char* name : {"~r2000a1", "~r2fffff", "~r2abcde.txt", "~r2abcdef", "~r2ABCDE", "~r2", "~r212345",
                             "~k2000a1"}) {
        ASSERT_TRUE(WriteFileBytes(folder + name, "partial"));
        ASSERT_TRUE(SetLastWriteAge(folder + name, 3600)) << name;
    }
    UniqueHandle inProgress(CreateFileA((folder + "~r212345").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(inProgress.valid());
    ASSERT_TRUE(WriteFileBytes(folder + "~r2aaaaa", "written a moment ago by a copy that was ended"));
    StartGameIn(folder);

    ExpectSuccess(Repair(), folder);
    EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.mix", "~k2000a1", "~r2", "~r212345", "~r2ABCDE",
                                      "~r2abcde.txt", "~r2abcdef"}));
}

// A ra2.ini that is a symbolic link to a file in another folder, as mklink makes on Windows: the
// link is replaced by a file of its own holding the image, and the linked file, outside the
// folders the tool repairs, is left as it was; what it held is the backup.
TEST_F(RepairTest, ASettingsFileThatIsALinkIsReplacedAndItsTargetKept) {
    std::string folder = Folder("linked"), elsewhere = Folder("elsewhere");
    ASSERT_TRUE(WriteFileBytes(elsewhere + "settings.ini", kPlayerSettings));
    ASSERT_TRUE(MakeSymbolicLink(folder + "ra2.ini", elsewhere + "settings.ini"));
    std::string throughTheLink;
    ASSERT_TRUE(ReadFileBytes(folder + "ra2.ini", &throughTheLink) && throughTheLink == kPlayerSettings);
    Program& game = StartGameIn(folder);

    ExpectSuccess(Repair(), folder);
    EXPECT_FALSE(IsRunning(game));
    EXPECT_EQ(Read(elsewhere + "settings.ini"), kPlayerSettings) << "the linked file is left as it was";
    EXPECT_EQ(FilesIn(elsewhere), (Names{"settings.ini"}));
    EXPECT_EQ(Read(folder + "ra2.ini.bak"), kPlayerSettings) << "what the link led to is kept";
    EXPECT_TRUE(WriteFileBytes(folder + "ra2.ini", "changed")) << "ra2.ini is a file of its own now";
    EXPECT_EQ(Read(elsewhere + "settings.ini"), kPlayerSettings) << "writing ra2.ini no longer reaches the other";
    EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
}

// A ra2.ini that holds no settings a disk keeps: a device (as a link can make it), a socket, or a
// loop of links. Reading it gives no settings to keep (an empty backup, one that never ends, or
// nothing at all), so it is refused before anything is made or ended, and the box says what it is.
TEST_F(RepairTest, ANameThatHoldsNoSettingsIsRefusedBeforeAnythingIsMade) {
    enum class Kind { Device, Socket, LinkLoop };
    struct Case {
        const char* name;
        Kind kind;
        const char* cause;
        const char* advice;
        bool deep = false;  // in a folder whose path is longer than a socket's address may be
    } cases[] = {
        {"a link to a device", Kind::Device, told::kNotADiskFileCause, told::kNotADiskFileAdvice},
        {"a socket", Kind::Socket, told::kNotADiskFileCause, told::kNotADiskFileAdvice},
        {"a socket deep in folders", Kind::Socket, told::kNotADiskFileCause, told::kNotADiskFileAdvice, true},
        {"a loop of links", Kind::LinkLoop, told::kLinkLoopCause, told::kLinkLoopAdvice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("nodisk");
        if (c.deep) {
            folder += std::string(120, 'd') + "\\";
            ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        }
        std::string ini = folder + "ra2.ini";
        Names left{"game.exe", "ra2.ini", "ra2.mix"};
        bool made = false;
        switch (c.kind) {
        case Kind::Device: made = MakeSymbolicLink(ini, "Z:\\dev\\null"); break;
        case Kind::Socket: made = MakeSocket(ini); break;
        case Kind::LinkLoop:
            made = MakeLinkLoop(ini, folder + "loop.ini");
            left.insert(left.begin() + 1, "loop.ini");
            break;
        }
        if (!made) {
            SKIP_UNLESS_CI(std::string(c.name) + " could not be made");
        }
        Program& game = StartGameIn(folder);
        Outcome outcome = Repair();
        EXPECT_EQ(outcome.title, told::kWriteFailedTitle);
        EXPECT_EQ(outcome.text, told::kWriteFailedText + ini + "\n\n" + c.cause + told::kGameRunningNothingChanged +
                                    "\n" + c.advice);
        EXPECT_FALSE(outcome.toolEnded);
        EXPECT_TRUE(IsRunning(game));
        // Wine lists no link that leads nowhere: whatever it lists was there before.
        for (const std::string& name : FilesIn(folder)) {
            EXPECT_NE(std::find(left.begin(), left.end(), name), left.end()) << "made: " << name;
        }
        for (Program& program : programs_) Kill(program);
    }
}

// A folder that takes new files but refuses renaming and deleting them (on Windows an ACL that
// grants "create files" without "delete"): found out before the game is ended, and the folder
// blamed, not the file, whether the backup or the new content meets it first. The one temporary
// file the folder keeps is named in the box: an append-only folder refuses its deletion even to
// the handle that made it.
TEST_F(RepairTest, AFolderThatRefusesRenamingIsBlamedBeforeTheGameIsEnded) {
    struct Case {
        const char* name;
        bool earlierBackup;
        const char* title;
        const char* text;
    } cases[] = {
        {"the backup is made first", false, told::kBackupFailedTitle, told::kBackupFailedText},
        {"a backup from an earlier repair: the new content meets it", true, told::kWriteFailedTitle, told::kWriteFailedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("appendonly");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        if (c.earlierBackup) {
            ASSERT_TRUE(WriteFileBytes(ini + ".bak", kPlayerSettings));
        }
        Program& game = StartGameIn(folder);
        if (!RefuseRenamingIn(folder, true)) {
            RefuseRenamingIn(folder, false);
            SKIP_UNLESS_CI(kNoFlags);
        }
        Outcome outcome = Repair();
        Names left = FilesIn(folder);
        ASSERT_TRUE(RefuseRenamingIn(folder, false));

        EXPECT_EQ(outcome.title, c.title);
        EXPECT_TRUE(IsRunning(game)) << "nothing is ended";
        EXPECT_EQ(Read(ini), kPlayerSettings);
        EXPECT_EQ(FileExists(ini + ".bak"), c.earlierBackup);
        std::vector<std::string> temporary;
        for (const std::string& name : left) {
            if (name.rfind("~r2", 0) == 0) temporary.push_back(name);
        }
        ASSERT_EQ(temporary.size(), 1u) << "one file the folder would not let go";
        EXPECT_EQ(outcome.text, c.text + ini + "\n\n" + told::kFolderRefusesCause + told::kGameRunningNothingChanged +
                                    "\n" + told::kFolderRefusesAdvice + told::kLeftBehindText + folder + temporary[0]);
        for (Program& program : programs_) Kill(program);
    }
}

TEST_F(RepairTest, TheSettingsFileKeepsTheAttributesThePlayerGaveIt) {
    std::string folder = Folder("hidden");
    std::string ini = folder + "ra2.ini";
    ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
    ASSERT_TRUE(SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    StartGameIn(folder);
    ExpectSuccess(Repair(), folder);
    DWORD attributes = GetFileAttributesA(ini.c_str());
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << std::hex << attributes;
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_READONLY);
}

// An installed game under Program Files, with the copy of ra2.ini that Windows keeps for it in the
// user's VirtualStore. Wine does not virtualize, so the copy is prepared here and what is checked
// is the tool's own second write.
class VirtualStoreTest : public RepairTest {
protected:
    void SetUp() override {
        char programFiles[MAX_PATH], localAppData[MAX_PATH];
        ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILESX86, TRUE));
        ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, localAppData, CSIDL_LOCAL_APPDATA, TRUE));
        std::string name = "ra2fix-test-" + std::to_string(GetCurrentProcessId());
        folder_ = std::string(programFiles) + "\\" + name + "\\";
        std::string programFilesName = std::string(programFiles).substr(3);  // without "C:\"
        store_ = std::string(localAppData) + "\\VirtualStore\\" + programFilesName + "\\" + name + "\\";
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
        folders_.push_back(folder_);
        ASSERT_EQ(SHCreateDirectoryExA(nullptr, store_.c_str(), nullptr), ERROR_SUCCESS) << store_;
        folders_.push_back(store_);
    }

    std::string folder_;  // the game's own folder
    std::string store_;   // where Windows keeps the copies of its files that the game writes
};

TEST_F(VirtualStoreTest, BothCopiesAreBackedUpAndRepaired) {
    const std::string storedSettings = kPlayerSettings + "; the copy the game really reads\r\n";
    ASSERT_TRUE(WriteFileBytes(folder_ + "ra2.ini", kPlayerSettings));
    ASSERT_TRUE(WriteFileBytes(store_ + "ra2.ini", storedSettings));
    Program& game = StartGameIn(folder_);
    ExpectSuccess(Repair(), folder_);
    EXPECT_FALSE(IsRunning(game));
    EXPECT_EQ(Read(store_ + "ra2.ini"), Image());
    EXPECT_EQ(Read(folder_ + "ra2.ini.bak"), kPlayerSettings);
    EXPECT_EQ(Read(store_ + "ra2.ini.bak"), storedSettings);
    EXPECT_EQ(FilesIn(store_), (Names{"ra2.ini", "ra2.ini.bak"}));
}

// Windows makes the VirtualStore copy the first time a virtualized game saves its options, and
// the tool makes it where the game is virtualized; a game that is not reads the folder's own file
// and gets none. What the game is, is asked of its token, as the tool asks it; each answer has its
// own expectation. Wine virtualizes no process, so under Wine this checks the "none" half; the
// virtualized rows are VirtualizedRepairTest's, in-process.
TEST_F(VirtualStoreTest, ACopyIsMadeOnlyForAVirtualizedGame) {
    Program& game = StartGameIn(folder_);
    HANDLE raw = nullptr;
    ASSERT_TRUE(OpenProcessToken(game.process.get(), TOKEN_QUERY, &raw));  // the handle from CreateProcess
    UniqueHandle token(raw);
    DWORD virtualized = 0, size = 0;
    ASSERT_TRUE(GetTokenInformation(token.get(), static_cast<TOKEN_INFORMATION_CLASS>(24), &virtualized,
                                    sizeof virtualized, &size));  // TokenVirtualizationEnabled
    SCOPED_TRACE(virtualized ? "the system says the game is virtualized" : "the system says the game is not virtualized");
    // The platform decides which half of the rule can be seen here; the other half is checked
    // in-process (VirtualizedRepairTest), with the system's answers substituted.
    std::printf("only the %s half is checked here: the system says the game %s virtualized\n",
                virtualized ? "\"a copy is made\"" : "\"no copy\"", virtualized ? "is" : "is not");
    ExpectSuccess(Repair(), folder_);
    EXPECT_EQ(FilesIn(store_), virtualized ? Names{"ra2.ini"} : Names{});
}

// A game started from a shortcut, a batch file or an old launcher reports its path as it was
// started: in short 8.3 names (C:\PROGRA~2\...) or with a "\\?\" prefix (Microsoft:
// GetModuleFileName). Either way it is the same folder, under Program Files, with its copy.
TEST_F(VirtualStoreTest, TheFolderIsKnownInEverySpelling) {
    struct Case {
        const char* name;
        bool shortNames;
        const wchar_t* prefix;
    } cases[] = {{"short 8.3 names", true, L""}, {"a \\\\?\\ prefix", false, L"\\\\?\\"}};
    const std::string exe = CopyBuilt("stand_in_game.exe", folder_, "game.exe");
    ASSERT_TRUE(WriteFileBytes(folder_ + kGameArchive, ""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = Wide(exe);
        if (c.shortNames) {
            wchar_t shortPath[MAX_PATH];
            DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
            ASSERT_TRUE(length > 0 && length < MAX_PATH);
            path.assign(shortPath, length);
            ASSERT_NE(path, Wide(exe)) << "Windows and Wine both give a folder this long a short name";
        }
        ASSERT_TRUE(WriteFileBytes(folder_ + "ra2.ini", kPlayerSettings));
        ASSERT_TRUE(WriteFileBytes(store_ + "ra2.ini", kPlayerSettings));
        programs_.push_back(StartWide(c.prefix + path));
        ASSERT_TRUE(programs_.back().process.valid()) << GetLastError();

        ExpectSuccess(Repair(), folder_);
        EXPECT_EQ(Read(store_ + "ra2.ini"), Image()) << "the copy the game reads is repaired too";
        EXPECT_FALSE(IsRunning(programs_.back()));
        for (const std::string& file : {folder_ + "ra2.ini.bak", store_ + "ra2.ini.bak"}) DeleteFileA(file.c_str());
    }
}

// A copy that cannot be written is found out before anything is written or ended, like the
// folder's own file; the box names the copy. One held open is held after the game has gone, too.
TEST_F(VirtualStoreTest, ACopyThatCannotBeWrittenIsNamed) {
    struct Case {
        const char* name;
        bool readOnly;
        bool folderFileHeld;  // the folder's own file held open too, and found first
        const char* cause;
        const char* advice;
        bool gameEnded;
    } cases[] = {
        {"read-only", true, false, told::kReadOnlyCause, told::kReadOnlyAdvice, false},
        {"held open by another program", false, false, told::kHeldCause, told::kHeldAdvice, true},
        // A hold ends the game only when nothing else stands in the way: found first, it must not
        // hide a read-only copy behind it.
        {"read-only, behind a held folder file", true, true, told::kReadOnlyCause, told::kReadOnlyAdvice, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = store_ + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(folder_ + "ra2.ini", kPlayerSettings));
        ASSERT_TRUE(WriteFileBytes(copy, kPlayerSettings));
        UniqueHandle held, folderHeld;
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_READONLY));
        } else {
            held = UniqueHandle(CreateFileA(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held.valid());
        }
        if (c.folderFileHeld) {
            folderHeld = UniqueHandle(CreateFileA((folder_ + "ra2.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(folderHeld.valid());
        }
        Program& game = StartGameIn(folder_);
        Outcome outcome = Repair();
        held.reset();
        folderHeld.reset();
        EXPECT_EQ(outcome.title, told::kWriteFailedTitle);
        EXPECT_EQ(outcome.text, std::string(told::kWriteFailedText) + copy + "\n\n" + c.cause +
                                    (c.gameEnded ? told::kGameEndedNothingChanged : told::kGameRunningNothingChanged) +
                                    "\n" + c.advice);
        EXPECT_FALSE(outcome.toolEnded);
        EXPECT_EQ(IsRunning(game), !c.gameEnded);
        EXPECT_EQ(Read(folder_ + "ra2.ini"), kPlayerSettings) << "nothing is written while a copy cannot be";
        EXPECT_EQ(Read(copy), kPlayerSettings) << "the copy is as it was";
        SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
        for (const std::string& file : {folder_ + "ra2.ini.bak", store_ + "ra2.ini.bak"}) DeleteFileA(file.c_str());
        for (Program& program : programs_) Kill(program);
    }
}

}  // namespace

// The one-click repair end to end: the real ra2fix.exe, a stand-in game in a folder of the test's
// making, a real click on 按钮1, and then what the player sees and what is left on disk.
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

TEST_F(RepairTest, NoGameRunningAsksToStartIt) {
    Outcome outcome = Repair();
    EXPECT_EQ(outcome.title, told::kNotRunningTitle);
    EXPECT_EQ(outcome.text, told::kNotRunningText);
    EXPECT_EQ(outcome.editBox, "");
    EXPECT_FALSE(outcome.toolEnded);
}

TEST_F(RepairTest, ReplacesTheSettingsAndKeepsThePlayersOwn) {
    std::string folder = Folder("ra2");
    ASSERT_TRUE(WriteFileBytes(folder + "ra2.ini", kPlayerSettings));
    Program& game = StartGameIn(folder);

    Outcome outcome = Repair();
    ExpectSuccess(outcome, folder);
    EXPECT_EQ(Read(folder + "ra2.ini.bak"), kPlayerSettings);
    EXPECT_FALSE(IsRunning(game)) << "the game has been ended";

    // A second repair later: the backup still holds the player's settings, not the image.
    StartGameIn(folder);
    ExpectSuccess(Repair(), folder);
    EXPECT_EQ(Read(folder + "ra2.ini.bak"), kPlayerSettings);
}

TEST_F(RepairTest, FindsTheGameWhereverItsFolderIs) {
    struct Case {
        const char* name;
        std::string folderName;
        std::string fileName;
    } cases[] = {
        {"GBK folder name", "红警2", "game.exe"},
        {"file name in capitals", "ra2caps", "GAME.EXE"},
        {"folder named like the game", "game.exe games", "game.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder(c.folderName);
        Program& game = StartGameIn(folder, c.fileName);
        ExpectSuccess(Repair(), folder);
        EXPECT_FALSE(IsRunning(game));
        EXPECT_FALSE(FileExists(folder + "ra2.ini.bak")) << "there were no settings to keep";
    }
}

TEST_F(RepairTest, HandlesAGamePathOfFullLength) {
    // Nest folders until the game's path is 259 bytes, the longest an ANSI path can be. The last
    // folder is longer than the 248 characters CreateDirectory allows (room for an 8.3 name,
    // which Wine 10 enforces and Wine 8 did not): the folders are made on the Linux side.
    const std::string base = Folder("long");
    std::string folder = base, nested;
    while (folder.size() + 8 < 259) {
        // What is still to add, backslashes included. No part may be empty: where 40 would leave
        // room for a backslash alone, 39 is taken (the temporary folder's own length decides).
        size_t remaining = 259 - 8 - folder.size();
        std::string part(remaining <= 41 ? remaining - 1 : (remaining == 42 ? 39 : 40), 'x');
        folder += part + "\\";
        nested += part + "/";
    }
    ASSERT_TRUE(MakeFoldersOnLinux(base, nested));
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    ASSERT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << folder;
    ASSERT_EQ(folder.size() + 8, 259u);
    Program& game = StartGameIn(folder);
    ExpectSuccess(Repair(), folder);
    EXPECT_FALSE(IsRunning(game));
}

TEST_F(RepairTest, TwoGamesRepairsAndEndsTheFirstListed) {
    std::string folderA = Folder("first");
    std::string folderB = Folder("second");
    Program& a = StartGameIn(folderA);
    Program& b = StartGameIn(folderB);
    std::vector<DWORD> order = ProcessesNamed("game.exe");
    ASSERT_EQ(order.size(), 2u);
    bool aFirst = order[0] == a.processId;
    const std::string& firstFolder = aFirst ? folderA : folderB;
    const std::string& otherFolder = aFirst ? folderB : folderA;

    ExpectSuccess(Repair(), firstFolder);
    EXPECT_FALSE(FileExists(otherFolder + "ra2.ini"));
    EXPECT_NE(IsRunning(a), aFirst);
    EXPECT_EQ(IsRunning(b), aFirst);
}

TEST_F(RepairTest, AnotherProgramsWindowTitledGameExeSurvives) {
    Program& other = StartGameIn(Folder("other"), "other.exe", "game.exe");
    ASSERT_NE(WaitForWindow(other, "Ra2fixStandInGame"), nullptr);
    std::string folder = Folder("ra2");
    Program& game = StartGameIn(folder);

    ExpectSuccess(Repair(), folder);
    EXPECT_FALSE(IsRunning(game));
    EXPECT_TRUE(IsRunning(other));
}

// A game the tool finds but whose path it may not use, however it came to be so, and what the
// shared check asks of it: still running, and no settings file written anywhere the tool could
// have taken for its folder.
struct UnusableGame {
    std::function<bool()> running;
    std::function<std::string()> settingsWritten;  // what was written, "" for nothing
    std::shared_ptr<void> owner;                   // the game and its folders, for the row's length
};

// Every way the path cannot be used ends alike: the box says so, the edit box stays empty, the
// tool stays open, the game runs on and nothing is written.
void ExpectReportedAndLeftAlone(const Outcome& outcome, const UnusableGame& game, const char* text) {
    EXPECT_EQ(outcome.title, told::kPathUnusableTitle);
    EXPECT_EQ(outcome.text, text);
    EXPECT_EQ(outcome.editBox, "");
    EXPECT_FALSE(outcome.toolEnded);
    EXPECT_TRUE(game.running()) << "nothing is ended";
    EXPECT_EQ(game.settingsWritten(), "") << "nothing is written, in no folder";
}

// A game started from the Linux side in folder (a Linux path under root), the settings files
// anywhere under root telling what was written.
UnusableGame StartedFromLinux(const std::wstring& root, const std::wstring& folder) {
    auto game = std::make_shared<GameStartedFromLinux>(root, folder);
    return {[game] { return game->running(); }, [game] { return game->SettingsFilesUnderRoot(); }, game};
}

// A game in a folder of the given wide name; ra2.ini (or its backup) there is what was written.
UnusableGame InWideFolder(const std::wstring& name) {
    auto game = std::make_shared<GameInWideFolder>(name);
    return {[game] { return IsRunning(game->game); },
            [game] {
                std::string written;
                for (const wchar_t* file : {L"\\ra2.ini", L"\\ra2.ini.bak"}) {
                    if (GetFileAttributesW((game->folder + file).c_str()) != INVALID_FILE_ATTRIBUTES) {
                        written += Narrow(file) + " ";
                    }
                }
                return written;
            },
            game};
}

// A hard link to the game in a folder whose name the code page spells like the game's: the very
// file the game runs from, in what looks like another install (Wine spells "râ2" as "ra2" under
// code page 936). A link to a running program's file cannot be deleted: the game goes first.
struct HardLinkLookAlike {
    GameInWideFolder game{L"r\u00E22"};
    std::wstring lookAlike;
    ~HardLinkLookAlike() {
        Kill(game.game);
        for (const wchar_t* name : {L"game.exe", L"ra2.mix", L"ra2.ini", L"ra2.ini.bak"}) {
            DeleteFileW((lookAlike + L"\\" + name).c_str());
        }
        if (!lookAlike.empty()) RemoveDirectoryW(lookAlike.c_str());
    }
};

// Empty where the code page spells the name with a "?", and so has no look-alike for it.
UnusableGame InHardLinkedLookAlike() {
    auto link = std::make_shared<HardLinkLookAlike>();
    std::string ansi = link->game.AnsiFolder();
    if (ansi.find('?') != std::string::npos) return {};
    link->lookAlike = link->game.parent + L"\\" + Wide(ansi.substr(ansi.rfind('\\', ansi.size() - 2) + 1));
    link->lookAlike.pop_back();  // the separator
    EXPECT_NE(link->lookAlike, link->game.folder);
    EXPECT_TRUE(CreateDirectoryW(link->lookAlike.c_str(), nullptr));
    EXPECT_TRUE(CreateHardLinkW((link->lookAlike + L"\\game.exe").c_str(), (link->game.folder + L"\\game.exe").c_str(),
                                nullptr));
    EXPECT_TRUE(WriteFileBytes(ansi + "ra2.mix", ""));  // another install, archive and all
    return {[link] { return IsRunning(link->game.game); },
            [link] {
                std::string written;
                for (const std::wstring& folder : {link->lookAlike, link->game.folder}) {
                    if (GetFileAttributesW((folder + L"\\ra2.ini").c_str()) != INVALID_FILE_ATTRIBUTES) {
                        written += Narrow(folder) + "\\ra2.ini ";
                    }
                }
                return written;
            },
            link};
}

// A Linux folder under root whose game path, "Z:" + folder + "\game.exe" in ANSI, is length bytes
// long, made of folder names of the character part (a GBK character counts two).
std::wstring FolderForPathLength(const std::wstring& root, size_t length, wchar_t part) {
    const size_t width = part < 0x80 ? 1 : 2;
    std::wstring folder = root;
    size_t ansiLength = 2 + folder.size() + 1 + 8;
    while (ansiLength < length) {
        // A Linux file name holds at most 255 bytes: 50 characters of three bytes in UTF-8 fit.
        size_t room = std::min<size_t>((length - ansiLength - 1) / width, 50);
        if (room == 0) room = 1;
        folder += L"/" + std::wstring(room, part);
        ansiLength += 1 + room * width;
    }
    // Exact for single bytes; the last two-byte character may leave it two bytes over.
    if (width == 1) {
        EXPECT_EQ(ansiLength, length) << "the path is not the length asked for";
    } else {
        EXPECT_LE(ansiLength, length + 2) << "the path is not the length asked for";
    }
    return folder;
}

// The module record holds 260 bytes, NUL included: a longer path comes back cut, without its NUL,
// and what it names is an ancestor of the game's folder, or another file altogether. Nor can a
// path be used that the code page cannot spell, or one that a process not yet running has not
// got. Such a game is reported and left alone, whatever the cause.
TEST_F(RepairTest, AGameWhosePathCannotBeUsedIsReportedAndLeftAlone) {
    auto root = [] { return LinuxScratchPath(L"unusable"); };
    struct Case {
        const char* name;
        std::function<UnusableGame()> start;
        const char* text = told::kPathUnusableText;  // the box names a path too long as the cause
    } cases[] = {
        // Started suspended, it has no modules yet to read: its path cannot be had.
        {"started suspended",
         [&] {
             std::string folder = Folder("suspended");
             EXPECT_TRUE(WriteFileBytes(folder + "ra2.ini", kPlayerSettings));
             Program& game = StartGameIn(folder, "game.exe", "", CREATE_SUSPENDED);
             return UnusableGame{[&game] { return IsRunning(game); },
                                 [this, folder] {
                                     std::string settings;
                                     ReadFileBytes(folder + "ra2.ini", &settings);
                                     return (settings == kPlayerSettings ? "" : "ra2.ini ") +
                                            std::string(FileExists(folder + "ra2.ini.bak") ? "ra2.ini.bak" : "");
                                 },
                                 nullptr};
         }},
        // Characters the code page lacks come back as "?", which names no folder.
        {"a folder outside the code page", [] { return InWideFolder(L"\uAC8C\uC784"); }},  // Korean
        // In GBK 0x80 is the euro sign, a character of its own: the "?" after it still counts.
        {"the euro sign before an unreadable character", [] { return InWideFolder(L"\u20AC\uAC8C"); }},
        // Exactly one byte more than the record holds with its NUL: 259 bytes is the longest path.
        {"260 bytes", [&] { std::wstring r = root(); return StartedFromLinux(r, FolderForPathLength(r, 260, L'x'));},
         told::kPathTooLongText},
        {"262 bytes", [&] { std::wstring r = root(); return StartedFromLinux(r, FolderForPathLength(r, 262, L'x'));},
         told::kPathTooLongText},
        {"300 bytes", [&] { std::wstring r = root(); return StartedFromLinux(r, FolderForPathLength(r, 300, L'x'));},
         told::kPathTooLongText},
        {"440 bytes, nearly all Chinese characters",  // 红: two bytes in GBK, three in UTF-8
         [&] { std::wstring r = root(); return StartedFromLinux(r, FolderForPathLength(r, 440, L'\u7EA2'));},
         told::kPathTooLongText},
        // The cut falls just after a separator: what is left is a folder's name, ending in "\".
        {"cut at a separator",
         [&] {
             std::wstring r = root();
             std::wstring folder = FolderForPathLength(r, 259 + 8, L'x');  // "Z:" + folder + "\" is 259 bytes
             return StartedFromLinux(r, folder + L"/tail");
         },
         told::kPathTooLongText},
        // The cut can end in "\game.exe" and name a real file: D\game.exe there, D\game.exe.d\game.exe running.
        {"cut naming another game",
         [&] {
             std::wstring r = root();
             std::wstring folder = FolderForPathLength(r, 259, L'd');  // "Z:" + folder + "\game.exe" is 259
             UnusableGame game = StartedFromLinux(r, folder + L"/game.exe.d");
             EXPECT_TRUE(RunOnLinux(L"cp \"$1/game.exe.d/game.exe\" \"$1/game.exe\" && : > \"$1/ra2.mix\"", {folder}));
             const std::wstring cut = L"Z:" + folder + L"/game.exe";
             std::wstring named(cut.size(), L'\0');
             std::replace_copy(cut.begin(), cut.end(), named.begin(), L'/', L'\\');
             EXPECT_NE(GetFileAttributesW(named.c_str()), INVALID_FILE_ATTRIBUTES) << "the cut names no file";
             return game;
         },
         told::kPathTooLongText},
        // The folder written must be the running game's, not one that holds the same file.
        {"a hard link in a folder the code page spells alike", [] { return InHardLinkedLookAlike(); }},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnusableGame game = c.start();
        if (!game.running) {  // depends on the code page's best-fit table
            skipped += std::string(skipped.empty() ? "" : "; ") + c.name;
            continue;
        }
        ASSERT_TRUE(game.running()) << "the game did not start";
        ExpectReportedAndLeftAlone(Repair(), game, c.text);
        for (Program& program : programs_) Kill(program);
    }
    // Code page 936 spells the name alike, as CI's machine runs it.
    if (!skipped.empty()) SKIP_UNLESS_CI("this code page has no look-alike for the name: " + skipped);
}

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

// Two games, the one listed second with a window titled game.exe: the game chosen is that one,
// and it is both the game whose folder is written and the game that is ended.
TEST_F(RepairTest, TheGameWhoseFolderIsWrittenIsTheGameEnded) {
    std::string folderA = Folder("first");
    std::string folderB = Folder("second");
    Program& a = StartGameIn(folderA);
    Program& b = StartGameIn(folderB);
    std::vector<DWORD> order = ProcessesNamed("game.exe");
    ASSERT_EQ(order.size(), 2u);
    bool bSecond = order[1] == b.processId;
    Program& titled = bSecond ? b : a;
    Program& other = bSecond ? a : b;
    const std::string& titledFolder = bSecond ? folderB : folderA;
    const std::string& otherFolder = bSecond ? folderA : folderB;
    HWND window = WaitForWindow(titled, "Ra2fixStandInGame");
    ASSERT_NE(window, nullptr);
    DWORD_PTR answered = 0;
    ASSERT_TRUE(SendMessageTimeoutA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("game.exe"), SMTO_NORMAL,
                                    kDefaultWaitMs, &answered))
        << "the stand-in game did not take its new title";

    ExpectSuccess(Repair(), titledFolder);
    EXPECT_FALSE(IsRunning(titled)) << "the game whose folder was written has been ended";
    EXPECT_TRUE(IsRunning(other));
    EXPECT_FALSE(FileExists(otherFolder + "ra2.ini"));
}

// In GBK the byte 0x80 is the euro sign, a character of its own, not the first byte of a pair.
TEST_F(RepairTest, AFolderNameWithTheEuroSignIsRepairedInPlace) {
    GameInWideFolder euro(L"a\u20AC");
    ASSERT_TRUE(euro.game.process.valid());
    std::string folder = euro.AnsiFolder();
    ASSERT_NE(folder.find('\x80'), std::string::npos) << "the euro sign is byte 0x80 in GBK";
    ExpectSuccess(Repair(), folder);
    EXPECT_FALSE(IsRunning(euro.game));
    EXPECT_EQ(GetFileAttributesW((euro.parent + L"\\ra2.ini").c_str()), INVALID_FILE_ATTRIBUTES)
        << "nothing in the parent folder";
}

// The harness's small disk (a 1 MiB tmpfs, Z:<state>\small-disk\), or empty when there is none.
std::string SmallDisk() {
    const char* state = std::getenv("RA2FIX_WINE_STATE");
    if (!state) return std::string();
    std::string disk = std::string("Z:") + state + "/small-disk/";
    std::replace(disk.begin(), disk.end(), '/', '\\');
    ULARGE_INTEGER available, total;
    if (!GetDiskFreeSpaceExA(disk.c_str(), &available, &total, nullptr)) return std::string();
    return total.QuadPart <= 2 * 1024 * 1024 ? disk : std::string();
}

// Fills the disk until exactly `left` bytes remain free.
void FillDiskLeaving(const std::string& disk, ULONGLONG left) {
    std::string filler = disk + "filler";
    DeleteFileA(filler.c_str());
    ULARGE_INTEGER available;
    ASSERT_TRUE(GetDiskFreeSpaceExA(disk.c_str(), &available, nullptr, nullptr));
    ASSERT_GE(available.QuadPart, left);
    ASSERT_TRUE(WriteFileBytes(filler, std::string(available.QuadPart - left, 'f')));
    ASSERT_TRUE(GetDiskFreeSpaceExA(disk.c_str(), &available, nullptr, nullptr));
    ASSERT_EQ(available.QuadPart, left);
}


// The image never goes over the player's settings unless a whole backup of them is in place: a
// backup that cannot be made stops the repair before anything is written or ended. The backup
// itself is the player's whole file or nothing, never a part that would be kept forever.
TEST_F(RepairTest, NoOverwriteWithoutAWholeBackupOnANearlyFullDisk) {
    std::string disk = SmallDisk();
    if (disk.empty()) SKIP_UNLESS_CI("no small disk: the harness mounts one only when run as root");
    std::string folder = disk + "ra2-" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    folders_.push_back(folder);
    std::string settings = "[Options]\r\nGameSpeed=6\r\n";
    settings.resize(400 * 1000, ';');
    const std::string ini = folder + "ra2.ini";
    ASSERT_TRUE(WriteFileBytes(ini, settings));
    const Names untouched{"game.exe", "ra2.ini", "ra2.mix"};

    struct Case {
        const char* name;
        ULONGLONG free;
    } refused[] = {{"no space at all", 0}, {"100 KiB free", 100 * 1024}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Program& game = StartGameIn(folder);
        FillDiskLeaving(disk, c.free);
        Outcome outcome = Repair();
        EXPECT_EQ(outcome.title, told::kBackupFailedTitle);
        EXPECT_EQ(outcome.text, told::kBackupFailedText + ini + "\n\n" + told::kDiskFullCause +
                                    told::kGameRunningNothingChanged + "\n" + told::kDiskFullAdvice);
        EXPECT_FALSE(outcome.toolEnded);
        EXPECT_EQ(Read(ini), settings) << "the player's settings are untouched";
        EXPECT_EQ(FilesIn(folder), untouched) << "no partial backup, no leftovers";
        EXPECT_TRUE(IsRunning(game)) << "a repair that cannot go ahead ends nothing";
        Kill(game);
    }
    {
        SCOPED_TRACE("room for the backup and not a byte more: backed up, and the new settings do not fit");
        Program& game = StartGameIn(folder);
        FillDiskLeaving(disk, (settings.size() + 4095) / 4096 * 4096);
        Outcome outcome = Repair();
        EXPECT_EQ(outcome.title, told::kWriteFailedTitle);
        EXPECT_EQ(outcome.text, told::kWriteFailedText + ini + "\n\n" + told::kDiskFullCause +
                                    told::kGameRunningNothingChanged + "\n" + told::kDiskFullAdvice);
        EXPECT_EQ(Read(ini), settings);
        EXPECT_EQ(Read(folder + "ra2.ini.bak"), settings);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"}));
        EXPECT_TRUE(IsRunning(game)) << "found out before the game was ended";
        Kill(game);
        DeleteFileA((folder + "ra2.ini.bak").c_str());
    }
    {
        SCOPED_TRACE("room again: backed up and repaired");
        StartGameIn(folder);
        DeleteFileA((disk + "filler").c_str());
        ExpectSuccess(Repair(), folder);
        EXPECT_EQ(Read(folder + "ra2.ini.bak"), settings);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"}));
    }
    DeleteFileA((disk + "filler").c_str());
}

// A settings file held open by another program cannot be backed up either; that case, in which
// the game is ended to free the file, is among the unwritable ones above.
TEST_F(RepairTest, NoOverwriteWhenTheSettingsCannotBeBackedUp) {
    std::string folder = Folder("nobackup");
    std::string ini = folder + "ra2.ini";
    ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
    ASSERT_TRUE(CreateDirectoryA((ini + ".bak").c_str(), nullptr));
    Program& game = StartGameIn(folder);

    Outcome outcome = Repair();
    EXPECT_EQ(outcome.title, told::kBackupFailedTitle);
    EXPECT_EQ(outcome.text, told::kBackupFailedText + ini + "\n\n" + told::kBackupFolderCause +
                                told::kGameRunningNothingChanged + "\n" + told::kFolderAdvice);
    EXPECT_EQ(outcome.editBox, folder) << "the folder stays shown";
    EXPECT_FALSE(outcome.toolEnded);
    EXPECT_EQ(Read(ini), kPlayerSettings) << "the player's file is untouched";
    EXPECT_TRUE(IsRunning(game)) << "nothing is ended";
    EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
}

// Scanners, indexers and sync clients hold files open while sharing reading, writing and
// deleting, and may lock a range of bytes. Windows lets a file held that way be replaced by
// ReplaceFile, though never by a rename onto it (MS-FSCC, FileRenameInformation: the target was
// open): such a hold stops nothing, and the holder keeps reading what it opened.
TEST_F(RepairTest, AHoldThatSharesEverythingDoesNotStopTheRepair) {
    struct Case {
        const char* name;
        bool lockBytes;
    } cases[] = {
        {"held, sharing reading, writing and deleting", false},
        {"held that way, with its first bytes locked", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("shared");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        UniqueHandle held(CreateFileA(ini.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        OVERLAPPED start = {};
        if (c.lockBytes) {
            ASSERT_TRUE(LockFileEx(held.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 16, 0, &start));
        }
        Program& game = StartGameIn(folder);

        Outcome outcome = Repair();
        ExpectSuccess(outcome, folder);
        EXPECT_FALSE(IsRunning(game));
        char first[9] = {};
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(held.get(), first, 8, &got, nullptr) && std::string(first, got) == kPlayerSettings.substr(0, 8))
            << "the holder still reads what it opened";
        held.reset();
        EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
    }
}

// A real-time virus scanner: it opens each new file in the folder as soon as it can (the tool's
// own, by each name they take), sharing as share says, and keeps it holdMs. Files there at the
// start are not new.
class Scanner {
public:
    Scanner(const std::string& folder, DWORD share, DWORD holdMs)
        : folder_(folder), share_(share), holdMs_(holdMs), seen_(FilesIn(folder)), thread_([this] { Run(); }) {}
    ~Scanner() {
        stop_ = true;
        thread_.join();
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    // The names it opened, in order.
    std::vector<std::string> opened() {
        std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }

private:
    void Run() {
        struct Hold {
            UniqueHandle file;
            DWORD since;
        };
        std::deque<Hold> holds;
        while (!stop_) {
            for (const std::string& name : FilesIn(folder_)) {
                if (std::find(seen_.begin(), seen_.end(), name) != seen_.end()) continue;
                UniqueHandle file(CreateFileA((folder_ + name).c_str(), GENERIC_READ, share_, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
                if (!file.valid()) continue;  // its writer still has it: tried again in a moment
                seen_.push_back(name);
                holds.push_back({std::move(file), GetTickCount()});
                std::lock_guard<std::mutex> lock(mutex_);
                opened_.push_back(name);
            }
            while (!holds.empty() && GetTickCount() - holds.front().since >= holdMs_) holds.pop_front();
            Sleep(1);
        }
    }

    const std::string folder_;
    const DWORD share_, holdMs_;
    std::vector<std::string> seen_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> opened_;
    std::thread thread_;
};

// The tool's own new files are a scanner's too. One that shares deleting them, as scanners do,
// stops nothing: the new settings take ra2.ini's name by a rename, which such a hold allows,
// where ReplaceFile, which opens the new file sharing nothing, is refused. One that does not is
// waited for, then told as what it is, with the game running: ending it would free nothing.
TEST_F(RepairTest, AScannerHoldingTheToolsNewFilesEndsTheGameOnlyForARepair) {
    constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Case {
        const char* name;
        DWORD share, holdMs;
        bool repaired;
    } cases[] = {
        {"sharing everything, each file kept 12 s: repaired", kAll, 12000, true},
        {"sharing everything, each file kept 1 s: repaired", kAll, 1000, true},
        {"sharing all but deleting, each file kept 12 s: refused, the new file named, the game running",
         FILE_SHARE_READ | FILE_SHARE_WRITE, 12000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("scanned");
        const std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        Program& game = StartGameIn(folder);
        Outcome outcome;
        std::vector<std::string> opened;
        {
            Scanner scanner(folder, c.share, c.holdMs);
            outcome = Repair();
            opened = scanner.opened();
        }
        std::string names;
        for (const std::string& name : opened) names += name + " ";
        EXPECT_FALSE(opened.empty()) << "the scanner opened nothing";
        EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings) << "opened: " << names;
        if (c.repaired) {
            ExpectSuccess(outcome, folder);
            EXPECT_FALSE(IsRunning(game));
            EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
            continue;
        }
        EXPECT_EQ(outcome.title, told::kWriteFailedTitle) << outcome.text;
        const std::string named = told::kWriteFailedText + folder + "~r2";
        EXPECT_EQ(outcome.text.substr(0, named.size()), named) << outcome.text;
        const std::string cause = std::string("\n\n") + told::kNewFileHeldCause + told::kGameRunningNothingChanged +
                                  "\n" + told::kNewFileHeldAdvice;
        EXPECT_NE(outcome.text.find(cause), std::string::npos) << outcome.text;
        EXPECT_TRUE(IsRunning(game)) << "ending the game frees none of the tool's own files";
        EXPECT_EQ(Read(ini), kPlayerSettings);
        // The new file the scanner kept stays until it lets go: the next repair takes it away.
        Kill(game);
        StartGameIn(folder);
        ExpectSuccess(Repair(), folder);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
    }
}

// A scanner that looks at a file for a moment, or the game's own hold as it goes: a hold that
// ends soon after the game is ended is waited out. The holder here shares reading only, which
// keeps the file from being replaced while it lasts. Of the repair's 6 s, the wait before the game
// is ended takes at most 2: a hold 1.5 s past the game's exit leaves some 2.5 s to spare.
TEST_F(RepairTest, AHoldThatOutlastsTheGameByAMomentIsWaitedOut) {
    for (DWORD lingerMs : {300u, 1500u}) {
        SCOPED_TRACE(std::to_string(lingerMs) + " ms after the game has gone");
        std::string folder = Folder("moment");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        UniqueHandle held(CreateFileA(ini.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        Program& game = StartGameIn(folder);
        std::thread release([&] {
            WaitForSingleObject(game.process.get(), kDefaultWaitMs);
            Sleep(lingerMs);
            held.reset();
        });

        Outcome outcome = Repair();
        release.join();
        ExpectSuccess(outcome, folder);
        EXPECT_FALSE(IsRunning(game));
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
    }
}


// The game itself holding ra2.ini open (as it does while its options screen is open), sharing
// reading only: the hold outlasts the wait, Windows names the game as the holder (Wine's Restart
// Manager names no one, which counts the same), so the game is ended, and with it the hold.
TEST_F(RepairTest, AGameThatHoldsItsOwnSettingsIsEndedAndThenRepaired) {
    std::string folder = Folder("holding");
    ASSERT_TRUE(WriteFileBytes(folder + "ra2.ini", kPlayerSettings));
    ASSERT_TRUE(SetEnvironmentVariableA("RA2FIX_STAND_IN_HOLDS", "ra2.ini"));
    Program& game = StartGameIn(folder);
    SetEnvironmentVariableA("RA2FIX_STAND_IN_HOLDS", nullptr);
    // Held once an opening for deleting it is refused for sharing; a stand-in that could not take
    // the hold has ended instead.
    const std::string ini = folder + "ra2.ini";
    ASSERT_TRUE(WaitUntil([&] {
        UniqueHandle probe(CreateFileA(ini.c_str(), GENERIC_READ | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
        return !probe.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
    })) << "the stand-in game never held ra2.ini";

    Outcome outcome = Repair();
    ExpectSuccess(outcome, folder);
    EXPECT_FALSE(IsRunning(game));
    EXPECT_EQ(Read(folder + "ra2.ini.bak"), kPlayerSettings);
    EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
}

// The full paths, lower-cased, of the modules a process has loaded.
std::vector<std::string> ModulesOf(DWORD processId) {
    std::vector<std::string> modules;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
    MODULEENTRY32 module = {};
    module.dwSize = sizeof module;
    for (BOOL more = snapshot.valid() && Module32First(snapshot.get(), &module); more;
         more = Module32Next(snapshot.get(), &module)) {
        std::string path = module.szExePath;
        std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
        modules.push_back(path);
    }
    return modules;
}

std::string Loaded(const std::vector<std::string>& modules, const std::string& dll) {
    for (const std::string& path : modules) {
        if (path.size() > dll.size() && path.compare(path.size() - dll.size() - 1, std::string::npos, "\\" + dll) == 0) {
            return path;
        }
    }
    return "";
}

// The DLLs the tool needs now and then are loaded only by a repair that needs them: a tool that
// has only started has loaded neither shell32 nor the Restart Manager's; one whose repair met a
// hold has asked the Restart Manager who holds the file, through the DLL in the system folder.
TEST_F(RepairTest, DllsForARareStepAreLoadedOnlyWhenARepairTakesIt) {
    programs_.push_back(Start(BuildFolder() + "ra2fix.exe"));
    HWND window = WaitForWindow(programs_.back(), "Ra2fixMainWindow");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntilIdle(window)) << "the tool never came to its message loop";
    const std::vector<std::string> started = ModulesOf(programs_.back().processId);
    ASSERT_FALSE(started.empty()) << "the tool's modules could not be listed";
    for (const char* dll : {"shell32.dll", "rstrtmgr.dll"}) EXPECT_EQ(Loaded(started, dll), "") << "at start-up";
    Kill(programs_.back());

    std::string folder = Folder("held");
    const std::string ini = folder + "ra2.ini";
    ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
    UniqueHandle held(CreateFileA(ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    StartGameIn(folder);
    Outcome outcome = Repair();
    ASSERT_EQ(outcome.title, told::kWriteFailedTitle);
    ASSERT_FALSE(outcome.toolEnded);
    char system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    std::string expected = std::string(system) + "\\rstrtmgr.dll";
    std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(Loaded(ModulesOf(programs_.back().processId), "rstrtmgr.dll"), expected);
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

// The tool may be ended at any moment, also while it copies the player's settings: the backup is
// then either the whole file or absent, never a part of it.
TEST_F(RepairTest, EndingTheToolDuringTheBackupLeavesNoPartialBackup) {
    std::string folder = Folder("ended");
    // As large as settings the tool copies can be, so that the copy takes a while and some of the
    // attempts end the tool during it.
    std::string settings = kPlayerSettings;
    while (2 * settings.size() <= 1 << 20) settings += settings;
    const std::string ini = folder + "ra2.ini";
    const std::string backup = folder + "ra2.ini.bak";
    // Each attempt ends the tool a while after the click; a backup found whole means that was too
    // late, none found means too early, or during the copy. The wait doubles until a backup is
    // found whole, however slow the machine is today; halving the interval then homes in on the
    // moment the copy is made, so most attempts end the tool around it.
    DWORD early = 0, late = 0;  // late: none yet found whole
    int whole = 0, absent = 0, partial = 0;
    for (int attempt = 0; attempt < 14; ++attempt) {
        DWORD delayMs = late ? (early + late) / 2 : std::max<DWORD>(2 * early, 250);
        ASSERT_LE(delayMs, kDefaultWaitMs) << "no backup was ever made";
        SCOPED_TRACE(delayMs);
        ASSERT_TRUE(WriteFileBytes(ini, settings));
        DeleteFileA(backup.c_str());
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        Sleep(delayMs);
        Kill(tool);
        Kill(game);

        if (!FileExists(backup)) {
            ++absent;
            early = delayMs;
        } else {
            std::string kept = Read(backup);
            EXPECT_EQ(kept.size(), settings.size()) << "a partial backup";
            ++(kept == settings ? whole : partial);
            late = delayMs;
        }
    }
    std::printf("backups: %d whole, %d not made, %d partial; copy made about %lu ms after the click\n",
                whole, absent, partial, static_cast<unsigned long>(late));
    EXPECT_EQ(partial, 0);
    // Both sides of the moment were reached, so some attempts ended the tool around the copy: with
    // only one outcome the search never found it, and the test would show nothing.
    EXPECT_GT(whole, 0) << "the tool was never ended after the copy";
    EXPECT_GT(absent, 0) << "the tool was never ended before the copy was whole";
}

// The same tool on a system whose code page is not Chinese: ctest runs these under code page 936
// and again under 1252 (a French Windows). The texts show garbled there, as any ANSI program's
// do, but the tool starts, stays, repairs into the right folder and closes.
using AnyCodePage = RepairTest;

TEST_F(AnyCodePage, StartsAndStaysUntilClosed) {
    if (const char* expected = std::getenv("RA2FIX_EXPECT_CODE_PAGE")) {
        ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(expected))) << "the session's locale did not apply";
    }
    programs_.push_back(Start(BuildFolder() + "ra2fix.exe"));
    Program& tool = programs_.back();
    HWND window = WaitForWindow(tool, "Ra2fixMainWindow");
    ASSERT_NE(window, nullptr);
    DWORD code = 99;
    // Started once it waits for messages: nothing of its start-up is still to come.
    EXPECT_TRUE(WaitUntilIdle(window)) << "the tool never came to its message loop";
    EXPECT_FALSE(WaitForExit(tool, &code, 0)) << "the tool closed by itself, code " << code;
    EXPECT_TRUE(IsWindow(window) && IsWindowVisible(window)) << "the window went by itself";
    PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitForExit(tool, &code));
    EXPECT_EQ(code, 0u);
}

TEST_F(AnyCodePage, RepairsTheGameInItsOwnFolder) {
    std::string folder = Folder("ra2");
    Program& game = StartGameIn(folder);
    ExpectSuccess(Repair(), folder);
    EXPECT_FALSE(IsRunning(game));

    // "Cafe" with an acute accent: byte 0xE9 in 1252, where it is a character of its own.
    GameInWideFolder cafe(L"Caf\u00E9");
    ASSERT_TRUE(cafe.game.process.valid());
    ExpectSuccess(Repair(), cafe.AnsiFolder());
    EXPECT_FALSE(IsRunning(cafe.game));
    EXPECT_EQ(GetFileAttributesW((cafe.parent + L"\\ra2.ini").c_str()), INVALID_FILE_ATTRIBUTES)
        << "nothing in the parent folder";
}

// Every RPG Maker game is called Game.exe. The game is told apart by its archive, ra2.mix; a
// game.exe without one is ended only when the player says so.
TEST_F(RepairTest, AnotherProgramCalledGameExeIsNotTakenForTheGame) {
    {
        SCOPED_TRACE("an RPG listed first, the game second: the game is repaired and ended");
        std::string rpgFolder = Folder("rpg");
        Program& rpg = StartGameIn(rpgFolder, "Game.exe", "", 0, false);
        std::string folder = Folder("ra2");
        Program& game = StartGameIn(folder);
        std::vector<DWORD> order = ProcessesNamed("game.exe");
        ASSERT_EQ(order.size(), 2u);
        ASSERT_EQ(order[0], rpg.processId) << "the RPG must come first for this case to mean anything";
        ExpectSuccess(Repair(), folder);
        EXPECT_FALSE(IsRunning(game));
        EXPECT_TRUE(IsRunning(rpg));
        EXPECT_EQ(FilesIn(rpgFolder), (Names{"Game.exe"}));
        for (Program& program : programs_) Kill(program);
    }
    // Enter, which a player may press without reading, answers No: the question's default.
    for (int answer : {IDNO, kPressEnter, IDYES}) {
        SCOPED_TRACE(answer == IDNO          ? "the RPG alone, the player says No"
                     : answer == kPressEnter ? "the RPG alone, the player presses Enter"
                                             : "the RPG alone, the player says Yes");
        std::string rpgFolder = Folder("rpg");
        ASSERT_TRUE(WriteFileBytes(rpgFolder + "ra2.ini", kPlayerSettings));
        Program& rpg = StartGameIn(rpgFolder, "Game.exe", "", 0, false);
        Outcome outcome = Repair(answer);
        ASSERT_EQ(outcome.questions.size(), 1u);
        EXPECT_EQ(outcome.questions[0].title, told::kNotTheGameTitle);
        EXPECT_EQ(outcome.questions[0].text, told::kNotTheGameText + rpgFolder + told::kNotTheGameQuestion)
            << "the question names the folder";
        if (answer != IDYES) {
            EXPECT_EQ(outcome.title, "") << "nothing follows a No";
            EXPECT_FALSE(outcome.toolEnded);
            EXPECT_TRUE(IsRunning(rpg));
            EXPECT_EQ(FilesIn(rpgFolder), (Names{"Game.exe", "ra2.ini"}));
            EXPECT_EQ(Read(rpgFolder + "ra2.ini"), kPlayerSettings);
        } else {
            EXPECT_EQ(outcome.title, told::kRepairedTitle);
            EXPECT_FALSE(IsRunning(rpg));
            EXPECT_EQ(Read(rpgFolder + "ra2.ini"), Image());
            EXPECT_EQ(Read(rpgFolder + "ra2.ini.bak"), kPlayerSettings);
        }
        for (Program& program : programs_) Kill(program);
    }
}

TEST_F(RepairTest, AToolRenamedGameExeDoesNotEndItself) {
    std::string folder = Folder("renamed");
    ASSERT_TRUE(WriteFileBytes(folder + kGameArchive, ""));
    programs_.push_back(Start(CopyBuilt("ra2fix.exe", folder, "game.exe")));
    Program& tool = programs_.back();
    HWND window = WaitForWindow(tool, "Ra2fixMainWindow");
    ASSERT_NE(window, nullptr);
    BringToFront(window);
    ClickControl(GetDlgItem(window, 110));
    HWND box = WaitForMessageBox(tool);
    ASSERT_NE(box, nullptr) << "the tool ended itself";
    EXPECT_EQ(ReadMessageBox(box).title, told::kNotRunningTitle);
    PressOk(box);
    ASSERT_TRUE(WaitUntil([box] { return !IsWindow(box); })) << "the box stayed open";
    EXPECT_TRUE(WaitUntilIdle(window)) << "the tool did not come back to its message loop";
    EXPECT_FALSE(WaitForExit(tool, nullptr, 0));
    EXPECT_FALSE(FileExists(folder + "ra2.ini"));
}

// A path read in the code page can name another real folder: "ł" becomes "l" in code page 1252
// and "?" in 936. Nothing may be written there, and the game is not ended.
TEST_F(AnyCodePage, ALookAlikeFolderIsNeverWritten) {
    GameInWideFolder game(L"Ra2\u0142");
    ASSERT_TRUE(game.game.process.valid());
    std::wstring lookAlike = game.parent + L"\\Ra2l";
    ASSERT_TRUE(CreateDirectoryW(lookAlike.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((game.folder + L"\\game.exe").c_str(), (lookAlike + L"\\game.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((game.folder + L"\\ra2.mix").c_str(), (lookAlike + L"\\ra2.mix").c_str(), FALSE));

    ExpectReportedAndLeftAlone(Repair(), {[&] { return IsRunning(game.game); },
                                          [&] {
                                              std::string written;
                                              for (const std::wstring& folder : {lookAlike, game.folder}) {
                                                  if (GetFileAttributesW((folder + L"\\ra2.ini").c_str()) !=
                                                      INVALID_FILE_ATTRIBUTES) {
                                                      written += Narrow(folder) + "\\ra2.ini ";
                                                  }
                                              }
                                              return written;
                                          },
                                          nullptr},
                               told::kPathUnusableText);
    for (const wchar_t* name : {L"\\game.exe", L"\\ra2.mix", L"\\ra2.ini", L"\\ra2.ini.bak"}) {
        DeleteFileW((lookAlike + name).c_str());
    }
    RemoveDirectoryW(lookAlike.c_str());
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

// Another program holds ra2.ini (sharing reading and writing, not deleting) and a third rewrites
// it while the repair waits: the backup holds what ra2.ini held when it was replaced. Where this
// repair made the backup, it makes it again, beside the first and put in its place in one step: a
// folder watcher reading ra2.ini.bak throughout sees one whole version at every look, never none.
// The player's earlier backup is never overwritten, so the file is then left alone, and the game
// with it: the change is seen before the game is ended. The rewrite comes once the tool has had
// its first look (its prepared file is there), early in the wait before the game is ended or late
// in it; the hold ends within that wait, or after it. A rewrite of the same length whose last write
// is then set back, as FAT's two-second clock or a writer that still has the file open leaves it,
// is seen by its bytes.
TEST_F(RepairTest, ASettingsFileRewrittenWhileTheRepairWaitsIsNeverLost) {
    const std::string rewritten = "[Options]\r\nGameSpeed=4\r\n; rewritten while the tool waited\r\n";
    std::string sameLength = kPlayerSettings;
    sameLength.replace(sameLength.find("GameSpeed=6"), 11, "GameSpeed=2");
    const std::string earlier = "[Options]\r\nGameSpeed=2\r\n; an earlier backup\r\n";
    struct Case {
        const char* name;
        bool earlierBackup;
        DWORD rewriteAfterLookMs;  // after the tool's first look
        DWORD holdMs;              // after the click
        bool keepTime;             // the same length, the last write set back
    } cases[] = {
        {"backed up by this repair, rewritten at once, the hold over within the wait", false, 0, 1000, false},
        {"backed up by this repair, rewritten later, the hold outlasting the wait", false, 500, 3000, false},
        {"an earlier backup, rewritten at once, the hold over within the wait", true, 0, 1000, false},
        {"an earlier backup, rewritten later, the hold outlasting the wait", true, 500, 3000, false},
        {"backed up by this repair, the same length and last write", false, 0, 1000, true},
        {"an earlier backup, the same length and last write", true, 0, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& rewrite = c.keepTime ? sameLength : rewritten;
        std::string folder = Folder("rewritten");
        std::string ini = folder + "ra2.ini";
        UniqueHandle held = HeldSettings(folder, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (c.earlierBackup) {
            ASSERT_TRUE(WriteFileBytes(ini + ".bak", earlier));
        }
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        std::atomic<bool> clicked{false}, boxShown{false};
        std::atomic<DWORD> lookedAfterMs{0};
        std::thread others([&] {
            WaitUntil([&] { return clicked.load(); });
            DWORD click = GetTickCount();
            // The tool's first look ends with its new content prepared beside the file.
            WaitUntil([&] {
                for (const std::string& name : FilesIn(folder)) {
                    if (name.rfind("~r2", 0) == 0) return true;
                }
                return false;
            }, kDefaultWaitMs, 5);
            lookedAfterMs = GetTickCount() - click;
            Sleep(c.rewriteAfterLookMs);
            // The tool's own looks at the file (for deleting it, sharing everything) refuse a writer
            // that does not share deleting for their moment: the writer tries again, as an editor would.
            UniqueHandle writer;
            WaitUntil([&] {
                writer = UniqueHandle(CreateFileA(ini.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                return writer.valid();
            }, kDefaultWaitMs, 1);
            EXPECT_TRUE(writer.valid()) << "the rewrite could not open ra2.ini";
            FILETIME lastWrite = {};
            GetFileTime(writer.get(), nullptr, nullptr, &lastWrite);
            DWORD written = 0;
            WriteFile(writer.get(), rewrite.data(), static_cast<DWORD>(rewrite.size()), &written, nullptr);
            SetEndOfFile(writer.get());
            if (c.keepTime) SetFileTime(writer.get(), nullptr, nullptr, &lastWrite);
            writer.reset();
            DWORD since = GetTickCount() - click;
            if (since < c.holdMs) Sleep(c.holdMs - since);
            held.reset();
        });
        // Reads the backup as a folder watcher would, sharing everything so as to stop nothing.
        std::vector<std::string> watched;
        std::thread watcher([&] {
            bool seen = false;
            while (!boxShown) {
                UniqueHandle file(CreateFileA((ini + ".bak").c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                std::string bytes;
                if (!file.valid()) {
                    if (seen && GetLastError() == ERROR_FILE_NOT_FOUND) watched.push_back("(none)");
                    Sleep(1);
                    continue;
                }
                seen = true;
                char buffer[8192];
                DWORD got = 0;
                while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
                file.reset();
                if (bytes != kPlayerSettings && bytes != rewrite && bytes != earlier) {
                    watched.push_back(bytes.size() > 40 ? bytes.substr(0, 40) + "..." : bytes);
                }
                Sleep(1);  // a look every millisecond or so
            }
        });
        const DWORD pressed = GetTickCount();
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        clicked = true;
        HWND box = WaitForMessageBox(tool, WithOwnWait(kStatedWorstCaseMs + kBoxMarginMs, c.holdMs, pressed));
        boxShown = true;
        others.join();
        watcher.join();
        ASSERT_NE(box, nullptr);
        MessageBoxContent content = ReadMessageBox(box);
        PressOk(box);
        std::printf("%s: the first look done %lu ms after the click\n", c.name,
                    static_cast<unsigned long>(lookedAfterMs.load()));
        EXPECT_TRUE(watched.empty()) << "the watcher saw ra2.ini.bak as neither whole version, first: " << watched[0];
        if (!c.earlierBackup) {
            EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
            EXPECT_EQ(content.text, told::kRepairedText);
            EXPECT_FALSE(IsRunning(game));
            EXPECT_EQ(Read(ini), Image());
            EXPECT_EQ(Read(ini + ".bak"), rewrite) << "the backup holds what was replaced";
        } else {
            EXPECT_EQ(content.title, told::kWriteFailedTitle);
            EXPECT_EQ(content.text, told::kWriteFailedText + ini + "\n\n" + told::kChangedCause +
                                        told::kGameRunningNothingChanged + "\n" + told::kChangedAdvice);
            EXPECT_TRUE(IsRunning(game)) << "the change was seen before the game was ended";
            EXPECT_EQ(Read(ini), rewrite) << "left as the other program wrote it";
            EXPECT_EQ(Read(ini + ".bak"), earlier);
        }
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
        for (Program& program : programs_) Kill(program);
    }
}

// Another copy of the tool holds the machine's repair lock for most of a repair's time: this copy's
// turn comes late, and its repair still has the whole of its own time. ra2.ini is held until half
// a second after the game has gone, as the game's own hold may linger: the repair waits out the
// hold, ends the game and waits again, which takes more than the time a late turn would have left
// of a budget shared with it: repaired. How long the box took is printed: the README's worst case
// from the click is the wait for the turn and a whole repair after it.
TEST_F(RepairTest, ATurnThatComesLateStillHasAWholeRepairsTime) {
    constexpr DWORD kOtherCopyRepairsMs = 5900;
    constexpr DWORD kLingersMs = 500;
    constexpr DWORD kStatedWorstCaseWithTurnMs = 18000;
    std::string folder = Folder("lateturn");
    UniqueHandle held = HeldSettings(folder);
    Program& game = StartGameIn(folder);
    std::thread release([&] {
        WaitForSingleObject(game.process.get(), kDefaultWaitMs);
        Sleep(kLingersMs);
        held.reset();
    });
    HWND window = StartTool();
    ASSERT_NE(window, nullptr);
    Program& tool = programs_.back();

    UniqueHandle lock = OpenRepairLock();
    ASSERT_TRUE(lock.valid());
    ASSERT_EQ(WaitForSingleObject(lock.get(), kDefaultWaitMs), WAIT_OBJECT_0) << "the lock was not free";
    DWORD clicked = GetTickCount();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
    Sleep(kOtherCopyRepairsMs);
    ReleaseMutex(lock.get());
    HWND box = WaitForMessageBox(tool, WithOwnWait(kStatedWorstCaseWithTurnMs + kBoxMarginMs, kOtherCopyRepairsMs, clicked));
    DWORD boxAfterMs = GetTickCount() - clicked;
    Kill(game);
    release.join();
    ASSERT_NE(box, nullptr);
    MessageBoxContent content = ReadMessageBox(box);
    PressOk(box);
    std::printf("the turn after %lu ms, the box after %lu ms\n", static_cast<unsigned long>(kOtherCopyRepairsMs),
                static_cast<unsigned long>(boxAfterMs));
    EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
    EXPECT_EQ(content.text, told::kRepairedText);
    ExpectWithin(boxAfterMs, kStatedWorstCaseWithTurnMs, kOtherCopyRepairsMs, "the box after a turn that came late");
    EXPECT_EQ(Read(folder + "ra2.ini"), Image());
    EXPECT_EQ(Read(folder + "ra2.ini.bak"), kPlayerSettings);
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

// A ra2.ini.bak that is ra2.ini itself: a symbolic link to it, or another name of the same file.
// It keeps nothing, and replacing ra2.ini would show the image through it with the player's
// settings gone: refused before anything is made or ended, the box says why.
TEST_F(RepairTest, ABackupThatIsTheFileItselfIsRefused) {
    struct Case {
        const char* name;
        bool symbolic;
    } cases[] = {
        {"a symbolic link to ra2.ini", true},
        {"a hard link: another name of ra2.ini", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("selfbackup");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        if (c.symbolic) {
            if (!MakeSymbolicLink(ini + ".bak", ini)) {
                SKIP_UNLESS_CI("a symbolic link could not be made");
            }
        } else {
            ASSERT_TRUE(CreateHardLinkA((ini + ".bak").c_str(), ini.c_str(), nullptr));
        }
        Program& game = StartGameIn(folder);
        Outcome outcome = Repair();
        EXPECT_EQ(outcome.title, told::kBackupFailedTitle);
        EXPECT_EQ(outcome.text, told::kBackupFailedText + ini + "\n\n" + told::kBackupIsTheFileCause +
                                    told::kGameRunningNothingChanged + "\n" + told::kBackupIsTheFileAdvice);
        EXPECT_FALSE(outcome.toolEnded);
        EXPECT_TRUE(IsRunning(game));
        EXPECT_EQ(Read(ini), kPlayerSettings) << "the player's bytes where they were";
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "nothing made";
        for (Program& program : programs_) Kill(program);
    }
}

// Another program holds ra2.ini while the repair waits (reading, sharing reading and writing:
// backing it up is allowed, replacing it is not) and deletes it as its hold ends. The backup this
// repair made holds the player's last settings and stays; the image takes the free name, as it
// would a name the game never wrote. The hold ends within the wait before the game is ended, or
// after it.
TEST_F(RepairTest, ASettingsFileDeletedDuringTheWaitKeepsItsBackup) {
    for (DWORD holdMs : {1000u, 3000u}) {
        SCOPED_TRACE("held for " + std::to_string(holdMs) + " ms");
        std::string folder = Folder("deleted");
        std::string ini = folder + "ra2.ini";
        UniqueHandle held = HeldSettings(folder, FILE_SHARE_READ | FILE_SHARE_WRITE);
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        const DWORD pressed = GetTickCount();
        std::thread holder([&] {
            Sleep(holdMs);
            held.reset();
            DeleteFileA(ini.c_str());
        });
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        HWND box = WaitForMessageBox(tool, WithOwnWait(kStatedWorstCaseMs + kBoxMarginMs, holdMs, pressed));
        holder.join();
        ASSERT_NE(box, nullptr);
        MessageBoxContent content = ReadMessageBox(box);
        PressOk(box);
        EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
        EXPECT_EQ(content.text, told::kRepairedText);
        EXPECT_FALSE(IsRunning(game));
        EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings) << "the player's settings are kept";
        EXPECT_EQ(Read(ini), Image());
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
        for (Program& program : programs_) Kill(program);
    }
}

// A file that already holds the image has nothing to keep: no backup is made of the tool's own
// settings, which would stand in for the player's ever after.
TEST_F(RepairTest, SettingsThatAreTheImageAlreadyAreNotBackedUp) {
    std::string folder = Folder("already");
    ASSERT_TRUE(WriteFileBytes(folder + "ra2.ini", Image()));
    StartGameIn(folder);
    ExpectSuccess(Repair(), folder);
    EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.mix"})) << "no backup of the image";
}

ULONGLONG FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// count bytes of the file at path from offset at, or what there is of them.
std::string ReadAt(const std::string& path, ULONGLONG at, size_t count) {
    UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes(count, '\0');
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(at);
    DWORD got = 0;
    if (!file.valid() || !SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN) ||
        !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(count), &got, nullptr)) {
        return std::string();
    }
    bytes.resize(got);
    return bytes;
}

// A ra2.ini of any size or kind, sparse included (one of gigabytes costs its maker no disk): the
// game writes a couple of kilobytes, and a file of more than a mebibyte is none of its settings.
// It is refused before anything is made or ended, whether or not an earlier backup is there; the
// box comes in the click's time, and the tool's memory stays within a few mebibytes of its repair
// of a file of one mebibyte, the largest it takes.
TEST_F(RepairTest, ASettingsFileOfAnySizeIsAnsweredInTimeAndInBoundedMemory) {
    constexpr ULONGLONG kMiB = 1 << 20;
    constexpr ULONGLONG kMemoryAllowance = 16 * kMiB;
    struct Case {
        const char* name;
        ULONGLONG size;
        bool earlierBackup;
        bool repaired;
    } cases[] = {
        {"one mebibyte, the largest settings taken: repaired", kMiB, false, true},
        {"a byte more: refused", kMiB + 1, false, false},
        {"300 MiB, sparse: refused", 300 * kMiB, false, false},
        {"3 GiB, sparse: refused", 3072 * kMiB, false, false},
        {"3 GiB, sparse, with an earlier backup: refused, the backup kept", 3072 * kMiB, true, false},
    };
    const std::string kMark = "[Options]\r\nGameSpeed=6\r\n";
    SIZE_T referencePeak = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("large");
        const std::string ini = folder + "ra2.ini";
        const ULONGLONG marks[] = {0, c.size / 2, c.size - kMark.size()};
        {
            // Marks at its start, middle and end; what lies between is a hole where the file
            // system makes one.
            UniqueHandle file(CreateFileA(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                          nullptr));
            ASSERT_TRUE(file.valid());
            DWORD ignored = 0;
            DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
            for (ULONGLONG at : marks) {
                LARGE_INTEGER position;
                position.QuadPart = static_cast<LONGLONG>(at);
                DWORD written = 0;
                ASSERT_TRUE(SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN));
                ASSERT_TRUE(WriteFile(file.get(), kMark.data(), static_cast<DWORD>(kMark.size()), &written, nullptr));
            }
        }
        if (c.earlierBackup) {
            ASSERT_TRUE(WriteFileBytes(ini + ".bak", kPlayerSettings));
        }
        Names before = FilesIn(folder);
        before.push_back("game.exe");
        before.push_back("ra2.mix");
        std::sort(before.begin(), before.end());
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();

        const DWORD clicked = GetTickCount();
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        HWND box = WaitForMessageBox(tool, kStatedWorstCaseMs + kBoxMarginMs);
        const DWORD boxAfterMs = GetTickCount() - clicked;
        ASSERT_NE(box, nullptr);
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof memory;
        EXPECT_TRUE(GetProcessMemoryInfo(tool.process.get(), &memory, sizeof memory));
        MessageBoxContent content = ReadMessageBox(box);
        PressOk(box);
        ExpectWithin(boxAfterMs, kStatedWorstCaseMs, 0, "the box for a settings file of any size");
        std::printf("%s: the box after %lu ms, the tool's peak private bytes %lu KiB\n", c.name,
                    static_cast<unsigned long>(boxAfterMs), static_cast<unsigned long>(memory.PeakPagefileUsage / 1024));
        if (c.repaired) {
            referencePeak = memory.PeakPagefileUsage;
            EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
            DWORD code = 1;
            EXPECT_TRUE(WaitForExit(tool, &code));
            EXPECT_EQ(Read(ini), Image());
            EXPECT_EQ(FileSize(ini + ".bak"), c.size) << "the player's settings are in the backup";
            EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
            continue;
        }
        EXPECT_EQ(content.title, told::kWriteFailedTitle);
        EXPECT_EQ(content.text, told::kWriteFailedText + ini + "\n\n" + told::kTooLargeCause +
                                    told::kGameRunningNothingChanged + "\n" + told::kTooLargeAdvice);
        EXPECT_TRUE(IsRunning(game)) << "nothing is ended for a file that is not replaced";
        EXPECT_TRUE(WaitUntilIdle(window) && IsRunning(tool)) << "the tool stays, ready for another click";
        EXPECT_EQ(FilesIn(folder), before) << "nothing made, nothing left behind";
        EXPECT_EQ(FileSize(ini), c.size);
        for (ULONGLONG at : marks) EXPECT_EQ(ReadAt(ini, at, kMark.size()), kMark) << "the mark at " << at;
        if (c.earlierBackup) {
            EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings) << "the earlier backup is kept";
        }
        ASSERT_NE(referencePeak, 0u) << "the first row, the repair of a mebibyte, is the measure";
        EXPECT_LE(memory.PeakPagefileUsage, referencePeak + kMemoryAllowance)
            << "peak private bytes " << memory.PeakPagefileUsage << " against " << referencePeak
            << " for the repair of a mebibyte";
        for (Program& program : programs_) Kill(program);
    }
}

// Another program rewrites ra2.ini while the tool copies it, in place and at the same length, as a
// game saving its options would; each rewrite is dated anew, as a write a clock tick later is. A
// copy that saw a rewrite may hold neither version: it is made again, and the backup is one whole
// version once the rewriting stops. A file that keeps changing through the wait is not backed up,
// the game runs on, and the box says why.
TEST_F(RepairTest, ASettingsFileRewrittenWhileItIsCopiedIsCopiedAgain) {
    struct Case {
        const char* name;
        DWORD rewriteForMs;  // after the click; INFINITE: until the box
    } cases[] = {
        {"rewritten for a second: copied again once it stops", 1000},
        {"rewritten throughout: not backed up, and told", INFINITE},
    };
    const std::string head = "[Options]\r\nGameSpeed=6\r\n;";
    // Each rewrite puts 4 KiB of one letter at the start of the body, the other letter each time:
    // the file is always one of two whole versions.
    constexpr size_t kRewritten = 4096, kBody = 1 << 19;
    const std::string version[] = {head + std::string(kBody, 'a') + "\r\n",
                                   head + std::string(kRewritten, 'b') + std::string(kBody - kRewritten, 'a') + "\r\n"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("copying");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, version[0]));
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        std::atomic<bool> stop{false};
        std::atomic<unsigned> rewrites{0};
        const DWORD clicked = GetTickCount();
        std::thread writer([&] {
            FILETIME now;
            GetSystemTimeAsFileTime(&now);
            ULARGE_INTEGER dated = {{now.dwLowDateTime, now.dwHighDateTime}};
            while (!stop && (c.rewriteForMs == INFINITE || GetTickCount() - clicked < c.rewriteForMs)) {
                UniqueHandle file(CreateFileA(ini.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                const std::string& next = version[rewrites % 2 == 0 ? 1 : 0];
                DWORD written = 0;
                SetFilePointer(file.get(), static_cast<LONG>(head.size()), nullptr, FILE_BEGIN);
                WriteFile(file.get(), next.data() + head.size(), kRewritten, &written, nullptr);
                dated.QuadPart += 10000;  // a millisecond later each time
                const FILETIME stamp = {dated.LowPart, dated.HighPart};
                SetFileTime(file.get(), nullptr, nullptr, &stamp);
                ++rewrites;
            }
        });
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        // Rewritten throughout, the file is waited for as a hold is.
        const DWORD ownWaitMs = c.rewriteForMs == INFINITE ? kStatedHoldWaitMs : c.rewriteForMs;
        HWND box = WaitForMessageBox(tool, WithOwnWait(kStatedWorstCaseMs + kBoxMarginMs, ownWaitMs, clicked));
        stop = true;
        writer.join();
        ASSERT_NE(box, nullptr);
        MessageBoxContent content = ReadMessageBox(box);
        PressOk(box);
        std::printf("%s: %u rewrites\n", c.name, rewrites.load());
        if (c.rewriteForMs != INFINITE) {
            EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
            EXPECT_FALSE(IsRunning(game));
            std::string kept = Read(ini + ".bak");
            EXPECT_TRUE(kept == version[0] || kept == version[1]) << "the backup is one whole version, not a mix of two";
        } else {
            EXPECT_EQ(content.title, told::kBackupFailedTitle);
            EXPECT_EQ(content.text, told::kBackupFailedText + ini + "\n\n" + told::kChangingCause +
                                        told::kGameRunningNothingChanged + "\n" + told::kChangingAdvice);
            EXPECT_TRUE(IsRunning(game));
            EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.mix"})) << "no backup, nothing left";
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

// Copies of the tool clicked together, while another program holds ra2.ini (sharing reading)
// until half a second after the clicks: one repair at a time, on the whole machine. The first
// repairs; the others then find the game gone and say so, never that Windows refused the write,
// and nothing is left behind.
TEST_F(RepairTest, CopiesClickedTogetherRepairOneAtATime) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string folder = Folder("together");
        std::string ini = folder + "ra2.ini";
        UniqueHandle held = HeldSettings(folder);
        Program& game = StartGameIn(folder);
        std::vector<Program*> tools;
        std::vector<HWND> windows;
        for (int copy = 0; copy < 3; ++copy) {
            windows.push_back(StartTool());
            ASSERT_NE(windows.back(), nullptr);
            tools.push_back(&programs_.back());
        }
        for (HWND window : windows) PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        Sleep(500);
        held.reset();

        int repaired = 0;
        for (Program* tool : tools) {
            HWND box = WaitForMessageBox(*tool, kStatedWorstCaseMs + kBoxMarginMs);
            ASSERT_NE(box, nullptr);
            MessageBoxContent content = ReadMessageBox(box);
            if (content.title == told::kRepairedTitle) {
                ++repaired;
            } else {
                EXPECT_EQ(content.title, told::kNotRunningTitle) << content.text;
            }
            PressOk(box);
        }
        EXPECT_EQ(repaired, 1);
        EXPECT_FALSE(IsRunning(game));
        EXPECT_EQ(Read(ini), Image());
        EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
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

// How this machine runs 32-bit code, as scripts/test.sh found it (scripts/i686-mode.sh); empty
// when the test program was started some other way.
std::string MachineRuns32BitCode() {
    char mode[16] = {};
    DWORD length = GetEnvironmentVariableA("RA2FIX_I686_MODE", mode, sizeof mode);
    return length < sizeof mode ? std::string(mode, length) : std::string();
}

TEST_F(RepairTest, The32BitReleaseNeverTakesA64BitGameExe) {
    const std::string release = BuildFolder() + "..\\..\\..\\out\\ra2fix.exe";
    const std::string game32 = BuildFolder() + "..\\..\\i686\\bin\\stand_in_game.exe";
    if (!FileExists(release) || !FileExists(game32)) {
        SKIP_UNLESS_CI("no 32-bit release or stand-in: scripts/release.sh and scripts/build.sh i686 make them");
    }
    std::string rpgFolder = Folder("rpg");
    Program& rpg = StartGameIn(rpgFolder, "Game.exe", "", 0, false);  // 64-bit, no archive
    {
        programs_.push_back(Start(release));
        Program& probe = programs_.back();
        if (!probe.process.valid() || !WaitForWindow(probe, "Ra2fixMainWindow", 20000)) {
            // Only a kernel that runs 32-bit code itself lets this prefix's Wine start the release
            // as it is: under qemu, 32-bit Wine needs preloads, and a private namespace's qemu is
            // not this test's. There the release runs in scripts/release-tests.sh instead.
            const std::string mode = MachineRuns32BitCode();
            if (mode == "native") FAIL() << "this machine runs 32-bit code itself, yet the release did not start here";
            if (mode.empty()) {
                SKIP_UNLESS_CI("the release did not start, and RA2FIX_I686_MODE does not say whether this machine "
                               "runs 32-bit code (scripts/test.sh sets it)");
            }
            const char* how = mode == "none"      ? "not at all"
                              : mode == "private" ? "only through qemu in a private namespace"
                                                  : "only through qemu";
            GTEST_SKIP() << "this machine runs 32-bit code " << how
                         << ": the release runs in scripts/release-tests.sh, and the choice is tested in-process";
        }
        Kill(probe);
    }

    Outcome alone = Repair(IDNO, release);
    EXPECT_EQ(alone.title, told::kNotRunningTitle) << "the 64-bit program alone: the game is not running";
    EXPECT_TRUE(alone.questions.empty()) << "and no question about it";

    std::string gameFolder = Folder("ra2");
    ASSERT_TRUE(WriteFileBytes(gameFolder + kGameArchive, ""));
    ASSERT_EQ(CopyFileA(game32.c_str(), (gameFolder + "game.exe").c_str(), FALSE), TRUE);
    programs_.push_back(Start(gameFolder + "game.exe"));
    Program& game = programs_.back();
    ASSERT_TRUE(game.process.valid());
    ExpectSuccess(Repair(IDNO, release), gameFolder);
    EXPECT_FALSE(IsRunning(game));
    EXPECT_TRUE(IsRunning(rpg)) << "the 64-bit program is never ended";
    EXPECT_EQ(FilesIn(rpgFolder), Names{"Game.exe"}) << "nor its folder written";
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


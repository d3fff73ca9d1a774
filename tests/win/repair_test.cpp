// The one-click repair end to end: the real ra2fix.exe, a stand-in game in a folder of the test's
// making, a real click on 按钮1, and then what the player sees and what is left on disk. This file:
// finding the game and its folder, whichever program and whichever path, and the code page.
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
        const size_t left = length - ansiLength;
        // Too little left for a separator and a character: the last folder's name grows instead.
        // (The root's length varies with the process and the moment, so any remainder comes up.)
        if (left < 1 + width && folder.size() > root.size()) {
            const size_t more = std::max<size_t>(left / width, 1);
            folder += std::wstring(more, part);
            ansiLength += more * width;
            continue;
        }
        // A Linux file name holds at most 255 bytes: 50 characters of three bytes in UTF-8 fit,
        // and one more, where the last grows.
        size_t room = std::min<size_t>((left - 1) / width, 50);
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

// The folders the path tests make are the length asked for whatever the length of their root,
// which varies with the process and the moment.
TEST(PathLengthFolders, AreTheLengthAskedForWhateverTheRoot) {
    for (size_t rootLength = 20; rootLength < 90; ++rootLength) {
        SCOPED_TRACE(rootLength);
        const std::wstring root = L"/tmp/" + std::wstring(rootLength - 5, L'r');
        for (size_t length : {259u, 260u, 262u, 300u}) {
            const std::wstring folder = FolderForPathLength(root, length, L'x');
            EXPECT_EQ(2 + folder.size() + 1 + 8, length);
        }
    }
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

}  // namespace

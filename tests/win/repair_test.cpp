// The one-click repair end to end: the real ra2fix.exe, a stand-in game in a folder of the test's
// making, a real click on 按钮1, and then what the player sees and what is left on disk.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "repair/settings_image.h"
#include "tests/support/driver.h"

namespace {

using namespace driver;

constexpr char kSuccessTitle[] = "无需再次修复，请自行设置游戏密码！";
constexpr char kSuccessText[] = "修复成功,尽情的体验游戏乐趣吧、";
constexpr char kNotRunningTitle[] = "请先运行游戏";
constexpr char kNotRunningText[] = "修复失败,先进游戏,然后切换出来点修复！";
constexpr char kUnusableTitle[] = "无法读取游戏路径";
constexpr char kUnusableText[] =
    "修复失败,找到了游戏但无法读取它的路径,请以管理员身份运行本工具,并确认游戏目录名只含中英文字符！";
constexpr char kWriteFailedTitle[] = "写入设置失败";
constexpr char kWriteFailedText[] =
    "修复失败,无法写入ra2.ini：请确认它不是只读文件、没有被其他程序占用,必要时以管理员身份运行本工具！";

const std::string kPlayerSettings =
    "[Options]\r\nGameSpeed=6\r\nDifficulty=0\r\n" + std::string(4000, ';') + "\r\n";

std::string Image() {
    return std::string(GameSettingsImage());
}

// What one click on 按钮1 led to.
struct Outcome {
    std::string title;
    std::string text;
    std::string editBox;  // read while the message box was open
    bool toolEnded = false;
    DWORD exitCode = 0;
};

class RepairTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (Program& program : programs_) Kill(program);
        for (const std::string& folder : folders_) RemoveFolderTree(folder);
    }

    std::string Folder(const std::string& name) {
        folders_.push_back(NewTemporaryFolder(name));
        EXPECT_FALSE(folders_.back().empty()) << name;
        return folders_.back();
    }

    Program& StartGameIn(const std::string& folder, const std::string& fileName = "game.exe",
                         const std::string& title = "", DWORD flags = 0) {
        std::string exe = CopyBuilt("stand_in_game.exe", folder, fileName);
        EXPECT_FALSE(exe.empty()) << folder << fileName;
        programs_.push_back(Start(exe, title, flags));
        EXPECT_TRUE(programs_.back().process.valid()) << exe;
        return programs_.back();
    }

    // Starts the tool, clicks 按钮1 as a player would, reads the box that follows and presses OK.
    Outcome Repair() {
        programs_.push_back(Start(BuildFolder() + "ra2fix.exe"));
        Program& tool = programs_.back();
        Outcome outcome;
        HWND window = WaitForWindow(tool, "Ra2fixMainWindow");
        EXPECT_NE(window, nullptr);
        if (!window) return outcome;

        BringToFront(window);
        ClickControl(GetDlgItem(window, 110));
        HWND box = WaitForMessageBox(tool);
        EXPECT_NE(box, nullptr) << "no message box after the click";
        if (!box) return outcome;
        MessageBoxContent content = ReadMessageBox(box);
        outcome.title = content.title;
        outcome.text = content.text;
        outcome.editBox = TextOf(GetDlgItem(window, 100));
        PressOk(box);

        // After success the tool goes by itself; after a failure it must still be there a moment on.
        bool success = outcome.title == kSuccessTitle;
        outcome.toolEnded = WaitForExit(tool, &outcome.exitCode, success ? kDefaultWaitMs : 1500);
        if (!outcome.toolEnded) {
            EXPECT_TRUE(IsWindowVisible(window)) << "the tool stays open, with its window";
            EXPECT_EQ(TextOf(GetDlgItem(window, 100)), outcome.editBox);
        }
        return outcome;
    }

    std::string Read(const std::string& path) {
        std::string bytes;
        EXPECT_TRUE(ReadFileBytes(path, &bytes)) << path;
        return bytes;
    }

    void ExpectSuccess(const Outcome& outcome, const std::string& folder) {
        EXPECT_EQ(outcome.title, kSuccessTitle);
        EXPECT_EQ(outcome.text, kSuccessText);
        EXPECT_EQ(outcome.editBox, folder);
        EXPECT_TRUE(outcome.toolEnded) << "the tool closes after a successful repair";
        EXPECT_EQ(outcome.exitCode, 0u);
        EXPECT_EQ(Read(folder + "ra2.ini"), Image());
    }

    std::deque<Program> programs_;  // a deque: references to earlier entries stay valid
    std::vector<std::string> folders_;
};

TEST_F(RepairTest, NoGameRunningAsksToStartIt) {
    Outcome outcome = Repair();
    EXPECT_EQ(outcome.title, kNotRunningTitle);
    EXPECT_EQ(outcome.text, kNotRunningText);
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
    // Nest folders until the game's path is 259 bytes, the longest an ANSI path can be.
    std::string folder = Folder("long");
    while (folder.size() + 8 < 259) {
        size_t room = 259 - 8 - folder.size() - 1;  // minus game.exe and the next backslash
        std::string part(room < 40 ? room : 40, 'x');
        folder += part + "\\";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder.size();
    }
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

TEST_F(RepairTest, AGameStartedSuspendedIsReportedAndLeftAlone) {
    std::string folder = Folder("suspended");
    ASSERT_TRUE(WriteFileBytes(folder + "ra2.ini", kPlayerSettings));
    Program& game = StartGameIn(folder, "game.exe", "", CREATE_SUSPENDED);

    Outcome outcome = Repair();
    EXPECT_EQ(outcome.title, kUnusableTitle);
    EXPECT_EQ(outcome.text, kUnusableText);
    EXPECT_EQ(outcome.editBox, "");
    EXPECT_FALSE(outcome.toolEnded);
    EXPECT_TRUE(IsRunning(game)) << "nothing is ended";
    EXPECT_EQ(Read(folder + "ra2.ini"), kPlayerSettings) << "nothing is written";
    EXPECT_FALSE(FileExists(folder + "ra2.ini.bak"));
}

TEST_F(RepairTest, AGameInAFolderOutsideTheCodePageIsReportedAndLeftAlone) {
    GameInWideFolder outside(L"\uAC8C\uC784");  // Korean: no form in GBK
    ASSERT_TRUE(outside.game.process.valid());

    Outcome outcome = Repair();
    EXPECT_EQ(outcome.title, kUnusableTitle);
    EXPECT_EQ(outcome.text, kUnusableText);
    EXPECT_FALSE(outcome.toolEnded);
    EXPECT_TRUE(IsRunning(outside.game)) << "nothing is ended";
    EXPECT_EQ(GetFileAttributesW((outside.folder + L"\\ra2.ini").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(RepairTest, AnUnwritableSettingsFileIsReportedAndLeftAsItWas) {
    struct Case {
        const char* name;
        bool readOnly;
    } cases[] = {{"read-only ra2.ini", true}, {"ra2.ini held open by another program", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("locked");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        UniqueHandle held;
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_READONLY));
        } else {
            held = UniqueHandle(CreateFileA(ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(held.valid());
        }
        StartGameIn(folder);

        Outcome outcome = Repair();
        EXPECT_EQ(outcome.title, kWriteFailedTitle);
        EXPECT_EQ(outcome.text, kWriteFailedText);
        EXPECT_EQ(outcome.editBox, folder) << "the folder stays shown";
        EXPECT_FALSE(outcome.toolEnded);
        held.reset();
        EXPECT_EQ(Read(ini), kPlayerSettings) << "the player's file is untouched";
        for (Program& program : programs_) Kill(program);  // the next case starts afresh
    }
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
    SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("game.exe"));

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

TEST_F(RepairTest, AEuroSignBeforeAnUnreadableCharacterIsReportedAndLeftAlone) {
    GameInWideFolder outside(L"\u20AC\uAC8C");  // ANSI bytes 80 3F
    ASSERT_TRUE(outside.game.process.valid());
    Outcome outcome = Repair();
    EXPECT_EQ(outcome.title, kUnusableTitle);
    EXPECT_TRUE(IsRunning(outside.game)) << "nothing is ended";
    EXPECT_EQ(GetFileAttributesW((outside.folder + L"\\ra2.ini").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The module record holds 260 bytes: a longer game path comes back cut, and its folder would be
// an ancestor of the game's. Such a path is not used at all.
TEST_F(RepairTest, AGamePathLongerThanTheRecordIsReportedAndLeftAlone) {
    struct Case {
        const char* name;
        size_t length;       // of the game's ANSI path, game.exe included
        const wchar_t* part;  // what the folder names are made of
    } cases[] = {
        {"262 bytes", 262, L"x"},
        {"266 bytes", 266, L"x"},
        {"270 bytes", 270, L"x"},
        {"300 bytes", 300, L"x"},
        {"200 Chinese characters", 0, L"\u7EA2"},  // 红: two bytes in GBK, three in UTF-8
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring root = L"/tmp/ra2fix-long-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++serial);
        std::wstring folder = root;
        size_t ansiLength = 2 + folder.size() + 1 + 8;  // "Z:" ... "\" "game.exe"
        if (c.length == 0) {
            // 200 characters in folders of 50: a Linux file name holds at most 255 bytes.
            for (int i = 0; i < 4; ++i) folder += L"/" + std::wstring(50, c.part[0]);
            ansiLength += 4 * (1 + 100);
        } else {
            while (ansiLength < c.length) {
                size_t room = std::min<size_t>(c.length - ansiLength, 60);
                if (room < 2) room = 2;  // a separator and at least one character
                folder += L"/" + std::wstring(room - 1, c.part[0]);
                ansiLength += room;
            }
            ASSERT_EQ(ansiLength, c.length);
        }
        ASSERT_GT(ansiLength, 260u);
        GameStartedFromLinux game(root, folder);
        ASSERT_TRUE(game.running()) << "the game did not start from the Linux side";

        Outcome outcome = Repair();
        EXPECT_EQ(outcome.title, kUnusableTitle);
        EXPECT_EQ(outcome.text, kUnusableText);
        EXPECT_EQ(outcome.editBox, "");
        EXPECT_FALSE(outcome.toolEnded);
        EXPECT_TRUE(game.running()) << "nothing is ended";
        EXPECT_EQ(game.SettingsFilesUnderRoot(), "") << "nothing is written, in no folder";
        for (Program& program : programs_) Kill(program);
    }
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

using Names = std::vector<std::string>;

// A backup is the player's whole file or nothing: never a part of it, which would be kept forever
// and later stand in for the settings the player wants back.
TEST_F(RepairTest, ABackupIsWholeOrNothingOnANearlyFullDisk) {
    std::string disk = SmallDisk();
    if (disk.empty()) GTEST_SKIP() << "no small disk: the harness mounts one only when run as root";
    std::string folder = disk + "ra2-" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    folders_.push_back(folder);
    std::string settings = "[Options]\r\nGameSpeed=6\r\n";
    settings.resize(10000, ';');
    ASSERT_TRUE(WriteFileBytes(folder + "ra2.ini", settings));
    const std::string ini = folder + "ra2.ini";

    {
        SCOPED_TRACE("no space at all: nothing can be written, and nothing changes");
        Program& game = StartGameIn(folder);
        FillDiskLeaving(disk, 0);
        Outcome outcome = Repair();
        EXPECT_EQ(outcome.title, kWriteFailedTitle);
        EXPECT_EQ(Read(ini), settings);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini"})) << "no partial backup, no leftovers";
        Kill(game);
    }
    {
        SCOPED_TRACE("4 KiB free: too little for the backup, enough for the settings");
        StartGameIn(folder);
        FillDiskLeaving(disk, 4096);
        ExpectSuccess(Repair(), folder);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini"})) << "no partial backup, no leftovers";
    }
    {
        SCOPED_TRACE("room again: the next repair makes the backup it could not make before");
        ASSERT_TRUE(WriteFileBytes(ini, settings));  // as if the player had set the game up again
        StartGameIn(folder);
        DeleteFileA((disk + "filler").c_str());
        ExpectSuccess(Repair(), folder);
        EXPECT_EQ(Read(folder + "ra2.ini.bak"), settings);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak"}));
    }
    DeleteFileA((disk + "filler").c_str());
}

// The tool may be ended at any moment, also while it copies the player's settings: the backup is
// then either the whole file or absent, never a part of it.
TEST_F(RepairTest, EndingTheToolDuringTheBackupLeavesNoPartialBackup) {
    std::string folder = Folder("ended");
    // Large enough that the copy takes a while, so some of the attempts end the tool during it.
    std::string settings = kPlayerSettings;
    while (settings.size() < 16 * 1024 * 1024) settings += settings;
    const std::string ini = folder + "ra2.ini";
    const std::string backup = folder + "ra2.ini.bak";
    // Each attempt ends the tool a while after the click; a backup found whole means that was too
    // late, none found means too early, or during the copy. Halving the interval homes in on the
    // moment the copy is made, so most attempts end the tool around it.
    DWORD early = 0, late = 1000;
    int whole = 0, absent = 0, partial = 0;
    for (int attempt = 0; attempt < 14; ++attempt) {
        DWORD delayMs = (early + late) / 2;
        SCOPED_TRACE(delayMs);
        ASSERT_TRUE(WriteFileBytes(ini, settings));
        DeleteFileA(backup.c_str());
        Program& game = StartGameIn(folder);
        programs_.push_back(Start(BuildFolder() + "ra2fix.exe"));
        Program& tool = programs_.back();
        HWND window = WaitForWindow(tool, "Ra2fixMainWindow");
        ASSERT_NE(window, nullptr);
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
    EXPECT_FALSE(WaitForExit(tool, &code, 2000)) << "the tool closed by itself, code " << code;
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

}  // namespace


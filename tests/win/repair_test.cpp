// The one-click repair end to end: the real ra2fix.exe, a stand-in game in a folder of the test's
// making, a real click on 按钮1, and then what the player sees and what is left on disk.
#include <windows.h>

#include <gtest/gtest.h>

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
    GameOutsideCodePage outside;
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

}  // namespace

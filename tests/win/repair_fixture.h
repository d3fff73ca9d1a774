// The end-to-end tests' common ground: the real ra2fix.exe, a stand-in game in a folder of the
// test's making, a real click on 按钮1, and what the player then sees and what is left on disk.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "repair/settings/settings_image.h"
#include "tests/support/box_texts.h"
#include "tests/support/driver.h"

namespace repair_fixture {

using namespace driver;

// The worst case from the click to the box that the README states, whatever holds what; the
// box must come within it plus a margin for a loaded machine.
inline constexpr DWORD kStatedWorstCaseMs = 10000;
inline constexpr DWORD kBoxMarginMs = 5000;
// The tool's own waits, as the players' account states them, which no machine shortens: a hold
// before the game is ended, all the waits of one repair together, and another copy's repair.
inline constexpr DWORD kStatedHoldWaitMs = 2000;      // "最多 2 秒"
inline constexpr DWORD kStatedRepairWaitsMs = 6000;   // "加起来最多 6 秒"
inline constexpr DWORD kStatedTurnWaitMs = 8000;      // "排队等候另一个副本的修复最多 8 秒"
// How long a loaded machine may take to answer a sent message while the tool is well: far below
// the five seconds after which Windows calls a window "not responding".
inline constexpr DWORD kAnswerBoundMs = 1000;

inline constexpr char kNoFlags[] =
    "chattr could not set the flag here: it needs root, the chattr program (e2fsprogs) and a file system that "
    "has the flag, such as ext4";

inline const std::string kPlayerSettings =
    "[Options]\r\nGameSpeed=6\r\nDifficulty=0\r\n" + std::string(4000, ';') + "\r\n";

using Names = std::vector<std::string>;

// An answer to a question given with the Enter key: whichever button the box has as its default.
inline constexpr int kPressEnter = -1;

inline std::string Image() {
    return std::string(GameSettingsImage());
}

// What one click on 按钮1 led to.
struct Outcome {
    std::vector<MessageBoxContent> questions;  // the Yes/No boxes, answered on the way
    std::string title;  // of the last box, closed with OK; empty when none came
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

    // A stand-in game in folder with the game's archive beside it, as every install has;
    // without one it stands for another program that happens to be called game.exe.
    Program& StartGameIn(const std::string& folder, const std::string& fileName = "game.exe",
                         const std::string& title = "", DWORD flags = 0, bool withArchive = true) {
        if (withArchive && !FileExists(folder + kGameArchive)) {
            EXPECT_TRUE(WriteFileBytes(folder + kGameArchive, ""));
        }
        std::string exe = CopyBuilt("stand_in_game.exe", folder, fileName);
        EXPECT_FALSE(exe.empty()) << folder << fileName << " was not copied: error " << GetLastError();
        programs_.push_back(Start(exe, title, flags));
        if (!programs_.back().process.valid()) {
            // Said once: every check after it would fail for want of a game, and say nothing more.
            ADD_FAILURE() << exe << " did not start: error " << programs_.back().startError;
            throw std::runtime_error("no stand-in game: the test stops here");
        }
        return programs_.back();
    }

    // Starts the tool (this build's, unless another executable is named), clicks 按钮1 as a player
    // would, answers any question with answer (IDYES or IDNO, clicked, or kPressEnter for the
    // box's default, which must be No), reads the box that ends the repair and presses OK.
    Outcome Repair(int answer = IDYES, const std::string& executable = BuildFolder() + "ra2fix.exe") {
        programs_.push_back(Start(executable));
        Program& tool = programs_.back();
        Outcome outcome;
        HWND window = WaitForWindow(tool, "Ra2fixMainWindow");
        EXPECT_NE(window, nullptr);
        if (!window) return outcome;

        BringToFront(window);
        ClickControl(GetDlgItem(window, 110));
        for (;;) {
            // After a No nothing more should follow: once the tool takes a sent message again it
            // is back in its main loop, or in the loop of a box that then already exists.
            bool declined = !outcome.questions.empty() && (answer == IDNO || answer == kPressEnter);
            if (declined) {
                EXPECT_TRUE(WaitUntilIdle(window)) << "the tool did not come back to a message loop after No";
            }
            HWND box = WaitForMessageBox(tool, declined ? 0 : kDefaultWaitMs);
            if (!box) {
                EXPECT_TRUE(declined) << "no message box within " << kDefaultWaitMs << " ms of the click";
                break;
            }
            MessageBoxContent content = ReadMessageBox(box);
            outcome.editBox = TextOf(GetDlgItem(window, 100));
            if (HasButton(box, IDYES)) {
                outcome.questions.push_back(content);
                if (answer == kPressEnter) {
                    BringToFront(box);
                    PressKey(VK_RETURN);
                } else {
                    ClickButton(box, answer);
                }
                EXPECT_TRUE(WaitUntil([box] { return !IsWindow(box); })) << "the question stayed open: " << content.title;
                continue;
            }
            outcome.title = content.title;
            outcome.text = content.text;
            PressOk(box);
            EXPECT_TRUE(WaitUntil([box] { return !IsWindow(box); })) << "the box stayed open: " << content.title;
            break;
        }

        // After success the tool goes by itself. After a failure it must still be there once it is
        // back in its message loop; a window that no longer answers is a tool on its way out.
        bool success = outcome.title == told::kRepairedTitle;
        outcome.toolEnded = success || !WaitUntilIdle(window)
                                ? WaitForExit(tool, &outcome.exitCode, kDefaultWaitMs)
                                : WaitForExit(tool, &outcome.exitCode, 0);
        if (!outcome.toolEnded) {
            EXPECT_TRUE(IsWindowVisible(window)) << "the tool stays open, with its window";
            HWND another = WaitForMessageBox(tool, 0);
            EXPECT_EQ(TextOf(GetDlgItem(window, 100)), outcome.editBox)
                << (another ? "another box is open: " + ReadMessageBox(another).title : "no other box is open");
        }
        return outcome;
    }

    // The tool started, and come to its message loop: its window (null, a failure recorded, when
    // it never showed one). The program is the last in programs_.
    HWND StartTool() {
        programs_.push_back(Start(BuildFolder() + "ra2fix.exe"));
        const Program& tool = programs_.back();
        HWND window = WaitForWindow(tool, "Ra2fixMainWindow");
        if (!window) {
            DWORD code = 0;
            if (tool.process.valid()) GetExitCodeProcess(tool.process.get(), &code);
            ADD_FAILURE() << (!tool.process.valid() ? "the tool could not be started: error " + std::to_string(tool.startError)
                              : IsRunning(tool)     ? std::string("the tool runs without a window")
                                                    : "the tool ended at start, status " + std::to_string(code));
        }
        EXPECT_TRUE(window && WaitUntilIdle(window)) << "the tool never came to its message loop";
        return window;
    }

    // ra2.ini in folder with the player's settings, held open by another program that shares
    // only share: reading alone keeps it from being replaced.
    UniqueHandle HeldSettings(const std::string& folder, DWORD share = FILE_SHARE_READ) {
        const std::string ini = folder + "ra2.ini";
        EXPECT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        UniqueHandle held(CreateFileA(ini.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        EXPECT_TRUE(held.valid()) << ini;
        return held;
    }

    std::string Read(const std::string& path) {
        std::string bytes;
        EXPECT_TRUE(ReadFileBytes(path, &bytes)) << path;
        return bytes;
    }

    void ExpectSuccess(const Outcome& outcome, const std::string& folder) {
        EXPECT_EQ(outcome.title, told::kRepairedTitle);
        EXPECT_EQ(outcome.text, told::kRepairedText);
        EXPECT_EQ(outcome.editBox, folder);
        EXPECT_TRUE(outcome.toolEnded) << "the tool closes after a successful repair";
        EXPECT_EQ(outcome.exitCode, 0u);
        EXPECT_EQ(Read(folder + "ra2.ini"), Image());
        ExpectTheSettingsPromised(folder + "ra2.ini");
        EXPECT_TRUE(outcome.questions.empty()) << "a game with its archive is repaired without a question";
    }

    // What the README promises the written file holds, read back by name as the game reads it:
    // normal game speed, the video back buffer off, 1024×768.
    void ExpectTheSettingsPromised(const std::string& ini) {
        struct Promised {
            const char* section;
            const char* key;
            const char* value;
        } promised[] = {
            {"Options", "GameSpeed", "0"},
            {"Video", "VideoBackBuffer", "no"},
            {"Video", "ScreenWidth", "1024"},
            {"Video", "ScreenHeight", "768"},
        };
        for (const Promised& p : promised) {
            char value[64] = {};
            GetPrivateProfileStringA(p.section, p.key, "(missing)", value, sizeof value, ini.c_str());
            EXPECT_STREQ(value, p.value) << "[" << p.section << "] " << p.key;
        }
    }

    std::deque<Program> programs_;  // a deque: references to earlier entries stay valid
    std::vector<std::string> folders_;
};

}  // namespace repair_fixture

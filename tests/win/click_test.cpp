// The window's side of a click, end to end: the real ra2fix.exe driven as a player and as other
// programs would drive it. What is sent or posted to the window during a click, from the press
// until its last box has closed, costs the player no box and starts or ends nothing; the game
// never comes forward by itself; the session's end is answered in time.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "repair/repair_lock.h"
#include "tests/support/box_texts.h"
#include "tests/support/driver.h"
#include "tests/win/repair_fixture.h"

namespace {

using namespace driver;
using namespace repair_fixture;

using ClickTest = RepairTest;

// What a player sees of the window while a repair waits on a hold: asked every 250 ms with a sent
// message, it answers each time, and what it is sent meanwhile starts nothing. A hold that ends
// within the repair's time is waited out; one that outlasts it ends with a true box in time.
TEST_F(ClickTest, TheWindowAnswersThroughoutARepairThatWaits) {
    struct Case {
        const char* name;
        DWORD holdMs;  // after the click; INFINITE for a hold that outlasts the repair
        // WM_CLOSE, or 按钮2's command, from another program during the repair: the tool goes
        // after the box; 0 for neither.
        UINT closeSent;
        bool repaired;
    } cases[] = {
        {"a hold that ends within the repair's time, then a second click and Esc", 1500, 0, true},
        {"a hold that outlasts the repair's time, and WM_CLOSE sent meanwhile", INFINITE, WM_CLOSE, false},
        {"a hold that outlasts the repair's time, and 按钮2 posted meanwhile", INFINITE, WM_COMMAND, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("answers");
        std::string ini = folder + "ra2.ini";
        UniqueHandle held = HeldSettings(folder);
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        BringToFront(window);

        HWND box = nullptr;
        DWORD longestMs = 0, asked = 0, unanswered = 0;
        std::atomic<bool> boxShown{false};
        std::thread poller([&] {
            while (!boxShown) {
                DWORD begin = GetTickCount();
                DWORD_PTR ignored = 0;
                if (!SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerBoundMs, &ignored)) ++unanswered;
                longestMs = std::max(longestMs, GetTickCount() - begin);
                ++asked;
                Sleep(250);
            }
        });
        DWORD clicked = GetTickCount();
        ClickControl(GetDlgItem(window, 110));
        Sleep(300);
        if (c.closeSent == WM_CLOSE) {
            PostMessageA(window, WM_CLOSE, 0, 0);
        } else if (c.closeSent == WM_COMMAND) {
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(130, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 130)));
        } else {
            ClickControl(GetDlgItem(window, 110));
            PressKey(VK_ESCAPE);
        }
        WaitUntil([&] {
            if (c.holdMs != INFINITE && GetTickCount() - clicked >= c.holdMs) held.reset();
            box = WaitForMessageBox(tool, 0);
            return box != nullptr;
        }, WithOwnWait(kStatedWorstCaseMs + kBoxMarginMs, c.holdMs == INFINITE ? kStatedRepairWaitsMs : c.holdMs, clicked));
        DWORD boxAfterMs = GetTickCount() - clicked;
        boxShown = true;
        poller.join();
        held.reset();
        ASSERT_NE(box, nullptr) << "no box within " << kStatedWorstCaseMs + kBoxMarginMs << " ms of the click";
        MessageBoxContent content = ReadMessageBox(box);
        std::printf("box after %lu ms; %lu sent messages, the longest answered in %lu ms, %lu unanswered\n",
                    static_cast<unsigned long>(boxAfterMs), static_cast<unsigned long>(asked),
                    static_cast<unsigned long>(longestMs), static_cast<unsigned long>(unanswered));
        EXPECT_GT(asked, 2u) << "the repair was over before the window could be asked";
        EXPECT_EQ(unanswered, 0u) << "the window stopped answering during the repair";
        ExpectWithin(longestMs, kAnswerBoundMs, 0, "the longest answer to a sent message during the repair");
        EXPECT_EQ(content.title, c.repaired ? told::kRepairedTitle : told::kWriteFailedTitle) << content.text;
        EXPECT_EQ(content.text, c.repaired ? std::string(told::kRepairedText)
                                           : told::kWriteFailedText + ini + "\n\n" + told::kHeldCause +
                                                 told::kGameEndedNothingChanged + "\n" + told::kHeldAdvice);
        EXPECT_FALSE(IsRunning(game)) << "a hold nobody can name may be the game's: it is ended";
        EXPECT_EQ(Read(ini), c.repaired ? Image() : kPlayerSettings);
        EXPECT_EQ(WaitForMessageBox(tool, 0), box) << "one box: the second click started nothing";
        PressOk(box);
        // After success the tool goes; after a failure it stays, unless it was asked to close.
        bool goes = c.repaired || c.closeSent != 0;
        DWORD code = 99;
        EXPECT_EQ(WaitForExit(tool, &code, goes ? kDefaultWaitMs : 0), goes);
        if (!goes) {
            EXPECT_TRUE(WaitUntilIdle(window));
            EXPECT_TRUE(IsWindowVisible(window)) << "Esc during the repair did not close the tool";
            EXPECT_EQ(WaitForMessageBox(tool, 0), nullptr) << "no second repair followed";
        }
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
        for (Program& program : programs_) Kill(program);
    }
}

// Macro and automation tools click "in the background": they post or send the click to the window
// or to the button, greyed or not. A click owns its repair from the press until its box has been
// closed: every other 按钮1 command meanwhile starts nothing, and 按钮2 waits until after the box,
// as a close does. ra2.ini is held until 2.5 s after the press, so the repair waits; the clicks
// come every 300 ms through the wait and once more while the box is open.
TEST_F(ClickTest, AClickOwnsItsRepairFromThePressToTheBox) {
    using Click = void (*)(HWND window);
    struct Case {
        const char* name;
        Click click;
    } cases[] = {
        {"WM_COMMAND posted to the window",
         [](HWND w) { PostMessageA(w, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, 110))); }},
        {"WM_COMMAND sent to the window",
         [](HWND w) {
             DWORD_PTR ignored = 0;
             SendMessageTimeoutA(w, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, 110)),
                                 SMTO_NORMAL, kAnswerBoundMs, &ignored);
         }},
        {"BM_CLICK posted to the greyed button", [](HWND w) { PostMessageA(GetDlgItem(w, 110), BM_CLICK, 0, 0); }},
        {"the mouse pressed and released, posted to the button",
         [](HWND w) {
             PostMessageA(GetDlgItem(w, 110), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
             PostMessageA(GetDlgItem(w, 110), WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
         }},
        {"Space pressed and released, posted to the button",
         [](HWND w) {
             PostMessageA(GetDlgItem(w, 110), WM_KEYDOWN, VK_SPACE, 0x00390001);
             PostMessageA(GetDlgItem(w, 110), WM_KEYUP, VK_SPACE, 0xC0390001);
         }},
        {"a real click on the greyed button", [](HWND w) { ClickControl(GetDlgItem(w, 110)); }},
        {"按钮2 posted: the tool goes, after the repair's box",
         [](HWND w) { PostMessageA(w, WM_COMMAND, MAKEWPARAM(130, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, 130))); }},
    };
    constexpr DWORD kHoldMs = 2500;
    constexpr DWORD kBoxWithinMs = 10000;
    for (const Case& c : cases) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            std::string folder = Folder("oneclick");
            std::string ini = folder + "ra2.ini";
            UniqueHandle held = HeldSettings(folder);
            Program& game = StartGameIn(folder);
            HWND window = StartTool();
            ASSERT_NE(window, nullptr);
            Program& tool = programs_.back();
            BringToFront(window);

            DWORD pressed = GetTickCount();
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 110)));
            HWND box = nullptr;
            // Greyed once the click is taken, and until the box; the window itself disabled too, so
            // that nothing a player does to it reaches it.
            EXPECT_TRUE(WaitUntil([&] { return !IsWindowEnabled(GetDlgItem(window, 110)); }, kAnswerBoundMs, 5))
                << "按钮1 was not greyed by the click";
            EXPECT_TRUE(WaitUntil([&] { return !IsWindowEnabled(window); }, kAnswerBoundMs, 5))
                << "the window was not disabled during the work";
            bool everEnabled = false;
            WaitUntil([&] {
                if (GetTickCount() - pressed >= kHoldMs) held.reset();
                box = WaitForMessageBox(tool, 0);
                if (!box) {
                    // Before the hold ends, no box can be on its way.
                    if (GetTickCount() - pressed < kHoldMs - 300) {
                        everEnabled = everEnabled || IsWindowEnabled(GetDlgItem(window, 110));
                    }
                    c.click(window);
                }
                return box != nullptr;
            }, WithOwnWait(kStatedWorstCaseMs + kBoxMarginMs, kHoldMs, pressed), 300);
            EXPECT_FALSE(everEnabled) << "按钮1 was not greyed while the repair waited";
            DWORD boxAfterMs = GetTickCount() - pressed;
            held.reset();
            ASSERT_NE(box, nullptr) << "no box within " << kStatedWorstCaseMs + kBoxMarginMs << " ms of the press";
            ExpectWithin(boxAfterMs, kBoxWithinMs, kHoldMs, "the box after the press, the hold waited out");

            // Every box the tool shows from here until it goes, each closed with OK.
            std::vector<MessageBoxContent> boxes{ReadMessageBox(box)};
            c.click(window);
            PressOk(box);
            DWORD code = 99;
            bool ended = WaitUntil([&] {
                HWND another = WaitForMessageBox(tool, 0);
                if (another && another != box) {
                    boxes.push_back(ReadMessageBox(another));
                    box = another;
                    PressOk(another);
                }
                return WaitForExit(tool, &code, 0);
            }, kDefaultWaitMs, 50);
            EXPECT_TRUE(ended) << "the tool closes after a successful repair";
            ASSERT_EQ(boxes.size(), 1u) << "the second box: " << boxes.back().title << ": " << boxes.back().text;
            EXPECT_EQ(boxes[0].title, told::kRepairedTitle) << boxes[0].text;
            EXPECT_EQ(boxes[0].text, told::kRepairedText);
            EXPECT_EQ(code, 0u);
            EXPECT_FALSE(IsRunning(game));
            EXPECT_EQ(Read(ini), Image());
            EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings) << "the player's settings, never the tool's own";
            EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
            std::printf("%s: the box after %lu ms\n", c.name, static_cast<unsigned long>(boxAfterMs));
            for (Program& program : programs_) Kill(program);
        }
    }
}

// After every box that leaves the tool open, the player carries on with the keyboard: the tool's
// window is active, the control that had the focus has it again, and Tab moves it. The question
// about another program called game.exe leaves the tool in front, not the program it asked about.
TEST_F(ClickTest, TheKeyboardComesBackAfterEveryBoxThatLeavesTheToolOpen) {
    struct Case {
        const char* name;
        bool question;  // a game.exe without the game's archive, the player says No
    } cases[] = {
        {"after a failure box (a read-only ra2.ini)", false},
        {"after the question 这可能不是红警2, answered No", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("keyboard");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        if (!c.question) {
            ASSERT_TRUE(SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        Program& game = StartGameIn(folder, "game.exe", "", 0, !c.question);
        Outcome outcome = Repair(IDNO);
        SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_FALSE(outcome.toolEnded);
        EXPECT_EQ(outcome.title, c.question ? "" : told::kWriteFailedTitle);
        EXPECT_TRUE(IsRunning(game));
        const Program& tool = programs_.back();
        HWND window = WaitForWindow(tool, "Ra2fixMainWindow", 0);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(WaitUntilIdle(window));

        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        bool active = WaitUntil([&] {
            return GetGUIThreadInfo(tool.threadId, &info) && info.hwndActive == window &&
                   info.hwndFocus == GetDlgItem(window, 110);
        }, 3000);
        EXPECT_TRUE(active) << "active " << info.hwndActive << " (the window " << window << "), focus "
                            << info.hwndFocus << " (按钮1 " << GetDlgItem(window, 110) << ")";
        HWND front = GetForegroundWindow();
        DWORD frontProcess = 0;
        GetWindowThreadProcessId(front, &frontProcess);
        EXPECT_EQ(frontProcess, tool.processId) << "the window in front belongs to another program";
        if (active) {
            PressKey(VK_TAB);
            EXPECT_TRUE(WaitUntil([&] { return FocusOf(tool) == GetDlgItem(window, 130); }, 3000))
                << "Tab did not move the focus to 按钮2";
        }
        for (Program& program : programs_) Kill(program);
    }
}


// The repair lock of another copy of the tool, held by the test for as long as it likes.
class OtherCopysTurn {
public:
    OtherCopysTurn() : lock_(OpenRepairLock()) {
        EXPECT_TRUE(lock_.valid());
        held_ = lock_.valid() && WaitForSingleObject(lock_.get(), kDefaultWaitMs) == WAIT_OBJECT_0;
        EXPECT_TRUE(held_) << "the lock was not free";
    }
    ~OtherCopysTurn() { Release(); }
    void Release() {
        if (held_) ReleaseMutex(lock_.get());
        held_ = false;
    }

private:
    UniqueHandle lock_;
    bool held_ = false;
};

// The lines the stand-in game wrote, one per activation: the tick counts at which it was activated.
std::vector<DWORD> ActivationsAfter(const std::string& log, DWORD tick) {
    std::string text;
    std::vector<DWORD> after;
    if (!ReadFileBytes(log, &text)) return after;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        DWORD at = std::strtoul(text.substr(start, end - start).c_str(), nullptr, 10);
        if (at - tick < 0x80000000u) after.push_back(at);
    }
    return after;
}

// A quit request, posted to the window or to its thread by another program (or its close from
// the window menu gone wrong), while a click is under way: in the turn behind another copy, right
// after the press (the search), during a hold that outlasts the repair's time, and while the box
// is open. The box comes and stays until it is closed; the files are what the box says; then, and
// only then, the tool goes, with the quit's exit code. The same for WM_NCDESTROY posted to the
// window, which would have it take itself for gone, and for the window menu's and the taskbar's
// close (SC_CLOSE), which DefWindowProc ignores on the window a click keeps disabled.
TEST_F(ClickTest, NothingSentToTheWindowCostsThePlayerTheBox) {
    enum class Phase { Turn, AtOnce, Hold, Box };
    enum class Way { ToWindow, ToThread, Sent };  // posted to the window or its thread, or sent
    struct Case {
        const char* name;
        Phase phase;
        UINT message;  // WM_QUIT, WM_NCDESTROY or WM_SYSCOMMAND (SC_CLOSE)
        Way way;
        WPARAM wParam = 0;  // a quit's exit code, which the tool then ends with
    } cases[] = {
        {"WM_QUIT to the window during the turn", Phase::Turn, WM_QUIT, Way::ToWindow},
        {"WM_QUIT to the thread during the turn", Phase::Turn, WM_QUIT, Way::ToThread},
        {"WM_QUIT to the window right after the press", Phase::AtOnce, WM_QUIT, Way::ToWindow},
        {"WM_QUIT to the thread during a hold", Phase::Hold, WM_QUIT, Way::ToThread},
        {"WM_QUIT to the window during a hold", Phase::Hold, WM_QUIT, Way::ToWindow},
        {"WM_QUIT with exit code 7 to the thread while the box is open", Phase::Box, WM_QUIT, Way::ToThread, 7},
        {"WM_NCDESTROY to the window during a hold", Phase::Hold, WM_NCDESTROY, Way::ToWindow},
        {"WM_NCDESTROY to the window while the box is open", Phase::Box, WM_NCDESTROY, Way::ToWindow},
        {"SC_CLOSE sent during the turn", Phase::Turn, WM_SYSCOMMAND, Way::Sent, SC_CLOSE},
        {"SC_CLOSE sent while the box is open", Phase::Box, WM_SYSCOMMAND, Way::Sent, SC_CLOSE},
        {"SC_CLOSE posted during a hold", Phase::Hold, WM_SYSCOMMAND, Way::ToWindow, SC_CLOSE},
        {"WM_DESTROY posted during a hold", Phase::Hold, WM_DESTROY, Way::ToWindow},
        {"WM_DESTROY sent during a hold", Phase::Hold, WM_DESTROY, Way::Sent},
        {"WM_NCDESTROY sent while the box is open", Phase::Box, WM_NCDESTROY, Way::Sent},
        // 按钮2 (130) clicked by another program's message: a close too.
        {"按钮2's click sent during the turn", Phase::Turn, WM_COMMAND, Way::Sent, MAKEWPARAM(130, BN_CLICKED)},
    };
    constexpr DWORD kTurnMs = 1000, kBoxStaysMs = 1500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("quit");
        std::string ini = folder + "ra2.ini";
        // A hold that outlasts the repair's time: the box then says so, and the game has been ended.
        UniqueHandle held = c.phase == Phase::Hold ? HeldSettings(folder) : UniqueHandle();
        if (c.phase != Phase::Hold) {
            ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        }
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        auto post = [&] {
            DWORD_PTR ignored = 0;
            switch (c.way) {
            case Way::ToThread: PostThreadMessageA(tool.threadId, c.message, c.wParam, 0); break;
            case Way::ToWindow: PostMessageA(window, c.message, c.wParam, 0); break;
            case Way::Sent:
                EXPECT_TRUE(SendMessageTimeoutA(window, c.message, c.wParam, 0, SMTO_NORMAL, kAnswerBoundMs, &ignored))
                    << "the window did not answer";
                break;
            }
        };
        OtherCopysTurn other;
        if (c.phase != Phase::Turn) other.Release();
        const DWORD pressed = GetTickCount();
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        if (c.phase == Phase::AtOnce) post();
        if (c.phase == Phase::Turn || c.phase == Phase::Hold) {
            Sleep(c.phase == Phase::Turn ? kTurnMs / 2 : kTurnMs);
            post();
        }
        if (c.phase == Phase::Turn) {
            Sleep(kTurnMs / 2);
            other.Release();
        }
        const DWORD ownWaitMs = c.phase == Phase::Hold ? kStatedRepairWaitsMs : c.phase == Phase::Turn ? kTurnMs : 0;
        HWND box = WaitForMessageBox(tool, WithOwnWait(kStatedWorstCaseMs + kBoxMarginMs, ownWaitMs, pressed));
        ASSERT_NE(box, nullptr) << "no box: the quit ended it, or it never came";
        MessageBoxContent content = ReadMessageBox(box);
        if (c.phase == Phase::Box) post();
        Sleep(kBoxStaysMs);
        EXPECT_TRUE(IsWindow(box) && IsWindowVisible(box)) << "the box went before it was closed";
        EXPECT_TRUE(IsRunning(tool)) << "the tool went with its box open";
        PressOk(box);
        held.reset();
        DWORD code = 99;
        EXPECT_TRUE(WaitForExit(tool, &code)) << "the request to go was not carried out after the box";
        EXPECT_EQ(code, c.message == WM_QUIT ? c.wParam : 0u) << "the exit code";
        if (c.phase == Phase::Hold) {
            EXPECT_EQ(content.title, told::kWriteFailedTitle) << content.text;
            EXPECT_EQ(content.text, told::kWriteFailedText + ini + "\n\n" + told::kHeldCause +
                                        told::kGameEndedNothingChanged + "\n" + told::kHeldAdvice);
            EXPECT_EQ(Read(ini), kPlayerSettings);
        } else {
            EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
            EXPECT_EQ(Read(ini), Image());
        }
        EXPECT_FALSE(IsRunning(game));
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
        for (Program& program : programs_) Kill(program);
    }
}

// A burst of posted messages while a click waits for its work, then nothing: each wakes the wait,
// also those already in the queue when it began to wait (MWMO_INPUTAVAILABLE), so they are taken
// at once, one at a time. Without that, each would wait for the look the wait takes once a
// second, and the window, asked to repaint after the burst, would be painted seconds late.
TEST_F(ClickTest, ABurstOfMessagesDuringAWaitIsTakenAtOnce) {
    constexpr int kBurst = 30;
    constexpr DWORD kPaintedWithinMs = 500;
    std::string folder = Folder("burst");
    UniqueHandle held = HeldSettings(folder);  // keeps the click waiting
    StartGameIn(folder);
    HWND window = StartTool();
    ASSERT_NE(window, nullptr);
    Program& tool = programs_.back();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
    Sleep(500);  // the click is under way, waiting for the hold
    for (int i = 0; i < kBurst; ++i) PostMessageA(window, WM_NULL, 0, 0);
    InvalidateRect(window, nullptr, FALSE);
    const DWORD asked = GetTickCount();
    RECT update;
    const bool painted = WaitUntil([&] { return !GetUpdateRect(window, &update, FALSE); }, 10 * kPaintedWithinMs, 5);
    const DWORD paintedAfterMs = GetTickCount() - asked;
    held.reset();
    EXPECT_TRUE(painted) << "not painted within " << 10 * kPaintedWithinMs << " ms of the burst";
    ExpectWithin(paintedAfterMs, kPaintedWithinMs, 0, "the window painted after a burst of posted messages");
    HWND box = WaitForMessageBox(tool, kStatedWorstCaseMs + kBoxMarginMs);
    ASSERT_NE(box, nullptr);
    PressOk(box);
}

// A macro posting BM_CLICK to 按钮1 every millisecond from the press until well after the box:
// the work's end is looked at between any two of them, so the box comes within the click's bound,
// and it is the only one.
TEST_F(ClickTest, AFloodOfPostedClicksDoesNotStarveTheClick) {
    constexpr DWORD kHoldMs = 1500, kBoxWithinMs = 12000, kFloodAfterBoxMs = 1000;
    std::string folder = Folder("flood");
    std::string ini = folder + "ra2.ini";
    UniqueHandle held = HeldSettings(folder);
    Program& game = StartGameIn(folder);
    HWND window = StartTool();
    ASSERT_NE(window, nullptr);
    Program& tool = programs_.back();
    HWND button = GetDlgItem(window, 110);
    std::atomic<bool> stop{false};
    std::atomic<unsigned> posted{0};
    const DWORD clicked = GetTickCount();
    PostMessageA(button, BM_CLICK, 0, 0);
    std::thread flood([&] {
        while (!stop) {
            PostMessageA(button, BM_CLICK, 0, 0);
            ++posted;
            if (GetTickCount() - clicked >= kHoldMs) held.reset();
            Sleep(1);
        }
    });
    HWND box = WaitForMessageBox(tool, WithOwnWait(kBoxWithinMs, kHoldMs, clicked));
    DWORD boxAfterMs = GetTickCount() - clicked;
    Sleep(kFloodAfterBoxMs);
    stop = true;
    flood.join();
    held.reset();
    std::printf("the box after %lu ms, %u clicks posted\n", static_cast<unsigned long>(boxAfterMs), posted.load());
    ASSERT_NE(box, nullptr) << "no box within " << kBoxWithinMs << " ms of the press";
    ExpectWithin(boxAfterMs, kBoxWithinMs, kHoldMs, "the box through the flood, the hold waited out");
    MessageBoxContent content = ReadMessageBox(box);
    EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
    EXPECT_EQ(WaitForMessageBox(tool, 0), box) << "one box: the clicks meanwhile started nothing";
    PressOk(box);
    DWORD code = 99;
    EXPECT_TRUE(WaitForExit(tool, &code)) << "the tool closes after a successful repair";
    EXPECT_FALSE(IsRunning(game));
    EXPECT_EQ(Read(ini), Image());
    EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
}

// The player switches from the game to the tool and clicks: from then on the game is never
// activated by the tool's boxes closing, which a full-screen game would answer by changing the
// display mode and back. Each box is the tool's window's own, so closing it activates that window.
// The stand-in game notes every activation; each box is closed with the mouse, as a player does.
TEST_F(ClickTest, TheGameNeverComesForwardByItself) {
    enum class Kind { QuestionYes, QuestionNo, Refusal, TooLarge, AnotherRepair };
    struct Case {
        const char* name;
        Kind kind;
        std::vector<std::string> titles;
    } cases[] = {
        {"这可能不是红警2 answered 是", Kind::QuestionYes, {told::kNotTheGameTitle, told::kRepairedTitle}},
        {"这可能不是红警2 answered 否", Kind::QuestionNo, {told::kNotTheGameTitle}},
        {"a refusal: a read-only ra2.ini", Kind::Refusal, {told::kWriteFailedTitle}},
        {"a refusal: a sparse ra2.ini of 3 GiB", Kind::TooLarge, {told::kWriteFailedTitle}},
        {"另一个修复正在进行", Kind::AnotherRepair, {told::kAnotherRepairTitle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("foreground");
        std::string ini = folder + "ra2.ini";
        std::string log = folder + "activations.txt";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        if (c.kind == Kind::Refusal) {
            ASSERT_TRUE(SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        if (c.kind == Kind::TooLarge) {
            UniqueHandle file(CreateFileA(ini.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            LARGE_INTEGER end;
            end.QuadPart = 3LL << 30;
            ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()));
        }
        ASSERT_TRUE(SetEnvironmentVariableA("RA2FIX_STAND_IN_ACTIVATIONS", log.c_str()));
        const bool question = c.kind == Kind::QuestionYes || c.kind == Kind::QuestionNo;
        Program& game = StartGameIn(folder, "game.exe", "", 0, !question);
        SetEnvironmentVariableA("RA2FIX_STAND_IN_ACTIVATIONS", nullptr);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        OtherCopysTurn other;
        if (c.kind != Kind::AnotherRepair) other.Release();

        BringToFront(window);
        ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == window; }, 3000)) << "the tool is not in front";
        const DWORD clicked = GetTickCount();
        ClickControl(GetDlgItem(window, 110));
        std::vector<std::string> titles;
        const DWORD turnMs = c.kind == Kind::AnotherRepair ? kStatedTurnWaitMs : 0;
        for (HWND box = WaitForMessageBox(tool, WithOwnWait(kStatedWorstCaseMs + kBoxMarginMs, turnMs, clicked)); box;
             box = WaitForMessageBox(tool, titles.size() < c.titles.size() ? kStatedWorstCaseMs + kBoxMarginMs : 0)) {
            MessageBoxContent content = ReadMessageBox(box);
            titles.push_back(content.title);
            EXPECT_EQ(GetWindow(box, GW_OWNER), window) << content.title << ": the box is not the window's own";
            EXPECT_TRUE(ClickButton(box, HasButton(box, IDYES) ? (c.kind == Kind::QuestionYes ? IDYES : IDNO) : IDOK));
            Sleep(500);  // time for whatever Windows activates next
            if (titles.size() > c.titles.size()) break;
        }
        SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(titles, c.titles);
        std::vector<DWORD> activated = ActivationsAfter(log, clicked);
        EXPECT_TRUE(activated.empty()) << "the game was activated " << activated.size() << " times after the click, first "
                                       << (activated.empty() ? 0 : activated[0] - clicked) << " ms after it";
        if (c.kind != Kind::QuestionYes) {
            EXPECT_TRUE(IsRunning(game));
            EXPECT_TRUE(WaitUntilIdle(window));
            EXPECT_EQ(GetForegroundWindow(), window) << "the tool is not in front after its box";
        }
        for (Program& program : programs_) Kill(program);
    }
}

// Windows says the session ends while a click is under way. The answer to WM_ENDSESSION, after
// which Windows may end the tool at any moment, comes within 4 s whatever holds what: a short hold
// is still waited out and the settings written, a long one is not, and then the game, which
// the session's end closes anyway, is not ended either. Never is the answer given between ending
// the game and writing its settings. A click waiting for its turn starts nothing. No box is left
// for a player who is gone, also one open when the session ends, and the tool goes.
TEST_F(ClickTest, TheSessionsEndIsAnsweredInTimeAndNeverHalfway) {
    constexpr DWORD kAnsweredWithinMs = 4000, kLateAnswerMs = 13000;
    enum class Phase { ShortHold, LongHold, Turn, LateAnswer, RepairedBoxOpen, QuestionOpen };
    struct Case {
        const char* name;
        Phase phase;
        bool written;   // the settings written, the game ended
        bool backedUp;  // ra2.ini.bak made
        bool archive;   // the game has its archive: no question is asked
    } cases[] = {
        {"during a hold that ends 1.5 s after the press", Phase::ShortHold, true, true, true},
        {"during a hold that outlasts the repair", Phase::LongHold, false, true, true},
        {"during the wait for the turn", Phase::Turn, false, false, true},
        {"right after a question answered late", Phase::LateAnswer, true, true, false},
        {"with the box of a repair done open", Phase::RepairedBoxOpen, true, true, true},
        {"with the question about another game.exe open", Phase::QuestionOpen, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("logoff");
        std::string ini = folder + "ra2.ini";
        const bool holding = c.phase == Phase::ShortHold || c.phase == Phase::LongHold;
        UniqueHandle held = holding ? HeldSettings(folder) : UniqueHandle();
        if (!holding) {
            ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        }
        Program& game = StartGameIn(folder, "game.exe", "", 0, c.archive);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        OtherCopysTurn other;
        if (c.phase != Phase::Turn) other.Release();
        constexpr DWORD kShortHoldMs = 1500;
        const DWORD pressed = GetTickCount();
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        std::thread release([&] {
            if (c.phase != Phase::ShortHold) return;
            Sleep(kShortHoldMs);
            held.reset();
        });
        const bool boxOpen = c.phase == Phase::RepairedBoxOpen || c.phase == Phase::QuestionOpen;
        if (c.phase == Phase::LateAnswer) {
            HWND question = WaitForMessageBox(tool, kStatedWorstCaseMs + kBoxMarginMs);
            ASSERT_NE(question, nullptr);
            Sleep(kLateAnswerMs);
            PostMessageA(question, WM_COMMAND, IDYES, 0);
            WaitUntil([&] { return !IsWindow(question); });
        } else if (boxOpen) {
            HWND box = WaitForMessageBox(tool, kStatedWorstCaseMs + kBoxMarginMs);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(ReadMessageBox(box).title,
                      c.phase == Phase::QuestionOpen ? told::kNotTheGameTitle : told::kRepairedTitle);
        } else {
            Sleep(300);
        }
        // The reason Windows shows for the wait, where the platform can say what it was given
        // (Vista and later; Wine's answer is its own).
        using ReasonQuery = BOOL(WINAPI*)(HWND, LPWSTR, DWORD*);
        const auto query = reinterpret_cast<ReasonQuery>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "ShutdownBlockReasonQuery")));
        wchar_t reason[256] = {};
        DWORD reasonSize = 256;
        if (!boxOpen && query && query(window, reason, &reasonSize)) {
            EXPECT_EQ(std::wstring(reason), L"正在修复红警2的设置,几秒内完成,完成后本工具自动退出。");
        }
        DWORD_PTR answer = 0;
        const DWORD queried = GetTickCount();
        EXPECT_TRUE(SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, kAnswerBoundMs,
                                        &answer))
            << "the window did not answer during the repair";
        ExpectWithin(GetTickCount() - queried, kAnswerBoundMs, 0, "the answer to whether the session may end");
        EXPECT_TRUE(answer) << "the tool lets the session end";
        const DWORD asked = GetTickCount();
        EXPECT_TRUE(SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                        kStatedWorstCaseMs + kBoxMarginMs, &answer));
        const DWORD answeredMs = GetTickCount() - asked;
        const std::string now = Read(ini);
        const bool gameRan = IsRunning(game);
        release.join();
        held.reset();
        std::printf("%s: answered after %lu ms\n", c.name, static_cast<unsigned long>(answeredMs));
        // What the tool itself waits before it answers: the rest of a hold that ends by itself, or
        // of its wait for one that lasts, both begun with the press.
        const DWORD holdWaitedMs = c.phase == Phase::ShortHold ? kShortHoldMs
                                   : c.phase == Phase::LongHold ? kStatedHoldWaitMs
                                                                : 0;
        const DWORD sinceThePress = asked - pressed;
        ExpectWithin(answeredMs, kAnsweredWithinMs, holdWaitedMs > sinceThePress ? holdWaitedMs - sinceThePress : 0,
                     "the answer to the session's end");
        EXPECT_EQ(now, c.written ? Image() : kPlayerSettings) << "the settings as they were when the answer came";
        EXPECT_EQ(gameRan, !c.written) << "the game ended without its settings written, or left running with them";
        DWORD code = 99;
        EXPECT_TRUE(WaitForExit(tool, &code)) << "the tool stayed after the session's end";
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(WaitForMessageBox(tool, 0), nullptr) << "a box left for a player who is gone";
        Names left{"game.exe", "ra2.ini"};
        if (c.backedUp) left.push_back("ra2.ini.bak");
        if (c.archive) left.push_back("ra2.mix");
        EXPECT_EQ(FilesIn(folder), left) << "no leftovers";
        for (Program& program : programs_) Kill(program);
    }
}

// The Restart Manager closing applications for an update (WM_ENDSESSION with ENDSESSION_CLOSEAPP)
// closes the tool when no click is under way; a logoff's end leaves it to Windows.
TEST_F(ClickTest, ClosingApplicationsClosesTheTool) {
    for (bool closeApp : {true, false}) {
        SCOPED_TRACE(closeApp ? "ENDSESSION_CLOSEAPP" : "a logoff");
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        DWORD_PTR answer = 0;
        EXPECT_TRUE(SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, closeApp ? ENDSESSION_CLOSEAPP : ENDSESSION_LOGOFF,
                                        SMTO_NORMAL, kAnswerBoundMs, &answer));
        DWORD code = 99;
        EXPECT_EQ(WaitForExit(tool, &code, closeApp ? kDefaultWaitMs : 1000), closeApp);
        if (closeApp) {
            EXPECT_EQ(code, 0u);
        }
        for (Program& program : programs_) Kill(program);
    }
}

// Another copy holds the turn throughout: the box 另一个修复正在进行 comes once the wait for the turn
// (8 s) is over, and not much later. 按钮2 posted meanwhile is kept for after that box.
TEST_F(ClickTest, TheTurnIsWaitedForEightSecondsAtMost) {
    constexpr DWORD kTurnWaitMs = kStatedTurnWaitMs, kMarginMs = 3000;
    for (bool exitAsked : {false, true}) {
        SCOPED_TRACE(exitAsked ? "按钮2 posted during the wait: the tool goes after the box" : "the tool stays");
        std::string folder = Folder("turn");
        ASSERT_TRUE(WriteFileBytes(folder + "ra2.ini", kPlayerSettings));
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        OtherCopysTurn other;
        const DWORD clicked = GetTickCount();
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        if (exitAsked) {
            Sleep(500);
            PostMessageA(GetDlgItem(window, 130), BM_CLICK, 0, 0);
        }
        HWND box = WaitForMessageBox(tool, WithOwnWait(kTurnWaitMs + kMarginMs + kBoxMarginMs, kTurnWaitMs, clicked));
        const DWORD boxAfterMs = GetTickCount() - clicked;
        ASSERT_NE(box, nullptr);
        MessageBoxContent content = ReadMessageBox(box);
        std::printf("the box after %lu ms\n", static_cast<unsigned long>(boxAfterMs));
        EXPECT_EQ(content.title, told::kAnotherRepairTitle);
        EXPECT_GE(boxAfterMs, kTurnWaitMs - 500) << "the turn was not waited for";
        ExpectWithin(boxAfterMs, kTurnWaitMs + kMarginMs, kTurnWaitMs, "the box after the wait for the turn");
        PressOk(box);
        DWORD code = 99;
        EXPECT_EQ(WaitForExit(tool, &code, exitAsked ? kDefaultWaitMs : 0), exitAsked);
        if (!exitAsked) {
            EXPECT_TRUE(WaitUntilIdle(window));
            EXPECT_TRUE(IsWindowVisible(window));
        }
        EXPECT_TRUE(IsRunning(game));
        EXPECT_EQ(Read(folder + "ra2.ini"), kPlayerSettings);
        for (Program& program : programs_) Kill(program);
    }
}

}  // namespace

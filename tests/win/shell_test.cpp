// The real ra2fix.exe, started and driven as a player would: its window, its controls, its keys,
// the ways it ends, the development-host signal and the credit check.
#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/support/driver.h"

namespace {

using namespace driver;

constexpr char kMainClass[] = "Ra2fixMainWindow";
constexpr char kCredit[] = "技术支持QQ：" RA2FIX_CONTACT_QQ;

struct Started {
    Program program;
    HWND window = nullptr;
};

class ShellTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (Started& started : started_) Kill(started.program);
        for (const std::string& folder : folders_) RemoveFolderTree(folder);
    }

    // Every program started is kept here, so that none outlives its test.
    Started& Launch(const std::string& exe) {
        started_.emplace_back();
        Started& started = started_.back();
        started.program = Start(exe);
        EXPECT_TRUE(started.program.process.valid()) << "could not start " << exe;
        started.window = WaitForWindow(started.program, kMainClass);
        EXPECT_NE(started.window, nullptr) << "no main window from " << exe;
        return started;
    }

    Started& LaunchBuilt() { return Launch(BuildFolder() + "ra2fix.exe"); }

    std::string Folder(const std::string& name) {
        folders_.push_back(NewTemporaryFolder(name));
        return folders_.back();
    }

    void ExpectEndsWithCode(Started& started, DWORD expected) {
        DWORD code = 12345;
        ASSERT_TRUE(WaitForExit(started.program, &code)) << "the program did not end";
        EXPECT_EQ(code, expected);
    }

    std::deque<Started> started_;  // a deque: references to earlier entries stay valid
    std::vector<std::string> folders_;
};

TEST_F(ShellTest, WindowIsFramelessCentredAndOwnsItsTaskbarButton) {
    Started& tool = LaunchBuilt();
    ASSERT_NE(tool.window, nullptr);

    RECT rect;
    GetWindowRect(tool.window, &rect);
    EXPECT_EQ(rect.left, 355);
    EXPECT_EQ(rect.top, 304);
    EXPECT_EQ(rect.right, 668);
    EXPECT_EQ(rect.bottom, 464);
    RECT client;
    GetClientRect(tool.window, &client);
    EXPECT_EQ(client.right, 313);
    EXPECT_EQ(client.bottom, 160);

    LONG_PTR style = GetWindowLongPtrA(tool.window, GWL_STYLE);
    LONG_PTR exStyle = GetWindowLongPtrA(tool.window, GWL_EXSTYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_BORDER | WS_DLGFRAME | WS_SYSMENU | WS_THICKFRAME |
                       WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_POPUP | WS_CHILD),
              0);
    EXPECT_TRUE(style & WS_CLIPCHILDREN);
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_FALSE(exStyle & WS_EX_TOPMOST);
    EXPECT_FALSE(exStyle & WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetMenu(tool.window), nullptr);
    EXPECT_EQ(GetWindow(tool.window, GW_OWNER), nullptr);
    EXPECT_EQ(TextOf(tool.window), "红警速度修复 联系QQ：" RA2FIX_CONTACT_QQ);
    // The icons are checked in-process (program_tests): Wine does not answer WM_GETICON across
    // processes.
}

TEST_F(ShellTest, ControlsMatchTheirDesign) {
    Started& tool = LaunchBuilt();
    ASSERT_NE(tool.window, nullptr);

    constexpr LONG_PTR kButtonStyles = BS_CENTER | BS_VCENTER | BS_MULTILINE | WS_TABSTOP;
    struct Row {
        int id;
        const char* className;
        RECT rect;
        const char* text;
        LONG_PTR requiredStyle;
        LONG_PTR forbiddenStyle;
        LONG_PTR requiredExStyle;
    } rows[] = {
        {100, "Edit", {88, 16, 256, 40}, "", WS_DISABLED | WS_TABSTOP | ES_AUTOHSCROLL,
         ES_READONLY | ES_PASSWORD | ES_NOHIDESEL | ES_UPPERCASE | ES_LOWERCASE | ES_CENTER | ES_RIGHT,
         WS_EX_CLIENTEDGE},
        {110, "Button", {24, 80, 144, 112}, "一键修复", kButtonStyles, WS_DISABLED, 0},
        {120, "Ra2fixLabel", {16, 16, 80, 40}, "游戏路径：", 0, WS_BORDER | WS_TABSTOP, 0},
        {130, "Button", {184, 80, 304, 112}, "一键退出", kButtonStyles, WS_DISABLED, 0},
        {140, "Ra2fixLabel", {16, 128, 297, 152}, kCredit, 0, WS_BORDER | WS_TABSTOP, 0},
        {150, "Ra2fixLabel", {40, 48, 304, 72}, "注解：完美解决,红警速度慢,恢复正常速度！", 0,
         WS_BORDER | WS_TABSTOP, WS_EX_TRANSPARENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("control " + std::to_string(row.id));
        HWND control = GetDlgItem(tool.window, row.id);
        ASSERT_NE(control, nullptr);
        char className[64] = {};
        GetClassNameA(control, className, sizeof className);
        EXPECT_STREQ(className, row.className);

        RECT rect;
        GetWindowRect(control, &rect);
        MapWindowPoints(nullptr, tool.window, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, row.rect.left);
        EXPECT_EQ(rect.top, row.rect.top);
        EXPECT_EQ(rect.right, row.rect.right);
        EXPECT_EQ(rect.bottom, row.rect.bottom);
        EXPECT_EQ(TextOf(control), row.text);

        LONG_PTR style = GetWindowLongPtrA(control, GWL_STYLE);
        EXPECT_EQ(style & row.requiredStyle, row.requiredStyle);
        EXPECT_EQ(style & row.forbiddenStyle, 0);
        EXPECT_TRUE(style & WS_VISIBLE);
        EXPECT_EQ(GetWindowLongPtrA(control, GWL_EXSTYLE) & row.requiredExStyle, row.requiredExStyle);
        if (std::string(className) == "Button") {
            EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);  // not a default push button
        }
    }

    // Top of the stacking order first.
    std::vector<int> stacking;
    for (HWND child = GetWindow(tool.window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        stacking.push_back(GetDlgCtrlID(child));
    }
    EXPECT_EQ(stacking, (std::vector<int>{150, 140, 130, 120, 110, 100}));
}

TEST_F(ShellTest, TabCyclesBetweenTheTwoButtonsOnly) {
    Started& tool = LaunchBuilt();
    ASSERT_NE(tool.window, nullptr);
    HWND repair = GetDlgItem(tool.window, 110);
    HWND exit = GetDlgItem(tool.window, 130);
    HWND edit = GetDlgItem(tool.window, 100);
    BringToFront(tool.window);

    // Input is taken in order: once the focus has moved, every key before it has been handled.
    auto focusBecomes = [&](HWND control) {
        return WaitUntil([&] { return FocusOf(tool.program) == control; });
    };
    EXPECT_TRUE(focusBecomes(repair)) << "focus starts on 按钮1";
    PressKey(VK_TAB);
    EXPECT_TRUE(focusBecomes(exit)) << "Tab: 按钮2";
    PressKey(VK_TAB);
    EXPECT_TRUE(focusBecomes(repair)) << "Tab: back to 按钮1";
    PressKey(VK_TAB, true);
    EXPECT_TRUE(focusBecomes(exit)) << "Shift+Tab: 按钮2";
    PressKey(VK_TAB, true);
    EXPECT_TRUE(focusBecomes(repair)) << "Shift+Tab: 按钮1";

    // The path box takes neither the focus nor a click nor a key; the Tab after them shows they
    // have been handled.
    ClickControl(edit);
    PressKey('A');
    PressKey(VK_TAB);
    EXPECT_TRUE(focusBecomes(exit)) << "the click and the key on the path box moved nothing";
    EXPECT_EQ(TextOf(edit), "");
    PressKey(VK_TAB);
    ASSERT_TRUE(focusBecomes(repair));

    // Enter on 按钮1 presses nothing: no message box appears and the tool stays. The Tab after it
    // is the sign that Enter has been handled.
    PressKey(VK_RETURN);
    PressKey(VK_TAB);
    EXPECT_TRUE(focusBecomes(exit)) << "Enter was handled";
    EXPECT_EQ(WaitForMessageBox(tool.program, 0), nullptr);
    EXPECT_TRUE(IsRunning(tool.program));
}

TEST_F(ShellTest, FocusReturnsToTheLastButtonAfterDeactivation) {
    Started& tool = LaunchBuilt();
    ASSERT_NE(tool.window, nullptr);
    HWND exit = GetDlgItem(tool.window, 130);
    BringToFront(tool.window);
    PressKey(VK_TAB);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(tool.program) == exit; })) << "Tab: 按钮2";

    Started& other = LaunchBuilt();  // a second copy takes the foreground
    ASSERT_NE(other.window, nullptr);
    BringToFront(other.window);
    ASSERT_EQ(GetForegroundWindow(), other.window) << "the second copy did not take the foreground";
    // Deactivated, the tool's thread keeps no focus: had it kept 按钮2's, the check below would
    // pass whatever the tool did on its return.
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(tool.program) != exit; })) << "the focus never left 按钮2";
    BringToFront(tool.window);
    ASSERT_EQ(GetForegroundWindow(), tool.window);
    EXPECT_TRUE(WaitUntil([&] { return FocusOf(tool.program) == exit; }));
    Kill(other.program);
}

TEST_F(ShellTest, EndsWithCodeZero) {
    struct Way {
        const char* name;
        void (*act)(HWND window);
    } ways[] = {
        {"Esc key", [](HWND window) { BringToFront(window); PressKey(VK_ESCAPE); }},
        {"click on 按钮2", [](HWND window) { BringToFront(window); ClickControl(GetDlgItem(window, 130)); }},
        {"Space on 按钮2", [](HWND window) {
             BringToFront(window);
             PressKey(VK_TAB);
             PressKey(VK_SPACE);
         }},
        {"close request", [](HWND window) { PostMessageA(window, WM_CLOSE, 0, 0); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Started& tool = LaunchBuilt();
        ASSERT_NE(tool.window, nullptr);
        way.act(tool.window);
        ExpectEndsWithCode(tool, 0);
    }
}

TEST_F(ShellTest, AgreesToEndTheSession) {
    Started& tool = LaunchBuilt();
    ASSERT_NE(tool.window, nullptr);
    DWORD_PTR answer = FALSE;
    ASSERT_TRUE(SendMessageTimeoutA(tool.window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, kDefaultWaitMs, &answer))
        << "the tool did not answer WM_QUERYENDSESSION within " << kDefaultWaitMs << " ms";
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
}

TEST_F(ShellTest, TwoCopiesRunSideBySide) {
    Started& first = LaunchBuilt();
    Started& second = LaunchBuilt();
    ASSERT_NE(first.window, nullptr);
    ASSERT_NE(second.window, nullptr);
    // Each window found is its own copy's: the second is not the first one found again.
    for (const Started* copy : {&first, &second}) {
        DWORD owner = 0;
        GetWindowThreadProcessId(copy->window, &owner);
        EXPECT_EQ(owner, copy->program.processId);
    }
    EXPECT_TRUE(IsRunning(first.program));
    EXPECT_TRUE(IsRunning(second.program));
}

// The development host owns a section named "Tovan-QZ" in full-width letters.
class DevHostTest : public ShellTest {
protected:
    static constexpr DWORD kSectionSize = 4096;

    void CreateSection() {
        // "Tovan-QZ" in GBK full-width letters, written out byte by byte.
        section_ = UniqueHandle(CreateFileMappingA(
            INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSectionSize,
            "\xA3\xD4\xA3\xEF\xA3\xF6\xA3\xE1\xA3\xEE\xA3\xAD\xA3\xD1\xA3\xDA"));
        ASSERT_TRUE(section_.valid());
        view_ = static_cast<unsigned char*>(MapViewOfFile(section_.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(view_, nullptr);
        memset(view_, 0xFF, kSectionSize);
    }

    void TearDown() override {
        if (view_) UnmapViewOfFile(view_);
        ShellTest::TearDown();
    }

    int ZeroBytes() const {
        int zeros = 0;
        for (DWORD i = 0; i < kSectionSize; ++i) zeros += view_[i] == 0;
        return zeros;
    }

    UniqueHandle section_;
    unsigned char* view_ = nullptr;
};

TEST_F(DevHostTest, TmpNamesSignalAndOtherNamesDoNot) {
    CreateSection();
    ASSERT_NE(view_, nullptr);
    struct Case {
        const char* fileName;
        bool signals;
    } cases[] = {
        {"setup.tmp", true},
        {"SETUP.TMP", true},
        {"tool.exe", false},
        {"a.b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        memset(view_, 0xFF, kSectionSize);
        std::string exe = CopyBuilt("ra2fix.exe", Folder("devhost"), c.fileName);
        ASSERT_FALSE(exe.empty());
        Started& tool = Launch(exe);
        ASSERT_NE(tool.window, nullptr);
        if (c.signals) {
            EXPECT_EQ(view_[0], 0);
            EXPECT_EQ(view_[1], 0);
            EXPECT_EQ(view_[2], 0);
            EXPECT_EQ(ZeroBytes(), 3) << "only the first three bytes change";
        } else {
            EXPECT_EQ(ZeroBytes(), 0);
        }
        PostMessageA(tool.window, WM_CLOSE, 0, 0);
        ExpectEndsWithCode(tool, 0);
    }
}

TEST_F(DevHostTest, TmpNameWithoutHostStartsNormally) {
    std::string exe = CopyBuilt("ra2fix.exe", Folder("devhost"), "setup.tmp");
    Started& tool = Launch(exe);
    ASSERT_NE(tool.window, nullptr);
    // Once it takes a sent message it is in a message loop: a box would already be there.
    ASSERT_TRUE(WaitUntilIdle(tool.window));
    EXPECT_EQ(WaitForMessageBox(tool.program, 0), nullptr);
    PostMessageA(tool.window, WM_CLOSE, 0, 0);
    ExpectEndsWithCode(tool, 0);
}

BOOL CALLBACK TakeFirstLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR found) {
    *reinterpret_cast<WORD*>(found) = language;
    return FALSE;
}

// String-table block 1 holds strings 0-15; the credit is string 1. The block is replaced in the
// language it was built with, so the program cannot find the old one instead.
bool ReplaceCreditString(const std::string& exe, const std::wstring& credit) {
    WORD language = 0;
    {
        HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!module) return false;
        EnumResourceLanguagesA(module, MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(1), TakeFirstLanguage,
                               reinterpret_cast<LONG_PTR>(&language));
        FreeLibrary(module);
    }
    std::vector<WORD> block;
    for (int i = 0; i < 16; ++i) {
        if (i == 1) {
            block.push_back(static_cast<WORD>(credit.size()));
            block.insert(block.end(), credit.begin(), credit.end());
        } else {
            block.push_back(0);
        }
    }
    HANDLE update = BeginUpdateResourceA(exe.c_str(), FALSE);
    if (!update) return false;
    BOOL ok = UpdateResourceA(update, MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(1), language,
                              block.data(), static_cast<DWORD>(block.size() * sizeof(WORD)));
    return EndUpdateResourceA(update, !ok) && ok;
}

TEST_F(ShellTest, AlteredCreditLineEndsTheProgram) {
    std::string exe = CopyBuilt("ra2fix.exe", Folder("credit"), "ra2fix.exe");
    ASSERT_TRUE(ReplaceCreditString(exe, L"\u6280\u672F\u652F\u6301QQ\uFF1A111111111"));
    started_.emplace_back();
    Program& tool = started_.back().program;
    tool = Start(exe);
    ASSERT_TRUE(tool.process.valid());
    DWORD code = 12345;
    ASSERT_TRUE(WaitForExit(tool, &code)) << "the altered copy kept running";
    EXPECT_EQ(code, 0u);

    // The same copy with the credit put back runs normally: the check looks at the text only.
    ASSERT_TRUE(ReplaceCreditString(exe, L"\u6280\u672F\u652F\u6301QQ\uFF1A" RA2FIX_CONTACT_QQ));
    Started& restored = Launch(exe);
    EXPECT_NE(restored.window, nullptr);
}

// A fault met during a repair, on the work's thread, leaves no temporary file of the tool's behind,
// and its box is the window's own, so that closing it brings the tool forward, not the game.
TEST_F(ShellTest, FatalFaultsAreReportedAndEndWithMinusOne) {
    struct Case {
        const char* fault;
        const char* text;
        bool window;  // the main window is open when the fault comes
    } cases[] = {
        {"window", "无法创建程序主窗口，程序即将退出。", false},
        {"memory", "内存不足，程序无法继续运行。", false},
        {"during-repair", "内存不足，程序无法继续运行。", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string folder = NewTemporaryFolder("fault");
        ASSERT_FALSE(folder.empty());
        started_.emplace_back();
        Program& probe = started_.back().program;
        probe = Start(BuildFolder() + "fatal_fault_probe.exe", std::string(c.fault) + " " + folder);
        ASSERT_TRUE(probe.process.valid());
        HWND box = WaitForMessageBoxOfAnyThread(probe);
        DWORD early = 0;
        ASSERT_NE(box, nullptr) << "the fault is reported before the end; the probe "
                                << (WaitForExit(probe, &early, 0) ? "ended with " + std::to_string(early) : "runs on");
        MessageBoxContent content = ReadMessageBox(box);
        EXPECT_EQ(content.title, "错误");
        EXPECT_EQ(content.text, c.text);
        HWND window = WaitForWindow(probe, kMainClass, 0);
        if (c.window) {
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(GetWindow(box, GW_OWNER), window) << "the box is the window's own";
        } else {
            EXPECT_EQ(window, nullptr) << "no main window";
        }
        EXPECT_EQ(FilesIn(folder), std::vector<std::string>()) << "the repair's temporary file is gone";
        PressOk(box);
        DWORD code = 0;
        ASSERT_TRUE(WaitForExit(probe, &code));
        EXPECT_EQ(code, 0xFFFFFFFFu);
        EXPECT_EQ(FilesIn(folder), std::vector<std::string>()) << "nothing left behind";
        RemoveFolderTree(folder);
    }
}

TEST_F(ShellTest, SkinDrawsButtonsEditFrameAndMessageBoxButtons) {
    Started& tool = LaunchBuilt();
    ASSERT_NE(tool.window, nullptr);
    Settle(tool.window);

    auto pixelOf = [](HWND window, int x, int y) {
        POINT point = {x, y};
        ClientToScreen(window, &point);
        return ScreenPixel(point);
    };
    HWND exitButton = GetDlgItem(tool.window, 130);
    // Painted once the border shows: polled, as painting follows showing by however long it takes.
    WaitUntil([&] { return pixelOf(exitButton, 1, 16) == RGB(0, 60, 116); });
    EXPECT_EQ(pixelOf(exitButton, 1, 16), RGB(0, 60, 116)) << "按钮2's border, scheme 3";
    EXPECT_EQ(pixelOf(exitButton, 60, 1), RGB(0, 60, 116));
    EXPECT_EQ(pixelOf(exitButton, 0, 16), GetSysColor(COLOR_BTNFACE)) << "outer frame";

    // The disabled path box: a darkened button-face frame around a button-face inner frame.
    HWND edit = GetDlgItem(tool.window, 100);
    RECT editRect;
    GetWindowRect(edit, &editRect);
    EXPECT_EQ(ScreenPixel({editRect.left, editRect.top + 10}),
              GetSysColor(COLOR_BTNFACE) - RGB(32, 32, 32));
    EXPECT_EQ(ScreenPixel({editRect.left + 1, editRect.top + 10}), GetSysColor(COLOR_BTNFACE));

    // A message box shown after start-up: the failure box of a repair with no game running.
    PostMessageA(tool.window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(tool.window, 110)));
    HWND box = WaitForMessageBox(tool.program);
    ASSERT_NE(box, nullptr);
    HWND ok = GetDlgItem(box, IDOK);
    ASSERT_NE(ok, nullptr);
    RECT okRect;
    GetClientRect(ok, &okRect);
    WaitUntil([&] { return pixelOf(ok, 1, okRect.bottom / 2) == RGB(0, 60, 116); });
    COLORREF border = pixelOf(ok, 1, okRect.bottom / 2);
    // The OK button is the box's default button, so it may carry the focused look; its border
    // is the scheme's all the same.
    EXPECT_EQ(border, RGB(0, 60, 116));
    PressOk(box);
}

}  // namespace

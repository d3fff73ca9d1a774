// The main window's own code, run inside this test process: control texts, resources and the
// deferred destruction.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/main_window.h"
#include "app/program_values.h"

namespace {

// Lets the window handle what has been posted to it, as the message loop would.
void PumpMessages() {
    MSG msg;
    // Unlike GetMessage, PeekMessage returns at once when the queue is empty, which ends the loop.
    // The null window takes messages for every window of this thread, and a WM_QUIT is removed
    // like the rest without stopping the drain.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateMainWindow()); }
    void TearDown() override {
        // MainWindow is null here when the test has already destroyed the window. The pump
        // afterwards clears what is still queued, so that the next test does not receive it.
        if (MainWindow) DestroyWindow(MainWindow);
        PumpMessages();
    }
};

TEST(Resources, IconLoadsAtBothSizes) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    for (int size : {32, 16}) {
        SCOPED_TRACE(size);
        // Loaded without LR_SHARED, so the icon belongs to this test and must go through
        // DestroyIcon.
        HICON icon = static_cast<HICON>(LoadImageA(instance, "DEFAULT_ICON", IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << "error " << GetLastError();
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap = {};
        GetObjectA(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        // GetIconInfo hands out copies of both bitmaps, which the caller must delete. An icon
        // without a color bitmap leaves bmWidth at 0 and fails the check above.
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST_F(MainWindowTest, EditBoxReturnsExactlyWhatWasWritten) {
    // The literal is split before "2" because a hex escape would otherwise take that digit in.
    // Each round adds 6 bytes: 3 + 42 * 6 = 255, cut to 250, and the 9 of "game.exe\" make 259,
    // one less than MAX_PATH.
    std::string longPath = "C:\\";
    while (longPath.size() < 250) longPath += "\xBA\xEC\xBE\xAF" "2\\";
    longPath.resize(250);
    longPath += "game.exe\\";
    longPath.resize(259);
    ASSERT_EQ(longPath.size(), 259u);

    const std::string texts[] = {
        "",
        "D:\\RA2\\game.exe",
        "C:\\\xBA\xEC\xBE\xAF" "2\\GAME.EXE",
        longPath,
        "MiXeD CaSe *?",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // One box takes all the texts in turn, so the short text after the 259-byte one would also
        // show leftovers.
        SetControlText(编辑框1, text);
        EXPECT_EQ(GetControlText(编辑框1), text);
    }
}

TEST_F(MainWindowTest, ALongPathIsShownFromItsBeginning) {
    std::string path = "D:\\Games\\" + std::string(200, 'x') + "\\game.exe";
    SetControlText(编辑框1, path);
    // For a single-line box this is the first character in view.
    EXPECT_EQ(SendMessageA(GetDlgItem(MainWindow, 编辑框1), EM_GETFIRSTVISIBLELINE, 0, 0), 0);
}

TEST_F(MainWindowTest, LabelsKeepTheirCaptions) {
    EXPECT_EQ(GetControlText(标签1), kPathLabelCaption);
    EXPECT_EQ(GetControlText(标签2), kCreditText);
    EXPECT_EQ(GetControlText(透明标签1), kNoteCaption);

    for (Control label : {标签1, 标签2, 透明标签1}) {
        SetControlText(label, "\xD0\xC2\xB5\xC4");  // 新的
        EXPECT_EQ(GetControlText(label), "\xD0\xC2\xB5\xC4");
        SetControlText(label, "");
        EXPECT_EQ(GetControlText(label), "");
    }
}

TEST_F(MainWindowTest, DestroyIsDeferredToTheMessageLoop) {
    // Kept because MainWindow is null once the window has gone.
    HWND window = MainWindow;
    DestroyMainWindow();
    DestroyMainWindow();  // the second request must find nothing to do
    EXPECT_TRUE(IsWindow(window)) << "destroyed before the handler returned";
    PumpMessages();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(MainWindow, nullptr);
}

TEST_F(MainWindowTest, ShowsWithBothIconsAndFocusesTheRepairButton) {
    EXPECT_TRUE(IsWindowVisible(MainWindow));
    auto iconWidth = [](WPARAM which) {
        ICONINFO info = {};
        HICON icon = reinterpret_cast<HICON>(SendMessageA(MainWindow, WM_GETICON, which, 0));
        // 0L matches the LONG of bmWidth, as a lambda's deduced return types must agree. A missing
        // icon thus fails the comparison as width 0.
        if (!icon || !GetIconInfo(icon, &info)) return 0L;
        BITMAP bitmap = {};
        GetObjectA(info.hbmColor, sizeof bitmap, &bitmap);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        return bitmap.bmWidth;
    };
    EXPECT_EQ(iconWidth(ICON_BIG), 32);
    EXPECT_EQ(iconWidth(ICON_SMALL), 16);
    // GetFocus sees only the calling thread's windows, which works because SetUp created the
    // window on this thread.
    EXPECT_EQ(GetFocus(), GetDlgItem(MainWindow, 按钮1));
}

}  // namespace

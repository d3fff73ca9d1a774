// The control skin, drawn into a bitmap through WM_PRINTCLIENT and read back pixel by pixel.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>


#include "skin/control_skin.h"
#include "skin/stillborn_window.h"
#include "platform/handles.h"

namespace {

// A pixel the control leaves unpainted reads back as this magenta, which matches none of the fixed
// colours the tests look for, so leftover bitmap contents cannot pass as drawing.
constexpr COLORREF kUntouched = RGB(255, 0, 255);

// A control's client area as it paints itself into a bitmap prefilled with kUntouched.
class Snapshot {
public:
    // SendMessageA returns only once the control has handled the message, so the picture is
    // complete when the constructor ends and later changes of scheme or state do not alter it. A
    // client rectangle starts at 0,0, so its right and bottom are the width and height.
    explicit Snapshot(HWND control) {
        GetClientRect(control, &rect_);
        HDC screen = GetDC(nullptr);
        dc_ = CreateCompatibleDC(screen);
        // Made from the screen's DC because a new memory DC holds a monochrome bitmap, and a
        // bitmap compatible with that would lose the colours.
        bitmap_ = CreateCompatibleBitmap(screen, rect_.right, rect_.bottom);
        ReleaseDC(nullptr, screen);
        previous_ = SelectObject(dc_, bitmap_);
        SetDCBrushColor(dc_, kUntouched);
        FillRect(dc_, &rect_, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
        SendMessageA(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_), PRF_CLIENT | PRF_ERASEBKGND);
    }
    // The bitmap has to be selected out before it is deleted, since GDI does not delete a bitmap
    // that a DC still holds.
    ~Snapshot() {
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    // A copy would own the same DC and bitmap and release them a second time.
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
    int Width() const { return rect_.right; }
    int Height() const { return rect_.bottom; }
    // Looks for an exact match over the whole client area and stops at the first hit. It serves
    // marks and captions whose exact position the tests do not fix.
    bool Contains(COLORREF color) const {
        for (int y = 0; y < rect_.bottom; ++y) {
            for (int x = 0; x < rect_.right; ++x) {
                if (At(x, y) == color) return true;
            }
        }
        return false;
    }

private:
    RECT rect_ = {};
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

// Subtracts 32 from all three channels at once, so a face of 240,240,240 gives 208,208,208. Each
// channel must be at least 32, or the subtraction borrows from the next one.
COLORREF DarkenedFace() {
    return GetSysColor(COLOR_BTNFACE) - RGB(32, 32, 32);
}

class SkinTest : public ::testing::Test {
protected:
    // The common control classes have to be registered before a test creates an up-down or IP
    // address control. If the parent cannot be made, the fatal assertion skips the test body, but
    // TearDown still runs.
    void SetUp() override {
        INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_UPDOWN_CLASS | ICC_INTERNET_CLASSES};
        InitCommonControlsEx(&classes);
        parent_ = CreateWindowExA(0, "STATIC", "skin test", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    // The tests share one process, so the skin is switched off here even when a test stopped early
    // or left it on. Destroying the parent then takes any remaining children with it.
    void TearDown() override {
        EnableControlSkin(0);
        DestroyWindow(parent_);
    }

    // Every child gets the same place and size, so siblings overlap. That is harmless to Snapshot,
    // which has each control paint into its own bitmap instead of reading the screen.
    HWND Make(const char* className, const char* text, DWORD style, DWORD exStyle = 0) {
        return CreateWindowExA(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, 10, 10, 120, 32,
                               parent_, nullptr, GetModuleHandleA(nullptr), nullptr);
    }

    HWND parent_ = nullptr;
};

TEST_F(SkinTest, PushButtonBorderFollowsSchemeAndState) {
    struct Row {
        const char* name;
        int scheme;
        bool disabled;
        // Zero in the disabled row is not an expected colour: that one depends on the system's
        // button face and is worked out in the loop.
        COLORREF border;
    } rows[] = {
        {"scheme 3", 3, false, RGB(0, 60, 116)},
        {"scheme 2", 2, false, RGB(55, 98, 6)},
        {"scheme 1", 1, false, RGB(0, 60, 115)},
        {"disabled", 3, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HWND button = Make("BUTTON", "OK", BS_PUSHBUTTON | (row.disabled ? WS_DISABLED : 0));
        // The button already exists when the skin is switched on, so each row also checks that
        // existing windows are reached.
        EnableControlSkin(row.scheme);
        Snapshot shot(button);
        COLORREF expected = row.disabled ? DarkenedFace() : row.border;
        // For the 120 by 32 button these are the pixels 1,16 and 60,1: the border runs one pixel
        // inside the edge, and column 0 keeps the plain face colour.
        EXPECT_EQ(shot.At(1, shot.Height() / 2), expected);
        EXPECT_EQ(shot.At(shot.Width() / 2, 1), expected);
        EXPECT_EQ(shot.At(0, shot.Height() / 2), GetSysColor(COLOR_BTNFACE)) << "outer frame";
        if (row.disabled) {
            EXPECT_EQ(shot.At(shot.Width() / 2, 4), RGB(245, 244, 234)) << "disabled face";
            EXPECT_TRUE(shot.Contains(RGB(165, 162, 148))) << "disabled caption";
        } else {
            EXPECT_TRUE(shot.Contains(RGB(0, 0, 0))) << "caption";
        }
        EnableControlSkin(0);
        DestroyWindow(button);
    }
}

TEST_F(SkinTest, ReachesControlsCreatedLaterAndLetsGoWhenSwitchedOff) {
    EnableControlSkin(3);
    HWND later = Make("BUTTON", "later", BS_PUSHBUTTON);
    {
        Snapshot shot(later);
        EXPECT_EQ(shot.At(1, shot.Height() / 2), RGB(0, 60, 116));
    }
    // The same window is kept, so this checks that a control already taken is given back, not
    // merely that new ones are left alone.
    EnableControlSkin(0);
    {
        Snapshot shot(later);
        EXPECT_NE(shot.At(1, shot.Height() / 2), RGB(0, 60, 116)) << "the system draws it again";
    }
}

int messagesToCountingClass = 0;

// Passes everything on after counting, so a window of this class could be created normally if
// messages did reach it.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ++messagesToCountingClass;
    return DefWindowProcA(window, message, wParam, lParam);
}

// The window handed over is of the class asked for, its class's procedure never hears of it, and it
// is gone once the call returns.
TEST(StillbornWindow, IsOfTheClassAskedForAndNeverMade) {
    WNDCLASSA counting = {};
    counting.lpfnWndProc = CountingProc;
    counting.hInstance = GetModuleHandleA(nullptr);
    counting.lpszClassName = "StillbornCounting";
    ASSERT_TRUE(RegisterClassA(&counting));
    struct Row {
        const char* className;
        bool exists;
    } rows[] = {{"StillbornCounting", true}, {"BUTTON", true}, {"ComboLBox", true}, {"NoSuchClassAnywhere", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.className);
        struct Seen {
            int visits = 0;
            HWND window = nullptr;
            char className[64] = {};
        } seen;
        // Captures nothing and reports through the context pointer. The class name has to be read
        // during the visit, because the window no longer exists after the call.
        auto visit = [](HWND window, void* context) {
            auto* into = static_cast<Seen*>(context);
            ++into->visits;
            into->window = window;
            GetClassNameA(window, into->className, sizeof into->className);
        };
        EXPECT_EQ(WithStillbornWindow(row.className, visit, &seen), row.exists);
        EXPECT_EQ(seen.visits, row.exists ? 1 : 0);
        if (!row.exists) continue;
        // Window class names ignore case, and the system may report "BUTTON" as "Button".
        EXPECT_EQ(lstrcmpiA(seen.className, row.className), 0);
        EXPECT_FALSE(IsWindow(seen.window));
    }
    EXPECT_EQ(messagesToCountingClass, 0);
    // Lets the test run again in the same process, where registering the name a second time would
    // otherwise fail.
    UnregisterClassA("StillbornCounting", GetModuleHandleA(nullptr));
}

// The skin reaches a class through a window of it; where the thread has none, through one it
// asks for and refuses before it is made. The parent here is a static and each row's windows are
// gone before the skin is switched on or off, so every class is reached that way. A row compares
// the procedure a new window is given with the one the class gave before.
TEST_F(SkinTest, ClassesWithoutAWindowYetAreTakenAndHandedBack) {
    struct Row {
        const char* name;
        const char* className;
        DWORD style;
        bool itsList;  // the combo box's list, a class of its own
    } rows[] = {
        {"push button", "BUTTON", BS_PUSHBUTTON, false},
        {"edit box", "EDIT", 0, false},
        {"drop-down list", "COMBOBOX", CBS_DROPDOWNLIST, false},
        {"its list", "COMBOBOX", CBS_DROPDOWNLIST, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The values are read while the window lives. By the time they are compared the handle is
        // dead and serves only to show that creation worked.
        struct Made {
            HWND window;
            LONG_PTR procedure;
            bool skinned;
        };
        // Makes a window of the row, reads it and destroys it again.
        auto make = [this, &row] {
            HWND window = Make(row.className, "", row.style);
            HWND looked = window;
            COMBOBOXINFO info = {};
            info.cbSize = sizeof info;
            if (row.itsList) looked = GetComboBoxInfo(window, &info) ? info.hwndList : nullptr;
            // The A variant may return a handle standing for the procedure instead of its address,
            // so the value is only compared, never called.
            Made made = {looked, looked ? GetWindowLongPtrA(looked, GWLP_WNDPROC) : 0,
                         looked && ControlSkinDraws(looked)};
            // Destroying a combo box also destroys its list, so neither class has a leftover
            // window from this row when the skin is next switched.
            DestroyWindow(window);
            return made;
        };
        Made before = make();
        ASSERT_NE(before.window, nullptr);
        EnableControlSkin(3);
        Made during = make();
        ASSERT_NE(during.window, nullptr);
        EXPECT_TRUE(during.skinned);
        EXPECT_NE(during.procedure, before.procedure);
        EnableControlSkin(0);
        Made after = make();
        ASSERT_NE(after.window, nullptr);
        EXPECT_EQ(after.procedure, before.procedure) << "the class's own procedure again";
    }
}

TEST_F(SkinTest, LeavesOwnerDrawnAndPictureButtonsAlone) {
    HWND ownerDrawn = Make("BUTTON", "owner", BS_OWNERDRAW);
    // An empty caption alone does not exempt a button: the "push button" row above has one too and
    // counts as skinned. This one is also created hidden and with WS_TABSTOP.
    HWND bare = CreateWindowExA(0, "BUTTON", "", WS_CHILD | WS_TABSTOP, 0, 0, 50, 20, parent_, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    EnableControlSkin(3);
    for (HWND button : {ownerDrawn, bare}) {
        Snapshot shot(button);
        EXPECT_FALSE(shot.Contains(RGB(0, 60, 116)));
    }
}

TEST_F(SkinTest, DrawsMarksOfCheckBoxesAndRadioButtons) {
    HWND checked = Make("BUTTON", "check", BS_AUTOCHECKBOX);
    SendMessageA(checked, BM_SETCHECK, BST_CHECKED, 0);
    // Differs from the first box only in its check state, so the mark colour found there and
    // missing here must come from the tick.
    HWND unchecked = Make("BUTTON", "check", BS_AUTOCHECKBOX);
    HWND radio = Make("BUTTON", "radio", BS_AUTORADIOBUTTON);
    SendMessageA(radio, BM_SETCHECK, BST_CHECKED, 0);
    HWND pushLike = Make("BUTTON", "push-like", BS_AUTOCHECKBOX | BS_PUSHLIKE);
    HWND group = Make("BUTTON", "group", BS_GROUPBOX);
    EnableControlSkin(3);

    COLORREF mark = RGB(76, 97, 152);
    {
        Snapshot shot(checked);
        EXPECT_EQ(shot.At(0, shot.Height() / 2), RGB(0, 60, 116)) << "box border";
        EXPECT_TRUE(shot.Contains(mark)) << "tick";
    }
    {
        Snapshot shot(unchecked);
        EXPECT_FALSE(shot.Contains(mark));
    }
    {
        Snapshot shot(radio);
        EXPECT_TRUE(shot.Contains(RGB(0, 60, 116)));
        EXPECT_TRUE(shot.Contains(mark)) << "dot";
    }
    {
        Snapshot shot(pushLike);
        // Column 1, as for a push button; an ordinary check box has its box border in column 0.
        EXPECT_EQ(shot.At(1, shot.Height() / 2), RGB(0, 60, 116)) << "drawn as a push button";
    }
    {
        Snapshot shot(group);
        EXPECT_TRUE(shot.Contains(RGB(198, 197, 215))) << "group frame";
    }
}

TEST_F(SkinTest, DrawsUpDownArrows) {
    HWND upDown = CreateWindowExA(0, UPDOWN_CLASSA, "", WS_CHILD | WS_VISIBLE, 10, 10, 18, 32, parent_,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(upDown, nullptr);
    EnableControlSkin(3);
    Snapshot shot(upDown);
    // An up-down control is vertical by default, so in a height of 32 row 8 lies midway down the
    // upper button. Its border starts in column 0, with no outer frame.
    EXPECT_EQ(shot.At(0, 8), RGB(0, 60, 116));
    EXPECT_TRUE(shot.Contains(RGB(76, 97, 152))) << "arrows";
}

// Edit frames are drawn in the non-client area, so they are read from the window's own DC.
TEST_F(SkinTest, EditFramesShowTheirState) {
    struct Row {
        const char* name;
        DWORD style;
        bool disabled;
        COLORREF outer;
        // Kept as an index because the system colour is looked up when the row runs.
        int innerColorIndex;
    } rows[] = {
        {"enabled", 0, false, RGB(198, 197, 215), COLOR_WINDOW},
        {"read-only", ES_READONLY, false, RGB(198, 197, 215), COLOR_BTNFACE},
        {"disabled", 0, true, 0, COLOR_BTNFACE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HWND edit = Make("EDIT", "text", row.style | (row.disabled ? WS_DISABLED : 0), WS_EX_CLIENTEDGE);
        EnableControlSkin(3);
        // The parent does not clip its children, so its pending paint is flushed first and cannot
        // land on top of the edit's frame afterwards.
        UpdateWindow(parent_);
        // RDW_FRAME takes effect only together with RDW_INVALIDATE, and RDW_UPDATENOW has the
        // frame drawn before the pixels are read.
        RedrawWindow(edit, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
        WindowDC dc(edit, GetWindowDC(edit));
        EXPECT_EQ(GetPixel(dc, 0, 10), row.disabled ? DarkenedFace() : row.outer);
        EXPECT_EQ(GetPixel(dc, 1, 10), GetSysColor(row.innerColorIndex));
        EnableControlSkin(0);
        DestroyWindow(edit);
    }
}

// The second argument carries the address of the caller's int. Returning TRUE keeps the
// enumeration going through all the children.
BOOL CALLBACK CountSkinned(HWND child, LPARAM count) {
    if (ControlSkinDraws(child)) ++*reinterpret_cast<int*>(count);
    return TRUE;
}

TEST_F(SkinTest, SimpleComboBoxesAndAddressFieldsAreNotTaken) {
    HWND combo = Make("COMBOBOX", "", CBS_DROPDOWNLIST);
    HWND simple = Make("COMBOBOX", "", CBS_SIMPLE);
    EnableControlSkin(3);
    // Created with the skin already on, so its inner edit fields have to be passed over as they
    // appear.
    HWND address = Make(WC_IPADDRESSA, "", 0);
    ASSERT_NE(address, nullptr);
    // Shows that the skin is active for combo boxes, without which the negative checks below would
    // prove nothing.
    EXPECT_TRUE(ControlSkinDraws(combo));
    EXPECT_FALSE(ControlSkinDraws(simple));
    int skinnedFields = 0;
    EnumChildWindows(address, CountSkinned, reinterpret_cast<LPARAM>(&skinnedFields));
    EXPECT_EQ(skinnedFields, 0) << "the edit fields of an IP address control";
}

}  // namespace

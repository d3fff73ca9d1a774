// The skin's record of a control is freed with the control. A control can go inside its own
// message (a click whose handler destroys it), so nothing may read the record once the control's
// own procedure has run. Every allocation in this program gets pages of its own that are made
// inaccessible when freed, as the system's page heap does: a read of a freed record then faults
// at once instead of reading stale bytes that happen to look right.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "skin/control_skin.h"

namespace {

void* PageAllocate(std::size_t size) {
    void* block = VirtualAlloc(nullptr, size ? size : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!block) std::abort();
    return block;
}

// Decommitted but still reserved: the pages are never handed out again, and every access faults.
void PageFree(void* block) {
    if (block) VirtualFree(block, 0, MEM_DECOMMIT);
}

}  // namespace

void* operator new(std::size_t size) { return PageAllocate(size); }
void* operator new[](std::size_t size) { return PageAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return PageAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return PageAllocate(size); }
void operator delete(void* block) noexcept { PageFree(block); }
void operator delete[](void* block) noexcept { PageFree(block); }
void operator delete(void* block, std::size_t) noexcept { PageFree(block); }
void operator delete[](void* block, std::size_t) noexcept { PageFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { PageFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { PageFree(block); }

namespace {

constexpr int kButtonId = 1;

// A fault ends the test with a report rather than waiting for a debugger that never comes.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* fault) {
    std::fprintf(stderr, "fault %08lx at %p: a freed record was touched\n",
                 static_cast<unsigned long>(fault->ExceptionRecord->ExceptionCode),
                 fault->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Destroys the button from inside its own click, as a handler that closes a window does.
LRESULT CALLBACK DestroyingParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == kButtonId && HIWORD(wParam) == BN_CLICKED) {
        DestroyWindow(reinterpret_cast<HWND>(lParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(SkinFreedRecord, AControlDestroyedByItsOwnClickIsNotTouchedAfterwards) {
    SetUnhandledExceptionFilter(ReportFault);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DestroyingParentProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "Ra2fixDestroyingParent";
    ASSERT_TRUE(RegisterClassA(&windowClass));
    HWND parent = CreateWindowExA(0, windowClass.lpszClassName, "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(parent, nullptr);
    EnableControlSkin(3);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HWND button = CreateWindowExA(0, "BUTTON", "go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 80, 30,
                                      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonId)),
                                      windowClass.hInstance, nullptr);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(ControlSkinDraws(button));
        SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        SendMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        EXPECT_FALSE(IsWindow(button)) << "the click destroyed the button";
    }
    EnableControlSkin(0);
    DestroyWindow(parent);
}

}  // namespace

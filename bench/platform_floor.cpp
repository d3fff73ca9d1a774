// The least a program can do to show a 313 x 160 popup window with two buttons and wait: what
// showing a window costs on the platform itself, and the size floor of the release. Same
// toolchain, same flags.
#include <windows.h>

namespace {

LRESULT CALLBACK FloorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = FloorProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = "FloorStartup";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "FloorStartup", "floor", WS_POPUP, 355, 304, 313, 160, nullptr,
                                  nullptr, instance, nullptr);
    // The tool's own captions: drawing Chinese text is part of showing the window.
    CreateWindowExA(0, "BUTTON", "一键修复", WS_CHILD | WS_VISIBLE, 24, 80, 120, 32, window,
                    reinterpret_cast<HMENU>(110), instance, nullptr);
    CreateWindowExA(0, "BUTTON", "一键退出", WS_CHILD | WS_VISIBLE, 184, 80, 120, 32, window,
                    reinterpret_cast<HMENU>(130), instance, nullptr);
    ShowWindow(window, SW_SHOW);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    return 0;
}

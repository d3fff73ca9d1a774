// The platform's own cost of a repair, started by a click on button 110: snapshot the processes,
// find game.exe, read its module path, end it, write the 1,698 bytes beside it through a temporary
// file moved into place, and show the same message box. No path box, no backup: it shows what
// Wine itself costs, beside the same-work floor.
#include <windows.h>
#include <tlhelp32.h>

#include <cstring>

#include "repair/settings/settings_image.h"

namespace {

void RepairOnce() {
    char path[MAX_PATH] = "";
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    DWORD gameId = 0;
    for (BOOL more = Process32First(processes, &entry); more; more = Process32Next(processes, &entry)) {
        if (lstrcmpiA(entry.szExeFile, "game.exe") == 0) {
            gameId = entry.th32ProcessID;
            break;
        }
    }
    CloseHandle(processes);
    HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, gameId);
    MODULEENTRY32 module = {};
    module.dwSize = sizeof module;
    if (Module32First(modules, &module)) lstrcpynA(path, module.szExePath, MAX_PATH);
    CloseHandle(modules);

    HANDLE game = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, gameId);
    TerminateProcess(game, 0);
    WaitForSingleObject(game, 5000);
    CloseHandle(game);

    char* slash = std::strrchr(path, '\\');
    if (slash) slash[1] = '\0';
    char temporary[MAX_PATH + 16];
    char target[MAX_PATH + 16];
    lstrcpyA(temporary, path);
    lstrcatA(temporary, "~floor");
    lstrcpyA(target, path);
    lstrcatA(target, "ra2.ini");
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ByteBuffer image = GameSettingsImage();
    DWORD written = 0;
    WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
    FlushFileBuffers(file);
    CloseHandle(file);
    MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // The same texts as the tool's: drawing Chinese text is part of the step.
    MessageBoxA(nullptr, "修复成功,尽情的体验游戏乐趣吧、", "无需再次修复，请自行设置游戏密码！", MB_OK | MB_TASKMODAL);
}

LRESULT CALLBACK FloorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == 110) {
        RepairOnce();
        return 0;
    }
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
    windowClass.lpszClassName = "FloorRepair";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "FloorRepair", "floor", WS_POPUP, 355, 304, 313, 160, nullptr,
                                  nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOW);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    return 0;
}

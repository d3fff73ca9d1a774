#include "app/fatal_fault.h"

#include <windows.h>

#include "app/lifecycle.h"
#include "app/program_values.h"
#include "repair/settings/temporary_files.h"

void FatalFault(const char* message) {
    // Showing the report can itself fail the same way (a box needs memory too); then there is
    // nothing left to do but end.
    static bool reporting = false;
    if (reporting) ExitProcess(static_cast<UINT>(-1));
    reporting = true;

    ClearExitSlot();
    // Before the box, which may stay open for long: nothing of a repair cut short stays behind.
    RemoveNotedTemporaryFiles();
    // The window's own box, whichever thread met the fault: closing it gives the activation back
    // to the window, never to the game the player switched away from.
    HWND owner = MainWindow && IsWindow(MainWindow) ? MainWindow : nullptr;
    MessageBoxA(owner, message, "错误", MB_OK | MB_ICONERROR | (owner ? MB_APPLMODAL : MB_TASKMODAL));
    ExitProcess(static_cast<UINT>(-1));
}

void OutOfMemory() {
    FatalFault("内存不足，程序无法继续运行。");
}

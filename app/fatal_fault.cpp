#include "app/fatal_fault.h"

#include <windows.h>

#include "app/lifecycle.h"

void FatalFault(const char* message) {
    // Showing the report can itself fail the same way (a box needs memory too); then there is
    // nothing left to do but end.
    static bool reporting = false;
    if (reporting) ExitProcess(static_cast<UINT>(-1));
    reporting = true;

    ClearExitSlot();
    MessageBoxA(nullptr, message, "错误", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    ExitProcess(static_cast<UINT>(-1));
}

void OutOfMemory() {
    FatalFault("内存不足，程序无法继续运行。");
}

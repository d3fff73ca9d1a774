#include <windows.h>

#include "app/lifecycle.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // A drive without a medium should make a file operation fail, not stop the player with a
    // system dialog.
    // SetErrorMode answers with the mode it replaces; XP has no GetErrorMode to ask first.
    UINT inherited = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetErrorMode(inherited | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

    StartupSequence();

    RunExitSlot();
    return QuitExitCode();
}

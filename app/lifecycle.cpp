#include "app/lifecycle.h"

#include "app/dev_host_signal.h"
#include "app/fatal_fault.h"
#include "app/main_window.h"
#include "app/program_values.h"
#include "platform/code_page.h"
#include "text/executable_name.h"

Text GameDirectory;

namespace {

using ExitRoutine = void (*)();

ExitRoutine exitSlot = nullptr;
bool loopStarted = false;
int quitExitCode = 0;
bool quitPosted = false;
int postedExitCode = 0;

void RunMessageLoop() {
    loopStarted = true;
    if (!MainWindow) return;  // destroyed before the loop began: nothing will post a quit

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (HandleMainWindowKey(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (msg.message == WM_QUIT) quitExitCode = static_cast<int>(msg.wParam);
}

}  // namespace

int StartupSequence() {
    AdoptAnsiCodePage();  // the executable's own path is the first text to be split
    RememberExecutablePath();
    // An executable in the root of a drive leaves "C:", which selects that drive's current
    // directory rather than its root; players start the tool from the game folder, so that is fine.
    SetCurrentDirectoryA(ExecutableFolder().c_str());

    exitSlot = ExitCleanup;
    DevHostSignal();

    if (!CreateMainWindow()) FatalFault("无法创建程序主窗口，程序即将退出。");

    RunMessageLoop();
    return 0;
}

void RunExitSlot() {
    ExitRoutine routine = exitSlot;
    exitSlot = nullptr;
    if (routine) routine();
}

void ClearExitSlot() {
    exitSlot = nullptr;
}

void ExitCleanup() {
    Text().swap(GameDirectory);
}

bool LoopStarted() {
    return loopStarted;
}

int QuitExitCode() {
    return quitExitCode;
}

void PostQuitOnce(int exitCode) {
    if (!quitPosted) postedExitCode = exitCode;
    quitPosted = true;
    PostQuitMessage(postedExitCode);
}

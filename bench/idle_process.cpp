// A process that does nothing until it is ended: the benchmark starts hundreds of these to see
// how a repair's cost grows with the number of running processes. It waits in a message loop,
// as an idle desktop program does, so that its start can be waited for like any other's.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    return 0;
}

// Where the process begins. MinGW's start-up code prepares what a C program expects (arguments,
// environment, stdio, a handler that turns faults into signals, thread-local storage) and this
// program uses none of it: it reads no command line, writes no console, leaves faults to the
// system and keeps nothing per thread. Without it the release is several kilobytes lighter. What
// it must still do is run the constructors of the program's globals, then WinMain.
#include <windows.h>

// The constructors of globals that have destructors register them here to run at exit. The
// process ends with ExitProcess and nothing it holds needs a destructor by then (ExitCleanup
// releases what is the program's own), so nothing is registered: the runtime library's atexit
// would be reached through an address fixed up at start, which was the start-up code's job.
extern "C" int atexit(void (*)()) {
    return 0;
}

// The linker's list of global constructors: a count or -1 first, then the functions, then 0.
extern "C" void (*__CTOR_LIST__[])();

// Kept whole by the optimiser, which sees no caller: the linker names it the entry point.
extern "C" __attribute__((used, externally_visible)) void WinMainCRTStartup() {
    unsigned long count = 0;
    while (__CTOR_LIST__[count + 1]) ++count;
    // Last listed first, as libgcc's own start-up code runs them.
    for (unsigned long i = count; i >= 1; --i) __CTOR_LIST__[i]();
    ExitProcess(static_cast<UINT>(WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWDEFAULT)));
}

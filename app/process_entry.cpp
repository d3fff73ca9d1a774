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

// The linker names the start-up code's relocator whenever it links a program, and fills the list
// between these two symbols with the addresses that code would fix up at start: references to a
// DLL's data without an import declaration. This program has none, so there is nothing to do; a
// build that had some could not run correctly, and ends before it does anything.
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST__[], __RUNTIME_PSEUDO_RELOC_LIST_END__[];
extern "C" void _pei386_runtime_relocator() {
    const char* first = __RUNTIME_PSEUDO_RELOC_LIST__;
    if (first != __RUNTIME_PSEUDO_RELOC_LIST_END__) ExitProcess(static_cast<UINT>(-1));
}

// The linker's list of global constructors: a count or -1 first, then the functions, then 0.
extern "C" void (*__CTOR_LIST__[])();

// Kept whole by the optimiser, which sees no caller: the linker names it the entry point.
extern "C" __attribute__((used, externally_visible)) void WinMainCRTStartup() {
    _pei386_runtime_relocator();
    unsigned long count = 0;
    while (__CTOR_LIST__[count + 1]) ++count;
    // Last listed first, as libgcc's own start-up code runs them.
    for (unsigned long i = count; i >= 1; --i) __CTOR_LIST__[i]();
    // WinMain reads neither the command line nor how to show the window.
    char noCommandLine[] = "";
    ExitProcess(static_cast<UINT>(WinMain(GetModuleHandleA(nullptr), nullptr, noCommandLine, SW_SHOWDEFAULT)));
}

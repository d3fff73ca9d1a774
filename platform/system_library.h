// Functions of system DLLs that the tool needs only on rare paths, or that not every Windows has.
#pragma once

#include <windows.h>

// The address of name in the system DLL library (a file name such as "psapi.dll"), loaded from
// the system folder and never from the folder the tool was started in, where anyone could have
// put a DLL of that name; null when the DLL or the function is missing. The DLL stays loaded.
FARPROC SystemProcedure(const char* library, const char* name);

// The same, typed. Function must be a pointer type declared with its calling convention (WINAPI):
// on 32-bit Windows a pointer without it calls the function the wrong way and corrupts the stack.
template <class Function>
Function SystemFunction(const char* library, const char* name) {
    // Through void*: a direct cast between unrelated function pointer types draws a warning, and
    // the procedure's real type is the one the caller names.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(SystemProcedure(library, name)));
}

// Waits of the window's thread that dispatch nothing: for work that no handler may interrupt.
#pragma once

#include <windows.h>

// Waits for object for at most timeoutMs, taking messages that other threads send to this one
// meanwhile (a thread of this process that reads a window's text waits for its answer) but
// dispatching nothing else. As WaitForSingleObject.
DWORD WaitTakingSentMessages(HANDLE object, DWORD timeoutMs);

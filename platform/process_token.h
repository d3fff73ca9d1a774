// What a process's access token says about it: whether it runs elevated, and whether Windows
// virtualizes its file writes. advapi32 is loaded from the system folder only when first asked:
// start-up does without it.
#pragma once

#include <windows.h>

#include "platform/handles.h"

enum class TokenFact { Yes, No, Unknown };

// The token of process (which needs PROCESS_QUERY_INFORMATION, or on Vista and later
// PROCESS_QUERY_LIMITED_INFORMATION), opened with access; invalid when refused.
UniqueHandle OpenTokenOf(HANDLE process, DWORD access);

// Unknown where the system cannot say, as on Windows XP, which has neither elevation nor
// virtualization, or where the token was not opened.
TokenFact TokenIsElevated(HANDLE token);
TokenFact TokenIsVirtualized(HANDLE token);

// Turns UAC file virtualization off for this process, so that its reads and writes reach the
// files they name. Whether it is still on afterwards: Unknown on systems that have none.
TokenFact StopOwnVirtualization();

// The two virtualization calls, replaceable by tests: Wine virtualizes nothing, so what the repair
// does for a virtualized tool or game is checked with substitutes. Null restores the real ones.
using OwnVirtualizationStop = TokenFact (*)();
using VirtualizationQuery = TokenFact (*)(HANDLE token);
void SetVirtualizationCalls(OwnVirtualizationStop stop, VirtualizationQuery query);

// Another process opened for the questions above and for its bitness: with the limited right
// that Vista and later grant even on a process with more rights than this one, else with the full
// query right that XP knows. Invalid when both are refused.
UniqueHandle OpenProcessForQuery(DWORD processId);

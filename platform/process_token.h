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
// files they name. Whether it is still on afterwards: Unknown on systems that have none, and
// where this process's token cannot be read.
TokenFact StopOwnVirtualization();

// Whether the system virtualizes file writes at all: Vista and later do, XP does not. Asked of
// this process's token, which answers for the system it runs on, also in compatibility mode.
bool SystemHasVirtualization();

// The virtualization calls, replaceable by tests: Wine virtualizes nothing, so what the repair
// does for a virtualized tool or game, or on XP, is checked with substitutes. Null restores the
// real ones.
using OwnVirtualizationStop = TokenFact (*)();
using VirtualizationQuery = TokenFact (*)(HANDLE token);
using SystemVirtualizationQuery = bool (*)();
void SetVirtualizationCalls(OwnVirtualizationStop stop, VirtualizationQuery query,
                            SystemVirtualizationQuery systemHasIt = nullptr);

// Whether token belongs to the user this process runs as: their TokenUser SIDs are equal.
// Unknown where either cannot be read.
TokenFact TokenIsOwnUsers(HANDLE token);

// Enables SeDebugPrivilege in this process's token, which opens any process whatever its DACL
// says. An elevated administrator's token holds it, disabled; no other token has it. True only
// when it was held and has just been enabled: asking again changes nothing.
bool EnableDebugPrivilege();
// Puts SeDebugPrivilege back as it was, disabled, once what needed it is done: a privilege left
// enabled opens every process for as long as the tool runs. Only after EnableDebugPrivilege's true.
void DisableDebugPrivilege();

// Replaceable by tests, which cannot be another user or an administrator under Wine. Null
// restores the real ones.
using SameUserQuery = TokenFact (*)(HANDLE token);
using PrivilegeEnable = bool (*)();
using PrivilegeDisable = void (*)();
void SetUserCalls(SameUserQuery sameUser, PrivilegeEnable enableDebugPrivilege,
                  PrivilegeDisable disableDebugPrivilege = nullptr);

// Another process opened for the questions above and for its bitness: with the limited right
// that Vista and later grant even on a process with more rights than this one, else with the full
// query right that XP knows. Invalid when both are refused.
UniqueHandle OpenProcessForQuery(DWORD processId);

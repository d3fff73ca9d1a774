// The game is a 32-bit program. On 64-bit Windows other programs called Game.exe are often 64-bit
// (every RPG Maker MZ game is); a 32-bit tool cannot read their modules, and they are never the game.
#pragma once

#include <windows.h>

// Whether the process is a 64-bit one (x64 or ARM64) while this tool runs as a 32-bit program on
// 64-bit Windows. False where that cannot be told, and always in a 64-bit build of the tool,
// whose stand-in games are 64-bit themselves.
bool IsWiderThanThisTool(DWORD processId);

// IsWow64Process (XP SP2 and later) and IsWow64Process2 (Windows 10 1709 and later), replaceable
// by tests: Wine runs them as 64-bit programs beside 64-bit stand-ins. A query given alone stands
// for a kernel32 without IsWow64Process2; null for both restores the real ones.
using Wow64Query = BOOL(WINAPI*)(HANDLE process, PBOOL wow64);
using Wow64Query2 = BOOL(WINAPI*)(HANDLE process, USHORT* processMachine, USHORT* nativeMachine);
void SetWow64Query(Wow64Query query, Wow64Query2 query2 = nullptr);

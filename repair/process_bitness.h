// The game is a 32-bit program. On 64-bit Windows other programs called Game.exe are often 64-bit
// (every RPG Maker MZ game is); a 32-bit tool cannot read their modules, and they are never the game.
#pragma once

#include <windows.h>

// Whether the process is a 64-bit one while this tool runs as a 32-bit program on 64-bit
// Windows. False where that cannot be told, and always in a 64-bit build of the tool, whose
// stand-in games are 64-bit themselves.
bool IsWiderThanThisTool(DWORD processId);

// IsWow64Process (XP SP2 and later), replaceable by tests: Wine runs them as 64-bit programs
// beside 64-bit stand-ins. Null restores the real one.
using Wow64Query = BOOL(WINAPI*)(HANDLE process, PBOOL wow64);
void SetWow64Query(Wow64Query query);

// The replace step: a whole new file takes the old one's name in one move, and every way that
// move can go wrong is told, so that the player's settings are never lost without a word.
#pragma once

#include <windows.h>

#include "platform/wide_path.h"

// The old file was moved aside and could not be put back: the player's settings are kept under
// the name MoveIntoPlace gives in keptPath, and the file's own name is missing or someone
// else's. Bit 29 marks an error code as the application's own.
constexpr DWORD kErrorOriginalSetAside = 0x20000003;

// Moves the file at from over the file at to (which may be missing), in one step: ERROR_SUCCESS,
// or why not with both files as they were, except for kErrorOriginalSetAside (see above). A hold
// that keeps the old file from being moved away is told as ERROR_SHARING_VIOLATION, whichever
// way Windows words it, so that it is waited out like any other.
DWORD MoveIntoPlace(const WidePath& from, const WidePath& to, WidePath* keptPath);

// ReplaceFileW, replaceable by tests with the failures Windows can give midway. Null restores it.
using ReplaceFunction = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                      LPVOID exclude, LPVOID reserved);
void SetReplaceFunction(ReplaceFunction replace);

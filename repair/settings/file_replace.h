// The replace step: a whole new file takes the old one's name in one move, and every way that
// move can go wrong is told, so that the player's settings are never lost without a word.
#pragma once

#include <windows.h>

#include "platform/wide_path.h"
#include "repair/settings/repair_errors.h"

// Moves the file at from over the file at to (which may be missing), in one step: ERROR_SUCCESS,
// or why not with both files as they were, except for kErrorOriginalSetAside (repair_errors.h). A hold
// that keeps the old file from being moved away is told as ERROR_SHARING_VIOLATION, whichever
// way Windows words it, so that it is waited out like any other.
DWORD MoveIntoPlace(const WidePath& from, const WidePath& to, WidePath* keptPath);

// ReplaceFileW, replaceable by tests with the failures Windows can give midway. Null restores it.
using ReplaceFunction = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                      LPVOID exclude, LPVOID reserved);
void SetReplaceFunction(ReplaceFunction replace);

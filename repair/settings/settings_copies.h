// Where the game reads its settings from. Windows Vista and later virtualize a 32-bit program
// without a manifest that runs without administrator rights: its writes into a protected folder
// (Program Files, ProgramData, Windows) land in its user's VirtualStore, and from then on its
// reads find that copy first. A game installed under Program Files usually has one.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string_view>
#include <vector>

#include "platform/process_token.h"
#include "platform/wide_path.h"
#include "repair/settings/repair_errors.h"

// Whether a copy must hold the image for the repair to count as done.
enum class CopyNeed {
    Required,   // the game reads it, or may
    IfAllowed,  // the game reads another copy: written when this tool may, left alone otherwise
};

struct SettingsCopy {
    // Where unnamed, the path as the player knows it: %LOCALAPPDATA%\VirtualStore\...
    WidePath path;
    CopyNeed need = CopyNeed::Required;
    // This tool's writes there would be virtualized and land somewhere else: it may not write it.
    bool redirected = false;
    bool create = false;   // not there yet: it is made, with the folders it lies in
    bool unnamed = false;  // it cannot be named, so it cannot be written
};

// The VirtualStore copy of the file, for the game's user.
enum class StoreCopy {
    Exists,
    Missing,  // none yet: Windows makes it the first time the game saves its options
    Unnamed,  // the user's profile cannot be named, or the copy's name is too long to work on
};

// The facts the choice of copies rests on.
struct CopyFacts {
    bool folderVirtualized = false;  // the system virtualizes, and the game's folder is one it does
    StoreCopy storeCopy = StoreCopy::Missing;
    TokenFact gameVirtualized = TokenFact::Unknown;
    TokenFact toolVirtualized = TokenFact::Unknown;  // after the tool turned its own off
};

// Which copies a repair writes, the folder's own first, and which of them it must write. Pure.
std::vector<SettingsCopy> PlanSettingsCopies(const WidePath& folderFile, const WidePath& storeCopy,
                                             const CopyFacts& facts);

// The settings file fileName in folder (which ends in a separator), and the VirtualStore copy of
// it where the folder is one that Windows virtualizes. The copy is looked for in the profile of
// the user whose token gameToken is (null where it could not be opened); this process's user's
// stands in only where that is the same user.
std::vector<SettingsCopy> SettingsCopies(std::string_view folder, std::string_view fileName, HANDLE gameToken,
                                         TokenFact gameVirtualized, TokenFact toolVirtualized);

// The shell's folder query, replaceable by tests that check whose folder is asked for. Null
// restores the real one.
using SHGetFolderPathWFunction = HRESULT(WINAPI*)(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
void SetFolderPathFunction(SHGetFolderPathWFunction function);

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
#include "text/text.h"

// Whether a copy must hold the image for the repair to count as done.
enum class CopyNeed {
    Required,   // the game reads it, or may
    IfAllowed,  // the game reads another copy: written when this tool may, left alone otherwise
};

struct SettingsCopy {
    Text path;
    CopyNeed need = CopyNeed::Required;
    // This tool's writes there would be virtualized and land somewhere else: it may not write it.
    bool redirected = false;
};

// The facts the choice of copies rests on.
struct CopyFacts {
    bool folderVirtualized = false;  // the game's folder is one Windows virtualizes
    bool storeCopyExists = false;    // the game's user has a VirtualStore copy of the file
    TokenFact gameVirtualized = TokenFact::Unknown;
    TokenFact toolVirtualized = TokenFact::Unknown;  // after the tool turned its own off
};

// Which copies a repair writes, the folder's own first, and which of them it must write. Pure.
std::vector<SettingsCopy> PlanSettingsCopies(const Text& folderFile, const Text& storeCopy, const CopyFacts& facts);

// The settings file fileName in folder (which ends in a separator), and the VirtualStore copy of
// it when folder is one that Windows virtualizes and the copy exists; none is created. The copy
// is looked for in the profile of the user whose token gameToken is, or this process's user when
// it is null.
std::vector<SettingsCopy> SettingsCopies(std::string_view folder, std::string_view fileName, HANDLE gameToken,
                                         TokenFact gameVirtualized, TokenFact toolVirtualized);

// The shell's folder query, replaceable by tests that check whose folder is asked for. Null
// restores the real one.
using SHGetFolderPathAFunction = HRESULT(WINAPI*)(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);
void SetFolderPathFunction(SHGetFolderPathAFunction function);

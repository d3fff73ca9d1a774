// Whether a path read in the ANSI code page really is the path of a process's executable, and
// the spelling of it that the repair should use.
#pragma once

#include <windows.h>

#include <string_view>

#include "text/text.h"

enum class ImageMatch {
    Same,        // the path names the executable the process runs, in its own folder
    Different,   // it names another file, or the same file through another folder, or none
    Unreadable,  // the process's own path cannot be read; error says why
};

// The ANSI path of a module record can name another file: it is cut at 260 bytes, and characters
// outside the code page turn into "?" or into look-alikes ("ł" into "l", "＼" or "¥" into "\").
// The process's path as the system keeps it, in UTF-16 and uncut, settles which file is meant:
// the same text in another spelling (short 8.3 names, a "\\?\" prefix), or the same file in the
// same folder. A hard link in another folder is the same file but not the game's folder.
// ansiPath comes without a "\\?\" prefix (WithoutLongPathPrefix); the process's own path may
// have one. On Same, usable is the long form of the path when the code page can spell it, else
// ansiPath.
ImageMatch MatchProcessImage(DWORD processId, std::string_view ansiPath, Text* usable, DWORD* error);

// The path without a "\\?\" prefix, which Windows gives for a program started through one:
// "\\?\C:\x" is "C:\x" and "\\?\UNC\server\share" is "\\server\share".
Text WithoutLongPathPrefix(std::string_view path);

// Whether a path read in the ANSI code page really is the path of a process's executable.
#pragma once

#include <windows.h>

#include <string_view>

enum class ImageMatch {
    Same,        // the path names the executable the process runs
    Different,   // it names another file, or none
    Unreadable,  // the process's own path cannot be read; error says why
};

// The ANSI path of a module record can name another file: it is cut at 260 bytes, and characters
// outside the code page turn into "?" or into look-alikes ("ł" into "l", "＼" or "¥" into "\").
// The process's path as the system keeps it, in UTF-16 and uncut, settles which file is meant.
ImageMatch MatchProcessImage(DWORD processId, std::string_view ansiPath, DWORD* error);

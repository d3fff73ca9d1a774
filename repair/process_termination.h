// Ends one running process picked by name.
#pragma once

#include <string_view>

// Ends the owner of a top-level window titled name when that owner's executable is named name,
// else the first process in the process list whose executable is named name (letter case
// ignored). Waits up to five seconds for it to be gone. True when the termination was accepted.
bool TerminateProcessByName(std::string_view name);

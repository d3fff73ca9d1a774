// Ends one running process picked by name.
#pragma once

#include <string_view>

#include "platform/handles.h"

// Ends the process that ChooseProcess picks for name, its executable's file name compared without
// regard to letter case. Waits up to five seconds for it to be gone. True when the termination
// was accepted.
bool TerminateProcessByName(std::string_view name);

// Ends an opened process (terminate and wait rights) with exit code 0 and waits up to five
// seconds for it to be gone; the handle is closed. False when the system refuses.
bool EndProcess(UniqueHandle process);

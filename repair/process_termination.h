// Ends one running process picked by name.
#pragma once

#include <string_view>

#include "platform/handles.h"

// Ends the process that ChooseProcess picks for name, its executable's file name compared without
// regard to letter case. Waits up to five seconds for it to be gone. True when it is gone.
bool TerminateProcessByName(std::string_view name);

// Ends an opened process (terminate and wait rights) with exit code 0 and waits up to five
// seconds for it to be gone; the handle is closed. True only when it is gone: false when the
// system refuses, or when the process is still there after the wait.
bool EndProcess(UniqueHandle process);

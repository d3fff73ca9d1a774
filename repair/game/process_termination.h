// Ends one running process picked by name.
#pragma once

#include <string_view>

#include "platform/handles.h"
#include "platform/deadline.h"

// Ends the process that ChooseProcess picks for name, its executable's file name compared without
// regard to letter case. Waits up to five seconds for it to be gone. True when it is gone.
bool TerminateProcessByName(std::string_view name);

// Ends an opened process (terminate and wait rights) with exit code 0 and waits for it to be gone
// until deadline; the handle is closed. True only when it is gone, also where it went by itself
// before it could be ended: false when the system refuses, or when it is still there.
bool EndProcess(UniqueHandle process, const Deadline& deadline);

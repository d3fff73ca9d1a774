// Faults the program cannot go on after: memory ran out, the window could not be created.
#pragma once

// Reports the fault in an error box, empties the exit slot so the normal clean-up does not run,
// and ends the process with exit code -1.
[[noreturn]] void FatalFault(const char* message);

// The fatal fault of an allocation that cannot be satisfied.
[[noreturn]] void OutOfMemory();

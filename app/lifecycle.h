// The life of the process: start-up, the message loop and the way out.
#pragma once

#include <windows.h>

// Takes the executable's path, creates the main window and runs the message loop until the
// window is gone. Returns 0; the exit code is QuitExitCode().
int StartupSequence();

// Runs the routine in the exit slot once, if any, and empties the slot.
void RunExitSlot();

// Empties the exit slot without running it (the fatal-fault path).
void ClearExitSlot();

// Releases the program-wide values at a normal end.
void ExitCleanup();

// True once the message loop has been entered; never reset.
bool LoopStarted();

// The code carried by the quit request that ended the loop (0 when the loop was skipped).
int QuitExitCode();

// Asks the message loop to end with exitCode, or with the code of the first such request, which
// a later one (the window's last message) does not replace.
void PostQuitOnce(int exitCode);

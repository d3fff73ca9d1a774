#include "repair/game/process_termination.h"

#include <windows.h>

#include "repair/game/process_names.h"
#include "repair/game/process_target.h"

namespace {

// Long enough for the game to release ra2.ini, short enough that a hung game does not hang us.
constexpr DWORD kExitWaitMs = 5000;

}  // namespace

bool EndProcess(UniqueHandle process, const Deadline& deadline) {
    if (!process.valid()) return false;
    // A process that has exited already refuses to be terminated, and is gone all the same.
    if (!TerminateProcess(process.get(), 0)) return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
    // Termination is asynchronous: the game's open files are released only once it is gone, and
    // only then may the player be told that it has ended.
    return deadline.Wait(process.get(), INFINITE) == WAIT_OBJECT_0;
}

bool TerminateProcessByName(std::string_view name) {
    if (name.empty()) return false;
    ProcessTarget target;
    if (ChooseProcess(name, ExecutableNamesEqual, &target) != TargetChoice::Chosen) return false;
    return EndProcess(UniqueHandle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, target.id)), Deadline(kExitWaitMs));
}

#include "repair/process_locator.h"

#include <tlhelp32.h>

#include <cstring>

#include "app/show_message.h"
#include "repair/process_names.h"

#if defined(__i386__)
// The release talks to the 32-bit Toolhelp records; a mismatch would misread every entry.
static_assert(sizeof(PROCESSENTRY32) == 296, "ANSI PROCESSENTRY32 must be 296 bytes on i686");
static_assert(sizeof(MODULEENTRY32) == 548, "ANSI MODULEENTRY32 must be 548 bytes on i686");
#endif

namespace {

enum class PathRead { Whole, Unreadable, NotWhole };

bool SameNameExactly(std::string_view listed, std::string_view wanted) {
    return CompareText(listed, wanted) == 0;
}

bool SameNameIgnoringAsciiCase(std::string_view listed, std::string_view wanted) {
    return CompareText(ToLowerText(listed), ToLowerText(wanted)) == 0;
}

// A module snapshot can fail with ERROR_BAD_LENGTH while the target is still loading modules;
// the documented answer is to ask again.
UniqueHandle ModuleSnapshot(DWORD processId) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        UniqueHandle snapshot(TakeSnapshot(TH32CS_SNAPMODULE, processId));
        if (snapshot.valid() || GetLastError() != ERROR_BAD_LENGTH) return snapshot;
    }
    return UniqueHandle();
}

// The module record holds at most MAX_PATH bytes: a longer path comes back cut short, sometimes
// without its NUL, and its folder would be some ancestor of the game's. A path counts only when
// it is all there: ended inside the record, ending in the listed file name, naming a file.
bool IsWholePath(const MODULEENTRY32& module, const Text& path, const Text& exeFile) {
    if (!std::memchr(module.szExePath, '\0', sizeof module.szExePath)) return false;
    // The ANSI path turns characters outside the code page into "?", which names no file.
    if (FindText(path, "?") >= 1) return false;
    int32_t separator = LastSeparatorPosition(path);
    if (separator == 0 || !ExecutableNamesEqual(path.substr(static_cast<size_t>(separator)), exeFile)) {
        return false;
    }
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The first module of a process is its executable.
PathRead ReadExecutablePath(const ProcessTarget& target, Text* path) {
    UniqueHandle snapshot = ModuleSnapshot(target.id);
    if (!snapshot.valid()) return PathRead::Unreadable;
    MODULEENTRY32 module = {};
    module.dwSize = sizeof module;
    if (!Module32First(snapshot.get(), &module)) return PathRead::Unreadable;
    *path = TextFromBytes(ByteBuffer(module.szExePath, sizeof module.szExePath));
    return IsWholePath(module, *path, target.exeFile) ? PathRead::Whole : PathRead::NotWhole;
}

bool HasExited(const UniqueHandle& process) {
    return process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace

LocatedProcess LocateAndOpenProcess(std::string_view name, bool exactCase) {
    LocatedProcess located;
    ProcessTarget target;
    switch (ChooseProcess(name, exactCase ? SameNameExactly : SameNameIgnoringAsciiCase, &target)) {
    case TargetChoice::SnapshotFailed:
        ShowMessage("创建进程快照失败");
        located.outcome = LocateOutcome::SnapshotFailed;
        return located;
    case TargetChoice::NoneRunning:
        located.outcome = LocateOutcome::NotRunning;
        return located;
    case TargetChoice::Chosen:
        break;
    }

    located.process = UniqueHandle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, target.id));
    if (!located.process.valid() && GetLastError() == ERROR_INVALID_PARAMETER) {
        located.outcome = LocateOutcome::NotRunning;  // gone since the list was taken
        return located;
    }

    Text path;
    switch (ReadExecutablePath(target, &path)) {
    case PathRead::Whole:
        located.outcome = LocateOutcome::Found;
        located.path = CopyText(path);
        return located;
    case PathRead::Unreadable:
        // A game that has just exited has no modules left to read; it is simply not running.
        located.outcome = HasExited(located.process) ? LocateOutcome::NotRunning : LocateOutcome::PathUnusable;
        break;
    case PathRead::NotWhole:
        located.outcome = LocateOutcome::PathUnusable;
        break;
    }
    located.process.reset();
    return located;
}

Text LocateProcessImage(std::string_view name, bool exactCase, LocateOutcome* outcome) {
    LocatedProcess located = LocateAndOpenProcess(name, exactCase);
    if (outcome) *outcome = located.outcome;
    return located.path;
}

#include "repair/process_locator.h"

#include <tlhelp32.h>

#include "platform/handles.h"
#include "app/show_message.h"

#if defined(__i386__)
// The release talks to the 32-bit Toolhelp records; a mismatch would misread every entry.
static_assert(sizeof(PROCESSENTRY32) == 296, "ANSI PROCESSENTRY32 must be 296 bytes on i686");
static_assert(sizeof(MODULEENTRY32) == 548, "ANSI MODULEENTRY32 must be 548 bytes on i686");
#endif

namespace {

SnapshotFunction takeSnapshot = CreateToolhelp32Snapshot;

// A module snapshot can fail with ERROR_BAD_LENGTH while the target is still loading modules;
// the documented answer is to ask again.
UniqueHandle ModuleSnapshot(DWORD processId) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        UniqueHandle snapshot(takeSnapshot(TH32CS_SNAPMODULE, processId));
        if (snapshot.valid() || GetLastError() != ERROR_BAD_LENGTH) return snapshot;
    }
    return UniqueHandle();
}

// The first module of a process is its executable.
Text ExecutablePathOf(DWORD processId) {
    UniqueHandle snapshot = ModuleSnapshot(processId);
    if (!snapshot.valid()) return Text();
    MODULEENTRY32 module = {};
    module.dwSize = sizeof module;
    if (!Module32First(snapshot.get(), &module)) return Text();
    return TextFromBytes(ByteBuffer(module.szExePath, sizeof module.szExePath));
}

}  // namespace

void SetProcessSnapshotFunction(SnapshotFunction function) {
    takeSnapshot = function ? function : CreateToolhelp32Snapshot;
}

Text LocateProcessImage(std::string_view name, bool exactCase, LocateOutcome* outcome) {
    LocateOutcome ignored;
    LocateOutcome& result = outcome ? *outcome : ignored;
    result = LocateOutcome::NotRunning;

    // Processes only: the threads, heaps and modules of a full snapshot are never read, and
    // collecting them doubled the time a repair took.
    UniqueHandle snapshot(takeSnapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
        ShowMessage("创建进程快照失败");
        result = LocateOutcome::SnapshotFailed;
        return Text();
    }

    Text wanted = exactCase ? Text(name) : ToLowerText(name);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == 0) continue;  // the idle process is never the game
        Text fileName = TextFromBytes(ByteBuffer(entry.szExeFile, sizeof entry.szExeFile));
        if (CompareText(exactCase ? fileName : ToLowerText(fileName), wanted) != 0) continue;

        snapshot.reset();
        Text path = ExecutablePathOf(entry.th32ProcessID);
        // The ANSI path turns characters outside the code page into "?", which names no file.
        if (path.empty() || FindText(path, "?") >= 1) {
            result = LocateOutcome::PathUnusable;
            return Text();
        }
        result = LocateOutcome::Found;
        return CopyText(path);
    }
    return Text();
}

#include "repair/game/process_target.h"

#include <tlhelp32.h>

#include <algorithm>
#include <vector>

#include "platform/handles.h"

namespace {

SnapshotFunction takeSnapshot = CreateToolhelp32Snapshot;

// Every process that owns a top-level window with this exact title, in window order. Another
// program's window may carry the same title, so one match is not enough.
std::vector<DWORD> WindowOwners(const Text& title) {
    std::vector<DWORD> owners;
    for (HWND window = FindWindowExA(nullptr, nullptr, nullptr, title.c_str()); window;
         window = FindWindowExA(nullptr, window, nullptr, title.c_str())) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner) owners.push_back(owner);
    }
    return owners;
}

}  // namespace

void SetProcessSnapshotFunction(SnapshotFunction function) {
    takeSnapshot = function ? function : CreateToolhelp32Snapshot;
}

HANDLE TakeSnapshot(DWORD flags, DWORD processId) {
    return takeSnapshot(flags, processId);
}

TargetChoice ListProcesses(std::string_view name, NameMatches matches, std::vector<ProcessTarget>* found) {
    found->clear();
    // Processes only: the threads, heaps and modules of a full snapshot are never read, and
    // collecting them doubles the time a repair takes.
    UniqueHandle snapshot(takeSnapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return TargetChoice::SnapshotFailed;

    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) continue;
        Text fileName = TextFromBytes(ByteBuffer(entry.szExeFile, sizeof entry.szExeFile));
        if (matches(fileName, name)) found->push_back({entry.th32ProcessID, fileName});
    }
    return found->empty() ? TargetChoice::NoneRunning : TargetChoice::Chosen;
}

size_t PreferWindowOwner(std::string_view name, const std::vector<ProcessTarget>& candidates) {
    // A window can only change the choice when several processes qualify, so only then are
    // window titles searched: that is the slowest step on a busy desktop.
    if (candidates.size() < 2) return 0;
    for (DWORD owner : WindowOwners(Text(name))) {
        auto chosen = std::find_if(candidates.begin(), candidates.end(),
                                   [owner](const ProcessTarget& c) { return c.id == owner; });
        if (chosen != candidates.end()) return static_cast<size_t>(chosen - candidates.begin());
    }
    return 0;
}

TargetChoice ChooseProcess(std::string_view name, NameMatches matches, ProcessTarget* target) {
    std::vector<ProcessTarget> candidates;
    TargetChoice choice = ListProcesses(name, matches, &candidates);
    if (choice == TargetChoice::Chosen) *target = candidates[PreferWindowOwner(name, candidates)];
    return choice;
}

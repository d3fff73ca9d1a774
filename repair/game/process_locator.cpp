#include "repair/game/process_locator.h"

#include <tlhelp32.h>

#include <cstring>
#include <vector>

#include "platform/files.h"
#include "repair/game/process_bitness.h"
#include "repair/game/process_image.h"
#include "repair/game/process_names.h"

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
// without its NUL. A path is a candidate only when it ended inside the record, holds no "?" (the
// code page's stand-in for a character it lacks), ends in the listed file name and names a file;
// whether it is the process's own file is settled afterwards.
bool IsWholePath(const MODULEENTRY32& module, const Text& path, const Text& exeFile) {
    if (!std::memchr(module.szExePath, '\0', sizeof module.szExePath)) return false;
    if (FindText(path, "?") >= 1) return false;
    int32_t separator = LastSeparatorPosition(path);
    if (separator == 0 || !ExecutableNamesEqual(path.substr(static_cast<size_t>(separator)), exeFile)) {
        return false;
    }
    return IsFile(path.c_str());
}

// A record filled to its last byte, or to the last but its NUL, may hold a longer path cut short:
// the path's length is why it cannot be used.
bool FillsTheRecord(const MODULEENTRY32& module) {
    const void* end = std::memchr(module.szExePath, '\0', sizeof module.szExePath);
    return !end || static_cast<const char*>(end) - module.szExePath == sizeof module.szExePath - 1;
}

// The first module of a process is its executable.
PathRead ReadExecutablePath(const ProcessTarget& target, Text* path, DWORD* error) {
    UniqueHandle snapshot = ModuleSnapshot(target.id);
    if (!snapshot.valid()) {
        *error = GetLastError();
        return PathRead::Unreadable;
    }
    MODULEENTRY32 module = {};
    module.dwSize = sizeof module;
    if (!Module32First(snapshot.get(), &module)) {
        *error = GetLastError();
        return PathRead::Unreadable;
    }
    // A program started through a "\\?\" path is recorded with that prefix; its "?" is no
    // character the code page lacked.
    *path = WithoutLongPathPrefix(TextFromBytes(ByteBuffer(module.szExePath, sizeof module.szExePath)));
    if (IsWholePath(module, *path, target.exeFile)) return PathRead::Whole;
    if (FillsTheRecord(module)) *error = ERROR_FILENAME_EXCED_RANGE;
    return PathRead::NotWhole;
}

bool HasExited(const UniqueHandle& process) {
    return process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

bool FolderHolds(const Text& executablePath, std::string_view fileName) {
    return IsFile(ConcatText(FolderWithSeparator(executablePath), fileName).c_str());
}

// The token says whose profile the game's VirtualStore is in and whether the game is
// virtualized. The shell names that user's folders with a token opened for querying,
// impersonation and duplication (Microsoft, SHGetFolderPath); where those are refused, the
// questions of the user and of virtualization can still be asked.
void ReadToken(DWORD processId, LocatedProcess* located) {
    UniqueHandle process = OpenProcessForQuery(processId);
    if (!process.valid()) return;
    located->token = OpenTokenOf(process.get(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE);
    if (!located->token.valid()) located->token = OpenTokenOf(process.get(), TOKEN_QUERY);
    located->virtualized = TokenIsVirtualized(located->token.get());
}

// Opens one listed process for ending and reads its path.
LocatedProcess OpenAndRead(const ProcessTarget& target) {
    LocatedProcess located;
    located.process = UniqueHandle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, target.id));
    located.id = target.id;
    if (!located.process.valid()) {
        located.error = GetLastError();
        // Gone since the list was taken: simply not running.
        located.outcome = located.error == ERROR_INVALID_PARAMETER ? LocateOutcome::NotRunning
                                                                    : LocateOutcome::PathUnusable;
        return located;
    }

    Text path;
    DWORD error = ERROR_SUCCESS;
    switch (ReadExecutablePath(target, &path, &error)) {
    case PathRead::Whole:
        switch (MatchProcessImage(target.id, path, &located.path, &error)) {
        case ImageMatch::Same:
            located.outcome = LocateOutcome::Found;
            ReadToken(target.id, &located);
            return located;
        case ImageMatch::Different:
            located.outcome = LocateOutcome::PathUnusable;
            // The longest path the record holds may be a longer one cut where it names another file.
            if (path.size() == MAX_PATH - 1) located.error = ERROR_FILENAME_EXCED_RANGE;
            break;
        case ImageMatch::Unreadable:
            located.outcome = HasExited(located.process) ? LocateOutcome::NotRunning : LocateOutcome::PathUnusable;
            located.error = error;
            break;
        }
        break;
    case PathRead::Unreadable:
        // A game that has just exited has no modules left to read; it is simply not running.
        located.outcome = HasExited(located.process) ? LocateOutcome::NotRunning : LocateOutcome::PathUnusable;
        located.error = error;
        break;
    case PathRead::NotWhole:
        located.outcome = LocateOutcome::PathUnusable;
        located.error = error;
        break;
    }
    located.process.reset();
    return located;
}

// An administrator's process may still be refused by a game another user started: a process's
// DACL comes from its creator's token, and only SeDebugPrivilege overrides it. An elevated
// administrator holds that privilege, disabled; it is enabled, and the game asked once more.
LocatedProcess OpenAndReadWithAllRights(const ProcessTarget& target) {
    LocatedProcess located = OpenAndRead(target);
    if (located.outcome == LocateOutcome::PathUnusable && located.error == ERROR_ACCESS_DENIED &&
        EnableDebugPrivilege()) {
        // The handles opened meanwhile keep their rights; the privilege is needed no longer.
        located = OpenAndRead(target);
        DisableDebugPrivilege();
    }
    return located;
}

// How strongly a located process counts as the wanted one.
int Rank(const LocatedProcess& located, std::string_view companionFile) {
    if (companionFile.empty()) return 0;
    if (located.outcome != LocateOutcome::Found) return 1;  // it may be the game: say why not
    return located.holdsCompanion ? 2 : 0;
}

}  // namespace

LocatedProcess LocateAndOpenProcess(std::string_view name, bool exactCase, std::string_view companionFile) {
    std::vector<ProcessTarget> listed;
    LocatedProcess result;
    switch (ListProcesses(name, exactCase ? SameNameExactly : SameNameIgnoringAsciiCase, &listed)) {
    case TargetChoice::SnapshotFailed:
        result.outcome = LocateOutcome::SnapshotFailed;
        result.error = GetLastError();
        return result;
    case TargetChoice::NoneRunning:
        return result;
    case TargetChoice::Chosen:
        break;
    }

    // Every candidate is opened and read: which one is the game can depend on its folder.
    std::vector<ProcessTarget> best;
    std::vector<LocatedProcess> bestLocated;
    int bestRank = -1;
    for (ProcessTarget& target : listed) {
        if (IsWiderThanThisTool(target.id)) continue;
        LocatedProcess located = OpenAndReadWithAllRights(target);
        if (located.outcome == LocateOutcome::NotRunning) continue;
        if (located.outcome == LocateOutcome::Found && !companionFile.empty()) {
            located.holdsCompanion = FolderHolds(located.path, companionFile);
        }
        int rank = Rank(located, companionFile);
        if (rank < bestRank) continue;
        if (rank > bestRank) {
            best.clear();
            bestLocated.clear();
            bestRank = rank;
        }
        best.push_back(std::move(target));
        bestLocated.push_back(std::move(located));
    }
    if (best.empty()) return result;  // every one exited meanwhile
    return std::move(bestLocated[PreferWindowOwner(name, best)]);
}

Text LocateProcessImage(std::string_view name, bool exactCase, LocateOutcome* outcome) {
    LocatedProcess located = LocateAndOpenProcess(name, exactCase);
    if (outcome) *outcome = located.outcome;
    return located.path;
}

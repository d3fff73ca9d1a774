#include "repair/process_termination.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

#include "platform/handles.h"
#include "repair/process_names.h"
#include "text/text.h"

namespace {

// Long enough for the game to release ra2.ini, short enough that a hung game does not hang us.
constexpr DWORD kExitWaitMs = 5000;

// The process that owns a top-level window with this exact title, or 0.
DWORD WindowOwner(const Text& title) {
    HWND window = FindWindowA(nullptr, title.c_str());
    DWORD owner = 0;
    if (window) GetWindowThreadProcessId(window, &owner);
    return owner;
}

// The processes whose executable has the name, in process-list order.
std::vector<DWORD> ProcessesNamed(std::string_view name) {
    std::vector<DWORD> ids;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return ids;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        Text fileName = TextFromBytes(ByteBuffer(entry.szExeFile, sizeof entry.szExeFile));
        if (ExecutableNamesEqual(fileName, name)) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

// The owner of a window titled with the name is ended only when its own executable has the name
// (a window of another program that merely carries the title is passed over); otherwise the
// first process with the name is. The window can only make a difference when several processes
// have the name, so only then is it looked for: searching every window's title is the slowest
// part of this on a busy desktop.
DWORD FindTarget(std::string_view name) {
    std::vector<DWORD> candidates = ProcessesNamed(name);
    if (candidates.empty()) return 0;
    if (candidates.size() > 1) {
        DWORD owner = WindowOwner(Text(name));
        if (std::find(candidates.begin(), candidates.end(), owner) != candidates.end()) return owner;
    }
    return candidates.front();
}

}  // namespace

bool TerminateProcessByName(std::string_view name) {
    if (name.empty()) return false;

    DWORD target = FindTarget(name);
    if (target == 0) return false;
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, target));
    if (!process.valid()) return false;
    if (!TerminateProcess(process.get(), 0)) return false;
    // Termination is asynchronous: the game's open files are released only once it is gone.
    WaitForSingleObject(process.get(), kExitWaitMs);
    return true;
}

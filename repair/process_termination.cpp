#include "repair/process_termination.h"

#include <windows.h>
#include <tlhelp32.h>

#include "app/handles.h"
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

// Walks the process list once: the window owner wins when its executable has the name (a
// window of another program that merely carries the title is passed over); otherwise the first
// process with the name does.
DWORD FindTarget(std::string_view name, DWORD windowOwner) {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return 0;

    DWORD firstMatch = 0;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        Text fileName = TextFromBytes(ByteBuffer(entry.szExeFile, sizeof entry.szExeFile));
        if (!ExecutableNamesEqual(fileName, name)) continue;
        if (entry.th32ProcessID == windowOwner) return windowOwner;
        if (!firstMatch) firstMatch = entry.th32ProcessID;
        if (!windowOwner) break;  // nothing else to look for
    }
    return firstMatch;
}

}  // namespace

bool TerminateProcessByName(std::string_view name) {
    if (name.empty()) return false;

    DWORD target = FindTarget(name, WindowOwner(Text(name)));
    if (target == 0) return false;

    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, target));
    if (!process.valid()) return false;
    if (!TerminateProcess(process.get(), 0)) return false;
    // Termination is asynchronous: the game's open files are released only once it is gone.
    WaitForSingleObject(process.get(), kExitWaitMs);
    return true;
}

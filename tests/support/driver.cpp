/*
 * Starts programs and the game fixtures, finds and works their windows with real keyboard and
 * mouse input, and reads back what the windows, the file system and the process token report.
 * Start and StartWide fill in a Program, whose handles and ids the window searches, WaitForExit,
 * IsRunning and Kill then work from; a caller starts first, waits for a window next and acts on it
 * last. Work that Windows calls cannot do under Wine goes through RunOnLinux, which runs a shell
 * script and waits for a file holding its exit status. Several of the helpers built on it then
 * probe the result from the Windows side. Byte strings are in the ANSI code page, and Wide and
 * Narrow convert them.
 */
#include "tests/support/driver.h"

#include <restartmanager.h>
#include <tlhelp32.h>


#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace driver {

// The path is cut after its last backslash, which stays, so a file name can be appended directly:
// C:\out\tests.exe gives C:\out\. Without a backslash, npos + 1 is 0 and the result is empty.
std::string BuildFolder() {
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string full(path, length);
    return full.substr(0, full.find_last_of('\\') + 1);
}

// The process id keeps processes running side by side apart, and the static serial keeps the calls
// within one process apart. A name left over from earlier is skipped by counting on; another error
// returns an empty string, since retrying would loop for ever.
std::string NewTemporaryFolder(const std::string& name) {
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    static unsigned serial = 0;
    for (;;) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "-%lu-%u", GetCurrentProcessId(), ++serial);
        std::string folder = std::string(base) + name + suffix;
        if (CreateDirectoryA(folder.c_str(), nullptr)) return folder + "\\";
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
    }
}

// The folder must end with a separator, because the search pattern and the entry names are
// appended to it as they are. Contents go first, depth first, since RemoveDirectoryW takes only an
// empty folder. Failures are not reported.
void RemoveFolderTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on.
            // Without this skip the recursion would descend into the folder itself and its parent.
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + name;
            // DeleteFileW refuses a read-only file, so the attributes are reset first. The
            // directory test below still works, as it uses the attributes the search had already
            // returned.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveFolderTree(path + L"\\");
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &entry));
        // The search handle must be closed before the folder is removed, because an open handle on
        // a folder keeps it from going away.
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

void RemoveFolderTree(const std::string& folder) {
    RemoveFolderTree(Wide(folder));
}

// CREATE_ALWAYS replaces what the file held, and no sharing is allowed while it is written. Empty
// bytes make an empty file and succeed, as 0 bytes written equal a size of 0.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file.valid() &&
           WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    return WriteFileBytes(Wide(path), bytes);
}

// Sharing for writing lets this read a file another program still has open, such as a log. When
// the open fails, the caller's string keeps its old content; after a failed read it may hold the
// first blocks, so it counts only when the result is true.
bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    bytes->clear();
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return false;  // never half a file
        // A read that succeeds with no bytes is the end of the file, so an empty file gives true
        // and an empty string.
        if (got == 0) return true;
        bytes->append(buffer, got);
    }
}

bool ReadFileBytes(const std::string& path, std::string* bytes) {
    return ReadFileBytes(Wide(path), bytes);
}

// True for folders as well as files. False means that the attributes could not be read, whatever
// the reason.
bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The folder needs its trailing separator. Subfolders are listed too, by name alone, and the names
// are sorted because the file system promises no order. A failure comes back as a single entry in
// parentheses, so a test that compares lists shows the reason.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &entry);
    // Even an empty folder lists "." and "..": a listing that fails is no empty folder, and says so.
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        names.push_back(error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND
                            ? "(no such folder)"
                            : "(the folder cannot be listed: error " + std::to_string(error) + ")");
        return names;
    }
    do {
        std::string name = entry.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// The program runs with its own folder as the current one. A caller sees a failed start by
// startError being non-zero, with the process handle left unset.
Program Start(const std::string& exe, const std::string& arguments, DWORD flags) {
    std::string folder = exe.substr(0, exe.find_last_of('\\') + 1);
    // The path is quoted so that blanks in it do not split the first argument: C:\a b\t.exe with
    // /x becomes "C:\a b\t.exe" /x.
    std::string commandLine = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    // CreateProcess takes its command line as a writable, terminated buffer, hence the copy.
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    Program program;
    auto create = [&] {
        return CreateProcessA(exe.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                              folder.empty() ? nullptr : folder.c_str(), &startup, &info);
    };
    if (!create()) {
        program.startError = GetLastError();
        // Wine under load has refused a start once in a while (ERROR_INTERNAL_ERROR, seen on
        // loaded machines) where the next one goes: said, and tried once more, so that one refusal
        // of Wine's does not fail every check after it. A program that is not there is not.
        if (program.startError == ERROR_FILE_NOT_FOUND || program.startError == ERROR_PATH_NOT_FOUND) return program;
        std::fprintf(stderr, "%s did not start (error %lu): started once more\n", exe.c_str(),
                     static_cast<unsigned long>(program.startError));
        Sleep(100);
        if (!create()) {
            program.startError = GetLastError();
            return program;
        }
        // The error of the first attempt must be cleared, or a start that worked the second time
        // would read as failed.
        program.startError = 0;
    }
    // The handles pass into the Program here, so nothing in this function closes them.
    program.process = UniqueHandle(info.hProcess);
    program.thread = UniqueHandle(info.hThread);
    program.processId = info.dwProcessId;
    program.threadId = info.dwThreadId;
    // A suspended program cannot reach its message loop, so waiting for it would only use up the
    // whole bound.
    if (!(flags & CREATE_SUSPENDED)) WaitForInputIdle(info.hProcess, kDefaultWaitMs);
    return program;
}

// No command line is given, so Windows uses the path itself, and the program inherits this
// process's current folder. Unlike Start, it makes one attempt.
Program StartWide(const std::wstring& exe) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    Program program;
    if (!CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        program.startError = GetLastError();
        return program;
    }
    program.process = UniqueHandle(info.hProcess);
    program.thread = UniqueHandle(info.hThread);
    program.processId = info.dwProcessId;
    program.threadId = info.dwThreadId;
    WaitForInputIdle(info.hProcess, kDefaultWaitMs);
    return program;
}

namespace {

// Carries the class name into the enumeration callback and the match back out; found stays null
// when no window fits.
struct WindowSearch {
    const char* className;
    HWND found;
};

// Returning FALSE ends the enumeration, so the first visible window of the class wins. Class names
// are compared without regard to case, and hidden windows are passed over because a user could not
// see them yet.
BOOL CALLBACK MatchThreadWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpiA(name, search->className) == 0 && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindThreadWindow(DWORD threadId, const char* className) {
    WindowSearch search = {className, nullptr};
    EnumThreadWindows(threadId, MatchThreadWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct ProcessWindowSearch {
    DWORD processId;
    WindowSearch search;
};

// A window of another process gives TRUE at once and the enumeration goes on; MatchThreadWindow is
// asked only about windows of the wanted process, and its answer decides whether to stop.
BOOL CALLBACK MatchProcessWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<ProcessWindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return owner != search->processId || MatchThreadWindow(window, reinterpret_cast<LPARAM>(&search->search));
}

}  // namespace

// Looks only at windows of the program's first thread, the one CreateProcess reported. Returns
// null when the time runs out.
HWND WaitForWindow(const Program& program, const char* className, Bound timeout, DWORD pollMs,
                   std::source_location where) {
    HWND found = nullptr;
    // The lambda keeps the handle from the poll that succeeded, so no second search is needed that
    // might find something else.
    WaitUntil([&] { return (found = FindThreadWindow(program.threadId, className)) != nullptr; },
              timeout, pollMs, where);
    return found;
}

// #32770 is the window class of system dialogs, so another visible dialog of that thread matches
// just as a message box does.
HWND WaitForMessageBox(const Program& program, Bound timeout, std::source_location where) {
    return WaitForWindow(program, "#32770", timeout, 20, where);
}

// Goes through all top-level windows and compares process ids, for boxes that a thread other than
// the first one shows.
HWND WaitForMessageBoxOfAnyThread(const Program& program, Bound timeout, std::source_location where) {
    ProcessWindowSearch search = {program.processId, {"#32770", nullptr}};
    WaitUntil(
        [&] {
            EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
            return search.search.found != nullptr;
        },
        timeout, 20, where);
    return search.search.found;
}

std::string TextOf(HWND window) {
    // Another process's window may never answer: a hung tool fails the test, not the run.
    DWORD_PTR length = 0, copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kDefaultWaitMs, &length)) {
        return "(the window did not answer WM_GETTEXTLENGTH within " + std::to_string(kDefaultWaitMs) + " ms)";
    }
    // One more byte than the reported length, for the terminator that WM_GETTEXT writes and counts
    // in the size it is given.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             kDefaultWaitMs, &copied)) {
        return "(the window did not answer WM_GETTEXT within " + std::to_string(kDefaultWaitMs) + " ms)";
    }
    // The reported length may be larger than the text, so the number actually copied decides. For
    // "Hello" the buffer has 6 bytes, 5 are copied, and the terminator is cut off.
    text.resize(static_cast<size_t>(copied));
    return text;
}

// WM_NULL does nothing, but it is answered only once the window's thread takes messages again, so
// the answer shows that the thread is no longer busy. The time is noted only for a wait that
// succeeded.
bool WaitUntilIdle(HWND window, Bound timeout, std::source_location where) {
    DWORD_PTR ignored = 0;
    const DWORD begin = GetTickCount();
    if (!SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, timeout.allowedMs, &ignored)) return false;
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
    // gives 0x20, which is 32 ms.
    NoteWait(GetTickCount() - begin, timeout, where);
    return true;
}

// The box's own text is its caption; the second text comes from the child control with the id
// 0xFFFF. A box that does not answer yields TextOf's explanation in place of the text.
MessageBoxContent ReadMessageBox(HWND box) {
    return {TextOf(box), TextOf(GetDlgItem(box, 0xFFFF))};
}

// Posted, not sent, so this returns before the box has dealt with it. A caller who needs the box
// gone must wait for that.
void PressOk(HWND box) {
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}

bool HasButton(HWND box, int id) {
    HWND button = GetDlgItem(box, id);
    return button && IsWindowVisible(button);
}

// Uses a real mouse click, so the box must be in front first, or the click would land on whatever
// covers it. The result is true only when the box has closed, so a button that leaves it open
// gives false.
bool ClickButton(HWND box, int id) {
    HWND button = GetDlgItem(box, id);
    if (!button) return false;
    BringToFront(box);
    ClickControl(button);
    return WaitUntil([box] { return !IsWindow(box); });
}

// On a timeout it returns false and leaves exitCode untouched. A caller with no interest in the
// code may pass null.
bool WaitForExit(const Program& program, DWORD* exitCode, Bound timeout, std::source_location where) {
    const DWORD begin = GetTickCount();
    if (WaitForSingleObject(program.process.get(), timeout.allowedMs) != WAIT_OBJECT_0) return false;
    NoteWait(GetTickCount() - begin, timeout, where);
    DWORD code = 0;
    GetExitCodeProcess(program.process.get(), &code);
    if (exitCode) *exitCode = code;
    return true;
}

// Waits for one round trip through the window's message handling, like WaitUntilIdle, but returns
// nothing and notes no time. SMTO_BLOCK keeps this thread from handling other requests meanwhile.
void Settle(HWND window) {
    DWORD_PTR ignored;
    SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_BLOCK, kDefaultWaitMs, &ignored);
}

// A wait of 0 ms only asks: WAIT_TIMEOUT means that the process has not ended. A Program that
// never started has no valid handle and counts as not running.
bool IsRunning(const Program& program) {
    return program.process.valid() && WaitForSingleObject(program.process.get(), 0) == WAIT_TIMEOUT;
}

void Kill(Program& program) {
    if (IsRunning(program)) {
        TerminateProcess(program.process.get(), 1);
        // TerminateProcess returns before the process is gone. The destructors below delete its
        // executable right after Kill, which fails while it still runs, hence the wait.
        WaitForSingleObject(program.process.get(), kDefaultWaitMs);
    }
}

}  // namespace driver

namespace driver {

// Windows may refuse or delay the change, so this waits up to 3 seconds for it. The outcome is not
// passed on to the caller.
void BringToFront(HWND window) {
    SetForegroundWindow(window);
    WaitUntil([&] { return GetForegroundWindow() == window; }, 3000);
}

void PressKey(WORD virtualKey, bool withShift) {
    // One event at a time, with its scan code, as a keyboard delivers them.
    auto key = [](WORD vk, bool up) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        SendInput(1, &input, sizeof input);
        Sleep(30);
    };
    // Shift goes down before the key and up after it; left down, it would alter the keys that
    // follow. A plain key takes about 2 x 30 + 150 = 210 ms, one with Shift about 270 ms.
    if (withShift) key(VK_SHIFT, false);
    key(virtualKey, false);
    key(virtualKey, true);
    if (withShift) key(VK_SHIFT, true);
    Sleep(150);
}

// The button events carry no position and act where the cursor stands, so it is moved first. Press
// and release go in one SendInput call, which lets no other input in between them.
void ClickAt(POINT screenPoint) {
    SetCursorPos(screenPoint.x, screenPoint.y);
    Sleep(50);
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, inputs, sizeof(INPUT));
    Sleep(150);
}

// Clicks the middle of the control in screen coordinates: edges at 100 and 180 give 140.
void ClickControl(HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    ClickAt({(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
}

// Reads the screen itself, not a window, so it sees what covers the point. A point outside the
// screen gives CLR_INVALID.
COLORREF ScreenPixel(POINT screenPoint) {
    HDC screen = GetDC(nullptr);
    COLORREF color = GetPixel(screen, screenPoint.x, screenPoint.y);
    ReleaseDC(nullptr, screen);
    return color;
}

// GetFocus knows only the calling thread's windows, so the program's first thread is asked about
// by id. Null means either that nothing there has the focus or that the query failed.
HWND FocusOf(const Program& program) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(program.threadId, &info)) return nullptr;
    return info.hwndFocus;
}

// The folder needs its trailing separator. An existing file of the new name is overwritten; a
// failed copy returns an empty string.
std::string CopyBuilt(const std::string& builtName, const std::string& folder,
                      const std::string& newName) {
    std::string target = folder + newName;
    if (!CopyFileA((BuildFolder() + builtName).c_str(), target.c_str(), FALSE)) return std::string();
    return target;
}

}  // namespace driver

namespace driver {

// Compares the executable's name with its extension and without regard to case. The snapshot is
// fixed when it is taken, so a process started later needs a new call.
std::vector<DWORD> ProcessesNamed(const char* name) {
    std::vector<DWORD> ids;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the size of the structure is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry)) {
        if (lstrcmpiA(entry.szExeFile, name) == 0) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

namespace {

// Waits for the stand-in's window, so the game is fully up before a test looks for it.
void WaitForStandInWindow(DWORD processId) {
    WaitUntil([processId] {
        for (HWND window = FindWindowExA(nullptr, nullptr, "Ra2fixStandInGame", nullptr); window;
             window = FindWindowExA(nullptr, window, "Ra2fixStandInGame", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == processId) return true;
        }
        return false;
    });
}

}  // namespace

// When a step fails the constructor just returns, and IsRunning on game is then false.
GameInWideFolder::GameInWideFolder(const std::wstring& folderName) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static unsigned serial = 0;
    // The name itself comes last, right before the separator, where a misread byte does harm. The
    // parent is always a new folder: Wine gives out the same process IDs run after run, and what an
    // earlier run could not remove must not be found again.
    do {
        parent = std::wstring(base) + L"ra2fix-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++serial);
    } while (!CreateDirectoryW(parent.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
    folder = parent + L"\\" + folderName;
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring exe = folder + L"\\game.exe";
    if (!CopyFileW(Wide(BuildFolder() + "stand_in_game.exe").c_str(), exe.c_str(), FALSE)) return;
    // The temporary handle closes at the end of this statement, so all that stays is an empty
    // archive file beside the game.
    UniqueHandle(CreateFileW((folder + L"\\" + Wide(kGameArchive)).c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));

    // Once, on a loaded machine, Wine's loader in the new process could not open the executable
    // it had just been started from (status c0000135) and the process ended at once. The game is
    // a fixture, not what is tested: such a start is tried again, and said so.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                            &info)) {
            return;
        }
        game.process = UniqueHandle(info.hProcess);
        game.thread = UniqueHandle(info.hThread);
        game.processId = info.dwProcessId;
        game.threadId = info.dwThreadId;
        WaitForInputIdle(info.hProcess, kDefaultWaitMs);
        // The idle wait also returns when the process has ended, so this check is what tells a
        // running game from one that needs another attempt.
        if (IsRunning(game)) return;
        DWORD code = 0;
        GetExitCodeProcess(game.process.get(), &code);
        std::fprintf(stderr, "the stand-in game ended at start (status %08lx); starting it again\n",
                     static_cast<unsigned long>(code));
    }
}

// The order matters: the running game holds its executable, and a folder goes only when empty, so
// it is process, files, inner folder, then parent. A file added to the fixture under a new name
// must be added to this list too.
GameInWideFolder::~GameInWideFolder() {
    Kill(game);
    for (const wchar_t* name : {L"game.exe", L"ra2.mix", L"ra2.ini", L"ra2.ini.bak"}) {
        DeleteFileW((folder + L"\\" + name).c_str());
    }
    RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(parent.c_str());
}

namespace {

// Wine's own answer to where a Windows path lies on Linux, whichever drive it is on; empty when
// it cannot say.
std::wstring UnixPathOf(const std::string& windowsPath) {
    using UnixFileName = char*(CDECL*)(const wchar_t* path);
    // Only Wine's kernel32 exports this function, so it is looked up at run time. On Windows
    // itself the lookup gives null and the path comes back empty.
    const auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    char* unixPath = unixFileName ? unixFileName(Wide(windowsPath).c_str()) : nullptr;
    if (!unixPath) return std::wstring();
    std::wstring path = Wide(unixPath);
    // The string was allocated on the process heap and belongs to the caller, so it is freed here
    // once it has been converted.
    HeapFree(GetProcessHeap(), 0, unixPath);
    return path;
}

// Runs chattr with change ("+i", "-a", ...) on the Linux file behind a Windows path.
bool ChangeLinuxFlags(const std::string& path, const wchar_t* change) {
    // chattr needs the Linux path. It travels as $1 and is not pasted into the script, so for "+i"
    // the shell sees: chattr +i "$1" 2>/dev/null.
    std::wstring unixPath = UnixPathOf(path);
    if (unixPath.empty()) return false;
    // Quoted for the Windows command line as well, since the path may hold spaces.
    return RunOnLinux(std::wstring(L"chattr ") + change + L" \\\"$1\\\" 2>/dev/null", {unixPath});
}

}  // namespace

// Creates the missing folders in between as well and succeeds when they already exist. The nested
// part reaches Linux unchanged, so it is written with forward slashes.
bool MakeFoldersOnLinux(const std::string& folder, const std::string& nested) {
    std::wstring unixPath = UnixPathOf(folder);
    if (unixPath.empty()) return false;
    return RunOnLinux(L"mkdir -p \\\"$1/$2\\\"", {unixPath, Wide(nested)});
}

// The Linux flag alone proves little, so a probe file is tried. With refuse true the probe must
// fail (false != true gives true); with refuse false it must succeed. The probe deletes itself
// when its handle closes.
bool RefuseNewFiles(const std::string& folder, bool refuse) {
    if (!ChangeLinuxFlags(folder, refuse ? L"+i" : L"-i")) return false;
    std::string probe = folder + (folder.back() == '\\' ? "" : "\\") + "~refuse-probe";
    UniqueHandle file(CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE,
                                  nullptr));
    return file.valid() != refuse;
}

// A folder with the append-only flag still takes new files but lets none be renamed or removed.
// The folder needs its trailing backslash.
bool RefuseRenamingIn(const std::string& folder, bool refuse) {
    const std::string probe = folder + "~rename-probe", renamed = folder + "~rename-probe2";
    // The probe must exist before the flag is set, and it stays until the flag is lifted, as it
    // cannot be deleted in between.
    if (refuse && !WriteFileBytes(probe, "")) return false;
    if (!ChangeLinuxFlags(folder, refuse ? L"+a" : L"-a")) return false;
    // Lifting is proved by deleting the probe, which also tidies it up, so a call with false
    // belongs after one with true.
    if (!refuse) return DeleteFileA(probe.c_str()) && !FileExists(probe);
    if (!MoveFileA(probe.c_str(), renamed.c_str())) return true;
    // The rename went through, so the flag has no effect here; the probe gets its old name back
    // for the later call that deletes it.
    MoveFileA(renamed.c_str(), probe.c_str());
    return false;
}

bool MakeSymbolicLink(const std::string& link, const std::string& target) {
    std::wstring unixLink = UnixPathOf(link), unixTarget = UnixPathOf(target);
    if (unixLink.empty() || unixTarget.empty()) return false;
    // Listed in its folder: a link to a device may have no attributes to give.
    WIN32_FIND_DATAA found;
    FindHandle listed(RunOnLinux(L"ln -s \"$2\" \"$1\"", {unixLink, unixTarget}) ? FindFirstFileA(link.c_str(), &found)
                                                                              : INVALID_HANDLE_VALUE);
    return listed.valid();
}

// Both paths are translated before either link exists, so the translation never meets the loop. ln
// -s accepts a target that is not there yet, which lets the first link point at the second.
bool MakeLinkLoop(const std::string& first, const std::string& second) {
    std::wstring one = UnixPathOf(first), other = UnixPathOf(second);
    return !one.empty() && !other.empty() && RunOnLinux(L"ln -s \"$2\" \"$1\" && ln -s \"$1\" \"$2\"", {one, other});
}

bool MakeSocket(const std::string& path) {
    std::wstring unixPath = UnixPathOf(path);
    // Perl's socket module is in perl-base, which every Debian has; the socket stays once perl ends.
    // Bound by its name in its own folder: a socket's path may hold 108 bytes, and the prefix's
    // temporary folder is longer than that under some Wine versions. (The script reaches sh
    // through a Windows command line, whose quotes it strips: no blank may stand outside them.)
    WIN32_FIND_DATAA found;
    FindHandle listed(
        !unixPath.empty() &&
                RunOnLinux(L"cd \"${1%/*}\" && perl -MIO::Socket::UNIX "
                           L"-e 'IO::Socket::UNIX->new(Local => shift, Listen => 1) or exit 1' \"${1##*/}\"",
                           {unixPath})
            ? FindFirstFileA(path.c_str(), &found)
            : INVALID_HANDLE_VALUE);
    return listed.valid();
}

// Picks +a or -a for append-only, and +i or -i for no change at all. Opening for plain writing is
// refused under both flags, so one probe serves for both; it changes no content.
bool RefuseChanges(const std::string& file, bool refuse, bool appendOnly) {
    const wchar_t* change = appendOnly ? (refuse ? L"+a" : L"-a") : (refuse ? L"+i" : L"-i");
    if (!ChangeLinuxFlags(file, change)) return false;
    // Shares everything, so that a handle another program holds is less likely to be mistaken for
    // the flag's refusal.
    UniqueHandle opened(CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    return opened.valid() != refuse;
}

bool UnderCi() {
    char value[8] = {};
    DWORD length = GetEnvironmentVariableA("CI", value, sizeof value);
    // An unset variable gives length 0, and a value too long for the buffer gives the size it
    // needs, so neither passes as 4. The comparison is exact: "1" and "TRUE" count as no.
    return length == 4 && std::string(value) == "true";
}

namespace {

// A DWORD-sized token fact of Vista's, by its number, beyond XP's headers.
int SystemTokenFlag(int infoClass) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return -1;
    UniqueHandle token(raw);
    DWORD flag = 0, size = 0;
    if (!GetTokenInformation(token.get(), static_cast<TOKEN_INFORMATION_CLASS>(infoClass), &flag, sizeof flag, &size)) {
        // A system that does not know the class fails the query, and -1 keeps "cannot say" apart
        // from a plain 0.
        return -1;
    }
    return flag ? 1 : 0;
}

}  // namespace

int SystemSaysElevated() {
    return SystemTokenFlag(20);
}

int SystemSaysVirtualized() {
    return SystemTokenFlag(24);
}

// Asks the Restart Manager how many processes hold the files. It is loaded at run time because
// Windows XP lacks it; -1 means no answer, while 0 means that no holder was found.
int SystemSaysHolderCount(const std::vector<std::wstring>& files) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    HMODULE restartManager = LoadLibraryW((std::wstring(system) + L"\\rstrtmgr.dll").c_str());
    if (!restartManager) return -1;
    auto procedure = [restartManager](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(restartManager, name));
    };
    const auto start = reinterpret_cast<DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*)>(procedure("RmStartSession"));
    const auto registerFiles = reinterpret_cast<DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT,
                                                               LPCWSTR*)>(procedure("RmRegisterResources"));
    const auto list = reinterpret_cast<DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*)>(
        procedure("RmGetList"));
    const auto end = reinterpret_cast<DWORD(WINAPI*)(DWORD)>(procedure("RmEndSession"));
    int count = -1;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (start && registerFiles && list && end && start(&session, 0, key) == ERROR_SUCCESS) {
        std::vector<LPCWSTR> names;
        for (const std::wstring& file : files) names.push_back(file.c_str());
        UINT needed = 0, none = 0;
        DWORD reasons = 0;
        DWORD answer = registerFiles(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr);
        // With no room offered, RmGetList only reports how many entries it would need. Two holders
        // give ERROR_MORE_DATA and needed = 2; no holder gives success and 0.
        if (answer == ERROR_SUCCESS) answer = list(session, &needed, &none, nullptr, &reasons);
        if (answer == ERROR_SUCCESS || answer == ERROR_MORE_DATA) count = static_cast<int>(needed);
        // Must come before FreeLibrary, since end points into that library. It also runs when
        // registering or listing failed, so no session is left open.
        end(session);
    }
    FreeLibrary(restartManager);
    return count;
}

// True only for a privilege that the token holds and that is switched off. One that is enabled,
// one that is missing and a failed query all give false.
bool SystemSaysPrivilegeHeldDisabled(const char* name) {
    HANDLE raw = nullptr;
    LUID wanted = {};
    if (!LookupPrivilegeValueA(nullptr, name, &wanted) || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return false;
    }
    UniqueHandle token(raw);
    DWORD size = 0;
    // This first call is expected to fail; it is made for the size the list needs, which varies
    // with the number of privileges.
    GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size)) return false;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& held = privileges->Privileges[i];
        if (held.Luid.LowPart == wanted.LowPart && held.Luid.HighPart == wanted.HighPart) {
            return !(held.Attributes & SE_PRIVILEGE_ENABLED);
        }
    }
    return false;
}

bool SetLastWriteAge(const std::string& path, long long secondsAgo) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time;
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    // One minute is 600,000,000 ticks. For -60 the cast gives a huge unsigned number, and
    // subtracting it wraps round to adding the same 600,000,000.
    time.QuadPart -= static_cast<ULONGLONG>(secondsAgo * 10000000LL);  // 100 ns ticks; wraps back for the future
    FILETIME written = {time.LowPart, time.HighPart};
    UniqueHandle file(CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // The two null times leave creation and last access as they are.
    return file.valid() && SetFileTime(file.get(), nullptr, nullptr, &written);
}

// The length is passed explicitly, so no terminator is converted and zero characters inside the
// text survive. The first call only measures; empty or failed input gives an empty string.
std::wstring Wide(const std::string& ansi) {
    int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), length);
    return wide;
}

// The counterpart of Wide. A character the ANSI code page lacks is replaced, so a round trip may
// not give the same text back.
std::string Narrow(const std::wstring& wide) {
    const int units = static_cast<int>(wide.size());
    int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), units, ansi.data(), length, nullptr, nullptr);
    return ansi;
}

std::string GameInWideFolder::AnsiFolder() const {
    std::wstring withSeparator = folder + L"\\";
    int length = WideCharToMultiByte(CP_ACP, 0, withSeparator.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, withSeparator.c_str(), -1, ansi.data(), length, nullptr, nullptr);
    ansi.resize(ansi.size() - 1);
    return ansi;
}

// Only makes up a name and creates nothing. The serial keeps the names of one process apart, as
// its id and start value stay the same from call to call.
std::wstring LinuxScratchPath(const std::wstring& what) {
    // Process ids repeat across harnesses; the moment this process first asked, in 100 ns units,
    // does not.
    static const ULONGLONG started = [] {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    }();
    static unsigned serial = 0;
    return L"/tmp/ra2fix-" + what + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(started) +
           L"-" + std::to_wstring(++serial);
}

bool RunOnLinux(const std::wstring& script, const std::vector<std::wstring>& args) {
    // The handle Wine gives for a Linux program is no measure of when the script is done (it can
    // be signalled before the script has written anything), so the script writes its exit status
    // to a file, made whole under another name first, and this waits for that file.
    std::wstring marker = LinuxScratchPath(L"done");
    // Wine's drive Z: stands for the Linux root, so /tmp/x is Z:\tmp\x here.
    std::wstring markerOnWindows = L"Z:" + marker;
    for (wchar_t& c : markerOnWindows) {
        if (c == L'/') c = L'\\';
    }
    // The marker is $0 and the arguments are $1 onwards. The script runs in parentheses, a
    // subshell, so an exit inside it does not skip writing the status. It stands within double
    // quotes, so quotes meant for the shell must arrive escaped.
    std::wstring commandLine = L"sh -c \"(" + script +
                               L"); echo $? > \\\"$0.part\\\" && mv \\\"$0.part\\\" \\\"$0\\\"\" \"" + marker + L"\"";
    for (const std::wstring& arg : args) commandLine += L" \"" + arg + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        std::fprintf(stderr, "RunOnLinux: /bin/sh could not be started (error %lu)\n", GetLastError());
        return false;
    }
    // Neither handle tells when the script is done, so both are closed at once.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (!WaitUntil([&] { return GetFileAttributesW(markerOnWindows.c_str()) != INVALID_FILE_ATTRIBUTES; },
                   2 * kDefaultWaitMs)) {
        std::fprintf(stderr, "RunOnLinux: the script did not finish within %lu ms\n", 2 * kDefaultWaitMs);
        return false;
    }
    std::string status;
    ReadFileBytes(markerOnWindows, &status);
    DeleteFileW(markerOnWindows.c_str());
    // echo writes the status and a newline. A script that failed gives another number, and an
    // unreadable file leaves the string empty; both count as failure.
    return status == "0\n";
}

// Expects a path on drive Z:, whose two leading characters are dropped: Z:\tmp\a gives /tmp/a.
std::wstring LinuxPath(const std::wstring& windowsPath) {
    std::wstring path = windowsPath.substr(2);  // after "Z:"
    for (wchar_t& c : path) {
        if (c == L'\\') c = L'/';
    }
    return path;
}

GameStartedFromLinux::GameStartedFromLinux(const std::wstring& root, const std::wstring& folder)
    : root_(root) {
    // Taken before the start, because the new game can only be told from those already running by
    // an id that is not in this list.
    std::vector<DWORD> before = ProcessesNamed("game.exe");
    // The loader of this prefix's kind: the 32-bit suite runs in a 32-bit prefix.
    const std::wstring loader = sizeof(void*) == 4 ? L"/usr/lib/wine/wine" : L"/usr/lib/wine/wine64";
    // The loader runs in the background inside its own subshell, so the script can finish, and
    // RunOnLinux return, while the game goes on running.
    if (!RunOnLinux(L"mkdir -p \"$1\" && cp \"$2\" \"$1/game.exe\" && : > \"$1/ra2.mix\" && "
                    L"(\"$3\" \"$1/game.exe\" >/dev/null 2>&1 &)",
                    {folder, LinuxPath(Wide(BuildFolder() + "stand_in_game.exe")), loader})) {
        return;  // no game: running() says so
    }
    // The game is a new Wine process, not a child of this one: find it in the process list.
    WaitUntil([&] {
        for (DWORD id : ProcessesNamed("game.exe")) {
            if (std::find(before.begin(), before.end(), id) == before.end()) {
                game.processId = id;
                return true;
            }
        }
        return false;
    });
    if (game.processId == 0) return;
    // The rights match later use: terminating for Kill, synchronizing for the waits, querying for
    // the exit code. The thread id stays unset, so searches that go by thread do not apply to this
    // game.
    game.process = UniqueHandle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION,
                                            FALSE, game.processId));
    WaitForStandInWindow(game.processId);
}

// The game ends first and then the whole tree under the root is removed, including whatever a test
// put there.
GameStartedFromLinux::~GameStartedFromLinux() {
    Kill(game);
    if (!RunOnLinux(L"rm -rf \"$1\"", {root_})) std::fprintf(stderr, "%ls could not be removed\n", root_.c_str());
}

bool GameStartedFromLinux::running() const {
    return IsRunning(game);
}

// Returns the Linux paths that find printed, one to a line, and an empty string when there are
// none. Failures come back as text in parentheses, so they cannot pass for an empty result.
std::string GameStartedFromLinux::SettingsFilesUnderRoot() const {
    // The listing appears only when find has gone through the whole tree: a failed listing must
    // never read as "no settings file anywhere".
    if (!RunOnLinux(L"find \"$1\" -name 'ra2.ini*' > \"$1.part\" && mv \"$1.part\" \"$1.found\"", {root_})) {
        return "(the tree could not be listed)";
    }
    wchar_t listing[MAX_PATH];
    // The listing lies beside the root, not in it: for /tmp/r it is /tmp/r.found, outside the tree
    // being searched.
    lstrcpynW(listing, (L"Z:" + root_ + L".found").c_str(), MAX_PATH);
    for (wchar_t& c : listing) {
        if (c == L'/') c = L'\\';
    }
    std::string found;
    UniqueHandle file(CreateFileW(listing, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) return "(the folder could not be listed: " + std::to_string(GetLastError()) + ")";
    char buffer[4096];
    DWORD got = 0;
    while (file.valid() && ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        found.append(buffer, got);
    }
    // The file was opened without sharing for deletion, so it must be closed before DeleteFileW
    // can remove it.
    file.reset();
    DeleteFileW(listing);
    return found;
}

}  // namespace driver

// Drives real Windows programs from a test: start them, find their windows and message boxes,
// read texts, press buttons, wait for them to end. Every wait is bounded, and one that ends in time
// notes how much of its bound it took, where the caller asked for it (margins.h).
#pragma once

#include <windows.h>

#include <source_location>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "tests/support/margins.h"

namespace driver {

// Long enough for a machine loaded with other work, where starting a Wine process can take many
// seconds; a wait only runs this long when something has already gone wrong.
constexpr DWORD kDefaultWaitMs = 60000;

struct Program {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD processId = 0;
    DWORD threadId = 0;
    DWORD startError = 0;  // what CreateProcess said where the process did not start
};

// Folder of the running test executable, with a trailing backslash; the programs under test
// are built beside it.
std::string BuildFolder();

// A new empty folder under the user's temporary folder, named after 'name' plus a unique suffix.
std::string NewTemporaryFolder(const std::string& name);
// Everything in folder (which ends in a backslash) and the folder itself; the wide form reaches
// names the code page cannot spell.
void RemoveFolderTree(const std::string& folder);
void RemoveFolderTree(const std::wstring& folder);

// An ANSI text (the code page in force) in UTF-16, and back ("?" for what the code page lacks).
std::wstring Wide(const std::string& ansi);
std::string Narrow(const std::wstring& wide);

// Whole files, written or read; the wide forms reach names the code page cannot spell.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// Dates the file's last write secondsAgo seconds back from now (forward, when negative).
bool SetLastWriteAge(const std::string& path, long long secondsAgo);
bool ReadFileBytes(const std::string& path, std::string* bytes);
bool ReadFileBytes(const std::wstring& path, std::string* bytes);
bool FileExists(const std::string& path);

// The names of the files and folders in folder (which ends in a backslash), sorted; one name in
// parentheses that says why where it cannot be listed, so that a check for "empty" fails then.
std::vector<std::string> FilesIn(const std::string& folder);

// Starts exe in its own folder (or in 'folder' when given). Extra creation flags such as
// CREATE_SUSPENDED pass through. Returns a Program whose process handle is invalid on failure.
Program Start(const std::string& exe, const std::string& arguments = "", DWORD flags = 0);

// Starts exe by its UTF-16 path, spelt as given (short 8.3 names, a "\\?\" prefix), in this
// process's current folder.
Program StartWide(const std::wstring& exe);

// The first visible top-level window of the program's main thread whose class is className,
// waiting for it up to timeoutMs; nullptr when none appears.
HWND WaitForWindow(const Program& program, const char* className, Bound timeout = kDefaultWaitMs,
                   DWORD pollMs = 20, std::source_location where = std::source_location::current());

// A message box (class #32770) shown by the program's main thread, or nullptr.
HWND WaitForMessageBox(const Program& program, Bound timeout = kDefaultWaitMs,
                       std::source_location where = std::source_location::current());

// The same, shown by any of the program's threads: the box of a fault met off the main thread.
HWND WaitForMessageBoxOfAnyThread(const Program& program, Bound timeout = kDefaultWaitMs,
                                  std::source_location where = std::source_location::current());

// Waits until window's thread takes a sent message, which it does only from a message loop: the
// main one, or a message box's, whose box then already exists. A positive sign that the tool has
// finished what it was doing, to check before concluding that nothing more happened. False when
// the thread did not answer within the bound.
bool WaitUntilIdle(HWND window, Bound timeout = kDefaultWaitMs,
                   std::source_location where = std::source_location::current());

struct MessageBoxContent {
    std::string title;
    std::string text;
};
MessageBoxContent ReadMessageBox(HWND box);
void PressOk(HWND box);

// Whether the box offers the button id (IDYES, IDNO, IDOK...).
bool HasButton(HWND box, int id);

// Clicks the box's button id as a player would, with the mouse, and waits for the box to go.
// False when the box stays.
bool ClickButton(HWND box, int id);

// The text of any window, in the ANSI code page, asked of the window itself.
std::string TextOf(HWND window);

// Waits for the program to end; false on time-out. exitCode receives its exit code.
bool WaitForExit(const Program& program, DWORD* exitCode, Bound timeout = kDefaultWaitMs,
                 std::source_location where = std::source_location::current());

// Waits until the program's main thread has processed everything sent so far.
void Settle(HWND window);

bool IsRunning(const Program& program);
void Kill(Program& program);

// Polls condition every pollMs until it holds or the bound passes.
template <class Condition>
bool WaitUntil(Condition condition, Bound timeout = kDefaultWaitMs, DWORD pollMs = 20,
               std::source_location where = std::source_location::current()) {
    DWORD begin = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - begin > timeout.allowedMs) return false;
        Sleep(pollMs);
    }
    NoteWait(GetTickCount() - begin, timeout, where);
    return true;
}

}  // namespace driver

namespace driver {

// Real keyboard and mouse input, as a user gives it, to whatever window is in front.
void BringToFront(HWND window);
void PressKey(WORD virtualKey, bool withShift = false);
void ClickAt(POINT screenPoint);
void ClickControl(HWND control);

// The colour of a pixel as the screen shows it now.
COLORREF ScreenPixel(POINT screenPoint);

// The window that has the keyboard focus on the program's main thread.
HWND FocusOf(const Program& program);

// The ids of the running processes whose executable is named name, in the order the system
// lists them.
std::vector<DWORD> ProcessesNamed(const char* name);

// The archive every install of the game has beside game.exe; a stand-in game gets an empty one.
constexpr char kGameArchive[] = "ra2.mix";

// The stand-in game copied as game.exe, with an archive, into a new folder named folderName, inside a new folder of
// a unique name under the temporary folder, and started there. Folder and game are made through the wide
// API, so the name may hold characters that the ANSI code page lacks (which its ANSI path shows as
// "?") or that it reads differently. The folder and everything in it go when this is destroyed.
class GameInWideFolder {
public:
    explicit GameInWideFolder(const std::wstring& folderName);
    ~GameInWideFolder();
    GameInWideFolder(const GameInWideFolder&) = delete;
    GameInWideFolder& operator=(const GameInWideFolder&) = delete;

    // The folder with a trailing backslash, as the ANSI code page writes it.
    std::string AnsiFolder() const;

    Program game;
    std::wstring parent;  // the unique folder that holds it
    std::wstring folder;  // without a trailing backslash
};

// Whether this run is CI's (CI=true in the environment Wine passes on). CI's machine is meant to
// meet every precondition the tests name: root, chattr on a file system that has its flags, the
// small disk the harness mounts. There a missing one is a failure, not a skip (SKIP_UNLESS_CI).
bool UnderCi();

// A path under /tmp on the Linux side that no other test process uses, now or at the same time
// under another harness (whose Windows process ids are its own), for scratch named by what.
std::wstring LinuxScratchPath(const std::wstring& what);

// Runs a shell command on the Linux side of Wine, with Wine's environment (prefix, display),
// and waits for it. args are passed to the script as $1, $2, ...; none may hold a double quote.
// True when the script ran and ended with status 0.
bool RunOnLinux(const std::wstring& script, const std::vector<std::wstring>& args);

// Makes the folders nested (a relative Linux path, "a/b/c") inside folder (a Windows path) on
// the Linux side, where no Windows limit on a folder's path applies. False when Wine cannot say
// where folder lies.
bool MakeFoldersOnLinux(const std::string& folder, const std::string& nested);

// Makes folder (a Windows path) refuse new files, even to root, with the Linux immutable flag, or
// takes the flag off again. True when the folder then does as asked; false where the flag cannot
// be set (not root, or a file system without it).
bool RefuseNewFiles(const std::string& folder, bool refuse);

// Makes folder (a Windows path) take new files but refuse renaming or deleting any, even to root,
// with the Linux append-only flag (Windows shows it as an ACL granting "create files" without
// "delete"), or takes the flag off again. True when the folder then does as asked: a probe file,
// made before and removed after, is refused its rename.
bool RefuseRenamingIn(const std::string& folder, bool refuse);

// Makes link (a Windows path) a symbolic link to target (another) on the Linux side, which Wine
// shows as a reparse point, as a link made with mklink is on Windows. False where Wine cannot
// say where they lie.
bool MakeSymbolicLink(const std::string& link, const std::string& target);

// Makes first and second (Windows paths) symbolic links to each other on the Linux side: a loop
// of links, which leads to no file. False where they cannot be made.
bool MakeLinkLoop(const std::string& first, const std::string& second);

// Makes path (a Windows path) a Unix domain socket on the Linux side, as an AF_UNIX socket bound
// to a file name is on Windows 10 and later. False where it cannot be made.
bool MakeSocket(const std::string& path);

// The same flag, or the append-only flag, on one file: it can then be neither rewritten nor renamed
// nor deleted, which is how Wine shows a file whose permissions refuse its replacement. True when
// the file then does as asked.
bool RefuseChanges(const std::string& file, bool refuse, bool appendOnly = false);

// What the system itself says of this process's token, asked directly, for tests to hold the
// tool's own answer against: 1 yes, 0 no, -1 where the system cannot say, as on XP. Wine 8 runs
// every process elevated, Wine 10 does not: the tests assert neither.
int SystemSaysElevated();    // TokenElevation
int SystemSaysVirtualized();  // TokenVirtualizationEnabled
// How many processes the Restart Manager, asked directly, says hold any of files; -1 where it
// cannot say, as on XP.
int SystemSaysHolderCount(const std::vector<std::wstring>& files);
// Whether this process's token holds the named privilege, disabled (TokenPrivileges).
bool SystemSaysPrivilegeHeldDisabled(const char* name);

// The Linux path of a file or folder on Wine's Z: drive (Z:\tmp\x becomes /tmp/x).
std::wstring LinuxPath(const std::wstring& windowsPath);

// A game in a folder too long for Windows to start a program from: the folder is made and the
// stand-in started from the Linux side (wine64 /linux/path/game.exe), in the same prefix. The
// tree under root goes when this is destroyed.
class GameStartedFromLinux {
public:
    GameStartedFromLinux(const std::wstring& root, const std::wstring& folder);
    ~GameStartedFromLinux();
    GameStartedFromLinux(const GameStartedFromLinux&) = delete;
    GameStartedFromLinux& operator=(const GameStartedFromLinux&) = delete;

    bool running() const;
    // The files named ra2.ini* anywhere under root, one Linux path a line; a text in parentheses
    // saying so when the tree could not be listed.
    std::string SettingsFilesUnderRoot() const;

    Program game;

private:
    std::wstring root_;
};

// Copies the built program (or another built file) to folder\newName.
std::string CopyBuilt(const std::string& builtName, const std::string& folder,
                      const std::string& newName);

}  // namespace driver

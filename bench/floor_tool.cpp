// The same window as ra2fix and the same repair behind its first button, written as plainly as
// Win32 allows and without the control skin: the floor that ra2fix's start-up, memory and
// repair are measured against. Same toolchain, same flags, same resources.
#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <cstring>

#include "app/resource_ids.h"
#include "repair/settings/settings_image.h"

namespace {

constexpr int kWidth = 313;
constexpr int kHeight = 160;
constexpr int kPathBox = 100, kRepair = 110, kPathLabel = 120, kExit = 130, kCredit = 140, kNote = 150;

HWND window = nullptr;

HWND Child(DWORD exStyle, const char* className, const char* text, DWORD style, int x, int y,
           int width, int height, int id) {
    HWND child = CreateWindowExA(exStyle, className, text, WS_CHILD | style, x, y, width, height, window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return child;
}

void CreateControls() {
    char credit[256] = "";
    LoadStringA(GetModuleHandleA(nullptr), IDS_CREDIT, credit, sizeof credit);
    HWND box = Child(WS_EX_CLIENTEDGE, "EDIT", "", WS_DISABLED | WS_TABSTOP | ES_AUTOHSCROLL, 88, 16,
                     168, 24, kPathBox);
    SendMessageA(box, EM_LIMITTEXT, 0, 0);
    Child(0, "BUTTON", "一键修复", WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | BS_MULTILINE,
          24, 80, 120, 32, kRepair);
    Child(0, "STATIC", "游戏路径：", SS_LEFT | SS_CENTERIMAGE, 16, 16, 64, 24, kPathLabel);
    Child(0, "BUTTON", "一键退出", WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | BS_MULTILINE,
          184, 80, 120, 32, kExit);
    Child(0, "STATIC", credit, SS_LEFT | SS_CENTERIMAGE, 16, 128, 281, 24, kCredit);
    Child(WS_EX_TRANSPARENT, "STATIC", "注解：完美解决,红警速度慢,恢复正常速度！", SS_LEFT, 40, 48, 264,
          24, kNote);
    HWND above = HWND_TOP;
    for (int id : {kNote, kCredit, kExit, kPathLabel, kRepair, kPathBox}) {
        HWND control = GetDlgItem(window, id);
        SetWindowPos(control, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ShowWindow(control, SW_SHOWNA);
        above = control;
    }
}

LRESULT StaticColors(HDC dc, HWND control) {
    SetBkMode(dc, TRANSPARENT);
    switch (GetDlgCtrlID(control)) {
    case kPathLabel: SetTextColor(dc, RGB(0, 128, 0)); break;
    case kCredit: SetTextColor(dc, RGB(0, 0, 255)); break;
    case kPathBox:
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    default: SetTextColor(dc, RGB(0, 0, 0)); return reinterpret_cast<LRESULT>(GetStockObject(HOLLOW_BRUSH));
    }
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

bool WriteAndFlush(const char* path, const char* bytes, DWORD size, DWORD disposition) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes, size, &written, nullptr) && written == size && FlushFileBuffers(file);
    return CloseHandle(file) && ok;
}

bool IsFile(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the module path names the file the process runs, by its UTF-16 path in its long form.
bool SameImage(HANDLE process, const char* path) {
    using GetName = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);
    auto getName = reinterpret_cast<GetName>(reinterpret_cast<void*>(
        GetProcAddress(LoadLibraryA("psapi.dll"), "GetModuleFileNameExW")));
    wchar_t own[1024], read[1024], longOwn[1024];
    DWORD length = getName ? getName(process, nullptr, own, 1024) : 0;
    if (length == 0 || length >= 1023) return false;
    own[length] = L'\0';
    if (!GetLongPathNameW(own, longOwn, 1024)) return false;
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, read, 1024)) return false;
    return lstrcmpiW(longOwn, read) == 0;
}

// A 64-bit process beside a 32-bit program is never the game.
bool Wider(DWORD processId) {
    BOOL self = FALSE, other = TRUE;
    IsWow64Process(GetCurrentProcess(), &self);
    HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    IsWow64Process(query, &other);
    CloseHandle(query);
    return self && !other;
}

// The game's token, and whether it is virtualized; this program's own virtualization off.
HANDLE GameToken(DWORD processId) {
    HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    HANDLE token = nullptr;
    OpenProcessToken(query, TOKEN_QUERY | TOKEN_IMPERSONATE, &token);
    CloseHandle(query);
    DWORD virtualized = 0, size = 0;
    GetTokenInformation(token, TokenVirtualizationEnabled, &virtualized, sizeof virtualized, &size);
    HANDLE own = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, &own);
    DWORD off = 0;
    SetTokenInformation(own, TokenVirtualizationEnabled, &off, sizeof off);
    GetTokenInformation(own, TokenVirtualizationEnabled, &virtualized, sizeof virtualized, &size);
    CloseHandle(own);
    return token;
}

// The folders Windows virtualizes, as the tool asks for them; shell32 is loaded when needed.
bool UnderVirtualizedFolder(const char* path, HANDLE token) {
    using GetFolder = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
    auto getFolder = reinterpret_cast<GetFolder>(reinterpret_cast<void*>(
        GetProcAddress(LoadLibraryA("shell32.dll"), "SHGetFolderPathA")));
    bool inside = false;
    for (int csidl : {0x26, 0x2a, 0x23, 0x24, 0x1c}) {  // program files (x86), common app data, windows, local
        char folder[MAX_PATH] = "";
        if (getFolder && getFolder(nullptr, csidl, csidl == 0x1c ? token : nullptr, 0, folder) == S_OK && folder[0] &&
            CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, path, lstrlenA(folder), folder, -1) == CSTR_EQUAL) {
            inside = true;
        }
    }
    return inside;
}

void RemoveTemporaryFiles(const char* folder) {
    char pattern[MAX_PATH + 16];
    lstrcpyA(pattern, folder);
    lstrcatA(pattern, "~r2?????");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        char path[MAX_PATH + 16];
        lstrcpyA(path, folder);
        lstrcatA(path, found.cFileName);
        DeleteFileA(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// The same steps as the tool's repair: one process walk, each game.exe asked its bitness, opened
// and its module path read and checked against its own in its long form, the one with ra2.mix
// taken, its token read, the path shown in the path box, this program's virtualization switched
// off, the virtualized folders asked for (the game's with its token), leftovers removed, the
// player's settings kept once, the image written to a temporary file and the file checked for a
// hold, the game ended and waited for, the temporary file moved into place, and the message box.
// The file steps of a repair, on a thread of their own as ra2fix takes them, and the checks
// ra2fix adds around them: the prepared file renamed once, the file's final path and its
// identity before and after.
// One click's work, on a thread of its own from the turn to the last file step; the window's
// thread shows the folder and answers messages meanwhile.
struct Work {
    HANDLE found;    // the search is over
    HANDLE decided;  // the window says go on
    char path[MAX_PATH];
    HANDLE game;
    HANDLE token;
};

void Identity(const char* file) {
    HANDLE handle = CreateFileA(file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (handle != INVALID_HANDLE_VALUE) {
        GetFileInformationByHandle(handle, &info);
        CloseHandle(handle);
    }
}

// The whole file read, as ra2fix reads it to tell a change by its bytes.
void Content(const char* file) {
    HANDLE handle = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    CloseHandle(handle);
}

void RepairFiles(const Work& work);

// What ra2fix finds before its file steps: the game, its folder and whether Windows virtualizes it.
void FindGame(Work* work) {
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    HANDLE game = nullptr;
    HANDLE token = nullptr;
    char path[MAX_PATH] = "";
    for (BOOL more = Process32First(processes, &entry); more && !game; more = Process32Next(processes, &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == GetCurrentProcessId() ||
            lstrcmpiA(entry.szExeFile, "game.exe") != 0) {
            continue;
        }
        if (Wider(entry.th32ProcessID)) continue;
        HANDLE candidate = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        HANDLE query = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
        HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, entry.th32ProcessID);
        MODULEENTRY32 module = {};
        module.dwSize = sizeof module;
        char archive[MAX_PATH + 16] = "";
        if (Module32First(modules, &module) && SameImage(query, module.szExePath)) {
            lstrcpynA(path, module.szExePath, MAX_PATH);
            lstrcpyA(archive, path);
            char* slash = std::strrchr(archive, '\\');
            if (slash) lstrcpyA(slash + 1, "ra2.mix");
        }
        CloseHandle(modules);
        CloseHandle(query);
        if (archive[0] && IsFile(archive)) {
            game = candidate;
            token = GameToken(entry.th32ProcessID);
        } else {
            CloseHandle(candidate);
        }
    }
    CloseHandle(processes);
    lstrcpyA(work->path, path);
    work->game = game;
    work->token = token;
}

// The click's thread: one repair at a time on the machine, the search, and after the window's
// word the file steps.
DWORD WINAPI ClickWork(void* parameter) {
    Work* work = static_cast<Work*>(parameter);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &descriptor,
                                                         nullptr);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    HANDLE lock = CreateMutexW(&attributes, FALSE, L"Global\\ra2fix-floor");
    LocalFree(descriptor);
    HANDLE waits[] = {work->decided, lock};
    WaitForMultipleObjects(2, waits, FALSE, 8000);
    FindGame(work);
    SetEvent(work->found);
    WaitForSingleObject(work->decided, INFINITE);
    char folder[MAX_PATH];
    lstrcpyA(folder, work->path);
    char* slash = std::strrchr(folder, '\\');
    if (slash) slash[1] = '\0';
    lstrcpyA(work->path, folder);
    UnderVirtualizedFolder(folder, work->token);
    CloseHandle(work->token);
    RepairFiles(*work);
    ReleaseMutex(lock);
    CloseHandle(lock);
    return 0;
}

// Answers messages until object is signalled, as ra2fix's window does while it waits.
void WaitAnswering(HANDLE object) {
    while (MsgWaitForMultipleObjects(1, &object, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
}

void EnableAll(BOOL enable) {
    EnableWindow(GetDlgItem(window, kRepair), enable);
    EnableWindow(GetDlgItem(window, kExit), enable);
    EnableWindow(window, enable);
}

// What ra2fix does around the search and the file steps: a click at a time, the window disabled
// with a busy cursor and a reason for a logoff's wait, messages answered while the thread works,
// and the keyboard given back after the box.
bool clickUnderWay = false;
void Repair() {
    if (clickUnderWay) return;
    clickUnderWay = true;
    using ReasonCreate = BOOL(WINAPI*)(HWND, LPCWSTR);
    using ReasonDestroy = BOOL(WINAPI*)(HWND);
    HMODULE user = GetModuleHandleA("user32.dll");
    const auto reasonCreate = reinterpret_cast<ReasonCreate>(
        reinterpret_cast<void*>(GetProcAddress(user, "ShutdownBlockReasonCreate")));
    const auto reasonDestroy = reinterpret_cast<ReasonDestroy>(
        reinterpret_cast<void*>(GetProcAddress(user, "ShutdownBlockReasonDestroy")));
    HWND focused = GetFocus();
    EnableAll(FALSE);
    if (reasonCreate) reasonCreate(window, L"正在修复红警2的设置");
    SetCursor(LoadCursor(nullptr, IDC_APPSTARTING));
    Work work = {};
    work.found = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    work.decided = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, ClickWork, &work, 0, nullptr);
    WaitAnswering(work.found);
    SetDlgItemTextA(window, kPathBox, work.path);
    char folder[MAX_PATH];
    lstrcpyA(folder, work.path);
    char* slash = std::strrchr(folder, '\\');
    if (slash) slash[1] = '\0';
    SetDlgItemTextA(window, kPathBox, folder);
    SetEvent(work.decided);
    WaitAnswering(thread);
    CloseHandle(thread);
    CloseHandle(work.found);
    CloseHandle(work.decided);
    if (reasonDestroy) reasonDestroy(window);
    EnableAll(TRUE);
    MessageBoxA(nullptr, "修复成功,尽情的体验游戏乐趣吧、", "无需再次修复，请自行设置游戏密码！", MB_TASKMODAL);
    SetForegroundWindow(window);
    SetFocus(focused);
    clickUnderWay = false;
    DestroyWindow(window);
}

void DiskFile(const char* file) {
    HANDLE handle = CreateFileA(file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        GetFileType(handle);
        CloseHandle(handle);
    }
}

void HoldsImage(const char* file) {
    HANDLE handle = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    char buffer[2048];
    DWORD got = 0;
    ReadFile(handle, buffer, static_cast<DWORD>(GameSettingsImage().size()) + 1, &got, nullptr);
    CloseHandle(handle);
}

void RepairFiles(const Work& work) {
    const char* path = work.path;
    HANDLE game = work.game;
    RemoveTemporaryFiles(path);

    char ini[MAX_PATH + 16], backup[MAX_PATH + 16], temporary[MAX_PATH + 16];
    lstrcpyA(ini, path);
    lstrcatA(ini, "ra2.ini");
    lstrcpyA(backup, ini);
    lstrcatA(backup, ".bak");
    lstrcpyA(temporary, path);
    lstrcatA(temporary, "~floor");
    char written[MAX_PATH + 16];
    lstrcpyA(written, path);
    lstrcatA(written, "~floor2");
    // What ra2fix asks before it keeps anything: what kind of file this is, and whether it holds
    // the image already.
    DiskFile(ini);
    HoldsImage(ini);
    if (GetFileAttributesA(backup) == INVALID_FILE_ATTRIBUTES && CopyFileA(ini, temporary, FALSE)) {
        Content(ini);  // read again: a copy taken while the file changed is taken again
        MoveFileExA(temporary, backup, MOVEFILE_WRITE_THROUGH);
    }

    Identity(ini);
    ByteBuffer image = GameSettingsImage();
    bool prepared = WriteAndFlush(written, image.data(), static_cast<DWORD>(image.size()), CREATE_ALWAYS);
    char renamed[MAX_PATH + 16];
    lstrcpyA(renamed, path);
    lstrcatA(renamed, "~floor4");
    prepared = prepared && MoveFileExA(written, renamed, 0) && MoveFileExA(renamed, written, 0);
    // What ReplaceFile will meet: the file opened for reading and deleting, then for writing.
    for (DWORD access : {GENERIC_READ | DELETE | SYNCHRONIZE, static_cast<DWORD>(GENERIC_WRITE)}) {
        HANDLE check = CreateFileA(ini, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (check != INVALID_HANDLE_VALUE) CloseHandle(check);
    }

    // The last check before the game is ended: the kind of file again, whether the backup is the
    // file itself, and whether the file changed since it was backed up, by its bytes.
    DiskFile(ini);
    Identity(ini);
    Identity(backup);
    Identity(ini);
    Content(ini);
    TerminateProcess(game, 0);
    WaitForSingleObject(game, 5000);
    CloseHandle(game);

    // The final path of the file and its identity, as checked just before the commit.
    HANDLE file = CreateFileA(ini, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    wchar_t finalPath[MAX_PATH + 8];
    using FinalPath = DWORD(WINAPI*)(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
    const auto finalPathOf = reinterpret_cast<FinalPath>(reinterpret_cast<void*>(
        GetProcAddress(LoadLibraryExA("kernel32.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH),
                       "GetFinalPathNameByHandleW")));
    if (file != INVALID_HANDLE_VALUE) {
        if (finalPathOf) finalPathOf(file, finalPath, MAX_PATH + 8, 0);
        CloseHandle(file);
    }
    Identity(path);
    Identity(path);
    Identity(ini);
    Identity(backup);
    Identity(ini);
    Content(ini);

    char aside[MAX_PATH + 16];
    lstrcpyA(aside, path);
    lstrcatA(aside, "~floor3");
    if (prepared && !IsFile(ini)) {
        MoveFileExA(written, ini, MOVEFILE_WRITE_THROUGH);
    } else if (prepared && ReplaceFileA(ini, written, aside, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        DeleteFileA(aside);
    }
}

LRESULT CALLBACK FloorProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kRepair) Repair();
        if (LOWORD(wParam) == kExit) DestroyWindow(hwnd);
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        return StaticColors(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = FloorProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = "FloorTool";
    RegisterClassExA(&windowClass);
    int left = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
    int top = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
    window = CreateWindowExA(0, "FloorTool", "红警速度修复", WS_OVERLAPPED | WS_CLIPCHILDREN, left, top,
                             kWidth, kHeight, nullptr, nullptr, instance, nullptr);
    SetWindowLongPtrA(window, GWL_STYLE, WS_OVERLAPPED | WS_CLIPCHILDREN);
    SetWindowPos(window, nullptr, left, top, kWidth, kHeight, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    SendMessageA(window, WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(LoadImageA(instance, "DEFAULT_ICON", IMAGE_ICON, 32, 32, 0)));
    SendMessageA(window, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(LoadImageA(instance, "DEFAULT_ICON", IMAGE_ICON, 16, 16, 0)));
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    CreateControls();
    ShowWindow(window, SW_SHOW);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return 0;
}

#include "app/elevated_restart.h"

#include <objbase.h>

#include <cwchar>

#include "platform/handles.h"
#include "platform/process_token.h"
#include "platform/system_library.h"

namespace {

BOOL QueryTokenElevation(BOOL* elevated) {
    UniqueHandle token = OpenTokenOf(GetCurrentProcess(), TOKEN_QUERY);
    TokenFact fact = TokenIsElevated(token.get());
    *elevated = fact == TokenFact::Yes;
    return fact != TokenFact::Unknown;
}

// shell32 is loaded only when a restart is asked for; start-up does without it.
BOOL WINAPI SystemShellExecuteEx(SHELLEXECUTEINFOW* info) {
    const auto shellExecuteEx = SystemFunction<ShellExecuteExWFunction>("shell32.dll", "ShellExecuteExW");
    if (!shellExecuteEx) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return shellExecuteEx(info);
}

// "COM should be initialized before ShellExecuteEx is called" (a verb may run a shell extension
// that needs it): an apartment for the call, let go of after it. ole32 is loaded only for it.
class ComApartment {
public:
    ComApartment() {
        using Initialize = HRESULT(WINAPI*)(LPVOID, DWORD);
        const auto initialize = SystemFunction<Initialize>("ole32.dll", "CoInitializeEx");
        uninitialize_ = SystemFunction<Uninitialize>("ole32.dll", "CoUninitialize");
        // S_FALSE: the thread had one already, and still gets a release for this call.
        initialized_ = initialize && uninitialize_ &&
                       SUCCEEDED(initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    }
    ~ComApartment() {
        if (initialized_) uninitialize_();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    using Uninitialize = void(WINAPI*)();
    Uninitialize uninitialize_ = nullptr;
    bool initialized_ = false;
};

ElevationQuery elevationQuery = QueryTokenElevation;
ShellExecuteExWFunction shellExecute = SystemShellExecuteEx;

}  // namespace

void SetElevationQuery(ElevationQuery query) {
    elevationQuery = query ? query : QueryTokenElevation;
}

void SetShellExecuteFunction(ShellExecuteExWFunction function) {
    shellExecute = function ? function : SystemShellExecuteEx;
}

Elevation QueryElevation() {
    BOOL elevated = FALSE;
    if (!elevationQuery(&elevated)) return Elevation::Unknown;
    return elevated ? Elevation::Elevated : Elevation::NotElevated;
}

DWORD StartElevated(const wchar_t* exe, const wchar_t* folder, HWND owner) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // No UI of the shell's own: the tool tells the player itself. NOASYNC: the call returns only
    // once the start has succeeded or failed, so this copy may close right after.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = owner;
    info.lpVerb = L"runas";
    info.lpFile = exe;
    info.lpDirectory = folder;
    info.nShow = SW_SHOWNORMAL;
    BOOL started;
    {
        ComApartment apartment;
        started = shellExecute(&info);
    }
    if (!started) {
        DWORD error = GetLastError();
        return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
    }
    UniqueHandle process(info.hProcess);  // not needed: the new copy lives on its own
    return ERROR_SUCCESS;
}

DWORD RestartElevated(HWND owner) {
    // Room for any path Windows can start a program from; on XP a path that does not fit comes
    // back cut and without its NUL, and a cut path would start another program or none.
    wchar_t exe[1024], folder[1024];
    DWORD length = GetModuleFileNameW(nullptr, exe, 1024);
    if (length == 0 || length >= 1023) return ERROR_FILENAME_EXCED_RANGE;
    exe[length] = L'\0';
    std::wmemcpy(folder, exe, length + 1);
    wchar_t* separator = std::wcsrchr(folder, L'\\');
    if (separator) *separator = L'\0';
    return StartElevated(exe, separator ? folder : nullptr, owner);
}

#include "app/elevated_restart.h"

#include "platform/handles.h"
#include "platform/system_library.h"
#include "text/text.h"

namespace {

// advapi32 is loaded only when the question comes up, on the rare path of a game that refused
// the tool; start-up does without it.
using OpenProcessTokenFunction = BOOL(WINAPI*)(HANDLE process, DWORD access, HANDLE* token);
using GetTokenInformationFunction = BOOL(WINAPI*)(HANDLE token, TOKEN_INFORMATION_CLASS what, void* information,
                                                  DWORD size, DWORD* returned);

BOOL QueryTokenElevation(BOOL* elevated) {
    const auto openProcessToken = SystemFunction<OpenProcessTokenFunction>("advapi32.dll", "OpenProcessToken");
    const auto getTokenInformation =
        SystemFunction<GetTokenInformationFunction>("advapi32.dll", "GetTokenInformation");
    HANDLE token = nullptr;
    if (!openProcessToken || !getTokenInformation || !openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return FALSE;
    }
    UniqueHandle owned(token);
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    // XP knows no TokenElevation and refuses the question.
    if (!getTokenInformation(owned.get(), TokenElevation, &elevation, sizeof elevation, &size)) return FALSE;
    *elevated = elevation.TokenIsElevated != 0;
    return TRUE;
}

// shell32 is loaded only when a restart is asked for; start-up does without it.
BOOL WINAPI SystemShellExecuteEx(SHELLEXECUTEINFOA* info) {
    const auto shellExecuteEx = SystemFunction<ShellExecuteExAFunction>("shell32.dll", "ShellExecuteExA");
    if (!shellExecuteEx) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return shellExecuteEx(info);
}

ElevationQuery elevationQuery = QueryTokenElevation;
ShellExecuteExAFunction shellExecute = SystemShellExecuteEx;

}  // namespace

void SetElevationQuery(ElevationQuery query) {
    elevationQuery = query ? query : QueryTokenElevation;
}

void SetShellExecuteFunction(ShellExecuteExAFunction function) {
    shellExecute = function ? function : SystemShellExecuteEx;
}

Elevation QueryElevation() {
    BOOL elevated = FALSE;
    if (!elevationQuery(&elevated)) return Elevation::Unknown;
    return elevated ? Elevation::Elevated : Elevation::NotElevated;
}

DWORD StartElevated(std::string_view exe, std::string_view folder, HWND owner) {
    Text file(exe);
    Text directory(folder);
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof info;
    // No UI of the shell's own: the tool tells the player itself. NOASYNC: the call returns only
    // once the start has succeeded or failed, so this copy may close right after.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = owner;
    info.lpVerb = "runas";
    info.lpFile = file.c_str();
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!shellExecute(&info)) {
        DWORD error = GetLastError();
        return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
    }
    UniqueHandle started(info.hProcess);  // not needed: the new copy lives on its own
    return ERROR_SUCCESS;
}

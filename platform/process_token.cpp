#include "platform/process_token.h"

#include "platform/system_library.h"

namespace {

using OpenProcessTokenFunction = BOOL(WINAPI*)(HANDLE process, DWORD access, HANDLE* token);
using GetTokenInformationFunction = BOOL(WINAPI*)(HANDLE token, TOKEN_INFORMATION_CLASS what, void* information,
                                                  DWORD size, DWORD* returned);
using SetTokenInformationFunction = BOOL(WINAPI*)(HANDLE token, TOKEN_INFORMATION_CLASS what, void* information,
                                                  DWORD size);

// Both classes hold one DWORD-sized flag; XP knows neither and refuses the question.
TokenFact AskFlag(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    const auto getTokenInformation =
        SystemFunction<GetTokenInformationFunction>("advapi32.dll", "GetTokenInformation");
    DWORD flag = 0, size = 0;
    if (!token || !getTokenInformation || !getTokenInformation(token, what, &flag, sizeof flag, &size)) {
        return TokenFact::Unknown;
    }
    return flag ? TokenFact::Yes : TokenFact::No;
}

TokenFact SystemTokenIsVirtualized(HANDLE token) {
    return AskFlag(token, TokenVirtualizationEnabled);
}

// A process may switch its own virtualization off (Task Manager's "UAC virtualization" column
// does the same for others). Asked every time: where it is off already, or where the system has
// none (XP), the call changes nothing, and the answer afterwards is what counts.
TokenFact SystemStopOwnVirtualization() {
    UniqueHandle token = OpenTokenOf(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_DEFAULT);
    const auto setTokenInformation = SystemFunction<SetTokenInformationFunction>("advapi32.dll", "SetTokenInformation");
    DWORD off = 0;
    if (token.valid() && setTokenInformation) {
        setTokenInformation(token.get(), TokenVirtualizationEnabled, &off, sizeof off);
    }
    return SystemTokenIsVirtualized(token.get());
}

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW* version);

// A system that has virtualization knows the token's flag for it: XP refuses the question. The
// version Windows reports is no answer, for a program run in compatibility mode is told XP on
// Windows 7 to 11; where this process's own token cannot be read, ntdll's version, which
// compatibility mode leaves alone, decides: version 6 is Vista, the first with UAC.
bool SystemAnswersVirtualization() {
    UniqueHandle token = OpenTokenOf(GetCurrentProcess(), TOKEN_QUERY);
    if (token.valid()) return AskFlag(token.get(), TokenVirtualizationEnabled) != TokenFact::Unknown;
    const auto rtlGetVersion = SystemFunction<RtlGetVersionFunction>("ntdll.dll", "RtlGetVersion");
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    return rtlGetVersion && rtlGetVersion(&version) == 0 && version.dwMajorVersion >= 6;
}

using EqualSidFunction = BOOL(WINAPI*)(PSID a, PSID b);
using LookupPrivilegeValueFunction = BOOL(WINAPI*)(LPCSTR system, LPCSTR name, LUID* luid);
using AdjustTokenPrivilegesFunction = BOOL(WINAPI*)(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* state,
                                                    DWORD size, TOKEN_PRIVILEGES* previous, DWORD* returned);

// A TOKEN_USER and the SID it points into, which follows it.
struct TokenUserRecord {
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    };
};

bool ReadTokenUser(HANDLE token, TokenUserRecord* record) {
    const auto getTokenInformation =
        SystemFunction<GetTokenInformationFunction>("advapi32.dll", "GetTokenInformation");
    DWORD size = 0;
    return token && getTokenInformation &&
           getTokenInformation(token, TokenUser, record->bytes, sizeof record->bytes, &size);
}

TokenFact SystemTokenIsOwnUsers(HANDLE token) {
    UniqueHandle own = OpenTokenOf(GetCurrentProcess(), TOKEN_QUERY);
    const auto equalSid = SystemFunction<EqualSidFunction>("advapi32.dll", "EqualSid");
    TokenUserRecord theirs, ours;
    if (!equalSid || !ReadTokenUser(token, &theirs) || !ReadTokenUser(own.get(), &ours)) return TokenFact::Unknown;
    return equalSid(theirs.user.User.Sid, ours.user.User.Sid) ? TokenFact::Yes : TokenFact::No;
}

bool SetDebugPrivilege(bool enable, TOKEN_PRIVILEGES* previous) {
    const auto lookup = SystemFunction<LookupPrivilegeValueFunction>("advapi32.dll", "LookupPrivilegeValueA");
    const auto adjust = SystemFunction<AdjustTokenPrivilegesFunction>("advapi32.dll", "AdjustTokenPrivileges");
    UniqueHandle token = OpenTokenOf(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
    TOKEN_PRIVILEGES wanted = {};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    DWORD size = 0;
    return lookup && adjust && token.valid() && lookup(nullptr, "SeDebugPrivilege", &wanted.Privileges[0].Luid) &&
           adjust(token.get(), FALSE, &wanted, sizeof *previous, previous, &size);
}

bool SystemEnableDebugPrivilege() {
    TOKEN_PRIVILEGES previous = {};
    if (!SetDebugPrivilege(true, &previous)) return false;
    // Success with ERROR_NOT_ALL_ASSIGNED: the token does not hold it. A previous state that is
    // missing (Windows leaves out what it did not change) or already enabled (as Wine reports it):
    // it was on before, and trying again would meet the same refusal.
    return GetLastError() != ERROR_NOT_ALL_ASSIGNED && previous.PrivilegeCount != 0 &&
           !(previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED);
}

// Called only after SystemEnableDebugPrivilege enabled it: it was disabled before.
void SystemDisableDebugPrivilege() {
    TOKEN_PRIVILEGES previous = {};
    SetDebugPrivilege(false, &previous);
}

OwnVirtualizationStop stopOwnVirtualization = SystemStopOwnVirtualization;
VirtualizationQuery virtualizationQuery = SystemTokenIsVirtualized;
SystemVirtualizationQuery systemHasVirtualization = SystemAnswersVirtualization;
SameUserQuery sameUserQuery = SystemTokenIsOwnUsers;
PrivilegeEnable enableDebugPrivilege = SystemEnableDebugPrivilege;
PrivilegeDisable disableDebugPrivilege = SystemDisableDebugPrivilege;

}  // namespace

void SetVirtualizationCalls(OwnVirtualizationStop stop, VirtualizationQuery query,
                            SystemVirtualizationQuery systemHasIt) {
    stopOwnVirtualization = stop ? stop : SystemStopOwnVirtualization;
    virtualizationQuery = query ? query : SystemTokenIsVirtualized;
    systemHasVirtualization = systemHasIt ? systemHasIt : SystemAnswersVirtualization;
}

bool SystemHasVirtualization() {
    return systemHasVirtualization();
}

void SetUserCalls(SameUserQuery sameUser, PrivilegeEnable enable, PrivilegeDisable disable) {
    sameUserQuery = sameUser ? sameUser : SystemTokenIsOwnUsers;
    enableDebugPrivilege = enable ? enable : SystemEnableDebugPrivilege;
    disableDebugPrivilege = disable ? disable : SystemDisableDebugPrivilege;
}

TokenFact TokenIsOwnUsers(HANDLE token) {
    return sameUserQuery(token);
}

bool EnableDebugPrivilege() {
    return enableDebugPrivilege();
}

void DisableDebugPrivilege() {
    disableDebugPrivilege();
}

UniqueHandle OpenTokenOf(HANDLE process, DWORD access) {
    const auto openProcessToken = SystemFunction<OpenProcessTokenFunction>("advapi32.dll", "OpenProcessToken");
    HANDLE token = nullptr;
    if (!openProcessToken || !openProcessToken(process, access, &token)) return UniqueHandle();
    return UniqueHandle(token);
}

TokenFact TokenIsElevated(HANDLE token) {
    return AskFlag(token, TokenElevation);
}

TokenFact TokenIsVirtualized(HANDLE token) {
    return virtualizationQuery(token);
}

TokenFact StopOwnVirtualization() {
    return stopOwnVirtualization();
}

UniqueHandle OpenProcessForQuery(DWORD processId) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process.valid()) process = UniqueHandle(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    return process;
}

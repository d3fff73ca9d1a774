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

OwnVirtualizationStop stopOwnVirtualization = SystemStopOwnVirtualization;
VirtualizationQuery virtualizationQuery = SystemTokenIsVirtualized;

}  // namespace

void SetVirtualizationCalls(OwnVirtualizationStop stop, VirtualizationQuery query) {
    stopOwnVirtualization = stop ? stop : SystemStopOwnVirtualization;
    virtualizationQuery = query ? query : SystemTokenIsVirtualized;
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

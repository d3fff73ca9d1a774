#include "repair/game/process_bitness.h"

#include "platform/handles.h"
#include "platform/process_token.h"
#include "platform/system_library.h"

namespace {

Wow64Query wow64Query = IsWow64Process;
// Looked up when first needed; XP to Windows 10 1703 lack it.
Wow64Query2 wow64Query2 = nullptr;
bool wow64Query2Chosen = false;

// Whether process runs under WOW64; false where that cannot be told. IsWow64Process answers
// FALSE for a 32-bit program on Windows on ARM, and Microsoft recommends IsWow64Process2, whose
// answer for a process that is not under WOW64 is a machine of IMAGE_FILE_MACHINE_UNKNOWN.
bool AnswersUnderWow64(HANDLE process, bool* underWow64) {
    if (!wow64Query2Chosen) {
        wow64Query2 = SystemFunction<Wow64Query2>("kernel32.dll", "IsWow64Process2");
        wow64Query2Chosen = true;
    }
    if (wow64Query2) {
        USHORT machine = IMAGE_FILE_MACHINE_UNKNOWN, native = IMAGE_FILE_MACHINE_UNKNOWN;
        if (!wow64Query2(process, &machine, &native)) return false;
        *underWow64 = machine != IMAGE_FILE_MACHINE_UNKNOWN;
        return true;
    }
    BOOL answer = FALSE;
    if (!wow64Query(process, &answer)) return false;
    *underWow64 = answer != FALSE;
    return true;
}

}  // namespace

void SetWow64Query(Wow64Query query, Wow64Query2 query2) {
    wow64Query = query ? query : IsWow64Process;
    wow64Query2 = query2;
    wow64Query2Chosen = query != nullptr || query2 != nullptr;
}

bool IsWiderThanThisTool(DWORD processId) {
    // Only a 32-bit process on 64-bit Windows runs under WOW64; on 32-bit Windows nothing is wider.
    bool toolUnderWow64 = false;
    if (!AnswersUnderWow64(GetCurrentProcess(), &toolUnderWow64) || !toolUnderWow64) return false;
    UniqueHandle process = OpenProcessForQuery(processId);
    bool underWow64 = true;
    if (!process.valid() || !AnswersUnderWow64(process.get(), &underWow64)) return false;  // it may be the game
    return !underWow64;
}

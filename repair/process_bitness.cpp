#include "repair/process_bitness.h"

#include "platform/handles.h"
#include "platform/process_token.h"

namespace {

Wow64Query wow64Query = IsWow64Process;

}  // namespace

void SetWow64Query(Wow64Query query) {
    wow64Query = query ? query : IsWow64Process;
}

bool IsWiderThanThisTool(DWORD processId) {
    // Only a 32-bit process on 64-bit Windows runs under WOW64; on 32-bit Windows nothing is wider.
    BOOL toolUnderWow64 = FALSE;
    if (!wow64Query(GetCurrentProcess(), &toolUnderWow64) || !toolUnderWow64) return false;
    UniqueHandle process = OpenProcessForQuery(processId);
    BOOL underWow64 = TRUE;
    if (!process.valid() || !wow64Query(process.get(), &underWow64)) return false;  // it may be the game
    return !underWow64;
}

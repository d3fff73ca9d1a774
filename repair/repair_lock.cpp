#include "repair/repair_lock.h"

#include <sddl.h>

#include "platform/system_library.h"

namespace {

constexpr wchar_t kRepairLockName[] = L"Global\\ra2fix-repair";

// Every user may wait on the lock and release what they own (SYNCHRONIZE | MUTEX_MODIFY_STATE),
// and nothing more: with the default DACL, a lock made by one user would refuse the next.
constexpr wchar_t kEveryoneMayWait[] = L"D:(A;;0x00100001;;;WD)";

using ConvertFunction = BOOL(WINAPI*)(LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size);

}  // namespace

UniqueHandle OpenRepairLock() {
    const auto convert = SystemFunction<ConvertFunction>("advapi32.dll",
                                                         "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (convert && !convert(kEveryoneMayWait, SDDL_REVISION_1, &descriptor, nullptr)) descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    UniqueHandle lock(CreateMutexW(descriptor ? &attributes : nullptr, FALSE, kRepairLockName));
    if (descriptor) LocalFree(descriptor);
    // Made already by a copy of another user, whose DACL still lets this one wait on it.
    if (!lock.valid() && GetLastError() == ERROR_ACCESS_DENIED) {
        lock = UniqueHandle(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kRepairLockName));
    }
    return lock;
}

#include "app/dev_host_signal.h"

#include <windows.h>

#include "platform/handles.h"
#include "text/executable_name.h"

namespace {

constexpr DWORD kSectionAccess = FILE_MAP_READ | FILE_MAP_WRITE;

}  // namespace

void DevHostSignal() {
    if (CompareText(ToLowerText(RightText(ExecutableFileName(), 4)), ".tmp") != 0) return;

    // The host names its section in full-width letters; the ASCII spelling is kept readable here.
    Text sectionName = ToFullWidth("Tovan-QZ");
    UniqueHandle section(OpenFileMappingA(kSectionAccess, FALSE, sectionName.c_str()));
    if (!section.valid()) return;

    void* view = MapViewOfFile(section.get(), kSectionAccess, 0, 0, 0);
    if (!view) return;

    const BYTE started[3] = {0, 0, 0};
    RtlMoveMemory(view, started, sizeof started);
    // The view is deliberately never unmapped: it keeps the section alive for the host until
    // this process ends.
}

#include "platform/code_page.h"

#include <windows.h>

#include "text/text.h"

void AdoptAnsiCodePage() {
    CPINFO info = {};
    if (!GetCPInfo(CP_ACP, &info)) return;  // keep GBK's, the code page the program is written in
    SetLeadByteRanges(info.LeadByte);
}

#include "app/message_waits.h"

DWORD WaitTakingSentMessages(HANDLE object, DWORD timeoutMs) {
    const DWORD begin = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - begin;
        DWORD left = timeoutMs == INFINITE ? INFINITE : elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        DWORD result = MsgWaitForMultipleObjects(1, &object, FALSE, left, QS_SENDMESSAGE);
        if (result != WAIT_OBJECT_0 + 1) return result;
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

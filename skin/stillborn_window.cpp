#include "skin/stillborn_window.h"

#include "skin/class_name.h"

namespace {

struct Request {
    const char* className;
    void (*visit)(HWND, void*);
    void* context;
    bool visited;
};

// The request being served; the hook belongs to the calling thread and lives only for one
// CreateWindowEx call, so there is never more than one.
Request* pending = nullptr;

// Told of the window after it is made and before WM_NCCREATE; a nonzero answer makes the system
// destroy it there, and CreateWindowEx return null. Anything else the thread creates meanwhile,
// such as an input method's window, is passed on untouched.
LRESULT CALLBACK RefuseAfterVisit(int code, WPARAM wParam, LPARAM lParam) {
    auto window = reinterpret_cast<HWND>(wParam);
    bool asked = code == HCBT_CREATEWND && pending && !pending->visited &&
                 ClassNameOf(window) == ToLowerText(pending->className);
    if (!asked) return CallNextHookEx(nullptr, code, wParam, lParam);
    pending->visited = true;
    pending->visit(window, pending->context);
    return 1;
}

}  // namespace

bool WithStillbornWindow(const char* className, void (*visit)(HWND, void*), void* context) {
    HHOOK hook = SetWindowsHookExA(WH_CBT, RefuseAfterVisit, nullptr, GetCurrentThreadId());
    if (!hook) return false;
    Request request = {className, visit, context, false};
    pending = &request;
    HWND made = CreateWindowExA(0, className, "", WS_CHILD, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    pending = nullptr;
    UnhookWindowsHookEx(hook);
    // Made only where the hook did not know it for the window asked for.
    if (made) DestroyWindow(made);
    return request.visited;
}

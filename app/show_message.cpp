/*
 * Wraps MessageBoxA, handing the keyboard back before the answer is returned.
 */
#include "app/show_message.h"

#include "app/main_window.h"
#include "text/text.h"

int ShowMessage(std::string_view message, UINT flags, std::string_view title, HWND owner) {
    // Both are values of one modality field (0x1000, 0x2000), so they must not be combined.
    if (!(flags & MB_SYSTEMMODAL)) flags |= MB_TASKMODAL;
    Text caption = title.empty() ? Text("信息：") : Text(title);
    // A string_view need not end in a zero; MessageBoxA needs one.
    Text text(message);
    int answer = MessageBoxA(owner, text.c_str(), caption.c_str(), flags);
    ReturnKeyboardToMainWindow();
    return answer;
}

#include "app/show_message.h"

#include "text/text.h"

int ShowMessage(std::string_view message, UINT flags, std::string_view title) {
    if (!(flags & MB_SYSTEMMODAL)) flags |= MB_TASKMODAL;
    Text caption = title.empty() ? Text("信息：") : Text(title);
    Text text(message);
    return MessageBoxA(nullptr, text.c_str(), caption.c_str(), flags);
}

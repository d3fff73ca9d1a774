/*
 * Reads up to 63 characters of a class name and lower-cases them.
 */
#include "skin/class_name.h"

Text ClassNameOf(HWND window) {
    char name[64] = {};
    int length = GetClassNameA(window, name, sizeof name);
    return ToLowerText(ByteBuffer(name, length > 0 ? static_cast<size_t>(length) : 0));
}

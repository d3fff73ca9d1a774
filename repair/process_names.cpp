/*
 * Compares two file names ignoring case, by widening both from the ANSI code page and comparing
 * the UTF-16 ordinally, whatever the locale.
 */
#include "repair/process_names.h"

#include <windows.h>

#include <string>

namespace {

std::wstring Widen(std::string_view text) {
    if (text.empty()) return std::wstring();
    // Given an explicit size, this measuring call counts no terminating NUL.
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    }
    return wide;
}

}  // namespace

bool ExecutableNamesEqual(std::string_view a, std::string_view b) {
    // Folding bytes instead could alter the trail byte of a double-byte character.
    std::wstring wideA = Widen(a);
    std::wstring wideB = Widen(b);
    return CompareStringOrdinal(wideA.c_str(), static_cast<int>(wideA.size()), wideB.c_str(),
                                static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

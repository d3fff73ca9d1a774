/*
 * Converts paths between the ANSI code page and UTF-16 and cuts out their folder part; an empty
 * path gives an empty result.
 */
#include "platform/wide_path.h"

#include <windows.h>

WidePath WidePathFrom(std::string_view ansi) {
    // Every byte or two-byte character of the code page is one UTF-16 unit at most.
    WidePath wide(ansi.size(), L'\0');
    // MultiByteToWideChar fails on a length of zero, so an empty path never reaches it.
    int length = ansi.empty() ? 0
                              : MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0],
                                                    static_cast<int>(wide.size()));
    // Four bytes that spell two characters fill two units; the spare two are cut off.
    wide.resize(static_cast<size_t>(length));
    return wide;
}

Text PathToShow(const WidePath& path) {
    const int units = static_cast<int>(path.size());
    int length = units ? WideCharToMultiByte(CP_ACP, 0, path.data(), units, nullptr, 0, nullptr, nullptr) : 0;
    Text shown(static_cast<size_t>(length), '\0');
    if (length) WideCharToMultiByte(CP_ACP, 0, path.data(), units, &shown[0], length, nullptr, nullptr);
    return shown;
}

WidePath WideFolderOf(const WidePath& path) {
    size_t separator = path.rfind(L'\\');
    // In C:\a\b.ini the last separator is at 4, so five characters stay: C:\a\.
    return separator == WidePath::npos ? WidePath() : path.substr(0, separator + 1);
}

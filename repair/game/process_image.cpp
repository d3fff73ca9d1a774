#include "repair/game/process_image.h"

#include <cwchar>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/system_library.h"

namespace {

// psapi.dll has it from XP on; later systems forward it to kernel32.
using GetModuleFileNameExWFunction = DWORD(WINAPI*)(HANDLE process, HMODULE module, LPWSTR name,
                                                    DWORD size);

// Room for any path an ANSI module record can hold, many times over. A longer path cannot be the
// one the record gave, so it needs no more room than this to be told apart.
constexpr DWORD kPathRoom = 1024;

struct WidePath {
    wchar_t text[kPathRoom];
    DWORD length = 0;

    void Set(const wchar_t* from, DWORD count) {
        std::wmemmove(text, from, count);
        length = count;
        text[length] = L'\0';
    }
};

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// "\\?\C:\x" is "C:\x" and "\\?\UNC\server\share" is "\\server\share".
void DropLongPathPrefix(WidePath* path) {
    if (StartsWith(path->text, L"\\\\?\\UNC\\")) {
        path->Set(path->text + 6, path->length - 6);
        path->text[0] = L'\\';
    } else if (StartsWith(path->text, L"\\\\?\\")) {
        path->Set(path->text + 4, path->length - 4);
    }
}

bool Widen(std::string_view ansi, WidePath* wide) {
    int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide->text, kPathRoom - 1);
    wide->length = length > 0 ? static_cast<DWORD>(length) : 0;
    wide->text[wide->length] = L'\0';
    return wide->length > 0;
}

// The code page's spelling of a path, or empty when it lacks a character of it: no look-alike
// ever stands in for one.
Text Narrow(const WidePath& wide) {
    char ansi[kPathRoom * 2];
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.text, static_cast<int>(wide.length), ansi,
                                     sizeof ansi, nullptr, &lossy);
    if (length <= 0 || lossy) return Text();
    Text narrow(ansi, static_cast<size_t>(length));
    WidePath back;
    return Widen(narrow, &back) && back.length == wide.length && std::wmemcmp(back.text, wide.text, wide.length) == 0
               ? narrow
               : Text();
}

// Short 8.3 names spelt out; the path as it is when that cannot be done.
void SpellOut(WidePath* path) {
    wchar_t longPath[kPathRoom];
    DWORD length = GetLongPathNameW(path->text, longPath, kPathRoom);
    if (length > 0 && length < kPathRoom) path->Set(longPath, length);
}

bool SameIgnoringCase(WidePath a, WidePath b) {
    if (a.length != b.length) return false;
    CharUpperBuffW(a.text, a.length);
    CharUpperBuffW(b.text, b.length);
    return std::wmemcmp(a.text, b.text, a.length) == 0;
}

// Opened for nothing but its identity, sharing everything: a running executable stays openable,
// and a folder opens with backup semantics.
bool CutToFolder(WidePath* path) {
    wchar_t* separator = std::wcsrchr(path->text, L'\\');
    if (!separator) return false;
    separator[1] = L'\0';
    path->length = static_cast<DWORD>(separator + 1 - path->text);
    return true;
}

// The repair writes into the folder of the path it uses: the file alone being the same is not
// enough, as a hard link in another install is the same file too.
bool SameFileInSameFolder(WidePath a, WidePath b) {
    return SameFileOnDisk(a.text, b.text) && CutToFolder(&a) && CutToFolder(&b) && SameFileOnDisk(a.text, b.text);
}

}  // namespace

Text WithoutLongPathPrefix(std::string_view path) {
    if (path.substr(0, 8) == "\\\\?\\UNC\\") return ConcatText("\\", path.substr(7));
    if (path.substr(0, 4) == "\\\\?\\") return Text(path.substr(4));
    return Text(path);
}

ImageMatch MatchProcessImage(DWORD processId, std::string_view ansiPath, Text* usable, DWORD* error) {
    *error = ERROR_SUCCESS;
    const auto getModuleFileNameExW =
        SystemFunction<GetModuleFileNameExWFunction>("psapi.dll", "GetModuleFileNameExW");
    if (!getModuleFileNameExW) {
        *error = ERROR_PROC_NOT_FOUND;
        return ImageMatch::Unreadable;
    }
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process.valid()) {
        *error = GetLastError();
        return ImageMatch::Unreadable;
    }
    WidePath own, read;
    // On XP a path that does not fit comes back cut and without its NUL: never compare a cut one.
    own.length = getModuleFileNameExW(process.get(), nullptr, own.text, kPathRoom);
    if (own.length == 0) {
        *error = GetLastError();
        return ImageMatch::Unreadable;
    }
    if (own.length >= kPathRoom - 1 || !Widen(ansiPath, &read)) return ImageMatch::Different;
    own.text[own.length] = L'\0';
    DropLongPathPrefix(&own);
    SpellOut(&own);

    WidePath readLong = read;
    SpellOut(&readLong);
    if (!SameIgnoringCase(readLong, own) && !SameFileInSameFolder(read, own)) return ImageMatch::Different;
    *usable = Narrow(own);
    if (usable->empty()) *usable = Text(ansiPath);
    return ImageMatch::Same;
}

#include "repair/process_image.h"

#include <cwchar>

#include "platform/handles.h"
#include "platform/system_library.h"

namespace {

// psapi.dll has it from XP on; later systems forward it to kernel32.
using GetModuleFileNameExWFunction = DWORD(WINAPI*)(HANDLE process, HMODULE module, LPWSTR name,
                                                    DWORD size);

// Room for any path an ANSI module record can hold, many times over. A longer path cannot be the
// one the record gave, so it needs no more room than this to be told apart.
constexpr int kPathRoom = 1024;

struct WidePath {
    wchar_t text[kPathRoom];
    int length = 0;
};

bool Widen(std::string_view ansi, WidePath* wide) {
    wide->length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide->text, kPathRoom - 1);
    wide->text[wide->length] = L'\0';
    return wide->length > 0;
}

bool SameIgnoringCase(WidePath a, WidePath b) {
    if (a.length != b.length) return false;
    CharUpperBuffW(a.text, static_cast<DWORD>(a.length));
    CharUpperBuffW(b.text, static_cast<DWORD>(b.length));
    return std::wmemcmp(a.text, b.text, static_cast<size_t>(a.length)) == 0;
}

// Opened for nothing but its identity, sharing everything: a running executable stays openable.
bool IdentityOf(const wchar_t* path, BY_HANDLE_FILE_INFORMATION* info) {
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueHandle file(CreateFileW(path, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid() && GetFileInformationByHandle(file.get(), info);
}

// Two spellings of one file (a short 8.3 name, say) still name the same file.
bool SameFile(const WidePath& a, const WidePath& b) {
    BY_HANDLE_FILE_INFORMATION one, other;
    return IdentityOf(a.text, &one) && IdentityOf(b.text, &other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

}  // namespace

ImageMatch MatchProcessImage(DWORD processId, std::string_view ansiPath, DWORD* error) {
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
    own.length = static_cast<int>(getModuleFileNameExW(process.get(), nullptr, own.text, kPathRoom));
    if (own.length == 0) {
        *error = GetLastError();
        return ImageMatch::Unreadable;
    }
    if (own.length >= kPathRoom - 1 || !Widen(ansiPath, &read)) return ImageMatch::Different;
    own.text[own.length] = L'\0';

    return SameIgnoringCase(read, own) || SameFile(read, own) ? ImageMatch::Same : ImageMatch::Different;
}

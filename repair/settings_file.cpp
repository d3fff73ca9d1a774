#include "repair/settings_file.h"

#include <windows.h>

#include "platform/handles.h"

namespace {

// Virus scanners and indexers hold a freshly written file for a moment; give them about a second.
constexpr int kMoveAttempts = 10;
constexpr DWORD kMoveRetryMs = 100;

// Eight characters, the length of "game.exe": where the game's own path fits, so does this.
Text TemporaryName(unsigned int serial) {
    Text name = "~r2";
    for (int shift = 16; shift >= 0; shift -= 4) name += "0123456789abcdef"[(serial >> shift) & 0xF];
    return name;
}

// Creates a new file next to the target that no other writer can have opened.
UniqueHandle CreateTemporaryFile(const Text& folder, Text* temporaryPath) {
    unsigned int serial = GetCurrentProcessId() * 7919u + GetTickCount();
    for (int attempt = 0; attempt < 64; ++attempt) {
        *temporaryPath = ConcatText(folder, TemporaryName(serial + attempt));
        UniqueHandle file(CreateFileA(temporaryPath->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid() || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return UniqueHandle();
}

bool WriteAndClose(UniqueHandle file, ByteBuffer bytes) {
    DWORD written = 0;
    bool ok = bytes.empty() ||
              (WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr) &&
               written == bytes.size());
    ok = ok && FlushFileBuffers(file.get());
    return CloseHandle(file.release()) && ok;
}

bool IsPassingLock(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

bool MoveIntoPlace(const Text& from, const Text& to) {
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        if (!IsPassingLock(GetLastError()) || attempt == kMoveAttempts) return false;
        Sleep(kMoveRetryMs);
    }
}

}  // namespace

bool WriteWholeFile(std::string_view path, ByteBuffer bytes) {
    if (path.empty()) return false;
    Text target(path);

    // Windows refuses to replace a read-only file but Wine does not: refuse it on both.
    DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
        return false;
    }

    Text temporaryPath;
    UniqueHandle file = CreateTemporaryFile(FolderWithSeparator(target), &temporaryPath);
    if (!file.valid()) return false;

    if (!WriteAndClose(std::move(file), bytes) || !MoveIntoPlace(temporaryPath, target)) {
        DeleteFileA(temporaryPath.c_str());
        return false;
    }
    return true;
}

void BackUpOnce(std::string_view path) {
    Text original(path);
    Text backup = ConcatText(path, ".bak");
    CopyFileA(original.c_str(), backup.c_str(), TRUE);  // TRUE: never overwrite an earlier backup
}

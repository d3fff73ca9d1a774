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

bool WriteAll(HANDLE file, const char* bytes, DWORD count) {
    DWORD written = 0;
    return count == 0 || (WriteFile(file, bytes, count, &written, nullptr) && written == count);
}

// Flushed and closed: a full disk can still refuse the data at either step.
bool FlushAndClose(UniqueHandle file, bool ok) {
    ok = ok && FlushFileBuffers(file.get());
    return CloseHandle(file.release()) && ok;
}

// Copies everything the source holds; true only when every byte read was written and the copy
// ends up exactly as long as the source.
bool CopyContents(HANDLE source, HANDLE copy) {
    char buffer[8192];
    unsigned long long copied = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source, buffer, sizeof buffer, &got, nullptr)) return false;
        if (got == 0) break;
        if (!WriteAll(copy, buffer, got)) return false;
        copied += got;
    }
    LARGE_INTEGER sourceSize, copySize;
    return GetFileSizeEx(source, &sourceSize) && GetFileSizeEx(copy, &copySize) &&
           static_cast<unsigned long long>(sourceSize.QuadPart) == copied &&
           static_cast<unsigned long long>(copySize.QuadPart) == copied;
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

    bool written = WriteAll(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()));
    if (!FlushAndClose(std::move(file), written) || !MoveIntoPlace(temporaryPath, target)) {
        DeleteFileA(temporaryPath.c_str());
        return false;
    }
    return true;
}

bool BackUpOnce(std::string_view path) {
    Text original(path);
    Text backup = ConcatText(path, ".bak");
    if (GetFileAttributesA(backup.c_str()) != INVALID_FILE_ATTRIBUTES) return false;

    UniqueHandle source(CreateFileA(original.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.valid()) return false;  // no settings of the player's to keep
    Text temporaryPath;
    UniqueHandle copy = CreateTemporaryFile(FolderWithSeparator(original), &temporaryPath);
    if (!copy.valid()) return false;

    // Without MOVEFILE_REPLACE_EXISTING the move fails if a backup has appeared meanwhile, so
    // an earlier backup is never replaced, not even by another copy of the tool.
    bool whole = CopyContents(source.get(), copy.get());
    if (!FlushAndClose(std::move(copy), whole) ||
        !MoveFileExA(temporaryPath.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporaryPath.c_str());
        return false;
    }
    return true;
}

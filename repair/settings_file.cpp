#include "repair/settings_file.h"

#include <windows.h>

#include <cstring>

#include "platform/files.h"
#include "platform/handles.h"

namespace {

// Virus scanners and indexers hold a freshly written file for a moment; give them about a second.
constexpr int kMoveAttempts = 10;
constexpr DWORD kMoveRetryMs = 100;

constexpr char kTemporaryPrefix[] = "~r2";
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int kTemporaryDigits = 5;

// Eight characters, the length of "game.exe": where the game's own path fits, so does this.
Text TemporaryName(unsigned int serial) {
    Text name = kTemporaryPrefix;
    for (int digit = kTemporaryDigits - 1; digit >= 0; --digit) name += kHexDigits[(serial >> (4 * digit)) & 0xF];
    return name;
}

// Exactly the form TemporaryName gives; nothing of the player's is ever taken for one.
bool IsTemporaryName(std::string_view name) {
    if (name.size() != sizeof kTemporaryPrefix - 1 + kTemporaryDigits || name.substr(0, 3) != kTemporaryPrefix) {
        return false;
    }
    for (char c : name.substr(3)) {
        if (!std::strchr(kHexDigits, c) || c == '\0') return false;
    }
    return true;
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

// The attributes a replacement keeps. Read-only never gets this far, and the rest (compressed,
// encrypted, sparse) belong to how the file is stored, not to what the player chose.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Fails with the reason in GetLastError, after cleaning up.
bool Fail(DWORD error, const Text& temporaryPath = Text()) {
    if (!temporaryPath.empty()) DeleteFileA(temporaryPath.c_str());
    SetLastError(error);
    return false;
}

}  // namespace

bool WriteWholeFile(std::string_view path, ByteBuffer bytes) {
    if (path.empty()) return Fail(ERROR_INVALID_NAME);
    Text target(path);

    // Windows refuses to replace a read-only file but Wine does not: refuse it on both.
    DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
        return Fail(ERROR_ACCESS_DENIED);
    }

    Text temporaryPath;
    UniqueHandle file = CreateTemporaryFile(FolderWithSeparator(target), &temporaryPath);
    if (!file.valid()) return Fail(GetLastError());

    bool written = WriteAll(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()));
    if (!FlushAndClose(std::move(file), written)) return Fail(GetLastError(), temporaryPath);
    DWORD kept = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & kKeptAttributes;
    if (kept && !SetFileAttributesA(temporaryPath.c_str(), kept)) return Fail(GetLastError(), temporaryPath);
    if (!MoveIntoPlace(temporaryPath, target)) return Fail(GetLastError(), temporaryPath);
    return true;
}

BackupResult BackUpOnce(std::string_view path, DWORD* error) {
    DWORD ignored;
    if (!error) error = &ignored;
    *error = ERROR_SUCCESS;
    Text original(path);
    Text backup = ConcatText(path, ".bak");
    DWORD backupAttributes = GetFileAttributesA(backup.c_str());
    if (backupAttributes != INVALID_FILE_ATTRIBUTES) {
        if (!(backupAttributes & FILE_ATTRIBUTE_DIRECTORY)) return BackupResult::AlreadyKept;
        // A folder cannot hold the backup, and the player's settings must not go unkept.
        *error = ERROR_ALREADY_EXISTS;
        return BackupResult::Failed;
    }
    DWORD originalAttributes = GetFileAttributesA(original.c_str());
    if (originalAttributes != INVALID_FILE_ATTRIBUTES && (originalAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return BackupResult::NothingToKeep;
    }

    UniqueHandle source(CreateFileA(original.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.valid()) {
        *error = GetLastError();
        // Only a file that is not there has nothing to keep; one that cannot be read still does.
        return *error == ERROR_FILE_NOT_FOUND || *error == ERROR_PATH_NOT_FOUND ? BackupResult::NothingToKeep
                                                                                : BackupResult::Failed;
    }
    Text temporaryPath;
    UniqueHandle copy = CreateTemporaryFile(FolderWithSeparator(original), &temporaryPath);
    if (!copy.valid()) {
        *error = GetLastError();
        return BackupResult::Failed;
    }

    // Without MOVEFILE_REPLACE_EXISTING the move fails if a backup has appeared meanwhile, so
    // an earlier backup is never replaced, not even by another copy of the tool.
    bool whole = CopyContents(source.get(), copy.get());
    if (!whole) *error = GetLastError();
    if (!FlushAndClose(std::move(copy), whole)) {
        if (*error == ERROR_SUCCESS) *error = GetLastError();
        DeleteFileA(temporaryPath.c_str());
        return BackupResult::Failed;
    }
    if (!MoveFileExA(temporaryPath.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) {
        *error = GetLastError();
        DeleteFileA(temporaryPath.c_str());
        // Another copy of the tool made the backup meanwhile: the player's settings are kept.
        return IsFile(backup.c_str()) ? BackupResult::AlreadyKept : BackupResult::Failed;
    }
    return BackupResult::Made;
}

int RemoveAbandonedTemporaryFiles(std::string_view folder) {
    Text pattern = ConcatText(folder, kTemporaryPrefix, "?????");
    WIN32_FIND_DATAA found;
    FindHandle search(FindFirstFileA(pattern.c_str(), &found));
    if (!search.valid()) return 0;
    int removed = 0;
    do {
        // The pattern also matches short 8.3 names of other files: the long name must match too.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || !IsTemporaryName(found.cFileName)) continue;
        Text path = ConcatText(folder, found.cFileName);
        if (DeleteFileA(path.c_str())) ++removed;  // a file still held open by its writer stays
    } while (FindNextFileA(search.get(), &found));
    return removed;
}

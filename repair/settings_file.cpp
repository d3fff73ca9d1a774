#include "repair/settings_file.h"

#include <windows.h>

#include <cwchar>
#include <iterator>

#include "platform/files.h"
#include "platform/handles.h"

namespace {

constexpr wchar_t kTemporaryPrefix[] = L"~r2";
constexpr wchar_t kHexDigits[] = L"0123456789abcdef";
constexpr int kTemporaryDigits = 5;

// Eight characters, the length of "game.exe": where the game's own path fits, so does this.
WidePath TemporaryName(unsigned int serial) {
    WidePath name = kTemporaryPrefix;
    for (int digit = kTemporaryDigits - 1; digit >= 0; --digit) name += kHexDigits[(serial >> (4 * digit)) & 0xF];
    return name;
}

// Exactly the form TemporaryName gives; nothing of the player's is ever taken for one.
bool IsTemporaryName(std::wstring_view name) {
    if (name.size() != std::size(kTemporaryPrefix) - 1 + kTemporaryDigits || name.substr(0, 3) != kTemporaryPrefix) {
        return false;
    }
    for (wchar_t c : name.substr(3)) {
        if (!std::wcschr(kHexDigits, c) || c == L'\0') return false;
    }
    return true;
}

// Where the names of one call's temporary files start: apart for each copy of the tool.
unsigned int FirstTemporarySerial() {
    return GetCurrentProcessId() * 7919u + GetTickCount();
}

// Creates a new file next to the target that no other writer can have opened.
UniqueHandle CreateTemporaryFile(const WidePath& folder, WidePath* temporaryPath) {
    unsigned int serial = FirstTemporarySerial();
    for (int attempt = 0; attempt < 64; ++attempt) {
        *temporaryPath = folder + TemporaryName(serial + attempt);
        // Asking for the right to delete it up front: a folder that lets this tool create a file
        // but not rename or delete it refuses here, before anything is left behind.
        UniqueHandle file(CreateFileW(temporaryPath->c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid() || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return UniqueHandle();
}

// A write that stops short without an error has run out of room: a full disk says so that way.
bool WriteAll(HANDLE file, const char* bytes, DWORD count) {
    DWORD written = 0;
    if (count == 0) return true;
    if (!WriteFile(file, bytes, count, &written, nullptr)) return false;
    if (written == count) return true;
    SetLastError(ERROR_DISK_FULL);
    return false;
}

// Flushed and closed: a full disk can still refuse the data at either step.
bool FlushAndClose(UniqueHandle file, bool ok) {
    ok = ok && FlushFileBuffers(file.get());
    return CloseHandle(file.release()) && ok;
}

// Copies everything the source holds; true only when every byte read was written and the copy
// ends up exactly as long as the source. A source that changed length meanwhile, or a copy that
// came out short, is a failure with a reason of its own, never a stale one.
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
    if (!GetFileSizeEx(source, &sourceSize) || !GetFileSizeEx(copy, &copySize)) return false;
    if (static_cast<unsigned long long>(sourceSize.QuadPart) != copied) {
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    if (static_cast<unsigned long long>(copySize.QuadPart) != copied) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

// A name for the old file while ReplaceFile moves the new one in: one that no file has, of the
// form a later repair clears away if this one is ended midway.
WidePath UnusedTemporaryPath(const WidePath& folder) {
    unsigned int serial = FirstTemporarySerial() + 0x8000u;  // clear of the new file's name
    WidePath path;
    for (int attempt = 0; attempt < 64; ++attempt) {
        path = folder + TemporaryName(serial + attempt);
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    }
    return path;
}

// A file that is there is replaced with ReplaceFile, never renamed onto: Windows refuses a rename
// onto a file that anyone holds open, whatever the holder shares, while ReplaceFile goes through
// wherever the holders share its deletion, and keeps the file's ACL. The error, or ERROR_SUCCESS.
DWORD MoveIntoPlace(const WidePath& from, const WidePath& to) {
    if (GetFileAttributesW(to.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return ERROR_SUCCESS;
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return error;
    }
    WidePath aside = UnusedTemporaryPath(WideFolderOf(to));
    if (ReplaceFileW(to.c_str(), from.c_str(), aside.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        DeleteFileW(aside.c_str());  // still held, it goes once the last holder lets go
        return ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    // The old file was moved aside, but the new one could not take its name: the old one goes back.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) MoveFileExW(aside.c_str(), to.c_str(), 0);
    return error;
}

// The attributes a replacement keeps. Read-only never gets this far, and the rest (compressed,
// encrypted, sparse) belong to how the file is stored, not to what the player chose.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Makes every folder that path lies in and that is missing, outermost first; made lists them.
bool MakeFolders(const WidePath& path, std::vector<WidePath>* made) {
    for (size_t separator = path.find(L'\\'); separator != WidePath::npos; separator = path.find(L'\\', separator + 1)) {
        WidePath folder = path.substr(0, separator);
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (separator < 3 || !CreateDirectoryW(folder.c_str(), nullptr)) return false;  // "C:" is no folder to make
        made->push_back(std::move(folder));
    }
    return true;
}

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

ULONGLONG FileTimeValue(FILETIME time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A file time in the future (a clock put back) does not count as long ago either.
bool LongUnwritten(FILETIME lastWrite) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    constexpr ULONGLONG kTicksPerSecond = 10000000;
    return FileTimeValue(now) >= FileTimeValue(lastWrite) &&
           FileTimeValue(now) - FileTimeValue(lastWrite) >= kAbandonedAfterSeconds * kTicksPerSecond;
}

}  // namespace

bool IsHeldError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

PreparedReplacement::PreparedReplacement(PreparedReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporaryPath_(std::move(other.temporaryPath_)),
      madeFolders_(std::move(other.madeFolders_)) {
    other.temporaryPath_.clear();
    other.madeFolders_.clear();
}

PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&& other) noexcept {
    if (this != &other) {
        Discard();
        target_ = std::move(other.target_);
        temporaryPath_ = std::move(other.temporaryPath_);
        madeFolders_ = std::move(other.madeFolders_);
        other.temporaryPath_.clear();
        other.madeFolders_.clear();
    }
    return *this;
}

void PreparedReplacement::Discard() {
    DWORD error = GetLastError();  // a caller may still be reading why it gave up
    if (!temporaryPath_.empty()) DeleteFileW(temporaryPath_.c_str());
    // Only an empty folder goes: whatever another program put there meanwhile stays, and so does its folder.
    for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder) RemoveDirectoryW(folder->c_str());
    SetLastError(error);
    temporaryPath_.clear();
    madeFolders_.clear();
}

bool PreparedReplacement::Commit() {
    if (temporaryPath_.empty()) return Fail(ERROR_INVALID_HANDLE);
    bool existed = GetFileAttributesW(target_.c_str()) != INVALID_FILE_ATTRIBUTES;
    DWORD error = MoveIntoPlace(temporaryPath_, target_);
    // A hold taken since the check, a scanner's say, is waited out for a while.
    for (DWORD waited = 0; IsHeldError(error) && waited < kHoldWaitMs; waited += kHoldPollMs) {
        Sleep(kHoldPollMs);
        error = MoveIntoPlace(temporaryPath_, target_);
    }
    if (error == ERROR_SUCCESS) {
        temporaryPath_.clear();
        madeFolders_.clear();
        return true;
    }
    Discard();
    // The check before found nothing in the way, so the rights to this folder are not what is
    // missing: the file itself refused.
    if (existed && error == ERROR_ACCESS_DENIED) error = kErrorFileRefusesReplacement;
    return Fail(error);
}

DWORD ReplacementBlocker(const WidePath& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kErrorIsAFolder;
    // Windows refuses to replace a read-only file but Wine does not: refuse it on both.
    if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_FILE_READ_ONLY;
    return ERROR_SUCCESS;
}

PreparedReplacement PrepareReplacement(const WidePath& path, ByteBuffer bytes, DWORD* error, bool makeFolders) {
    PreparedReplacement prepared;
    *error = path.empty() ? ERROR_INVALID_NAME : ReplacementBlocker(path);
    if (*error != ERROR_SUCCESS) return prepared;
    DWORD attributes = GetFileAttributesW(path.c_str());

    if (makeFolders && !MakeFolders(path, &prepared.madeFolders_)) {
        *error = GetLastError();
        prepared.Discard();
        return prepared;
    }
    WidePath temporaryPath;
    UniqueHandle file = CreateTemporaryFile(WideFolderOf(path), &temporaryPath);
    if (!file.valid()) {
        *error = GetLastError();
        prepared.Discard();
        return prepared;
    }
    prepared.target_ = path;
    prepared.temporaryPath_ = temporaryPath;  // from here on a failure deletes it
    bool written = WriteAll(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()));
    DWORD kept = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & kKeptAttributes;
    if (!FlushAndClose(std::move(file), written) || (kept && !SetFileAttributesW(temporaryPath.c_str(), kept))) {
        *error = GetLastError();
        prepared.Discard();
    }
    return prepared;
}

bool WriteWholeFile(const WidePath& path, ByteBuffer bytes) {
    DWORD error = ERROR_SUCCESS;
    PreparedReplacement prepared = PrepareReplacement(path, bytes, &error);
    if (!prepared.valid()) return Fail(error);
    return prepared.Commit();
}

namespace {

DWORD OpenError(const WidePath& path, DWORD access) {
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueHandle file(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() ? ERROR_SUCCESS : GetLastError();
}

ReplacementOpen replacementOpen = OpenError;

}  // namespace

void SetReplacementOpen(ReplacementOpen open) {
    replacementOpen = open ? open : OpenError;
}

DWORD ReplacementObstacle(const WidePath& path) {
    // ReplaceFile opens the file it replaces for reading and deleting, sharing everything: a holder
    // that does not share deleting stops it, and so do permissions that refuse deleting.
    DWORD error = replacementOpen(path, GENERIC_READ | DELETE | SYNCHRONIZE);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
    // It also wants the right to write the file, though not that others share writing it.
    if (error == ERROR_SUCCESS && replacementOpen(path, GENERIC_WRITE) == ERROR_ACCESS_DENIED) {
        error = ERROR_ACCESS_DENIED;
    }
    return error == ERROR_ACCESS_DENIED ? kErrorFileRefusesReplacement : error;
}

namespace {

HANDLE OpenBackupSource(const WidePath& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

BackupSourceOpen backupSourceOpen = OpenBackupSource;

BackupResult BackUpOnceOrSay(const WidePath& original, DWORD* error) {
    *error = ERROR_SUCCESS;
    WidePath backup = original + L".bak";
    DWORD backupAttributes = GetFileAttributesW(backup.c_str());
    if (backupAttributes != INVALID_FILE_ATTRIBUTES) {
        if (!(backupAttributes & FILE_ATTRIBUTE_DIRECTORY)) return BackupResult::AlreadyKept;
        // A folder cannot hold the backup, and the player's settings must not go unkept.
        *error = ERROR_ALREADY_EXISTS;
        return BackupResult::Failed;
    }
    DWORD originalAttributes = GetFileAttributesW(original.c_str());
    if (originalAttributes != INVALID_FILE_ATTRIBUTES && (originalAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return BackupResult::NothingToKeep;
    }

    UniqueHandle source(backupSourceOpen(original));
    if (!source.valid()) {
        *error = GetLastError();
        // Only a file that is not there has nothing to keep; one that cannot be read still does.
        return *error == ERROR_FILE_NOT_FOUND || *error == ERROR_PATH_NOT_FOUND ? BackupResult::NothingToKeep
                                                                                : BackupResult::Failed;
    }
    WidePath temporaryPath;
    UniqueHandle copy = CreateTemporaryFile(WideFolderOf(original), &temporaryPath);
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
        DeleteFileW(temporaryPath.c_str());
        return BackupResult::Failed;
    }
    if (!MoveFileExW(temporaryPath.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) {
        *error = GetLastError();
        DeleteFileW(temporaryPath.c_str());
        // Another copy of the tool made the backup meanwhile: the player's settings are kept.
        return IsFile(backup.c_str()) ? BackupResult::AlreadyKept : BackupResult::Failed;
    }
    return BackupResult::Made;
}

}  // namespace

void SetBackupSourceOpen(BackupSourceOpen open) {
    backupSourceOpen = open ? open : OpenBackupSource;
}

BackupResult BackUpOnce(const WidePath& path, DWORD* error) {
    DWORD ignored;
    if (!error) error = &ignored;
    BackupResult result = BackUpOnceOrSay(path, error);
    // A failure always says why: a caller may not take a missing reason for success.
    if (result == BackupResult::Failed && *error == ERROR_SUCCESS) *error = ERROR_GEN_FAILURE;
    return result;
}

int RemoveAbandonedTemporaryFiles(const WidePath& folder) {
    WidePath pattern = folder + kTemporaryPrefix + L"?????";
    WIN32_FIND_DATAW found;
    FindHandle search(FindFirstFileW(pattern.c_str(), &found));
    if (!search.valid()) return 0;
    int removed = 0;
    do {
        // The pattern also matches short 8.3 names of other files: the long name must match too.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || !IsTemporaryName(found.cFileName)) continue;
        // Another copy may have closed its file a moment ago and be about to move it into place.
        if (!LongUnwritten(found.ftLastWriteTime)) continue;
        WidePath path = folder + found.cFileName;
        if (DeleteFileW(path.c_str())) ++removed;  // a file still held open by its writer stays
    } while (FindNextFileW(search.get(), &found));
    return removed;
}

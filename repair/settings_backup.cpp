#include "repair/settings_backup.h"

#include "platform/files.h"
#include "platform/handles.h"
#include "repair/replacement_checks.h"
#include "repair/temporary_files.h"

namespace {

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
        SetLastError(kErrorChangedWhileCopied);
        return false;
    }
    if (static_cast<unsigned long long>(copySize.QuadPart) != copied) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

FileIdentity IdentityOfOpen(HANDLE file) {
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return identity;
    identity.exists = true;
    identity.volume = info.dwVolumeSerialNumber;
    identity.indexHigh = info.nFileIndexHigh;
    identity.indexLow = info.nFileIndexLow;
    identity.size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.lastWrite = info.ftLastWriteTime;
    return identity;
}

HANDLE OpenBackupSource(const WidePath& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

BackupSourceOpen backupSourceOpen = OpenBackupSource;

BackupResult BackUpOnceOrSay(const WidePath& original, DWORD* error, FileIdentity* copied, WidePath* leftBehind) {
    *error = ERROR_SUCCESS;
    WidePath backup = original + L".bak";
    DWORD backupAttributes = GetFileAttributesW(backup.c_str());
    if (backupAttributes != INVALID_FILE_ATTRIBUTES) {
        if (!(backupAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *copied = IdentityOf(original);
            return BackupResult::AlreadyKept;
        }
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

    FileIdentity before = IdentityOfOpen(source.get());
    bool whole = CopyContents(source.get(), copy.get()) && FlushFileBuffers(copy.get());
    if (!whole) *error = GetLastError();
    // A file written while it was copied may have given a copy of neither version.
    if (whole && !(IdentityOfOpen(source.get()) == before)) {
        whole = false;
        *error = kErrorChangedWhileCopied;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails if a backup has appeared meanwhile, so an
    // earlier backup is never replaced, not even by another copy of the tool. The copy is still
    // open: where the folder refuses its rename, the handle that created it may still delete it.
    bool refused = whole && !MoveFileExW(temporaryPath.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH);
    if (refused) {
        *error = GetLastError();
        // A folder that let the copy be made but refuses its rename: the folder is to blame.
        if (*error == ERROR_ACCESS_DENIED) *error = kErrorFolderRefusesRenaming;
    }
    if (!whole || refused) {
        if (!RemoveCreatedFile(std::move(copy), temporaryPath)) *leftBehind = temporaryPath;
        // Another copy of the tool made the backup meanwhile: the player's settings are kept.
        if (!refused || !IsFile(backup.c_str())) return BackupResult::Failed;
        *copied = IdentityOf(original);
        return BackupResult::AlreadyKept;
    }
    *copied = before;
    return BackupResult::Made;
}

}  // namespace

bool operator==(const FileIdentity& a, const FileIdentity& b) {
    if (!a.exists || !b.exists) return a.exists == b.exists;
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow && a.size == b.size &&
           a.lastWrite.dwLowDateTime == b.lastWrite.dwLowDateTime &&
           a.lastWrite.dwHighDateTime == b.lastWrite.dwHighDateTime;
}

FileIdentity IdentityOf(const WidePath& path) {
    // No access asked: a holder that shares nothing does not keep the question from being answered.
    UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() ? IdentityOfOpen(file.get()) : FileIdentity();
}

bool HoldsBytes(const WidePath& path, ByteBuffer bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    char buffer[2048];
    DWORD got = 0;
    // One byte more than asked for tells a longer file apart.
    if (!file.valid() || bytes.size() >= sizeof buffer ||
        !ReadFile(file.get(), buffer, static_cast<DWORD>(bytes.size()) + 1, &got, nullptr)) {
        return false;
    }
    return ByteBuffer(buffer, got) == bytes;
}

void SetBackupSourceOpen(BackupSourceOpen open) {
    backupSourceOpen = open ? open : OpenBackupSource;
}

BackupResult BackUpOnce(const WidePath& path, DWORD* error, FileIdentity* copied, WidePath* leftBehind) {
    DWORD ignored;
    FileIdentity unused;
    WidePath notWanted;
    if (!error) error = &ignored;
    if (!copied) copied = &unused;
    if (!leftBehind) leftBehind = &notWanted;
    BackupResult result = BackUpOnceOrSay(path, error, copied, leftBehind);
    // A failure always says why: a caller may not take a missing reason for success.
    if (result == BackupResult::Failed && *error == ERROR_SUCCESS) *error = ERROR_GEN_FAILURE;
    return result;
}

#include "repair/settings/settings_backup.h"

#include "platform/files.h"
#include "platform/handles.h"
#include "repair/settings/replacement_checks.h"
#include "repair/settings/temporary_files.h"

namespace {

constexpr DWORD kReadChunk = 8192;

// Everything the file holds, read from its start; false with the reason in GetLastError, which is
// kErrorSettingsTooLarge once more than kLargestSettingsFile has come, whatever its size said
// before: a file may grow while it is read.
bool ReadFromStart(HANDLE file, std::string* bytes) {
    bytes->clear();
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    char buffer[kReadChunk];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
        if (got == 0) return true;
        if (bytes->size() + got > kLargestSettingsFile) {
            bytes->clear();
            SetLastError(kErrorSettingsTooLarge);
            return false;
        }
        bytes->append(buffer, got);
    }
}

// Writes bytes whole, in pieces a single WriteFile takes.
bool WriteBytes(HANDLE file, const std::string& bytes) {
    constexpr size_t kPiece = 1 << 20;
    for (size_t done = 0; done < bytes.size(); done += kPiece) {
        const size_t piece = bytes.size() - done < kPiece ? bytes.size() - done : kPiece;
        if (!WriteAll(file, bytes.data() + done, static_cast<DWORD>(piece))) return false;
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

// Reads the source whole, copies it, and reads it once more: true only when every byte was written,
// the copy ends up exactly as long, and the source was the same file with the same bytes
// throughout. A source changed meanwhile (its size, its time or only its bytes) is
// kErrorRewrittenDuringCopy, never a stale reason; kept receives what was copied.
bool CopyWhole(HANDLE source, HANDLE copy, KeptSettings* kept) {
    const FileIdentity before = IdentityOfOpen(source);
    std::string bytes, again;
    if (!ReadFromStart(source, &bytes) || !WriteBytes(copy, bytes) || !FlushFileBuffers(copy)) return false;
    LARGE_INTEGER copySize;
    if (!GetFileSizeEx(copy, &copySize)) return false;
    if (static_cast<unsigned long long>(copySize.QuadPart) != bytes.size()) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    if (!ReadFromStart(source, &again)) return false;
    const FileIdentity after = IdentityOfOpen(source);
    if (!(after == before) || after.size != bytes.size() || again != bytes) {
        SetLastError(kErrorRewrittenDuringCopy);
        return false;
    }
    kept->identity = after;
    kept->bytesKnown = true;
    kept->bytes = std::move(bytes);
    return true;
}

HANDLE OpenBackupSource(const WidePath& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

BackupSourceOpen backupSourceOpen = OpenBackupSource;

// Why the move to the backup's name was refused. A name pending deletion goes by itself. Onto a
// backup this repair made (replace), in a folder that has let the repair rename its files, the
// refusal is Windows' for a file that someone has open, whatever they share: a hold of the backup,
// gone in a moment where a scanner or a folder watcher reads it. Anything else refused is the
// folder's doing.
DWORD RefusalOfBackupName(const WidePath& backup, DWORD error, bool replace) {
    if (error == ERROR_SHARING_VIOLATION && replace) return kErrorBackupHeld;
    if (error != ERROR_ACCESS_DENIED) return error;
    if (PendingDeletion(backup)) return kErrorBackupPendingDeletion;
    return replace ? kErrorBackupHeld : kErrorFolderRefusesRenaming;
}

// Copies original whole into a new file beside it and moves that to backup: over this repair's
// own backup where replace is set, else only where no backup exists (an earlier one is never
// replaced, not even one another copy of the tool made meanwhile).
BackupResult CopyIntoBackup(const WidePath& original, const WidePath& backup, bool replace, DWORD* error,
                            KeptSettings* kept, WidePath* leftBehind) {
    UniqueHandle source(backupSourceOpen(original));
    if (!source.valid()) {
        *error = GetLastError();
        // Only a file that is not there has nothing to keep; one that cannot be read still does.
        if (*error == ERROR_FILE_NOT_FOUND || *error == ERROR_PATH_NOT_FOUND) {
            *kept = KeptSettings();
            return BackupResult::NothingToKeep;
        }
        if (*error == ERROR_ACCESS_DENIED && PendingDeletion(original)) *error = kErrorPendingDeletion;
        return BackupResult::Failed;
    }
    WidePath temporaryPath;
    TemporaryFileNote note;
    UniqueHandle copy = CreateTemporaryFile(WideFolderOf(original), &temporaryPath, &note);
    if (!copy.valid()) {
        *error = GetLastError();
        return BackupResult::Failed;
    }

    KeptSettings copied;
    bool whole = CopyWhole(source.get(), copy.get(), &copied);
    if (!whole) *error = GetLastError();
    // The copy is still open: where the folder refuses its rename, the handle that created it may
    // still delete it. A rename is one step: a backup replaced by it is at every moment one whole
    // version or the other.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    bool refused = whole && !MoveFileExW(temporaryPath.c_str(), backup.c_str(), flags);
    if (whole && !refused) note.Forget();  // it is the backup now
    if (refused) *error = RefusalOfBackupName(backup, GetLastError(), replace);
    if (!whole || refused) {
        if (!RemoveCreatedFile(std::move(copy), temporaryPath)) *leftBehind = temporaryPath;
        // Another copy of the tool made the backup meanwhile: the player's settings are kept.
        if (replace || !refused || *error == kErrorBackupPendingDeletion || !IsFile(backup.c_str())) {
            return BackupResult::Failed;
        }
        *kept = SettingsNow(original);
        return BackupResult::AlreadyKept;
    }
    *kept = std::move(copied);
    return BackupResult::Made;
}

// Refuses a backup that is the file itself, whichever leads to which and however (a symbolic
// link, a junction, a hard link): both names are opened and compared as the files they reach.
bool BackupIsTheFile(const WidePath& original, const WidePath& backup) {
    return SameFileOnDisk(original.c_str(), backup.c_str());
}

BackupResult BackUpOnceOrSay(const WidePath& original, DWORD* error, KeptSettings* kept, WidePath* leftBehind) {
    *error = ERROR_SUCCESS;
    WidePath backup = original + L".bak";
    DWORD backupAttributes = GetFileAttributesW(backup.c_str());
    if (backupAttributes != INVALID_FILE_ATTRIBUTES) {
        if (BackupIsTheFile(original, backup)) {
            *error = kErrorBackupIsTheFile;
            return BackupResult::Failed;
        }
        if (!(backupAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *kept = SettingsNow(original);
            return BackupResult::AlreadyKept;
        }
        // A folder cannot hold the backup, and the player's settings must not go unkept.
        *error = ERROR_ALREADY_EXISTS;
        return BackupResult::Failed;
    }
    if (GetLastError() == ERROR_ACCESS_DENIED && PendingDeletion(backup)) {
        *error = kErrorBackupPendingDeletion;
        return BackupResult::Failed;
    }
    DWORD originalAttributes = GetFileAttributesW(original.c_str());
    if (originalAttributes != INVALID_FILE_ATTRIBUTES && (originalAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return BackupResult::NothingToKeep;
    }
    return CopyIntoBackup(original, backup, false, error, kept, leftBehind);
}

// Fills in what a caller left out, and gives every failure a reason: a caller may not take a
// missing reason for success.
BackupResult WithReason(BackupResult result, DWORD* error) {
    if (result == BackupResult::Failed && *error == ERROR_SUCCESS) *error = ERROR_GEN_FAILURE;
    return result;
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

KeptSettings SettingsNow(const WidePath& path) {
    KeptSettings now;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        now.identity = IdentityOf(path);
        return now;
    }
    now.identity = IdentityOfOpen(file.get());
    now.bytesKnown = ReadFromStart(file.get(), &now.bytes);
    if (!now.bytesKnown) now.bytes.clear();
    return now;
}

bool StillHolds(const WidePath& path, const KeptSettings& kept) {
    const KeptSettings now = SettingsNow(path);
    if (!now.identity.exists || !kept.identity.exists) return now.identity.exists == kept.identity.exists;
    // Which file and its time are only the first look: the bytes decide where both are known.
    if (now.bytesKnown && kept.bytesKnown) return now.bytes == kept.bytes;
    return now.identity == kept.identity;
}

bool HoldsBytes(const WidePath& path, ByteBuffer bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    char buffer[kReadChunk];
    size_t matched = 0;
    for (;;) {
        // One byte more than is left tells a longer file apart.
        const size_t left = bytes.size() - matched;
        const DWORD ask = left + 1 < sizeof buffer ? static_cast<DWORD>(left + 1) : static_cast<DWORD>(sizeof buffer);
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, ask, &got, nullptr)) return false;
        if (got == 0) return matched == bytes.size();
        if (got > left || ByteBuffer(buffer, got) != bytes.substr(matched, got)) return false;
        matched += got;
    }
}

void SetBackupSourceOpen(BackupSourceOpen open) {
    backupSourceOpen = open ? open : OpenBackupSource;
}

BackupResult BackUpOnce(const WidePath& path, DWORD* error, KeptSettings* kept, WidePath* leftBehind) {
    DWORD ignored;
    KeptSettings unused;
    WidePath notWanted;
    if (!error) error = &ignored;
    if (!kept) kept = &unused;
    if (!leftBehind) leftBehind = &notWanted;
    return WithReason(BackUpOnceOrSay(path, error, kept, leftBehind), error);
}

BackupResult BackUpAgain(const WidePath& path, const std::string& inBackup, DWORD* error, KeptSettings* kept,
                         WidePath* leftBehind) {
    *error = ERROR_SUCCESS;
    const WidePath backup = path + L".bak";
    if (BackupIsTheFile(path, backup)) {
        *error = kErrorBackupIsTheFile;
    } else if (!HoldsBytes(backup, inBackup)) {
        // Changed, or gone, since this repair made it: whatever it is now, it is not ours to replace.
        *error = kErrorOwnBackupRewritten;
    } else {
        return WithReason(CopyIntoBackup(path, backup, true, error, kept, leftBehind), error);
    }
    return BackupResult::Failed;
}

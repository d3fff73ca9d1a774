#include "repair/settings/prepared_replacement.h"

#include "platform/handles.h"
#include "repair/settings/file_replace.h"
#include "repair/settings/replacement_checks.h"
#include "repair/settings/temporary_files.h"

namespace {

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

// Whether the folder lets the new content take another name: the handle that created a file may
// always rename it, so only a rename by name, as the replace step makes, proves that the folder
// allows it (an ACL may grant creating files without deleting them). The file keeps its place
// under a new temporary name, which temporaryPath receives.
DWORD RenameOnce(WidePath* temporaryPath, TemporaryFileNote* note) {
    WidePath renamed = UnusedTemporaryPath(WideFolderOf(*temporaryPath));
    if (!MoveFileExW(temporaryPath->c_str(), renamed.c_str(), 0)) {
        DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED ? kErrorFolderRefusesRenaming : error;
    }
    *temporaryPath = renamed;
    note->Renamed(renamed);
    return ERROR_SUCCESS;
}

bool FailWith(DWORD error) {
    SetLastError(error);
    return false;
}

}  // namespace

PreparedReplacement::PreparedReplacement(PreparedReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporaryPath_(std::move(other.temporaryPath_)),
      note_(std::move(other.note_)),
      keptPath_(std::move(other.keptPath_)),
      leftBehind_(std::move(other.leftBehind_)),
      madeFolders_(std::move(other.madeFolders_)) {
    other.temporaryPath_.clear();
    other.madeFolders_.clear();
}

PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&& other) noexcept {
    if (this != &other) {
        Discard();
        target_ = std::move(other.target_);
        temporaryPath_ = std::move(other.temporaryPath_);
        note_ = std::move(other.note_);
        keptPath_ = std::move(other.keptPath_);
        leftBehind_ = std::move(other.leftBehind_);
        madeFolders_ = std::move(other.madeFolders_);
        other.temporaryPath_.clear();
        other.madeFolders_.clear();
    }
    return *this;
}

void PreparedReplacement::Discard() {
    DWORD error = GetLastError();  // a caller may still be reading why it gave up
    // A folder may refuse deleting what it let this tool create: the file is then named, not lost.
    if (!temporaryPath_.empty() && !DeleteFileLeavingNothing(temporaryPath_)) leftBehind_ = temporaryPath_;
    // Only an empty folder goes: whatever another program put there meanwhile stays, and so does its folder.
    for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder) RemoveDirectoryW(folder->c_str());
    SetLastError(error);
    temporaryPath_.clear();
    note_.Forget();
    madeFolders_.clear();
}

bool PreparedReplacement::Commit() {
    if (temporaryPath_.empty()) return FailWith(ERROR_INVALID_HANDLE);
    DWORD error = MoveIntoPlace(temporaryPath_, target_, &keptPath_);
    if (error == ERROR_SUCCESS) {
        temporaryPath_.clear();
        note_.Forget();
        madeFolders_.clear();
        return true;
    }
    return FailWith(error);
}

PreparedReplacement PrepareReplacement(const WidePath& path, ByteBuffer bytes, DWORD* error, bool makeFolders) {
    PreparedReplacement prepared;
    *error = path.empty() ? ERROR_INVALID_NAME : UnfitForReplacement(path);
    if (*error != ERROR_SUCCESS) return prepared;
    DWORD attributes = GetFileAttributesW(path.c_str());

    if (makeFolders && !MakeFolders(path, &prepared.madeFolders_)) {
        *error = GetLastError();
        prepared.Discard();
        return prepared;
    }
    WidePath temporaryPath;
    UniqueHandle file = CreateTemporaryFile(WideFolderOf(path), &temporaryPath, &prepared.note_);
    if (!file.valid()) {
        *error = GetLastError();
        prepared.Discard();
        return prepared;
    }
    prepared.target_ = path;
    prepared.temporaryPath_ = temporaryPath;  // from here on a failure deletes it
    // The file stays open until the folder has shown that it lets the file be renamed: where it
    // does not, the handle that created the file may be the only one let to delete it.
    bool written = WriteAll(file.get(), bytes.data(), static_cast<DWORD>(bytes.size())) && FlushFileBuffers(file.get());
    *error = written ? RenameOnce(&prepared.temporaryPath_, &prepared.note_) : GetLastError();
    if (*error != ERROR_SUCCESS) {
        if (RemoveCreatedFile(std::move(file), prepared.temporaryPath_)) prepared.temporaryPath_.clear();
        prepared.Discard();
        return prepared;
    }
    file.reset();
    DWORD kept = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & kKeptAttributes;
    if (kept && !SetFileAttributesW(prepared.temporaryPath_.c_str(), kept)) {
        *error = GetLastError();
        prepared.Discard();
    }
    return prepared;
}

bool WriteWholeFile(const WidePath& path, ByteBuffer bytes) {
    DWORD error = ERROR_SUCCESS;
    PreparedReplacement prepared = PrepareReplacement(path, bytes, &error);
    if (!prepared.valid()) return FailWith(error);
    return prepared.Commit();
}

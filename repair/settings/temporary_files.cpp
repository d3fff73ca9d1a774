#include "repair/settings/temporary_files.h"

#include <cwchar>
#include <iterator>
#include <string_view>

#include <winternl.h>

#include "platform/system_library.h"
#include "repair/settings/replacement_checks.h"

namespace {

constexpr wchar_t kTemporaryPrefix[] = L"~r2";
constexpr wchar_t kAsidePrefix[] = L"~k2";
constexpr wchar_t kHexDigits[] = L"0123456789abcdef";
constexpr int kTemporaryDigits = 5;

// Eight characters, the length of "game.exe": where the game's own path fits, so does this.
WidePath NumberedName(const wchar_t* prefix, unsigned int serial) {
    WidePath name = prefix;
    for (int digit = kTemporaryDigits - 1; digit >= 0; --digit) name += kHexDigits[(serial >> (4 * digit)) & 0xF];
    return name;
}

// Exactly the form NumberedName gives with the temporary prefix; nothing of the player's, and no
// file set aside, is ever taken for one.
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
unsigned int FirstSerial() {
    return GetCurrentProcessId() * 7919u + GetTickCount();
}

ULONGLONG FileTimeValue(FILETIME time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A file time in the future (a clock put back) does not count as long ago either.
bool UnwrittenFor(FILETIME lastWrite, ULONGLONG seconds) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    constexpr ULONGLONG kTicksPerSecond = 10000000;
    return FileTimeValue(now) >= FileTimeValue(lastWrite) &&
           FileTimeValue(now) - FileTimeValue(lastWrite) >= seconds * kTicksPerSecond;
}

// The notes: a few slots, as a repair has a backup's copy and a replacement for each of its two
// copies of ra2.ini on disk at most. A path is copied in and out of its slot by swapping, so that
// nothing allocates while the lock is held, and a fault while a note is made cannot find it held.
constexpr int kNoteSlots = 8;
WidePath notedPaths[kNoteSlots];
bool slotTaken[kNoteSlots];
volatile LONG notesLocked = 0;

class NotesLock {
public:
    NotesLock() {
        while (InterlockedExchange(&notesLocked, 1)) SwitchToThread();
    }
    ~NotesLock() { InterlockedExchange(&notesLocked, 0); }
    NotesLock(const NotesLock&) = delete;
    NotesLock& operator=(const NotesLock&) = delete;
};

}  // namespace

TemporaryFileNote::TemporaryFileNote(const WidePath& path) {
    WidePath copy = path;
    NotesLock lock;
    for (int slot = 0; slot < kNoteSlots; ++slot) {
        if (slotTaken[slot]) continue;
        notedPaths[slot].swap(copy);
        slotTaken[slot] = true;
        slot_ = slot;
        return;
    }
}

TemporaryFileNote& TemporaryFileNote::operator=(TemporaryFileNote&& other) noexcept {
    if (this != &other) {
        Forget();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

void TemporaryFileNote::Forget() {
    if (slot_ < 0) return;
    WidePath gone;
    {
        NotesLock lock;
        notedPaths[slot_].swap(gone);
        slotTaken[slot_] = false;
    }
    slot_ = -1;
}

void RemoveNotedTemporaryFiles() {
    NotesLock lock;
    // The tool's own handles on them share deletion: each goes when the process closes them.
    for (int slot = 0; slot < kNoteSlots; ++slot) {
        if (slotTaken[slot]) DeleteFileW(notedPaths[slot].c_str());
    }
}

UniqueHandle CreateTemporaryFile(const WidePath& folder, WidePath* temporaryPath, TemporaryFileNote* note) {
    unsigned int serial = FirstSerial();
    for (int attempt = 0; attempt < 64; ++attempt) {
        *temporaryPath = folder + NumberedName(kTemporaryPrefix, serial + attempt);
        // Asking for the right to delete it up front: the creator gets it whatever the folder
        // grants, so the file can go again even where the folder refuses its deletion by name.
        UniqueHandle file(CreateFileW(temporaryPath->c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) {
            *note = TemporaryFileNote(*temporaryPath);
            return file;
        }
        // A name still pending deletion (one of ours, deleted while a scanner looked at it) is as
        // taken as one in use; only a refusal of the folder's own ends the search.
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && !(error == ERROR_ACCESS_DENIED && PendingDeletion(*temporaryPath))) {
            SetLastError(error);
            return file;
        }
    }
    return UniqueHandle();
}

namespace {

WidePath UnusedPath(const WidePath& folder, const wchar_t* prefix, unsigned int serial) {
    WidePath path;
    for (int attempt = 0; attempt < 64; ++attempt) {
        path = folder + NumberedName(prefix, serial + attempt);
        // Only a name that is not there is free: one refused (pending deletion, say) is not.
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) break;
    }
    return path;
}

}  // namespace

WidePath UnusedTemporaryPath(const WidePath& folder) {
    return UnusedPath(folder, kTemporaryPrefix, FirstSerial() + 0x8000u);  // clear of the file's own name
}

WidePath UnusedAsidePath(const WidePath& folder) {
    return UnusedPath(folder, kAsidePrefix, FirstSerial());
}

bool WriteAll(HANDLE file, const char* bytes, DWORD count) {
    DWORD written = 0;
    if (count == 0) return true;
    if (!WriteFile(file, bytes, count, &written, nullptr)) return false;
    if (written == count) return true;
    SetLastError(ERROR_DISK_FULL);
    return false;
}

// XP has no SetFileInformationByHandle; ntdll has had this since Windows NT.
bool RemoveCreatedFile(UniqueHandle creator, const WidePath& path) {
    const auto setInformation = SystemFunction<decltype(&NtSetInformationFile)>("ntdll.dll", "NtSetInformationFile");
    IO_STATUS_BLOCK status;
    BOOLEAN deleteIt = TRUE;
    if (setInformation) setInformation(creator.get(), &status, &deleteIt, sizeof deleteIt, FileDispositionInformation);
    creator.reset();
    return DeleteFileLeavingNothing(path);  // by name too, for a handle that could not
}

bool DeleteFileLeavingNothing(const WidePath& path) {
    DeleteFileW(path.c_str());
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

int RemoveAbandonedTemporaryFiles(const WidePath& folder, ULONGLONG unwrittenSeconds) {
    WidePath pattern = folder + kTemporaryPrefix + L"?????";
    WIN32_FIND_DATAW found;
    FindHandle search(FindFirstFileW(pattern.c_str(), &found));
    if (!search.valid()) return 0;
    int removed = 0;
    do {
        // The pattern also matches short 8.3 names of other files: the long name must match too.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || !IsTemporaryName(found.cFileName)) continue;
        // Another copy may have closed its file a moment ago and be about to move it into place.
        if (!UnwrittenFor(found.ftLastWriteTime, unwrittenSeconds)) continue;
        WidePath path = folder + found.cFileName;
        if (DeleteFileW(path.c_str())) ++removed;  // a holder that does not share deleting keeps it
    } while (FindNextFileW(search.get(), &found));
    return removed;
}

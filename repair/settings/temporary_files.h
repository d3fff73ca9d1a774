// The repair's temporary files: new content and copies are written whole under a name of their
// own beside the file they stand for, and take its name only once they are complete.
#pragma once

#include <windows.h>

#include "platform/handles.h"
#include "platform/wide_path.h"

// Keeps the path of a temporary file of this process's while it is on disk, so that a process
// ended at once by a fatal fault still takes it away (RemoveNotedTemporaryFiles). Making a note
// allocates; nothing after that does. A note of a file that has taken another name is moved on
// with Renamed; one that is gone, or has become the file it stood for, is forgotten.
class TemporaryFileNote {
public:
    TemporaryFileNote() = default;
    explicit TemporaryFileNote(const WidePath& path);
    ~TemporaryFileNote() { Forget(); }
    TemporaryFileNote(TemporaryFileNote&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    TemporaryFileNote& operator=(TemporaryFileNote&& other) noexcept;
    TemporaryFileNote(const TemporaryFileNote&) = delete;
    TemporaryFileNote& operator=(const TemporaryFileNote&) = delete;

    void Renamed(const WidePath& path) { *this = TemporaryFileNote(path); }
    void Forget();

private:
    int slot_ = -1;
};

// Deletes every temporary file a note still names, allocating nothing: the way out of a fatal
// fault, whichever thread meets it.
void RemoveNotedTemporaryFiles();

// Creates a new file in folder (which ends in a separator) that no other program can have opened
// to read or write, with the right to write and delete it; its path in temporaryPath. Others may
// rename it by name while it is open, as the repair's own checks do. note receives its note.
// Invalid, with the reason in GetLastError, where the folder refuses it.
UniqueHandle CreateTemporaryFile(const WidePath& folder, WidePath* temporaryPath, TemporaryFileNote* note);

// Deletes the temporary file at path through creator, the handle CreateTemporaryFile gave, and
// closes that. A folder may refuse whoever opens the file by name the right to delete it, while
// the handle that created it holds every right it asked for. True when the file is gone.
bool RemoveCreatedFile(UniqueHandle creator, const WidePath& path);

// A temporary name in folder that no file has, for a temporary file to be renamed to.
WidePath UnusedTemporaryPath(const WidePath& folder);

// A name in folder that no file has, for the old file while ReplaceFile moves the new one in. No
// cleanup ever removes a file of this form: a replacement that goes wrong may leave the player's
// settings under it.
WidePath UnusedAsidePath(const WidePath& folder);

// Writes count bytes whole: a write that stops short without an error has run out of room, and
// says so as ERROR_DISK_FULL.
bool WriteAll(HANDLE file, const char* bytes, DWORD count);

// Deletes the file at path; true when it is gone. Wine reports a deletion as done when it has only
// been asked for, and a folder that refuses it keeps the file: whether it is gone is looked at.
bool DeleteFileLeavingNothing(const WidePath& path);

// How long a temporary file must have lain unwritten before it counts as abandoned while another
// copy of the tool may still be working on it.
constexpr ULONGLONG kAbandonedAfterSeconds = 120;

// Deletes the temporary files that copies of the tool ended midway left in folder (which ends in
// a separator): those not written for unwrittenSeconds, and never one held open without sharing
// its deletion. The tool holds its own open only while it writes and checks them, moments after
// they were written. A repair that holds the machine's repair lock knows that no other is
// working, and passes 0. Returns how many went.
int RemoveAbandonedTemporaryFiles(const WidePath& folder, ULONGLONG unwrittenSeconds = kAbandonedAfterSeconds);

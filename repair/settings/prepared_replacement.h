// New content for a file, written whole beside it before anything is changed, so that a failure
// never leaves the file emptied or half written, and what can fail for want of room or rights has
// failed while the game still runs.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/wide_path.h"
#include "repair/settings/temporary_files.h"
#include "text/text.h"

// The new content of a file, already written whole and flushed to a temporary file beside it,
// waiting to be moved over the file in one step. What is left is the move, which a program
// holding the file open can still refuse. A replacement that is never committed is deleted.
class PreparedReplacement {
public:
    PreparedReplacement() = default;
    ~PreparedReplacement() { Discard(); }
    PreparedReplacement(PreparedReplacement&& other) noexcept;
    PreparedReplacement& operator=(PreparedReplacement&& other) noexcept;
    PreparedReplacement(const PreparedReplacement&) = delete;
    PreparedReplacement& operator=(const PreparedReplacement&) = delete;

    bool valid() const { return !temporaryPath_.empty(); }

    // Moves the new content over the target, once: it never waits. False with the reason in
    // GetLastError and the replacement kept, to be tried again or discarded; the target as it
    // was, or, for kErrorOriginalSetAside, the old file kept under keptPath().
    bool Commit();
    void Discard();

    const WidePath& keptPath() const { return keptPath_; }
    // The new file, waiting beside the target; empty once committed or discarded.
    const WidePath& temporaryPath() const { return temporaryPath_; }
    // A temporary file that its folder would not let go when this was discarded; empty otherwise.
    const WidePath& leftBehind() const { return leftBehind_; }

private:
    friend PreparedReplacement PrepareReplacement(const WidePath& path, ByteBuffer bytes, DWORD* error,
                                                  bool makeFolders);
    WidePath target_;
    WidePath temporaryPath_;
    TemporaryFileNote note_;  // of temporaryPath_, while it is on disk
    WidePath keptPath_;
    WidePath leftBehind_;
    // The folders made for a file that had none, innermost last: they go again if it is discarded.
    std::vector<WidePath> madeFolders_;
};

// Prepares the replacement of the file at path with exactly bytes. The attributes the player gave
// the old file (hidden, say) carry over. Invalid, with the reason in error, when the file is
// read-only (ERROR_FILE_READ_ONLY), its name is taken by a folder (kErrorIsAFolder), the folder is
// missing, full or refuses a new file, or refuses renaming one (kErrorFolderRefusesRenaming);
// nothing is left behind then, as far as the folder lets anything go. With makeFolders, the
// missing folders of path are made first, and taken away again unless it is committed.
PreparedReplacement PrepareReplacement(const WidePath& path, ByteBuffer bytes, DWORD* error,
                                       bool makeFolders = false);

// Replaces the file at path with exactly bytes, all or nothing: PrepareReplacement, then one
// Commit. False, with the old file and its folder exactly as they were and the reason in
// GetLastError.
bool WriteWholeFile(const WidePath& path, ByteBuffer bytes);

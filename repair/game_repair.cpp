#include "repair/game_repair.h"

#include <vector>

#include <string>

#include "platform/files.h"
#include "platform/process_token.h"
#include "repair/settings/file_holders.h"
#include "repair/settings/file_replace.h"
#include "repair/settings/prepared_replacement.h"
#include "repair/game/process_termination.h"
#include "repair/settings/replacement_checks.h"
#include "repair/settings/settings_backup.h"
#include "repair/settings/settings_copies.h"
#include "repair/settings/settings_image.h"
#include "repair/settings/temporary_files.h"

namespace {

// How far a copy got towards a write that only has to be moved into place.
enum class Step {
    ToTry,    // not tried yet, or held open when it was
    Ready,    // backed up, its new content beside it, nothing holding it
    Skipped,  // the game reads another copy, and this tool may not write this one
    Held,     // held open by another program, maybe the game
    Failed,
};

// One copy's way through the repair.
struct CopyWork {
    Step step = Step::ToTry;
    bool backedUp = false;
    BackupResult backup = BackupResult::NothingToKeep;
    KeptSettings kept;     // what the file held when it was backed up, or found backed up already
    std::string inBackup;  // what this repair put in the backup (backup Made): any other is not ours
    bool holdAsked = false;  // Windows was asked who holds it while it was held
    WidePath heldFile;       // which file is held, while it is: the copy, its backup or its new file
    PreparedReplacement replacement;
};

// A file rewritten while it was copied is copied again after this pause, while the wait allows.
constexpr DWORD kCopyAgainMs = 50;

// Out of line: it is called from many places, and each copy of it would weigh in the release.
__attribute__((noinline)) void RecordFailure(SettingsRepair* repair, SettingsOutcome outcome, DWORD error, const WidePath& path) {
    repair->outcome = outcome;
    repair->error = error;
    repair->failedPath = PathToShow(path);
}

// The file that error is about: the backup or the tool's new file, for a hold of one of them, else
// the copy itself.
WidePath FileOf(const SettingsCopy& copy, const CopyWork& work, DWORD error) {
    if (error == kErrorBackupHeld) return copy.path + L".bak";
    if (error == kErrorNewFileHeld) return work.replacement.temporaryPath();
    return copy.path;
}

// The game holds none of the tool's own files: ending it frees only the copy itself.
bool GameMayHold(const SettingsCopy& copy, const CopyWork& work) {
    return work.heldFile == copy.path;
}

// What a copy that something stopped comes to: one the game does not read, which this tool may
// not write, is left as it is; a hold is waited out, and work notes which file is held; anything
// else ends the repair.
Step Stopped(const SettingsCopy& copy, DWORD error, SettingsOutcome* outcome, CopyWork* work) {
    if (copy.need == CopyNeed::IfAllowed) return Step::Skipped;
    if (!IsHeldError(error)) return Step::Failed;
    // A hold is told as a write that failed, whichever step met it: the file is in use.
    *outcome = SettingsOutcome::WriteFailed;
    work->heldFile = FileOf(copy, *work, error);
    // The copy itself may be held too, behind the hold of a file of the tool's own: then ending the
    // game may free it, and the hold of the other may be gone by then.
    if (work->heldFile != copy.path && IsHeldError(ReplacementRefusal(copy.path))) work->heldFile = copy.path;
    return Step::Held;
}

// What keeps copy from being replaced now, without waiting: the same checks before the game is
// ended, just before, and for a refusal at the last step. The last step opens the copy and the
// tool's new file beside it, and each is looked at as it will be opened.
DWORD LastStepObstacle(const SettingsCopy& copy, const CopyWork& work) {
    DWORD error = UnfitForReplacement(copy.path);
    if (error == ERROR_SUCCESS) error = ReplacementRefusal(copy.path);
    if (error == ERROR_SUCCESS && work.replacement.valid()) error = NewFileObstacle(work.replacement.temporaryPath());
    return error;
}

// Backs copy up (again: makes this repair's backup anew), copied again while another program
// rewrites the file, or, for a backup made again, holds the backup for a moment, as long as wait
// allows.
BackupResult BackUpWhileWaiting(const SettingsCopy& copy, bool again, CopyWork* work, SettingsRepair* repair,
                                const Deadline& wait, DWORD* error) {
    for (;;) {
        WidePath leftBehind;
        BackupResult result = again ? BackUpAgain(copy.path, work->inBackup, error, &work->kept, &leftBehind)
                                    : BackUpOnce(copy.path, error, &work->kept, &leftBehind);
        if (!leftBehind.empty()) repair->leftBehind = PathToShow(leftBehind);
        const bool tryAgain = *error == kErrorRewrittenDuringCopy || (again && IsHeldError(*error));
        if (result != BackupResult::Failed || !tryAgain || wait.Passed()) return result;
        wait.Wait(nullptr, kCopyAgainMs);
    }
}

// Keeps the player's settings beside copy, once: never the tool's own image, which has nothing
// to keep. A file not there has nothing to keep either, and that is no failure.
DWORD KeepPlayersSettings(const SettingsCopy& copy, CopyWork* work, SettingsRepair* repair, const Deadline& wait) {
    const WidePath backup = copy.path + L".bak";
    DWORD error = ERROR_SUCCESS;
    if (HoldsBytes(copy.path, GameSettingsImage()) && !IsFile(backup.c_str())) {
        work->backup = BackupResult::NothingToKeep;
        work->kept = SettingsNow(copy.path);
    } else {
        work->backup = BackUpWhileWaiting(copy, false, work, repair, wait, &error);
        if (work->backup == BackupResult::Made) work->inBackup = work->kept.bytes;
    }
    work->backedUp = work->backup != BackupResult::Failed;
    return work->backedUp ? ERROR_SUCCESS : error;
}

// Everything about one copy that can be found out with the game still running: whether it may
// be replaced at all, its backup, its new content written beside it, and whether anything holds
// it. Short of Ready, outcome and error say what stopped it.
Step MakeReady(const SettingsCopy& copy, CopyWork* work, SettingsOutcome* outcome, DWORD* error,
               SettingsRepair* repair, const Deadline& wait) {
    *outcome = SettingsOutcome::WriteFailed;
    // A redirected write would claim success for a file it never reached.
    *error = copy.unnamed ? kErrorCopyUnnamed : copy.redirected ? ERROR_ACCESS_DENIED : UnfitForReplacement(copy.path);
    if (*error == ERROR_SUCCESS && !work->backedUp) {
        *error = KeepPlayersSettings(copy, work, repair, wait);
        if (*error != ERROR_SUCCESS) *outcome = SettingsOutcome::BackupFailed;
    }
    if (*error == ERROR_SUCCESS && !work->replacement.valid()) {
        work->replacement = PrepareReplacement(copy.path, GameSettingsImage(), error, copy.create);
        if (!work->replacement.leftBehind().empty()) repair->leftBehind = PathToShow(work->replacement.leftBehind());
    }
    if (*error == ERROR_SUCCESS) *error = LastStepObstacle(copy, *work);
    if (*error == ERROR_SUCCESS) return Step::Ready;
    Step step = Stopped(copy, *error, outcome, work);
    if (step != Step::Held) work->replacement.Discard();
    return step;
}

// MakeReady for every copy still to try, again while one is held until wait has passed: Failed
// at the first failure, else Held when a copy is still held, else Ready. A hold does not stop
// the others being tried: a failure behind it must still be found while the game runs.
Step MakeAllReady(const std::vector<SettingsCopy>& copies, std::vector<CopyWork>* work, SettingsRepair* repair,
                  const Deadline& wait) {
    for (;;) {
        size_t firstHeld = copies.size();
        SettingsOutcome heldOutcome = SettingsOutcome::WriteFailed;
        DWORD heldError = ERROR_SUCCESS;
        for (size_t i = 0; i < copies.size(); ++i) {
            CopyWork& copy = (*work)[i];
            if (copy.step != Step::ToTry && copy.step != Step::Held) continue;
            SettingsOutcome outcome;
            DWORD error;
            copy.step = MakeReady(copies[i], &copy, &outcome, &error, repair, wait);
            if (copy.step == Step::Failed) {
                RecordFailure(repair, outcome, error, FileOf(copies[i], copy, error));
                return Step::Failed;
            }
            if (copy.step == Step::Held && firstHeld == copies.size()) {
                firstHeld = i;
                heldOutcome = outcome;
                heldError = error;
            }
        }
        if (firstHeld == copies.size()) return Step::Ready;
        if (wait.Passed()) {
            RecordFailure(repair, heldOutcome, heldError, (*work)[firstHeld].heldFile);
            return Step::Held;
        }
        wait.Wait(nullptr, kHoldPollMs);
    }
}

// The backup must hold what the file held when it is replaced, and must still be there. A file
// another program rewrote while the repair waited is backed up again where this repair made the
// backup and that backup still holds what it put there: the new copy takes its place in one step.
// Any other backup is not this repair's to overwrite, so the file is then left alone; so it is
// where this repair's backup was changed, even with the file as it was. A backup of
// this repair's that another program deleted is made anew. A file that now holds the image has
// nothing to replace (another repair did it); a file gone meanwhile leaves its backup as it is,
// holding the last settings there were, and the image takes the free name.
DWORD KeepWhatIsReplaced(const SettingsCopy& copy, CopyWork* work, SettingsRepair* repair, const Deadline& wait) {
    const WidePath backup = copy.path + L".bak";
    // A link made meanwhile would show the new content through the backup.
    if (SameFileOnDisk(copy.path.c_str(), backup.c_str())) return kErrorBackupIsTheFile;
    if (!IdentityOf(copy.path).exists) return ERROR_SUCCESS;
    if (HoldsBytes(copy.path, GameSettingsImage())) {
        work->kept = SettingsNow(copy.path);
        return ERROR_SUCCESS;
    }
    const bool unchanged = StillHolds(copy.path, work->kept);
    switch (work->backup) {
    case BackupResult::AlreadyKept: return unchanged ? ERROR_SUCCESS : kErrorChangedSinceKept;
    case BackupResult::Made:
        if (IsFile(backup.c_str())) {
            // Changed by another program: replacing the file would leave the player's settings nowhere.
            if (!HoldsBytes(backup, work->inBackup)) return kErrorOwnBackupRewritten;
            if (unchanged) return ERROR_SUCCESS;
            DWORD error = ERROR_SUCCESS;
            BackupResult again = BackUpWhileWaiting(copy, true, work, repair, wait, &error);
            if (again == BackupResult::Made) work->inBackup = work->kept.bytes;
            return again == BackupResult::Failed ? error : ERROR_SUCCESS;
        }
        break;  // deleted by another program: made anew below
    case BackupResult::NothingToKeep:
        if (unchanged) return ERROR_SUCCESS;
        break;
    case BackupResult::Failed: break;
    }
    work->backedUp = false;
    return KeepPlayersSettings(copy, work, repair, wait);
}

// Everything the last step will meet, asked once more just before the game is ended: seconds of
// waiting and the Restart Manager's question may have made the earlier answers stale. Obstacles,
// holds, and files rewritten since they were backed up; Failed ends the repair with the game
// running. unasked: a copy is held that Windows has not been asked about.
Step CheckAgain(const std::vector<SettingsCopy>& copies, std::vector<CopyWork>* work, SettingsRepair* repair,
                const Deadline& wait, bool* unasked) {
    Step result = Step::Ready;
    *unasked = false;
    for (size_t i = 0; i < copies.size(); ++i) {
        CopyWork& copy = (*work)[i];
        if (copy.step != Step::Ready && copy.step != Step::Held) continue;
        SettingsOutcome outcome = SettingsOutcome::WriteFailed;
        DWORD error = copy.backedUp ? KeepWhatIsReplaced(copies[i], &copy, repair, wait) : ERROR_SUCCESS;
        if (error != ERROR_SUCCESS && error != kErrorChangedSinceKept) outcome = SettingsOutcome::BackupFailed;
        if (error == ERROR_SUCCESS && copy.step == Step::Ready) error = LastStepObstacle(copies[i], copy);
        if (error != ERROR_SUCCESS) {
            const WidePath file = FileOf(copies[i], copy, error);
            copy.step = Stopped(copies[i], error, &outcome, &copy);
            if (copy.step != Step::Held) copy.replacement.Discard();
            // A hold is told as the failure it will be if it lasts; a later success undoes it.
            if (copy.step != Step::Skipped) RecordFailure(repair, outcome, error, file);
            if (copy.step == Step::Failed) return Step::Failed;
        }
        if (copy.step != Step::Held) continue;
        result = Step::Held;
        if (!copy.holdAsked) *unasked = true;
    }
    return result;
}

std::vector<WidePath> HeldPaths(const std::vector<CopyWork>& work) {
    std::vector<WidePath> held;
    for (const CopyWork& copy : work) {
        if (copy.step == Step::Held) held.push_back(copy.heldFile);
    }
    return held;
}

// Whether a file is still held that ending the game cannot free.
bool HeldByOthersOnly(const std::vector<SettingsCopy>& copies, const std::vector<CopyWork>& work) {
    for (size_t i = 0; i < copies.size(); ++i) {
        if (work[i].step == Step::Held && !GameMayHold(copies[i], work[i])) return true;
    }
    return false;
}

// The last step, tried again while a hold lasts, until the deadline. A refusal is asked about
// with the checks made before the game was ended: access denied may also be a file pending
// deletion, which goes once its last holder lets go, like a hold.
// The backup is looked at again before each new try: while the hold was waited out, another
// program may have deleted the backup or rewritten the file, and the file is never replaced while
// what it holds is kept nowhere else.
bool Commit(const SettingsCopy& copy, CopyWork* work, SettingsRepair* repair, const Deadline& deadline, DWORD* error) {
    for (;;) {
        if (work->replacement.Commit()) return true;
        *error = GetLastError();
        if (*error == ERROR_ACCESS_DENIED || *error == ERROR_SHARING_VIOLATION) {
            DWORD now = LastStepObstacle(copy, *work);
            *error = now == ERROR_SUCCESS ? ERROR_SHARING_VIOLATION : now;
        }
        if (!IsHeldError(*error) || deadline.Passed()) return false;
        deadline.Wait(nullptr, kHoldPollMs);
        DWORD kept = KeepWhatIsReplaced(copy, work, repair, deadline);
        if (kept != ERROR_SUCCESS) {
            *error = kept;
            return false;
        }
    }
}

}  // namespace

SettingsRepair RepairGameSettings(std::string_view folder, LocatedProcess game, const Deadline& deadline, bool alone) {
    SettingsRepair repair;
    // Seen through virtualization, a file in Program Files may be another file altogether; the
    // repair must see, back up and write the files that are really there.
    TokenFact toolVirtualized = StopOwnVirtualization();
    const std::vector<SettingsCopy> copies =
        SettingsCopies(folder, kSettingsFile, game.token.get(), game.virtualized, toolVirtualized);
    // Copies of the tool ended midway leave their temporary files behind; on a nearly full disk
    // they may be what keeps the repair from fitting.
    for (const SettingsCopy& copy : copies) {
        if (!copy.unnamed) RemoveAbandonedTemporaryFiles(WideFolderOf(copy.path), alone ? 0 : kAbandonedAfterSeconds);
    }

    std::vector<CopyWork> work(copies.size());
    const Deadline beforeEnding = deadline.Within(kHoldWaitMs);
    Step step = MakeAllReady(copies, &work, &repair, beforeEnding);
    if (step == Step::Failed) return repair;  // the game runs on; nothing was written

    // Ending the game costs the player the running game: it is done only for a repair that nothing
    // seen now keeps from being written. Each copy is asked about once while it is held, so this
    // ends.
    for (;;) {
        bool unasked = false;
        step = CheckAgain(copies, &work, &repair, beforeEnding, &unasked);
        if (step == Step::Failed) return repair;
        if (!unasked) break;
        // Ending the game frees a file only the game holds. Where Windows names the holders and
        // the game is not the only one, the player is told whom to close and the game runs on.
        if (JudgeHold(HoldersOf(HeldPaths(work)), game.id, &repair.holders) == HoldVerdict::OtherPrograms) {
            return repair;
        }
        for (CopyWork& copy : work) {
            if (copy.step == Step::Held) copy.holdAsked = true;
        }
    }

    // Windows ending the session closes the game itself: a file still held is no reason to end
    // it first, and no time is left to wait for the hold after. Nor is a hold of the backup or of
    // the tool's new file, which the game never opens.
    if (step == Step::Held && (deadline.CutShort() || HeldByOthersOnly(copies, work))) return repair;

    // From here on the game is ended, whatever follows: a game we may not end still gets its
    // settings fixed.
    GameFate fate = EndProcess(std::move(game.process), deadline) ? GameFate::Ended : GameFate::MayStillRun;
    if (step == Step::Held) {
        // The game itself may have been what held ra2.ini; now that it is gone, look again.
        repair.outcome = SettingsOutcome::Repaired;
        step = MakeAllReady(copies, &work, &repair, deadline);
    }
    repair.game = fate;
    if (step != Step::Ready) return repair;

    for (size_t i = 0; i < copies.size(); ++i) {
        if (work[i].step != Step::Ready) continue;
        DWORD error = KeepWhatIsReplaced(copies[i], &work[i], &repair, deadline);
        if (error == ERROR_SUCCESS) continue;
        if (copies[i].need == CopyNeed::IfAllowed) {
            work[i].step = Step::Skipped;
            continue;
        }
        RecordFailure(&repair, error == kErrorChangedSinceKept ? SettingsOutcome::WriteFailed : SettingsOutcome::BackupFailed,
             error, FileOf(copies[i], work[i], error));
        return repair;
    }

    // The copies the game reads first: one it does not read, which this tool writes only where
    // it may, never keeps those from being written, and its failure is no failure of the repair.
    bool anyWritten = false;
    for (CopyNeed need : {CopyNeed::Required, CopyNeed::IfAllowed}) {
        for (size_t i = 0; i < copies.size(); ++i) {
            if (work[i].step != Step::Ready || copies[i].need != need) continue;
            DWORD error = ERROR_SUCCESS;
            if (Commit(copies[i], &work[i], &repair, deadline, &error)) {
                anyWritten = true;
            } else if (need == CopyNeed::Required) {
                RecordFailure(&repair, anyWritten ? SettingsOutcome::CopyWriteFailed : SettingsOutcome::WriteFailed, error,
                     FileOf(copies[i], work[i], error));
                if (error == kErrorOriginalSetAside) {
                    repair.keptPath = PathToShow(work[i].replacement.keptPath());
                    repair.targetMissing = !IsFile(copies[i].path.c_str());
                }
                return repair;
            }
        }
    }
    return repair;
}

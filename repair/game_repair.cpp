#include "repair/game_repair.h"

#include <vector>

#include "platform/files.h"
#include "platform/process_token.h"
#include "repair/file_holders.h"
#include "repair/file_replace.h"
#include "repair/prepared_replacement.h"
#include "repair/process_termination.h"
#include "repair/replacement_checks.h"
#include "repair/settings_backup.h"
#include "repair/settings_copies.h"
#include "repair/settings_image.h"
#include "repair/temporary_files.h"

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
    FileIdentity kept;  // the file as it was when it was backed up, or found backed up already
    PreparedReplacement replacement;
};

// Out of line: it is called from many places, and each copy of it would weigh in the release.
__attribute__((noinline)) void Fail(SettingsRepair* repair, SettingsOutcome outcome, DWORD error, const WidePath& path) {
    repair->outcome = outcome;
    repair->error = error;
    repair->failedPath = PathToShow(path);
}

// What a copy that something stopped comes to: one the game does not read, which this tool may
// not write, is left as it is; a hold is waited out; anything else ends the repair.
Step Stopped(const SettingsCopy& copy, DWORD error, SettingsOutcome* outcome) {
    if (copy.need == CopyNeed::IfAllowed) return Step::Skipped;
    if (!IsHeldError(error)) return Step::Failed;
    // A hold is told as a write that failed, whichever step met it: the file is in use.
    *outcome = SettingsOutcome::WriteFailed;
    return Step::Held;
}

// What keeps copy from being replaced now, without waiting: the same checks before the game is
// ended, just before, and for a refusal at the last step.
DWORD Obstacle(const SettingsCopy& copy) {
    DWORD error = ReplacementBlocker(copy.path);
    return error == ERROR_SUCCESS ? ReplacementObstacle(copy.path) : error;
}

// Everything about one copy that can be found out with the game still running: whether it may
// be replaced at all, its backup, its new content written beside it, and whether anything holds
// it. Short of Ready, outcome and error say what stopped it.
Step MakeReady(const SettingsCopy& copy, CopyWork* work, SettingsOutcome* outcome, DWORD* error,
               SettingsRepair* repair) {
    *outcome = SettingsOutcome::WriteFailed;
    // A redirected write would claim success for a file it never reached.
    *error = copy.unnamed ? kErrorCopyUnnamed : copy.redirected ? ERROR_ACCESS_DENIED : ReplacementBlocker(copy.path);
    if (*error == ERROR_SUCCESS && !work->backedUp) {
        WidePath leftBehind;
        work->backup = BackUpOnce(copy.path, error, &work->kept, &leftBehind);
        if (!leftBehind.empty()) repair->leftBehind = PathToShow(leftBehind);
        work->backedUp = work->backup != BackupResult::Failed;
        if (work->backedUp) {
            *error = ERROR_SUCCESS;  // a file not there has nothing to keep, and that is no failure
        } else {
            *outcome = SettingsOutcome::BackupFailed;
        }
    }
    if (*error == ERROR_SUCCESS && !work->replacement.valid()) {
        work->replacement = PrepareReplacement(copy.path, GameSettingsImage(), error, copy.create);
        if (!work->replacement.leftBehind().empty()) repair->leftBehind = PathToShow(work->replacement.leftBehind());
    }
    if (*error == ERROR_SUCCESS) *error = ReplacementObstacle(copy.path);
    if (*error == ERROR_SUCCESS) return Step::Ready;
    Step step = Stopped(copy, *error, outcome);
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
            copy.step = MakeReady(copies[i], &copy, &outcome, &error, repair);
            if (copy.step == Step::Failed) {
                Fail(repair, outcome, error, copies[i].path);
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
            Fail(repair, heldOutcome, heldError, copies[firstHeld].path);
            return Step::Held;
        }
        wait.Wait(nullptr, kHoldPollMs);
    }
}

// The copies found ready, asked once more just before the game is ended: seconds of waiting and
// the Restart Manager's question may have made the earlier answer stale. Nothing waits here.
Step CheckAgain(const std::vector<SettingsCopy>& copies, std::vector<CopyWork>* work, SettingsRepair* repair) {
    Step result = Step::Ready;
    for (size_t i = 0; i < copies.size(); ++i) {
        CopyWork& copy = (*work)[i];
        if (copy.step == Step::Held) result = Step::Held;
        if (copy.step != Step::Ready) continue;
        DWORD error = Obstacle(copies[i]);
        if (error == ERROR_SUCCESS) continue;
        SettingsOutcome outcome = SettingsOutcome::WriteFailed;
        copy.step = Stopped(copies[i], error, &outcome);
        if (copy.step != Step::Held) copy.replacement.Discard();
        if (copy.step == Step::Failed) {
            Fail(repair, outcome, error, copies[i].path);
            return Step::Failed;
        }
        if (copy.step == Step::Held) result = Step::Held;
    }
    return result;
}

std::vector<WidePath> HeldPaths(const std::vector<SettingsCopy>& copies, const std::vector<CopyWork>& work) {
    std::vector<WidePath> held;
    for (size_t i = 0; i < copies.size(); ++i) {
        if (work[i].step == Step::Held) held.push_back(copies[i].path);
    }
    return held;
}

// The backup must hold what the file held when it is replaced. A file another program rewrote
// while the repair waited is backed up again where this repair made the backup; an earlier one
// is the player's and is never overwritten, so the file is then left alone.
DWORD KeepWhatIsReplaced(const SettingsCopy& copy, CopyWork* work) {
    if (IdentityOf(copy.path) == work->kept) return ERROR_SUCCESS;
    if (work->backup == BackupResult::AlreadyKept) return kErrorChangedMeanwhile;
    if (work->backup == BackupResult::Made && !DeleteFileW((copy.path + L".bak").c_str())) return GetLastError();
    DWORD error = ERROR_SUCCESS;
    work->backup = BackUpOnce(copy.path, &error, &work->kept);
    return work->backup == BackupResult::Failed ? error : ERROR_SUCCESS;
}

// The last step, tried again while a hold lasts, until the deadline. A refusal is asked about
// with the checks made before the game was ended: access denied may also be a file pending
// deletion, which goes once its last holder lets go, like a hold.
bool Commit(const SettingsCopy& copy, CopyWork* work, const Deadline& deadline, DWORD* error) {
    for (;;) {
        if (work->replacement.Commit()) return true;
        *error = GetLastError();
        if (*error == ERROR_ACCESS_DENIED) {
            DWORD now = Obstacle(copy);
            *error = now == ERROR_SUCCESS ? ERROR_SHARING_VIOLATION : now;
        }
        if (!IsHeldError(*error) || deadline.Passed()) return false;
        deadline.Wait(nullptr, kHoldPollMs);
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
    Step step = MakeAllReady(copies, &work, &repair, deadline.Within(kHoldWaitMs));
    if (step == Step::Failed) return repair;  // the game runs on; nothing was written

    if (step == Step::Held) {
        // Ending the game frees a file only the game holds. Where Windows names the holders and
        // the game is not the only one, the player is told whom to close and the game runs on.
        if (JudgeHold(HoldersOf(HeldPaths(copies, work)), game.id, &repair.holders) == HoldVerdict::OtherPrograms) {
            return repair;
        }
    }
    step = CheckAgain(copies, &work, &repair);
    if (step == Step::Failed) return repair;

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
        DWORD error = KeepWhatIsReplaced(copies[i], &work[i]);
        if (error == ERROR_SUCCESS) continue;
        if (copies[i].need == CopyNeed::IfAllowed) {
            work[i].step = Step::Skipped;
            continue;
        }
        Fail(&repair, error == kErrorChangedMeanwhile ? SettingsOutcome::WriteFailed : SettingsOutcome::BackupFailed,
             error, copies[i].path);
        return repair;
    }

    // The copies the game reads first: one it does not read, which this tool writes only where
    // it may, never keeps those from being written, and its failure is no failure of the repair.
    bool anyWritten = false;
    for (CopyNeed need : {CopyNeed::Required, CopyNeed::IfAllowed}) {
        for (size_t i = 0; i < copies.size(); ++i) {
            if (work[i].step != Step::Ready || copies[i].need != need) continue;
            DWORD error = ERROR_SUCCESS;
            if (Commit(copies[i], &work[i], deadline, &error)) {
                anyWritten = true;
            } else if (need == CopyNeed::Required) {
                Fail(&repair, anyWritten ? SettingsOutcome::CopyWriteFailed : SettingsOutcome::WriteFailed, error,
                     copies[i].path);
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

#include "repair/game_repair.h"

#include <vector>

#include "platform/process_token.h"
#include "repair/process_termination.h"
#include "repair/settings_copies.h"
#include "repair/settings_file.h"
#include "repair/settings_image.h"

namespace {

bool IsHeldError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// How far a copy got towards a write that only has to be moved into place.
enum class Step {
    ToTry,    // not tried yet, or held open when it was
    Ready,    // backed up, its new content beside it, nothing holding it
    Skipped,  // the game reads another copy, and this tool may not write this one
    Held,     // held open by another program, maybe the game
    Failed,
};

void Fail(SettingsRepair* repair, SettingsOutcome outcome, DWORD error, const Text& path) {
    repair->outcome = outcome;
    repair->error = error;
    repair->failedPath = path;
}

// Everything about one copy that can be found out with the game still running: whether it may
// be replaced at all, its backup, its new content written beside it, and whether anything holds it.
Step MakeReady(const SettingsCopy& copy, PreparedReplacement* replacement, SettingsRepair* repair) {
    SettingsOutcome outcome = SettingsOutcome::WriteFailed;
    // A redirected write would claim success for a file it never reached.
    DWORD error = copy.redirected ? ERROR_ACCESS_DENIED : ReplacementBlocker(copy.path);
    if (error == ERROR_SUCCESS) {
        if (BackUpOnce(copy.path, &error) == BackupResult::Failed) {
            outcome = SettingsOutcome::BackupFailed;
        } else {
            *replacement = PrepareReplacement(copy.path, GameSettingsImage(), &error);
            if (replacement->valid() && IsHeldOpen(copy.path, &error)) replacement->Discard();
            if (replacement->valid()) return Step::Ready;
        }
    }
    // The game reads another copy: one this tool may not write is left as it is, unbacked.
    if (copy.need == CopyNeed::IfAllowed && error == ERROR_ACCESS_DENIED) return Step::Skipped;
    // A hold is told as a write that failed, whichever step met it: the file is in use.
    bool held = IsHeldError(error);
    Fail(repair, held ? SettingsOutcome::WriteFailed : outcome, error, copy.path);
    return held ? Step::Held : Step::Failed;
}

// MakeReady for every copy still to try: Failed at the first failure, else Held when a copy is
// held, else Ready. A hold does not stop the others being tried: a failure behind it must still be
// found while the game runs.
Step MakeAllReady(const std::vector<SettingsCopy>& copies, std::vector<Step>* steps,
                  std::vector<PreparedReplacement>* replacements, SettingsRepair* repair) {
    SettingsRepair firstHold;
    bool held = false;
    for (size_t i = 0; i < copies.size(); ++i) {
        if ((*steps)[i] != Step::ToTry && (*steps)[i] != Step::Held) continue;
        (*steps)[i] = MakeReady(copies[i], &(*replacements)[i], repair);
        if ((*steps)[i] == Step::Failed) return Step::Failed;
        if ((*steps)[i] == Step::Held && !held) {
            held = true;
            firstHold = *repair;
        }
    }
    if (held) *repair = firstHold;
    return held ? Step::Held : Step::Ready;
}

}  // namespace

SettingsRepair RepairGameSettings(std::string_view folder, LocatedProcess game) {
    SettingsRepair repair;
    // Seen through virtualization, a file in Program Files may be another file altogether; the
    // repair must see, back up and write the files that are really there.
    TokenFact toolVirtualized = StopOwnVirtualization();
    const std::vector<SettingsCopy> copies =
        SettingsCopies(folder, kSettingsFile, game.token.get(), game.virtualized, toolVirtualized);
    // Copies of the tool ended midway leave their temporary files behind; on a nearly full disk
    // they may be what keeps the repair from fitting.
    for (const SettingsCopy& copy : copies) RemoveAbandonedTemporaryFiles(FolderWithSeparator(copy.path));

    std::vector<Step> steps(copies.size(), Step::ToTry);
    std::vector<PreparedReplacement> replacements(copies.size());
    Step step = MakeAllReady(copies, &steps, &replacements, &repair);
    if (step == Step::Failed) return repair;  // the game runs on; nothing was written

    // From here on the game is ended, whatever follows: a game we may not end still gets its
    // settings fixed.
    EndProcess(std::move(game.process));
    if (step == Step::Held) {
        // The game itself may have been what held ra2.ini; now that it is gone, look again.
        repair = SettingsRepair();
        step = MakeAllReady(copies, &steps, &replacements, &repair);
    }
    repair.gameEnded = true;
    if (step != Step::Ready) return repair;

    // The folder's own file first: when a VirtualStore copy then fails, the player can be told
    // exactly which file still holds the old settings.
    bool anyWritten = false;
    for (size_t i = 0; i < copies.size(); ++i) {
        if (steps[i] != Step::Ready) continue;
        if (!replacements[i].Commit()) {
            Fail(&repair, anyWritten ? SettingsOutcome::CopyWriteFailed : SettingsOutcome::WriteFailed, GetLastError(),
                 copies[i].path);
            return repair;
        }
        anyWritten = true;
    }
    return repair;
}

#include "repair/game_repair.h"

#include <vector>

#include "platform/process_token.h"
#include "repair/file_holders.h"
#include "repair/process_termination.h"
#include "repair/settings_copies.h"
#include "repair/settings_file.h"
#include "repair/settings_image.h"

namespace {

// How far a copy got towards a write that only has to be moved into place.
enum class Step {
    ToTry,    // not tried yet, or held open when it was
    Ready,    // backed up, its new content beside it, nothing holding it
    Skipped,  // the game reads another copy, and this tool may not write this one
    Held,     // held open by another program, maybe the game
    Failed,
};

void Fail(SettingsRepair* repair, SettingsOutcome outcome, DWORD error, const WidePath& path) {
    repair->outcome = outcome;
    repair->error = error;
    repair->failedPath = PathToShow(path);
}

// Everything about one copy that can be found out with the game still running: whether it may
// be replaced at all, its backup, its new content written beside it, and whether anything holds
// it. Short of Ready, outcome and error say what stopped it.
Step MakeReady(const SettingsCopy& copy, PreparedReplacement* replacement, SettingsOutcome* outcome, DWORD* error) {
    *outcome = SettingsOutcome::WriteFailed;
    // A redirected write would claim success for a file it never reached.
    *error = copy.unnamed ? kErrorCopyUnnamed : copy.redirected ? ERROR_ACCESS_DENIED : ReplacementBlocker(copy.path);
    if (*error == ERROR_SUCCESS) {
        if (BackUpOnce(copy.path, error) == BackupResult::Failed) {
            *outcome = SettingsOutcome::BackupFailed;
        } else {
            *replacement = PrepareReplacement(copy.path, GameSettingsImage(), error, copy.create);
            if (replacement->valid()) *error = ReplacementObstacle(copy.path);
            if (*error == ERROR_SUCCESS) return Step::Ready;
            replacement->Discard();
        }
    }
    // The game reads another copy: one this tool cannot write is left as it is.
    if (copy.need == CopyNeed::IfAllowed) return Step::Skipped;
    if (!IsHeldError(*error)) return Step::Failed;
    // A hold is told as a write that failed, whichever step met it: the file is in use.
    *outcome = SettingsOutcome::WriteFailed;
    return Step::Held;
}

// MakeReady, again while the copy is held, for up to kHoldWaitMs: a scanner's hold is over in a
// moment, and so is the game's own once the game has gone.
Step MakeReadyOrWait(const SettingsCopy& copy, PreparedReplacement* replacement, SettingsRepair* repair) {
    SettingsOutcome outcome;
    DWORD error;
    Step step = MakeReady(copy, replacement, &outcome, &error);
    for (DWORD waited = 0; step == Step::Held && waited < kHoldWaitMs; waited += kHoldPollMs) {
        Sleep(kHoldPollMs);
        step = MakeReady(copy, replacement, &outcome, &error);
    }
    if (step == Step::Held || step == Step::Failed) Fail(repair, outcome, error, copy.path);
    return step;
}

// MakeReady for every copy still to try: Failed at the first failure, else Held when a copy is
// held (heldPath, when given, receives the first held copy's path), else Ready. A hold does not
// stop the others being tried: a failure behind it must still be found while the game runs.
Step MakeAllReady(const std::vector<SettingsCopy>& copies, std::vector<Step>* steps,
                  std::vector<PreparedReplacement>* replacements, SettingsRepair* repair,
                  WidePath* heldPath = nullptr) {
    SettingsRepair firstHold;
    bool held = false;
    for (size_t i = 0; i < copies.size(); ++i) {
        if ((*steps)[i] != Step::ToTry && (*steps)[i] != Step::Held) continue;
        (*steps)[i] = MakeReadyOrWait(copies[i], &(*replacements)[i], repair);
        if ((*steps)[i] == Step::Failed) return Step::Failed;
        if ((*steps)[i] == Step::Held && !held) {
            held = true;
            firstHold = *repair;
            if (heldPath) *heldPath = copies[i].path;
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
    for (const SettingsCopy& copy : copies) {
        if (!copy.unnamed) RemoveAbandonedTemporaryFiles(WideFolderOf(copy.path));
    }

    std::vector<Step> steps(copies.size(), Step::ToTry);
    std::vector<PreparedReplacement> replacements(copies.size());
    WidePath heldPath;
    Step step = MakeAllReady(copies, &steps, &replacements, &repair, &heldPath);
    if (step == Step::Failed) return repair;  // the game runs on; nothing was written

    if (step == Step::Held) {
        // Ending the game frees a file only the game holds. Where Windows names the holders and
        // the game is not the only one, the player is told whom to close and the game runs on.
        if (JudgeHold(HoldersOf(heldPath), game.id, &repair.holders) == HoldVerdict::OtherPrograms) {
            return repair;
        }
    }

    // From here on the game is ended, whatever follows: a game we may not end still gets its
    // settings fixed.
    GameFate fate = EndProcess(std::move(game.process)) ? GameFate::Ended : GameFate::MayStillRun;
    if (step == Step::Held) {
        // The game itself may have been what held ra2.ini; now that it is gone, look again.
        repair = SettingsRepair();
        step = MakeAllReady(copies, &steps, &replacements, &repair);
    }
    repair.game = fate;
    if (step != Step::Ready) return repair;

    // The copies the game reads first: one it does not read, which this tool writes only where
    // it may, never keeps those from being written, and its failure is no failure of the repair.
    bool anyWritten = false;
    for (CopyNeed need : {CopyNeed::Required, CopyNeed::IfAllowed}) {
        for (size_t i = 0; i < copies.size(); ++i) {
            if (steps[i] != Step::Ready || copies[i].need != need) continue;
            if (replacements[i].Commit()) {
                anyWritten = true;
            } else if (need == CopyNeed::Required) {
                Fail(&repair, anyWritten ? SettingsOutcome::CopyWriteFailed : SettingsOutcome::WriteFailed,
                     GetLastError(), copies[i].path);
                return repair;
            }
        }
    }
    return repair;
}

#include "app/repair_command.h"

#include "app/click.h"
#include "app/elevated_restart.h"
#include "app/main_window.h"
#include "app/program_values.h"
#include "app/repair_off_thread.h"
#include "app/repair_texts.h"
#include "repair/settings/file_replace.h"
#include "repair/game_repair.h"
#include "repair/game/process_locator.h"
#include "repair/settings/replacement_checks.h"
#include "repair/settings/settings_backup.h"
#include "repair/settings/settings_copies.h"

namespace {

// A repair that needs more rights than this copy has: offer to start a copy that has them. The
// new copy reads no command line, so the player presses 一键修复 there once more.
void OfferElevatedRestart(Click& click, std::string_view question, std::string_view title) {
    if (click.ShowBox(question, MB_YESNO | MB_ICONQUESTION, title) != IDYES) return;
    DWORD error = RestartElevated(MainWindow);
    if (error == ERROR_SUCCESS) {
        DestroyMainWindow();
    } else if (error != ERROR_CANCELLED) {  // a declined consent prompt needs no word
        click.ShowBox(kRestartFailedText, MB_ICONWARNING, kRestartFailedTitle);
    }
}

void ReportGameNotFound(Click& click, const LocatedProcess& game) {
    switch (game.outcome) {
    case LocateOutcome::PathUnusable:
    case LocateOutcome::Found:
        // Telling the player to start a game that is already running would only confuse.
        if (game.error == ERROR_FILENAME_EXCED_RANGE) {
            click.ShowBox(kPathTooLongText, 0, kPathUnusableTitle);
            return;
        }
        if (game.error == ERROR_ACCESS_DENIED) {
            Elevation elevation = QueryElevation();
            if (elevation == Elevation::NotElevated) {
                OfferElevatedRestart(click, kRunsAsAdministratorText, kRunsAsAdministratorTitle);
                return;
            }
            // Administrator rights did not help: the game is protected, and saying "run as
            // administrator" again would send the player in a circle.
            if (elevation == Elevation::Elevated) {
                click.ShowBox(kPathRefusedText, 0, kPathUnusableTitle);
                return;
            }
        }
        click.ShowBox(kPathUnusableText, 0, kPathUnusableTitle);
        return;
    case LocateOutcome::SnapshotFailed:
        click.ShowBox(kSnapshotFailedText, 0, {});
        break;
    case LocateOutcome::NotRunning:
        break;
    }
    click.ShowBox(kNotRunningText, 0, kNotRunningTitle);
}

struct WriteCause {
    const char* cause;
    const char* advice;
};

WriteCause CauseOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_READ_ONLY: return {kReadOnlyCause, kReadOnlyAdvice};
    case kErrorIsAFolder: return {kFolderCause, kFolderAdvice};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return {kHeldCause, kHeldAdvice};
    case kErrorFileRefusesReplacement: return {kRefusedCause, kRefusedAdvice};
    case ERROR_ACCESS_DENIED: return {kDeniedCause, kDeniedAdvice};
    case kErrorCopyUnnamed: return {kUnnamedCause, kUnnamedAdvice};
    case kErrorFolderRefusesRenaming: return {kFolderRefusesCause, kFolderRefusesAdvice};
    case kErrorChangedSinceKept: return {kChangedCause, kChangedAdvice};
    case kErrorNotADiskFile: return {kNotADiskFileCause, kNotADiskFileAdvice};
    case kErrorLinkLoop: return {kLinkLoopCause, kLinkLoopAdvice};
    case kErrorPendingDeletion: return {kPendingDeletionCause, kPendingDeletionAdvice};
    case kErrorBackupPendingDeletion: return {kBackupPendingDeletionCause, kPendingDeletionAdvice};
    case kErrorBackupIsTheFile: return {kBackupIsTheFileCause, kBackupIsTheFileAdvice};
    case kErrorRewrittenDuringCopy: return {kChangingCause, kChangingAdvice};
    case kErrorOwnBackupRewritten: return {kBackupChangedCause, kChangedAdvice};
    case kErrorSettingsTooLarge: return {kTooLargeCause, kTooLargeAdvice};
    case kErrorBackupHeld: return {kBackupHeldCause, kHeldAdvice};
    case kErrorNewFileHeld: return {kNewFileHeldCause, kNewFileHeldAdvice};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return {kDiskFullCause, kDiskFullAdvice};
    default: return {kOtherCause, kOtherAdvice};
    }
}

// The same for a backup that could not be made: what keeps a copy from being made has causes of
// its own, and whatever Windows answers, the player is told something that fits.
WriteCause BackupCauseOf(DWORD error) {
    switch (error) {
    case ERROR_ALREADY_EXISTS: return {kBackupFolderCause, kFolderAdvice};
    case ERROR_ACCESS_DENIED: return {kBackupDeniedCause, kDeniedAdvice};
    case ERROR_FILE_READ_ONLY:
    case kErrorIsAFolder:
    case kErrorFileRefusesReplacement:
    case kErrorCopyUnnamed:
    case kErrorChangedSinceKept:
        break;
    default:
        if (CauseOf(error).cause != kOtherCause) return CauseOf(error);
        break;
    }
    return {kBackupOtherCause, kBackupFailedAdvice};
}

// A folder only an administrator may change, met by the backup or by the write: a copy with
// those rights can finish the repair, and the game is still running, so nothing is lost by
// offering it.
bool OfferedRights(Click& click, const SettingsRepair& repair) {
    if (repair.error != ERROR_ACCESS_DENIED || repair.game != GameFate::Running ||
        QueryElevation() != Elevation::NotElevated) {
        return false;
    }
    OfferElevatedRestart(click, ConcatText(kNeedsAdministratorText, repair.failedPath, kNeedsAdministratorQuestion),
                         kNeedsAdministratorTitle);
    return true;
}

// A temporary file that its folder refuses to let go is named, so that nothing stays unexplained.
Text LeftBehind(const SettingsRepair& repair) {
    return repair.leftBehind.empty() ? Text() : ConcatText(kLeftBehindText, repair.leftBehind);
}

const char* NothingChanged(GameFate game) {
    switch (game) {
    case GameFate::Running: return kGameRunningNothingChanged;
    case GameFate::Ended: return kGameEndedNothingChanged;
    case GameFate::MayStillRun: break;
    }
    return kGameMayRunNothingChanged;
}

// Which file, why, whether the game was ended, and what to do. Programs that Windows named as
// holding the file are named to the player, who can close them.
void ReportWriteFailed(Click& click, const SettingsRepair& repair) {
    if (repair.error == kErrorOriginalSetAside) {
        // Nothing is as it was: the player's settings are safe, under the name shown.
        click.ShowBox(ConcatText(kWriteFailedText, repair.failedPath, "\n\n", kSetAsideCause, repair.keptPath,
                               repair.targetMissing ? kSetAsideMissing : kSetAsideNew, "。",
                               repair.game == GameFate::Ended ? kGameEnded : kGameMayRun, "\n", kSetAsideAdvice),
                    0, kWriteFailedTitle);
        return;
    }
    WriteCause cause = CauseOf(repair.error);
    bool named = !repair.holders.empty();
    click.ShowBox(ConcatText(kWriteFailedText, repair.failedPath, "\n\n", named ? kHeldByCause : cause.cause,
                           repair.holders, named ? kHeldByEnd : "", NothingChanged(repair.game), "\n", cause.advice,
                           LeftBehind(repair)),
                0, kWriteFailedTitle);
}

// Another program may be called game.exe too (every RPG Maker game is): one whose folder lacks
// the game's archive is ended only when the player says so.
bool PlayerConfirmsNotTheGame(Click& click, const Text& folder) {
    Text question = ConcatText(kNotTheGameText, folder, kNotTheGameQuestion);
    return click.ShowBox(question, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, kNotTheGameTitle) == IDYES;
}

// Tells the player what a repair came to.
void ReportRepair(Click& click, const SettingsRepair& repair) {
    if (repair.outcome != SettingsOutcome::Repaired && OfferedRights(click, repair)) return;
    switch (repair.outcome) {
    case SettingsOutcome::Repaired:
        click.ShowBox(repair.game == GameFate::MayStillRun
                        ? ConcatText(kRepairedText, "\n\n", kGameMayRun, kRepairedGameMayRun)
                        : Text(kRepairedText),
                    0, kRepairedTitle);
        DestroyMainWindow();
        return;
    case SettingsOutcome::BackupFailed: {
        WriteCause cause = BackupCauseOf(repair.error);
        click.ShowBox(ConcatText(kBackupFailedText, repair.failedPath, "\n\n", cause.cause, NothingChanged(repair.game),
                               "\n", cause.advice, LeftBehind(repair)),
                    0, kBackupFailedTitle);
        return;
    }
    case SettingsOutcome::WriteFailed:
        ReportWriteFailed(click, repair);
        return;
    case SettingsOutcome::CopyWriteFailed:
        click.ShowBox(ConcatText(kCopyWriteFailedText, repair.failedPath, "\n",
                               repair.game == GameFate::Ended ? kGameEnded : kGameMayRun, kCopyWriteFailedAdvice),
                    0, kCopyWriteFailedTitle);
        return;
    }
}

}  // namespace

void RepairCommand() {
    // A click owns the window from the press until its box has been closed: another click that
    // arrives meanwhile is the click's to turn aside, whatever sent it.
    if (ClickUnderWay()) return;
    // One repair at a time on the machine: a copy that comes second waits its turn, then finds
    // the game as it is by then.
    Click click;
    if (!click.guarded()) {
        click.ShowBox(kNotStartedText, MB_ICONWARNING, kNotStartedTitle);
        return;
    }
    const GameFound& found = click.WaitFound();
    if (click.sessionEnding()) return;  // Windows is ending the session: nothing is started now
    if (found.turn == Turn::NotInTime) {
        click.ShowBox(kAnotherRepairText, MB_ICONWARNING, kAnotherRepairTitle);
        return;
    }
    if (found.turn == Turn::NotStarted) {
        click.ShowBox(kNotStartedText, MB_ICONWARNING, kNotStartedTitle);
        return;
    }
    SetControlText(编辑框1, found.game.path);

    // The folder is everything up to the last separator; the file name may be reported in any
    // letter case and a folder may itself contain "game.exe".
    GameDirectory = FolderWithSeparator(GetControlText(编辑框1));
    SetControlText(编辑框1, GameDirectory);

    if (CompareText(GetControlText(编辑框1), "") == 0) {
        click.StopWork();  // the lock is let go before the tool waits for the player
        ReportGameNotFound(click, found.game);
        return;
    }
    if (!found.game.holdsCompanion) {
        if (!PlayerConfirmsNotTheGame(click, GameDirectory) || click.sessionEnding()) {
            click.StopWork();  // after a No: the lock and the game are let go before anything else
            return;
        }
        click.Busy();
    }
    SettingsRepair repair;
    // A session that is ending has no player left to read a box: the tool just goes.
    if (click.Repair(GameDirectory, &repair) && !click.sessionEnding()) ReportRepair(click, repair);
}

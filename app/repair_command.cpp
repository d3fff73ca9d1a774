#include "app/repair_command.h"

#include "app/click.h"
#include "app/elevated_restart.h"
#include "app/main_window.h"
#include "app/program_values.h"
#include "app/repair_off_thread.h"
#include "repair/file_replace.h"
#include "repair/game_repair.h"
#include "repair/process_locator.h"
#include "repair/replacement_checks.h"
#include "repair/settings_backup.h"
#include "repair/settings_copies.h"

const char kRepairedTitle[] = "无需再次修复，请自行设置游戏密码！";
const char kRepairedText[] = "修复成功,尽情的体验游戏乐趣吧、";
// After kRepairedText and kGameMayRun: the game saves its own settings when it quits.
const char kRepairedGameMayRun[] = "如果它仍在运行,请退出游戏后再修复一次！";
const char kNotRunningTitle[] = "请先运行游戏";
const char kNotRunningText[] = "修复失败,先进游戏,然后切换出来点修复！";
const char kSnapshotFailedText[] = "创建进程快照失败";
const char kPathUnusableTitle[] = "无法读取游戏路径";
const char kPathUnusableText[] =
    "修复失败,找到了游戏但无法读取它的路径,请以管理员身份运行本工具,并确认游戏目录名只含中英文字符！";
const char kPathTooLongText[] =
    "修复失败,找到了游戏但它的路径太长(超过259个字符),无法读取。游戏没有被结束,设置没有改动。\n"
    "请把游戏放到路径较短的目录,然后再修复一次！";
const char kRunsAsAdministratorTitle[] = "游戏以管理员身份运行";
const char kRunsAsAdministratorText[] =
    "游戏正以管理员身份运行,本工具无法读取它的路径,也无法结束它。\n\n"
    "要以管理员身份重新启动本工具吗？重新启动后,请在新窗口中再点一次“一键修复”。";
const char kNotTheGameTitle[] = "这可能不是红警2";
const char kNotTheGameText[] = "找到的game.exe所在目录里没有ra2.mix,\n它可能是别的程序：\n";
const char kNotTheGameQuestion[] = "\n\n仍要结束它,并把设置写入这个目录吗？";
const char kBackupFailedTitle[] = "无法备份设置";
const char kBackupFailedText[] = "修复未进行：无法备份原来的设置文件\n";
const char kBackupFailedAdvice[] =
    "请腾出磁盘空间,删除名为ra2.ini.bak的文件夹,必要时以管理员身份运行本工具！";
const char kWriteFailedTitle[] = "写入设置失败";
const char kWriteFailedText[] = "修复失败,无法写入设置文件：\n";
const char kReadOnlyCause[] = "它是只读文件。";
const char kReadOnlyAdvice[] = "请去掉它的只读属性,然后再修复一次！";
const char kFolderCause[] = "这个名字被一个文件夹占用了,它不是设置文件。";
const char kFolderAdvice[] = "请删除这个文件夹或给它改名,然后再修复一次！";
const char kHeldCause[] = "它正被其他程序占用。";
const char kHeldAdvice[] = "请关闭占用它的程序,然后再修复一次！";
const char kHeldByCause[] = "它正被其他程序占用：";
const char kHeldByEnd[] = "。";
const char kRefusedCause[] = "它不允许被替换(文件本身的权限拒绝了修改,或者它正被其他程序使用)。";
const char kRefusedAdvice[] = "请在它的属性中允许修改,或以管理员身份运行本工具,然后再修复一次！";
const char kDeniedCause[] = "本工具没有权限写入这个目录。";
const char kDeniedAdvice[] = "请以管理员身份运行本工具,然后再修复一次！";
const char kUnnamedCause[] = "本工具找不到运行游戏的账户的用户文件夹(本工具是以另一个账户运行的)。";
const char kUnnamedAdvice[] = "请用运行游戏的账户运行本工具,然后再修复一次！";
const char kFolderRefusesCause[] = "它所在的目录允许新建文件,但不允许改名或删除文件。";
const char kFolderRefusesAdvice[] = "请在这个目录的属性中允许修改,或以管理员身份运行本工具,然后再修复一次！";
const char kChangedCause[] = "修复期间有其他程序改动了它,而ra2.ini.bak是以前的备份。";
const char kChangedAdvice[] = "请关闭改动它的程序,然后再修复一次！";
const char kSetAsideCause[] = "替换它时出错,原来的设置已改名保存为：";
const char kSetAsideMissing[] = "。ra2.ini已不存在";
const char kSetAsideNew[] = "。现在的ra2.ini是别的程序写入的";
const char kSetAsideAdvice[] = "请把那个文件改名回ra2.ini,然后再修复一次！";
const char kLeftBehindText[] = "\n\n目录不允许删除本工具留下的临时文件：";
const char kNotADiskFileCause[] = "它不是磁盘上的文件,而是设备、管道或套接字。";
const char kNotADiskFileAdvice[] = "请删除它或给它改名,然后再修复一次！";
const char kChangingCause[] = "复制它的时候,其他程序一直在改写它。";
const char kChangingAdvice[] = "请关闭正在改写它的程序,然后再修复一次！";
const char kLinkLoopCause[] = "它是一个链接,但链接绕回了自己,指不到任何文件。";
const char kLinkLoopAdvice[] = "请删除这个链接或给它改名,然后再修复一次！";
const char kPendingDeletionCause[] = "它刚被删除,但其他程序仍打开着它,在那个程序关闭它之前,Windows不允许使用这个名字。";
const char kBackupPendingDeletionCause[] =
    "ra2.ini.bak刚被删除,但其他程序仍打开着它,在那个程序关闭它之前,Windows不允许建立新的备份。";
const char kPendingDeletionAdvice[] = "请稍等片刻,或关闭打开着它的程序(例如杀毒、索引或同步软件),然后再修复一次！";
const char kBackupIsTheFileCause[] = "ra2.ini.bak不是备份,而是ra2.ini本身(指向它的链接,或同一个文件的另一个名字)。";
const char kBackupIsTheFileAdvice[] = "请给ra2.ini.bak改名(例如改为ra2.ini.old),然后再修复一次！";
const char kBackupChangedCause[] = "修复期间有其他程序改写了本工具刚做的备份ra2.ini.bak。";
const char kBackupFolderCause[] = "有一个名为ra2.ini.bak的文件夹,备份无法放在那里。";
const char kBackupDeniedCause[] = "Windows不允许本工具读取它,或在它所在的目录中新建文件。";
const char kBackupOtherCause[] = "Windows拒绝了读取或复制它。";
const char kBackupHeldCause[] = "本工具要用修复期间改动过的设置更新这份备份,但其他程序(例如杀毒软件)正打开着它。";
const char kNewFileHeldCause[] = "这是本工具刚写好的新设置文件,其他程序(例如杀毒软件)正打开着它,它无法替换ra2.ini。";
const char kNewFileHeldAdvice[] = "请稍等片刻,或暂时关闭杀毒软件,然后再修复一次！";
const char kTooLargeCause[] = "它比1 MB还大,不是游戏写的设置文件(游戏的设置文件只有几KB),本工具不会复制或替换它。";
const char kTooLargeAdvice[] = "请把它移到别处或给它改名(游戏会重新生成设置文件),然后再修复一次！";
const char kDiskFullCause[] = "磁盘空间不足。";
const char kDiskFullAdvice[] = "请腾出磁盘空间,然后再修复一次！";
const char kOtherCause[] = "Windows拒绝了写入。";
const char kOtherAdvice[] =
    "请确认它不是只读文件、没有被其他程序占用,必要时以管理员身份运行本工具,然后再修复一次！";
const char kGameRunningNothingChanged[] = "游戏仍在运行,设置没有改动。";
const char kGameEndedNothingChanged[] = "游戏已经结束,但设置没有改动。";
const char kGameMayRunNothingChanged[] = "本工具试图结束游戏,但它可能仍在运行;设置没有改动。";
const char kGameEnded[] = "游戏已经结束。";
const char kGameMayRun[] = "本工具试图结束游戏,但它可能仍在运行。";
const char kCopyWriteFailedTitle[] = "设置副本写入失败";
const char kCopyWriteFailedText[] = "修复未完成：游戏目录中的ra2.ini已修复,但游戏可能读取的这份副本无法写入：\n";
const char kCopyWriteFailedAdvice[] = "请确认它不是只读文件、没有被其他程序占用,然后再修复一次！";
const char kNeedsAdministratorTitle[] = "需要管理员权限";
const char kNeedsAdministratorText[] = "本工具没有权限写入游戏读取的设置文件：\n";
const char kNeedsAdministratorQuestion[] =
    "\n\n游戏仍在运行,设置没有改动。\n\n"
    "要以管理员身份重新启动本工具吗？重新启动后,请在新窗口中再点一次“一键修复”。";
const char kPathRefusedText[] =
    "修复失败,游戏拒绝了本工具的访问：本工具已经以管理员身份运行,但仍读不到游戏的位置,也无法结束它"
    "(它可能受到系统或安全软件的保护)。游戏没有被结束,设置没有改动。";
const char kAnotherRepairTitle[] = "另一个修复正在进行";
const char kAnotherRepairText[] =
    "修复未进行：本工具的另一个副本正在修复,几秒内没有完成。本工具没有结束游戏,也没有改动设置。\n"
    "请等它完成后再修复一次！";
const char kNotStartedTitle[] = "无法开始修复";
const char kNotStartedText[] =
    "修复未进行：系统资源不足,本工具无法开始修复。本工具没有结束游戏,也没有改动设置。\n"
    "请关闭一些程序,然后再修复一次！";
const char kRestartFailedTitle[] = "无法以管理员身份启动";
const char kRestartFailedText[] =
    "无法以管理员身份重新启动本工具。请关闭本工具,右键点击它,选择“以管理员身份运行”,然后再修复一次。";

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
    case kErrorChangedMeanwhile: return {kChangedCause, kChangedAdvice};
    case kErrorNotADiskFile: return {kNotADiskFileCause, kNotADiskFileAdvice};
    case kErrorLinkLoop: return {kLinkLoopCause, kLinkLoopAdvice};
    case kErrorPendingDeletion: return {kPendingDeletionCause, kPendingDeletionAdvice};
    case kErrorBackupPendingDeletion: return {kBackupPendingDeletionCause, kPendingDeletionAdvice};
    case kErrorBackupIsTheFile: return {kBackupIsTheFileCause, kBackupIsTheFileAdvice};
    case kErrorChangedWhileCopied: return {kChangingCause, kChangingAdvice};
    case kErrorBackupChanged: return {kBackupChangedCause, kChangedAdvice};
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
    case kErrorChangedMeanwhile:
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

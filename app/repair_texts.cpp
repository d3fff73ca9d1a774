/*
 * Holds the wording of the repair's boxes as constant char arrays. Several are whole messages,
 * while others are pieces joined at run time: a text, a path, a cause, the game's state and an
 * advice. Line breaks, colons and full stops at the ends of the pieces are therefore part of the
 * layout, and a changed ending shows up in the joined message. The header has to be included here:
 * a const array at namespace scope is private to its file in C++ unless an extern declaration
 * comes first, and other files could not link to it.
 */
#include "app/repair_texts.h"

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
// 259 is Windows' MAX_PATH of 260 less the terminating null. The text also promises that the game
// was not ended and nothing was written, so it fits only before either step.
const char kPathTooLongText[] =
    "修复失败,找到了游戏但它的路径太长(超过259个字符),无法读取。游戏没有被结束,设置没有改动。\n"
    "请把游戏放到路径较短的目录,然后再修复一次！";
const char kRunsAsAdministratorTitle[] = "游戏以管理员身份运行";
// Names the button to click by its caption, as kNeedsAdministratorQuestion does: if the caption
// changes, both texts must follow.
const char kRunsAsAdministratorText[] =
    "游戏正以管理员身份运行,本工具无法读取它的路径,也无法结束它。\n\n"
    "要以管理员身份重新启动本工具吗？重新启动后,请在新窗口中再点一次“一键修复”。";
const char kNotTheGameTitle[] = "这可能不是红警2";
// Ends in a line break so that the folder gets a line of its own; the question's two leading
// breaks then leave a blank line below it.
const char kNotTheGameText[] = "找到的game.exe所在目录里没有ra2.mix,\n它可能是别的程序：\n";
const char kNotTheGameQuestion[] = "\n\n仍要结束它,并把设置写入这个目录吗？";
const char kBackupFailedTitle[] = "无法备份设置";
const char kBackupFailedText[] = "修复未进行：无法备份原来的设置文件\n";
// One advice for several causes: a full disk, a folder in the backup's place (kBackupFolderCause)
// and missing rights (kBackupDeniedCause).
const char kBackupFailedAdvice[] =
    "请腾出磁盘空间,删除名为ra2.ini.bak的文件夹,必要时以管理员身份运行本工具！";
const char kWriteFailedTitle[] = "写入设置失败";
const char kWriteFailedText[] = "修复失败,无法写入设置文件：\n";
// In the causes "它" is the file whose path was shown just before, so a cause makes no sense
// without that path.
const char kReadOnlyCause[] = "它是只读文件。";
const char kReadOnlyAdvice[] = "请去掉它的只读属性,然后再修复一次！";
const char kFolderCause[] = "这个名字被一个文件夹占用了,它不是设置文件。";
const char kFolderAdvice[] = "请删除这个文件夹或给它改名,然后再修复一次！";
const char kHeldCause[] = "它正被其他程序占用。";
const char kHeldAdvice[] = "请关闭占用它的程序,然后再修复一次！";
// Unlike kHeldCause, not a full sentence: the names follow the colon and kHeldByEnd closes it.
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
// This and kSetAsideNew begin with the full stop that ends the sentence holding the path.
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
// Names no file, so it suits both ra2.ini and its backup.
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
// Says nothing of the settings, so it can stand where some were already written, as after
// kCopyWriteFailedText; kGameEndedNothingChanged would contradict that text.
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
// The wait is kTurnWaitMs, 8000 ms; when it runs out, TakeTurnAndFind returns before looking for
// the game.
const char kAnotherRepairText[] =
    "修复未进行：本工具的另一个副本正在修复,几秒内没有完成。本工具没有结束游戏,也没有改动设置。\n"
    "请等它完成后再修复一次！";
const char kNotStartedTitle[] = "无法开始修复";
// Fits Turn::NotStarted: with no thread, RepairOffThread::Repair returns false, so nothing was
// ended or written.
const char kNotStartedText[] =
    "修复未进行：系统资源不足,本工具无法开始修复。本工具没有结束游戏,也没有改动设置。\n"
    "请关闭一些程序,然后再修复一次！";
const char kRestartFailedTitle[] = "无法以管理员身份启动";
const char kRestartFailedText[] =
    "无法以管理员身份重新启动本工具。请关闭本工具,右键点击它,选择“以管理员身份运行”,然后再修复一次。";

#include "repair/repair_command.h"

#include "app/main_window.h"
#include "app/program_values.h"
#include "app/show_message.h"
#include "repair/process_locator.h"
#include "repair/process_termination.h"
#include "repair/settings_file.h"
#include "repair/settings_image.h"

namespace {

constexpr char kGameProcess[] = "game.exe";
constexpr char kSettingsFile[] = "ra2.ini";

void ReportGameNotFound(LocateOutcome outcome) {
    if (outcome == LocateOutcome::PathUnusable || outcome == LocateOutcome::Found) {
        // Telling the player to start a game that is already running would only confuse.
        ShowMessage("修复失败,找到了游戏但无法读取它的路径,请以管理员身份运行本工具,并确认游戏目录名只含中英文字符！",
                    0, "无法读取游戏路径");
    } else {
        ShowMessage("修复失败,先进游戏,然后切换出来点修复！", 0, "请先运行游戏");
    }
}

}  // namespace

void RepairCommand() {
    // One choice of game for the whole repair: the folder written is the folder of the game that
    // is ended, and the handle held since before its path was read is what ends it.
    LocatedProcess game = LocateAndOpenProcess(kGameProcess, false);
    SetControlText(编辑框1, game.path);

    // The folder is everything up to the last separator; the file name may be reported in any
    // letter case and a folder may itself contain "game.exe".
    GameDirectory = FolderWithSeparator(GetControlText(编辑框1));
    SetControlText(编辑框1, GameDirectory);

    if (CompareText(GetControlText(编辑框1), "") == 0) {
        ReportGameNotFound(game.outcome);
        return;
    }

    EndProcess(std::move(game.process));  // a game we may not end still gets its settings fixed
    Text settingsPath = ConcatText(GameDirectory, kSettingsFile);
    BackUpOnce(settingsPath);
    if (!WriteWholeFile(settingsPath, GameSettingsImage())) {
        ShowMessage("修复失败,无法写入ra2.ini：请确认它不是只读文件、没有被其他程序占用,必要时以管理员身份运行本工具！",
                    0, "写入设置失败");
        return;
    }
    ShowMessage("修复成功,尽情的体验游戏乐趣吧、", 0, "无需再次修复，请自行设置游戏密码！");
    DestroyMainWindow();
}

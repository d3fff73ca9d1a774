// The release players download (out/ra2fix.exe, 32-bit, stripped), driven as a player would under
// 32-bit Wine. Built for i686 like the release, so the window driver, the stand-in game and the
// code linked in here run the 32-bit calling conventions too. The runner
// (scripts/release-tests.sh) gives the release's Windows path in RA2FIX_RELEASE.
//
// Wine under qemu sometimes crashes by itself at start. A tool that ends before it has shown its
// window has crashed that way (the release itself never does so): only that step is retried,
// and the output says so.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "app/elevated_restart.h"
#include "platform/process_token.h"
#include "repair/settings/file_holders.h"
#include "repair/game/process_bitness.h"
#include "repair/settings/settings_copies.h"
#include "repair/settings/settings_image.h"
#include "repair/settings/temporary_files.h"
#include "tests/support/driver.h"
#include "tests/support/replaced_import.h"

namespace {

using namespace driver;

constexpr char kSuccessTitle[] = "无需再次修复，请自行设置游戏密码！";
constexpr char kNotRunningTitle[] = "请先运行游戏";
constexpr char kBackupFailedTitle[] = "无法备份设置";
constexpr char kNotTheGameTitle[] = "这可能不是红警2";
constexpr COLORREF kSchemeBorder = RGB(0, 60, 116);
const std::string kPlayerSettings = "[Options]\r\nGameSpeed=6\r\n" + std::string(3000, ';') + "\r\n";

BOOL WINAPI RefuseDeleting(LPCWSTR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

std::string Release() {
    const char* path = std::getenv("RA2FIX_RELEASE");
    return path ? path : "";
}

struct Tool {
    Program program;
    HWND window = nullptr;
};

class ReleaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FileExists(Release())) << "RA2FIX_RELEASE: " << Release(); }
    void TearDown() override {
        for (Program& program : programs_) Kill(program);
        for (const std::string& folder : folders_) RemoveFolderTree(folder);
    }

    Tool& StartTool() {
        tools_.emplace_back();
        Tool& tool = tools_.back();
        for (int attempt = 1; attempt <= 3; ++attempt) {
            tool.program = Start(Release());
            // Looked for in short turns, so a tool that has already ended is not waited for.
            DWORD begin = GetTickCount();
            while (!(tool.window = WaitForWindow(tool.program, "Ra2fixMainWindow", 500)) && IsRunning(tool.program) &&
                   GetTickCount() - begin < 60000) {
            }
            if (tool.window || IsRunning(tool.program)) break;
            DWORD code = 0;
            GetExitCodeProcess(tool.program.process.get(), &code);
            std::printf("emulator crash: the tool ended (code %08lx) before its window showed, which the release "
                        "itself never does; starting it again\n",
                        static_cast<unsigned long>(code));
        }
        EXPECT_NE(tool.window, nullptr) << "the release shows its window";
        return tool;
    }

    std::string Folder(const std::string& name) {
        folders_.push_back(NewTemporaryFolder(name));
        return folders_.back();
    }

    Program& StartGameIn(const std::string& folder, bool withArchive = true) {
        if (withArchive) {
            EXPECT_TRUE(WriteFileBytes(folder + kGameArchive, ""));
        }
        programs_.push_back(Start(CopyBuilt("stand_in_game.exe", folder, "game.exe")));
        EXPECT_TRUE(programs_.back().process.valid());
        EXPECT_NE(WaitForWindow(programs_.back(), "Ra2fixStandInGame", 60000), nullptr);
        return programs_.back();
    }

    // Clicks 一键修复; every Yes/No question gets answer, clicked; the box that ends the repair
    // is read and closed. Its title, and the questions' titles before it.
    std::vector<std::string> Repair(Tool& tool, int answer = IDYES) {
        std::vector<std::string> titles;
        BringToFront(tool.window);
        ClickControl(GetDlgItem(tool.window, 110));
        for (;;) {
            HWND box = WaitForMessageBox(tool.program, titles.empty() ? 60000 : 5000);
            if (!box) break;
            titles.push_back(ReadMessageBox(box).title);
            if (!HasButton(box, IDYES)) {
                PressOk(box);
                break;
            }
            EXPECT_TRUE(ClickButton(box, answer));
        }
        return titles;
    }

    std::string Read(const std::string& path) {
        std::string bytes;
        EXPECT_TRUE(ReadFileBytes(path, &bytes)) << path;
        return bytes;
    }

    std::deque<Tool> tools_;
    std::deque<Program> programs_;
    std::vector<std::string> folders_;
};

TEST_F(ReleaseTest, StartsAndEndsWithEscOrTheExitButton) {
    for (bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Esc" : "一键退出");
        Tool& tool = StartTool();
        ASSERT_NE(tool.window, nullptr);
        BringToFront(tool.window);
        if (byKey) {
            PressKey(VK_ESCAPE);
        } else {
            ClickControl(GetDlgItem(tool.window, 130));
        }
        DWORD code = 99;
        ASSERT_TRUE(WaitForExit(tool.program, &code, 60000));
        EXPECT_EQ(code, 0u);
    }
}

TEST_F(ReleaseTest, TheNoGameBoxIsSkinned) {
    ASSERT_TRUE(ProcessesNamed("game.exe").empty());
    Tool& tool = StartTool();
    ASSERT_NE(tool.window, nullptr);
    BringToFront(tool.window);
    ClickControl(GetDlgItem(tool.window, 110));
    HWND box = WaitForMessageBox(tool.program, 60000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ReadMessageBox(box).title, kNotRunningTitle);
    HWND ok = GetDlgItem(box, IDOK);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(WaitUntil([&] {
        RECT rect;
        GetClientRect(ok, &rect);
        POINT point = {1, rect.bottom / 2};
        ClientToScreen(ok, &point);
        return ScreenPixel(point) == kSchemeBorder;
    }, 10000)) << "the OK button carries the skin's border";
    PressOk(box);
    ASSERT_TRUE(WaitUntil([box] { return !IsWindow(box); })) << "the box stayed open";
    // Back in its message loop, the tool has done all it would after the box.
    EXPECT_TRUE(WaitUntilIdle(tool.window)) << "the tool's window no longer answers";
    DWORD code = 0;
    EXPECT_FALSE(WaitForExit(tool.program, &code, 0)) << "the tool stays after a failure";
}

TEST_F(ReleaseTest, RepairsAGameInAChineseFolderAndKeepsTheBackup) {
    std::string folder = Folder("红警2");
    ASSERT_TRUE(WriteFileBytes(folder + "ra2.ini", kPlayerSettings));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Program& game = StartGameIn(folder);
        Tool& tool = StartTool();
        ASSERT_NE(tool.window, nullptr);
        EXPECT_EQ(Repair(tool), std::vector<std::string>{kSuccessTitle});
        DWORD code = 99;
        EXPECT_TRUE(WaitForExit(tool.program, &code, 60000));
        EXPECT_EQ(code, 0u);
        EXPECT_FALSE(IsRunning(game));
        EXPECT_EQ(Read(folder + "ra2.ini"), std::string(GameSettingsImage()));
        EXPECT_EQ(Read(folder + "ra2.ini.bak"), kPlayerSettings) << "the player's own, also after round 2";
    }
}

TEST_F(ReleaseTest, RefusesToWriteWithoutABackup) {
    std::string folder = Folder("nobackup");
    ASSERT_TRUE(WriteFileBytes(folder + "ra2.ini", kPlayerSettings));
    ASSERT_TRUE(CreateDirectoryA((folder + "ra2.ini.bak").c_str(), nullptr));
    Program& game = StartGameIn(folder);
    Tool& tool = StartTool();
    ASSERT_NE(tool.window, nullptr);
    EXPECT_EQ(Repair(tool), std::vector<std::string>{kBackupFailedTitle});
    EXPECT_TRUE(IsRunning(game));
    EXPECT_EQ(Read(folder + "ra2.ini"), kPlayerSettings);
}

TEST_F(ReleaseTest, AsksBeforeEndingAnotherProgramCalledGameExe) {
    std::string folder = Folder("rpg");
    Program& other = StartGameIn(folder, false);
    Tool& tool = StartTool();
    ASSERT_NE(tool.window, nullptr);
    EXPECT_EQ(Repair(tool, IDNO), std::vector<std::string>{kNotTheGameTitle});
    EXPECT_TRUE(IsRunning(other));
    EXPECT_FALSE(FileExists(folder + "ra2.ini"));
}

// The restart as administrator cannot be offered under Wine, where every process is elevated;
// the question and the start, through the functions looked up at run time, are checked here.
// As the system says, whichever way: Wine 8 runs every process elevated, Wine 10 a normal one not.
TEST_F(ReleaseTest, TheElevationQueryAnswers) {
    const int system = SystemSaysElevated();
    ASSERT_NE(system, -1) << "Wine has elevation, as Vista and later do";
    EXPECT_EQ(QueryElevation(), system ? Elevation::Elevated : Elevation::NotElevated);
}

TEST_F(ReleaseTest, TheElevatedStartRunsAProgram) {
    std::string folder = Folder("elevated");
    std::string exe = CopyBuilt("stand_in_game.exe", folder, "elevated_copy.exe");
    EXPECT_EQ(StartElevated(Wide(exe).c_str(), Wide(folder.substr(0, folder.size() - 1)).c_str(), nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<DWORD> started;
    EXPECT_TRUE(WaitUntil([&] { return !(started = ProcessesNamed("elevated_copy.exe")).empty(); }, 60000));
    for (DWORD id : started) {
        programs_.emplace_back();
        programs_.back().process = UniqueHandle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    }
}

// The token and bitness questions a repair asks, through the functions looked up at run time and
// their 32-bit calling convention, held against what the system says. Wine virtualizes nothing,
// and this 32-bit prefix runs no 64-bit program.
TEST_F(ReleaseTest, TheTokenAndBitnessQuestionsAnswer) {
    const TokenFact afterStop = StopOwnVirtualization();  // asked of the system only once it is done
    EXPECT_EQ(afterStop, SystemSaysVirtualized() ? TokenFact::Yes : TokenFact::No);
    UniqueHandle token = OpenTokenOf(GetCurrentProcess(), TOKEN_QUERY);
    ASSERT_TRUE(token.valid());
    EXPECT_EQ(TokenIsElevated(token.get()), SystemSaysElevated() ? TokenFact::Yes : TokenFact::No);
    EXPECT_EQ(TokenIsVirtualized(token.get()), SystemSaysVirtualized() ? TokenFact::Yes : TokenFact::No);
    // IsWow64Process2 where kernel32 has it (Wine's does), IsWow64Process elsewhere.
    EXPECT_FALSE(IsWiderThanThisTool(GetCurrentProcessId()));
    EXPECT_EQ(TokenIsOwnUsers(token.get()), TokenFact::Yes) << "a process is its own user";

    // SeDebugPrivilege: enabled where the token holds it disabled, and never twice.
    const bool heldDisabled = SystemSaysPrivilegeHeldDisabled("SeDebugPrivilege");
    EXPECT_EQ(EnableDebugPrivilege(), heldDisabled);
    EXPECT_FALSE(EnableDebugPrivilege()) << "already enabled, or not held";
    if (heldDisabled) {
        DisableDebugPrivilege();
        EXPECT_TRUE(SystemSaysPrivilegeHeldDisabled("SeDebugPrivilege")) << "put back as it was";
    }
    // Whether the system virtualizes is the token's to say: it answers where there is any.
    EXPECT_EQ(SystemHasVirtualization(), SystemSaysVirtualized() != -1);

    // The shell's folder, asked with a token, names that token's user's VirtualStore.
    wchar_t programFiles[MAX_PATH] = {}, localAppData[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles), S_OK);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData), S_OK);
    UniqueHandle full = OpenTokenOf(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE);
    ASSERT_TRUE(full.valid());
    const std::wstring below = std::wstring(programFiles).substr(2) + L"\\ra2fix-release-test\\ra2.ini";
    std::vector<SettingsCopy> copies = SettingsCopies(Narrow(programFiles) + "\\ra2fix-release-test\\", "ra2.ini",
                                                      full.get(), TokenFact::Yes, TokenFact::No);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_TRUE(copies[1].path == std::wstring(localAppData) + L"\\VirtualStore" + below);
    EXPECT_TRUE(copies[1].create) << "no copy there: one is made";
}

// Who holds two files, asked in one question, through the Restart Manager's four functions looked
// up at run time with their 32-bit calling convention, held against the system's own answer:
// Wine's Restart Manager names no one, Windows names this process.
TEST_F(ReleaseTest, TheRestartManagerIsAskedWhoHoldsAFile) {
    std::string folder = Folder("held");
    std::vector<UniqueHandle> held;
    std::vector<std::wstring> files;
    for (const char* name : {"ra2.ini", "store.ini"}) {
        ASSERT_TRUE(WriteFileBytes(folder + name, "[Options]\r\n"));
        held.emplace_back(CreateFileA((folder + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.back().valid());
        files.push_back(Wide(folder + name));
    }
    FileHolders found = HoldersOf(files);
    const int system = SystemSaysHolderCount(files);
    ASSERT_NE(system, -1) << "the Restart Manager answers, as on Vista and later";
    EXPECT_EQ(found.count, std::min<unsigned>(static_cast<unsigned>(system), kMostHolders)) << "as the system says";
    for (unsigned i = 0; i < found.count; ++i) EXPECT_EQ(found.holders[i].processId, GetCurrentProcessId());
    EXPECT_EQ(JudgeHold(found, 0), found.count ? HoldVerdict::OtherPrograms : HoldVerdict::MayBeTheGame);
}

// A temporary file goes through the handle that made it, where deleting it by name is refused:
// the ntdll function looked up at run time is found and does its work in 32-bit code too.
TEST_F(ReleaseTest, ATemporaryFileGoesThroughTheHandleThatMadeIt) {
    std::string folder = Folder("creator");
    WidePath path;
    TemporaryFileNote note;
    UniqueHandle file = CreateTemporaryFile(Wide(folder), &path, &note);
    ASSERT_TRUE(file.valid());
    ASSERT_TRUE(WriteAll(file.get(), "partial", 7));
    {
        ReplacedImport refused("kernel32.dll", "DeleteFileW", reinterpret_cast<void*>(RefuseDeleting));
        ASSERT_TRUE(refused.active());
        EXPECT_TRUE(RemoveCreatedFile(std::move(file), path));
    }
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
}

}  // namespace

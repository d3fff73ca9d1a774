// Holds and turns end to end: other programs holding ra2.ini or the tool's own files, the game
// holding its own settings, another copy's repair first, and copies clicked together.
#include <windows.h>
#include <psapi.h>
#include <winioctl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "repair/repair_lock.h"
#include "repair/settings/settings_image.h"
#include "tests/support/box_texts.h"
#include "tests/support/driver.h"
#include "tests/support/skips.h"
#include "tests/win/repair_fixture.h"

namespace {

using namespace driver;
using namespace repair_fixture;

// Scanners, indexers and sync clients hold files open while sharing reading, writing and
// deleting, and may lock a range of bytes. Windows lets a file held that way be replaced by
// ReplaceFile, though never by a rename onto it (MS-FSCC, FileRenameInformation: the target was
// open): such a hold stops nothing, and the holder keeps reading what it opened.
TEST_F(RepairTest, AHoldThatSharesEverythingDoesNotStopTheRepair) {
    struct Case {
        const char* name;
        bool lockBytes;
    } cases[] = {
        {"held, sharing reading, writing and deleting", false},
        {"held that way, with its first bytes locked", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("shared");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        UniqueHandle held(CreateFileA(ini.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        OVERLAPPED start = {};
        if (c.lockBytes) {
            ASSERT_TRUE(LockFileEx(held.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 16, 0, &start));
        }
        Program& game = StartGameIn(folder);

        Outcome outcome = Repair();
        ExpectSuccess(outcome, folder);
        EXPECT_FALSE(IsRunning(game));
        char first[9] = {};
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(held.get(), first, 8, &got, nullptr) && std::string(first, got) == kPlayerSettings.substr(0, 8))
            << "the holder still reads what it opened";
        held.reset();
        EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
    }
}

// A real-time virus scanner: it opens each new file in the folder as soon as it can (the tool's
// own, by each name they take), sharing as share says, and keeps it holdMs. Files there at the
// start are not new.
class Scanner {
public:
    Scanner(const std::string& folder, DWORD share, DWORD holdMs)
        : folder_(folder), share_(share), holdMs_(holdMs), seen_(FilesIn(folder)), thread_([this] { Run(); }) {}
    ~Scanner() {
        stop_ = true;
        thread_.join();
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    // The names it opened, in order.
    std::vector<std::string> opened() {
        std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }

private:
    void Run() {
        struct Hold {
            UniqueHandle file;
            DWORD since;
        };
        std::deque<Hold> holds;
        while (!stop_) {
            for (const std::string& name : FilesIn(folder_)) {
                if (std::find(seen_.begin(), seen_.end(), name) != seen_.end()) continue;
                UniqueHandle file(CreateFileA((folder_ + name).c_str(), GENERIC_READ, share_, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
                if (!file.valid()) continue;  // its writer still has it: tried again in a moment
                seen_.push_back(name);
                holds.push_back({std::move(file), GetTickCount()});
                std::lock_guard<std::mutex> lock(mutex_);
                opened_.push_back(name);
            }
            while (!holds.empty() && GetTickCount() - holds.front().since >= holdMs_) holds.pop_front();
            Sleep(1);
        }
    }

    const std::string folder_;
    const DWORD share_, holdMs_;
    std::vector<std::string> seen_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> opened_;
    std::thread thread_;
};

// The tool's own new files are a scanner's too. One that shares deleting them, as scanners do,
// stops nothing: the new settings take ra2.ini's name by a rename, which such a hold allows,
// where ReplaceFile, which opens the new file sharing nothing, is refused. One that does not is
// waited for, then told as what it is, with the game running: ending it would free nothing.
TEST_F(RepairTest, AScannerHoldingTheToolsNewFilesEndsTheGameOnlyForARepair) {
    constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Case {
        const char* name;
        DWORD share, holdMs;
        bool repaired;
    } cases[] = {
        {"sharing everything, each file kept 12 s: repaired", kAll, 12000, true},
        {"sharing everything, each file kept 1 s: repaired", kAll, 1000, true},
        {"sharing all but deleting, each file kept 12 s: refused, the new file named, the game running",
         FILE_SHARE_READ | FILE_SHARE_WRITE, 12000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("scanned");
        const std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        Program& game = StartGameIn(folder);
        Outcome outcome;
        std::vector<std::string> opened;
        {
            Scanner scanner(folder, c.share, c.holdMs);
            outcome = Repair();
            opened = scanner.opened();
        }
        std::string names;
        for (const std::string& name : opened) names += name + " ";
        EXPECT_FALSE(opened.empty()) << "the scanner opened nothing";
        EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings) << "opened: " << names;
        if (c.repaired) {
            ExpectSuccess(outcome, folder);
            EXPECT_FALSE(IsRunning(game));
            EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
            continue;
        }
        EXPECT_EQ(outcome.title, told::kWriteFailedTitle) << outcome.text;
        const std::string named = told::kWriteFailedText + folder + "~r2";
        EXPECT_EQ(outcome.text.substr(0, named.size()), named) << outcome.text;
        const std::string cause = std::string("\n\n") + told::kNewFileHeldCause + told::kGameRunningNothingChanged +
                                  "\n" + told::kNewFileHeldAdvice;
        EXPECT_NE(outcome.text.find(cause), std::string::npos) << outcome.text;
        EXPECT_TRUE(IsRunning(game)) << "ending the game frees none of the tool's own files";
        EXPECT_EQ(Read(ini), kPlayerSettings);
        // The new file the scanner kept stays until it lets go: the next repair takes it away.
        Kill(game);
        StartGameIn(folder);
        ExpectSuccess(Repair(), folder);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
    }
}

// A scanner that looks at a file for a moment, or the game's own hold as it goes: a hold that
// ends soon after the game is ended is waited out. The holder here shares reading only, which
// keeps the file from being replaced while it lasts. Of the repair's 6 s, the wait before the game
// is ended takes at most 2: a hold 1.5 s past the game's exit leaves some 2.5 s to spare.
TEST_F(RepairTest, AHoldThatOutlastsTheGameByAMomentIsWaitedOut) {
    for (DWORD lingerMs : {300u, 1500u}) {
        SCOPED_TRACE(std::to_string(lingerMs) + " ms after the game has gone");
        std::string folder = Folder("moment");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        UniqueHandle held(CreateFileA(ini.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        Program& game = StartGameIn(folder);
        std::thread release([&] {
            WaitForSingleObject(game.process.get(), kDefaultWaitMs);
            Sleep(lingerMs);
            held.reset();
        });

        Outcome outcome = Repair();
        release.join();
        ExpectSuccess(outcome, folder);
        EXPECT_FALSE(IsRunning(game));
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
    }
}


// The game itself holding ra2.ini open (as it does while its options screen is open), sharing
// reading only: the hold outlasts the wait, Windows names the game as the holder (Wine's Restart
// Manager names no one, which counts the same), so the game is ended, and with it the hold.
TEST_F(RepairTest, AGameThatHoldsItsOwnSettingsIsEndedAndThenRepaired) {
    std::string folder = Folder("holding");
    ASSERT_TRUE(WriteFileBytes(folder + "ra2.ini", kPlayerSettings));
    ASSERT_TRUE(SetEnvironmentVariableA("RA2FIX_STAND_IN_HOLDS", "ra2.ini"));
    Program& game = StartGameIn(folder);
    SetEnvironmentVariableA("RA2FIX_STAND_IN_HOLDS", nullptr);
    // Held once an opening for deleting it is refused for sharing; a stand-in that could not take
    // the hold has ended instead.
    const std::string ini = folder + "ra2.ini";
    ASSERT_TRUE(WaitUntil([&] {
        UniqueHandle probe(CreateFileA(ini.c_str(), GENERIC_READ | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
        return !probe.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
    })) << "the stand-in game never held ra2.ini";

    Outcome outcome = Repair();
    ExpectSuccess(outcome, folder);
    EXPECT_FALSE(IsRunning(game));
    EXPECT_EQ(Read(folder + "ra2.ini.bak"), kPlayerSettings);
    EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
}

// Another copy of the tool holds the machine's repair lock for most of a repair's time: this copy's
// turn comes late, and its repair still has the whole of its own time. ra2.ini is held until half
// a second after the game has gone, as the game's own hold may linger: the repair waits out the
// hold, ends the game and waits again, which takes more than the time a late turn would have left
// of a budget shared with it: repaired. How long the box took is printed: the README's worst case
// from the click is the wait for the turn and a whole repair after it.
TEST_F(RepairTest, ATurnThatComesLateStillHasAWholeRepairsTime) {
    constexpr DWORD kOtherCopyRepairsMs = 5900;
    constexpr DWORD kLingersMs = 500;
    constexpr DWORD kStatedWorstCaseWithTurnMs = 18000;
    std::string folder = Folder("lateturn");
    UniqueHandle held = HeldSettings(folder);
    Program& game = StartGameIn(folder);
    std::thread release([&] {
        WaitForSingleObject(game.process.get(), kDefaultWaitMs);
        Sleep(kLingersMs);
        held.reset();
    });
    HWND window = StartTool();
    ASSERT_NE(window, nullptr);
    Program& tool = programs_.back();

    UniqueHandle lock = OpenRepairLock();
    ASSERT_TRUE(lock.valid());
    ASSERT_EQ(WaitForSingleObject(lock.get(), kDefaultWaitMs), WAIT_OBJECT_0) << "the lock was not free";
    DWORD clicked = GetTickCount();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
    Sleep(kOtherCopyRepairsMs);
    ReleaseMutex(lock.get());
    HWND box = WaitForMessageBox(tool, WithOwnWait(kStatedWorstCaseWithTurnMs + kBoxMarginMs, kOtherCopyRepairsMs, clicked));
    DWORD boxAfterMs = GetTickCount() - clicked;
    Kill(game);
    release.join();
    ASSERT_NE(box, nullptr);
    MessageBoxContent content = ReadMessageBox(box);
    PressOk(box);
    std::printf("the turn after %lu ms, the box after %lu ms\n", static_cast<unsigned long>(kOtherCopyRepairsMs),
                static_cast<unsigned long>(boxAfterMs));
    EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
    EXPECT_EQ(content.text, told::kRepairedText);
    ExpectWithin(boxAfterMs, kStatedWorstCaseWithTurnMs, kOtherCopyRepairsMs, "the box after a turn that came late");
    EXPECT_EQ(Read(folder + "ra2.ini"), Image());
    EXPECT_EQ(Read(folder + "ra2.ini.bak"), kPlayerSettings);
    EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
}

// Copies of the tool clicked together, while another program holds ra2.ini (sharing reading)
// until half a second after the clicks: one repair at a time, on the whole machine. The first
// repairs; the others then find the game gone and say so, never that Windows refused the write,
// and nothing is left behind.
TEST_F(RepairTest, CopiesClickedTogetherRepairOneAtATime) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string folder = Folder("together");
        std::string ini = folder + "ra2.ini";
        UniqueHandle held = HeldSettings(folder);
        Program& game = StartGameIn(folder);
        std::vector<Program*> tools;
        std::vector<HWND> windows;
        for (int copy = 0; copy < 3; ++copy) {
            windows.push_back(StartTool());
            ASSERT_NE(windows.back(), nullptr);
            tools.push_back(&programs_.back());
        }
        for (HWND window : windows) PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        Sleep(500);
        held.reset();

        int repaired = 0;
        for (Program* tool : tools) {
            HWND box = WaitForMessageBox(*tool, kStatedWorstCaseMs + kBoxMarginMs);
            ASSERT_NE(box, nullptr);
            MessageBoxContent content = ReadMessageBox(box);
            if (content.title == told::kRepairedTitle) {
                ++repaired;
            } else {
                EXPECT_EQ(content.title, told::kNotRunningTitle) << content.text;
            }
            PressOk(box);
        }
        EXPECT_EQ(repaired, 1);
        EXPECT_FALSE(IsRunning(game));
        EXPECT_EQ(Read(ini), Image());
        EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
        for (Program& program : programs_) Kill(program);
    }
}

}  // namespace

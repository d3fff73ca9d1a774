// The player's settings kept end to end: the backup made whole or not at all, never over another,
// never of the image, and the settings as they are when they are replaced, whatever another
// program does to ra2.ini meanwhile and whatever its size.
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

// The harness's small disk (a 1 MiB tmpfs, Z:<state>\small-disk\), or empty when there is none.
std::string SmallDisk() {
    const char* state = std::getenv("RA2FIX_WINE_STATE");
    if (!state) return std::string();
    std::string disk = std::string("Z:") + state + "/small-disk/";
    std::replace(disk.begin(), disk.end(), '/', '\\');
    ULARGE_INTEGER available, total;
    if (!GetDiskFreeSpaceExA(disk.c_str(), &available, &total, nullptr)) return std::string();
    return total.QuadPart <= 2 * 1024 * 1024 ? disk : std::string();
}

// Fills the disk until exactly `left` bytes remain free.
void FillDiskLeaving(const std::string& disk, ULONGLONG left) {
    std::string filler = disk + "filler";
    DeleteFileA(filler.c_str());
    ULARGE_INTEGER available;
    ASSERT_TRUE(GetDiskFreeSpaceExA(disk.c_str(), &available, nullptr, nullptr));
    ASSERT_GE(available.QuadPart, left);
    ASSERT_TRUE(WriteFileBytes(filler, std::string(available.QuadPart - left, 'f')));
    ASSERT_TRUE(GetDiskFreeSpaceExA(disk.c_str(), &available, nullptr, nullptr));
    ASSERT_EQ(available.QuadPart, left);
}


// The image never goes over the player's settings unless a whole backup of them is in place: a
// backup that cannot be made stops the repair before anything is written or ended. The backup
// itself is the player's whole file or nothing, never a part that would be kept forever.
TEST_F(RepairTest, NoOverwriteWithoutAWholeBackupOnANearlyFullDisk) {
    std::string disk = SmallDisk();
    if (disk.empty()) SKIP_UNLESS_CI("no small disk: the harness mounts one only when run as root");
    std::string folder = disk + "ra2-" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    folders_.push_back(folder);
    std::string settings = "[Options]\r\nGameSpeed=6\r\n";
    settings.resize(400 * 1000, ';');
    const std::string ini = folder + "ra2.ini";
    ASSERT_TRUE(WriteFileBytes(ini, settings));
    const Names untouched{"game.exe", "ra2.ini", "ra2.mix"};

    struct Case {
        const char* name;
        ULONGLONG free;
    } refused[] = {{"no space at all", 0}, {"100 KiB free", 100 * 1024}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Program& game = StartGameIn(folder);
        FillDiskLeaving(disk, c.free);
        Outcome outcome = Repair();
        EXPECT_EQ(outcome.title, told::kBackupFailedTitle);
        EXPECT_EQ(outcome.text, told::kBackupFailedText + ini + "\n\n" + told::kDiskFullCause +
                                    told::kGameRunningNothingChanged + "\n" + told::kDiskFullAdvice);
        EXPECT_FALSE(outcome.toolEnded);
        EXPECT_EQ(Read(ini), settings) << "the player's settings are untouched";
        EXPECT_EQ(FilesIn(folder), untouched) << "no partial backup, no leftovers";
        EXPECT_TRUE(IsRunning(game)) << "a repair that cannot go ahead ends nothing";
        Kill(game);
    }
    {
        SCOPED_TRACE("room for the backup and not a byte more: backed up, and the new settings do not fit");
        Program& game = StartGameIn(folder);
        FillDiskLeaving(disk, (settings.size() + 4095) / 4096 * 4096);
        Outcome outcome = Repair();
        EXPECT_EQ(outcome.title, told::kWriteFailedTitle);
        EXPECT_EQ(outcome.text, told::kWriteFailedText + ini + "\n\n" + told::kDiskFullCause +
                                    told::kGameRunningNothingChanged + "\n" + told::kDiskFullAdvice);
        EXPECT_EQ(Read(ini), settings);
        EXPECT_EQ(Read(folder + "ra2.ini.bak"), settings);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"}));
        EXPECT_TRUE(IsRunning(game)) << "found out before the game was ended";
        Kill(game);
        DeleteFileA((folder + "ra2.ini.bak").c_str());
    }
    {
        SCOPED_TRACE("room again: backed up and repaired");
        StartGameIn(folder);
        DeleteFileA((disk + "filler").c_str());
        ExpectSuccess(Repair(), folder);
        EXPECT_EQ(Read(folder + "ra2.ini.bak"), settings);
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"}));
    }
    DeleteFileA((disk + "filler").c_str());
}

// A settings file held open by another program cannot be backed up either; that case, in which
// the game is ended to free the file, is among the unwritable ones above.
TEST_F(RepairTest, NoOverwriteWhenTheSettingsCannotBeBackedUp) {
    std::string folder = Folder("nobackup");
    std::string ini = folder + "ra2.ini";
    ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
    ASSERT_TRUE(CreateDirectoryA((ini + ".bak").c_str(), nullptr));
    Program& game = StartGameIn(folder);

    Outcome outcome = Repair();
    EXPECT_EQ(outcome.title, told::kBackupFailedTitle);
    EXPECT_EQ(outcome.text, told::kBackupFailedText + ini + "\n\n" + told::kBackupFolderCause +
                                told::kGameRunningNothingChanged + "\n" + told::kFolderAdvice);
    EXPECT_EQ(outcome.editBox, folder) << "the folder stays shown";
    EXPECT_FALSE(outcome.toolEnded);
    EXPECT_EQ(Read(ini), kPlayerSettings) << "the player's file is untouched";
    EXPECT_TRUE(IsRunning(game)) << "nothing is ended";
    EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
}

// The tool may be ended at any moment, also while it copies the player's settings: the backup is
// then either the whole file or absent, never a part of it.
TEST_F(RepairTest, EndingTheToolDuringTheBackupLeavesNoPartialBackup) {
    std::string folder = Folder("ended");
    // As large as settings the tool copies can be, so that the copy takes a while and some of the
    // attempts end the tool during it.
    std::string settings = kPlayerSettings;
    while (2 * settings.size() <= 1 << 20) settings += settings;
    const std::string ini = folder + "ra2.ini";
    const std::string backup = folder + "ra2.ini.bak";
    // Each attempt ends the tool a while after the click; a backup found whole means that was too
    // late, none found means too early, or during the copy. The wait doubles until a backup is
    // found whole, however slow the machine is today; halving the interval then homes in on the
    // moment the copy is made, so most attempts end the tool around it.
    DWORD early = 0, late = 0;  // late: none yet found whole
    int whole = 0, absent = 0, partial = 0;
    for (int attempt = 0; attempt < 14; ++attempt) {
        DWORD delayMs = late ? (early + late) / 2 : std::max<DWORD>(2 * early, 250);
        ASSERT_LE(delayMs, kDefaultWaitMs) << "no backup was ever made";
        SCOPED_TRACE(delayMs);
        ASSERT_TRUE(WriteFileBytes(ini, settings));
        DeleteFileA(backup.c_str());
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        Sleep(delayMs);
        Kill(tool);
        Kill(game);

        if (!FileExists(backup)) {
            ++absent;
            early = delayMs;
        } else {
            std::string kept = Read(backup);
            EXPECT_EQ(kept.size(), settings.size()) << "a partial backup";
            ++(kept == settings ? whole : partial);
            late = delayMs;
        }
    }
    std::printf("backups: %d whole, %d not made, %d partial; copy made about %lu ms after the click\n",
                whole, absent, partial, static_cast<unsigned long>(late));
    EXPECT_EQ(partial, 0);
    // Both sides of the moment were reached, so some attempts ended the tool around the copy: with
    // only one outcome the search never found it, and the test would show nothing.
    EXPECT_GT(whole, 0) << "the tool was never ended after the copy";
    EXPECT_GT(absent, 0) << "the tool was never ended before the copy was whole";
}

// Another program holds ra2.ini (sharing reading and writing, not deleting) and a third rewrites
// it while the repair waits: the backup holds what ra2.ini held when it was replaced. Where this
// repair made the backup, it makes it again, beside the first and put in its place in one step: a
// folder watcher reading ra2.ini.bak throughout sees one whole version at every look, never none.
// The player's earlier backup is never overwritten, so the file is then left alone, and the game
// with it: the change is seen before the game is ended. The rewrite comes once the tool has had
// its first look (its prepared file is there), early in the wait before the game is ended or late
// in it; the hold ends within that wait, or after it. A rewrite of the same length whose last write
// is then set back, as FAT's two-second clock or a writer that still has the file open leaves it,
// is seen by its bytes.
TEST_F(RepairTest, ASettingsFileRewrittenWhileTheRepairWaitsIsNeverLost) {
    const std::string rewritten = "[Options]\r\nGameSpeed=4\r\n; rewritten while the tool waited\r\n";
    std::string sameLength = kPlayerSettings;
    sameLength.replace(sameLength.find("GameSpeed=6"), 11, "GameSpeed=2");
    const std::string earlier = "[Options]\r\nGameSpeed=2\r\n; an earlier backup\r\n";
    struct Case {
        const char* name;
        bool earlierBackup;
        DWORD rewriteAfterLookMs;  // after the tool's first look
        DWORD holdMs;              // after the click
        bool keepTime;             // the same length, the last write set back
    } cases[] = {
        {"backed up by this repair, rewritten at once, the hold over within the wait", false, 0, 1000, false},
        {"backed up by this repair, rewritten later, the hold outlasting the wait", false, 500, 3000, false},
        {"an earlier backup, rewritten at once, the hold over within the wait", true, 0, 1000, false},
        {"an earlier backup, rewritten later, the hold outlasting the wait", true, 500, 3000, false},
        {"backed up by this repair, the same length and last write", false, 0, 1000, true},
        {"an earlier backup, the same length and last write", true, 0, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& rewrite = c.keepTime ? sameLength : rewritten;
        std::string folder = Folder("rewritten");
        std::string ini = folder + "ra2.ini";
        UniqueHandle held = HeldSettings(folder, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (c.earlierBackup) {
            ASSERT_TRUE(WriteFileBytes(ini + ".bak", earlier));
        }
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        std::atomic<bool> clicked{false}, boxShown{false};
        std::atomic<DWORD> lookedAfterMs{0};
        std::thread others([&] {
            WaitUntil([&] { return clicked.load(); });
            DWORD click = GetTickCount();
            // The tool's first look ends with its new content prepared beside the file.
            WaitUntil([&] {
                for (const std::string& name : FilesIn(folder)) {
                    if (name.rfind("~r2", 0) == 0) return true;
                }
                return false;
            }, kDefaultWaitMs, 5);
            lookedAfterMs = GetTickCount() - click;
            Sleep(c.rewriteAfterLookMs);
            // The tool's own looks at the file (for deleting it, sharing everything) refuse a writer
            // that does not share deleting for their moment: the writer tries again, as an editor would.
            UniqueHandle writer;
            WaitUntil([&] {
                writer = UniqueHandle(CreateFileA(ini.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                return writer.valid();
            }, kDefaultWaitMs, 1);
            EXPECT_TRUE(writer.valid()) << "the rewrite could not open ra2.ini";
            FILETIME lastWrite = {};
            GetFileTime(writer.get(), nullptr, nullptr, &lastWrite);
            DWORD written = 0;
            WriteFile(writer.get(), rewrite.data(), static_cast<DWORD>(rewrite.size()), &written, nullptr);
            SetEndOfFile(writer.get());
            if (c.keepTime) SetFileTime(writer.get(), nullptr, nullptr, &lastWrite);
            writer.reset();
            DWORD since = GetTickCount() - click;
            if (since < c.holdMs) Sleep(c.holdMs - since);
            held.reset();
        });
        // Reads the backup as a folder watcher would, sharing everything so as to stop nothing.
        std::vector<std::string> watched;
        std::thread watcher([&] {
            bool seen = false;
            while (!boxShown) {
                UniqueHandle file(CreateFileA((ini + ".bak").c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                std::string bytes;
                if (!file.valid()) {
                    if (seen && GetLastError() == ERROR_FILE_NOT_FOUND) watched.push_back("(none)");
                    Sleep(1);
                    continue;
                }
                seen = true;
                char buffer[8192];
                DWORD got = 0;
                while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
                file.reset();
                if (bytes != kPlayerSettings && bytes != rewrite && bytes != earlier) {
                    watched.push_back(bytes.size() > 40 ? bytes.substr(0, 40) + "..." : bytes);
                }
                Sleep(1);  // a look every millisecond or so
            }
        });
        const DWORD pressed = GetTickCount();
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        clicked = true;
        HWND box = WaitForMessageBox(tool, WithOwnWait(kStatedWorstCaseMs + kBoxMarginMs, c.holdMs, pressed));
        boxShown = true;
        others.join();
        watcher.join();
        ASSERT_NE(box, nullptr);
        MessageBoxContent content = ReadMessageBox(box);
        PressOk(box);
        std::printf("%s: the first look done %lu ms after the click\n", c.name,
                    static_cast<unsigned long>(lookedAfterMs.load()));
        EXPECT_TRUE(watched.empty()) << "the watcher saw ra2.ini.bak as neither whole version, first: " << watched[0];
        if (!c.earlierBackup) {
            EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
            EXPECT_EQ(content.text, told::kRepairedText);
            EXPECT_FALSE(IsRunning(game));
            EXPECT_EQ(Read(ini), Image());
            EXPECT_EQ(Read(ini + ".bak"), rewrite) << "the backup holds what was replaced";
        } else {
            EXPECT_EQ(content.title, told::kWriteFailedTitle);
            EXPECT_EQ(content.text, told::kWriteFailedText + ini + "\n\n" + told::kChangedCause +
                                        told::kGameRunningNothingChanged + "\n" + told::kChangedAdvice);
            EXPECT_TRUE(IsRunning(game)) << "the change was seen before the game was ended";
            EXPECT_EQ(Read(ini), rewrite) << "left as the other program wrote it";
            EXPECT_EQ(Read(ini + ".bak"), earlier);
        }
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
        for (Program& program : programs_) Kill(program);
    }
}

// A ra2.ini.bak that is ra2.ini itself: a symbolic link to it, or another name of the same file.
// It keeps nothing, and replacing ra2.ini would show the image through it with the player's
// settings gone: refused before anything is made or ended, the box says why.
TEST_F(RepairTest, ABackupThatIsTheFileItselfIsRefused) {
    struct Case {
        const char* name;
        bool symbolic;
    } cases[] = {
        {"a symbolic link to ra2.ini", true},
        {"a hard link: another name of ra2.ini", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("selfbackup");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, kPlayerSettings));
        if (c.symbolic) {
            if (!MakeSymbolicLink(ini + ".bak", ini)) {
                SKIP_UNLESS_CI("a symbolic link could not be made");
            }
        } else {
            ASSERT_TRUE(CreateHardLinkA((ini + ".bak").c_str(), ini.c_str(), nullptr));
        }
        Program& game = StartGameIn(folder);
        Outcome outcome = Repair();
        EXPECT_EQ(outcome.title, told::kBackupFailedTitle);
        EXPECT_EQ(outcome.text, told::kBackupFailedText + ini + "\n\n" + told::kBackupIsTheFileCause +
                                    told::kGameRunningNothingChanged + "\n" + told::kBackupIsTheFileAdvice);
        EXPECT_FALSE(outcome.toolEnded);
        EXPECT_TRUE(IsRunning(game));
        EXPECT_EQ(Read(ini), kPlayerSettings) << "the player's bytes where they were";
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "nothing made";
        for (Program& program : programs_) Kill(program);
    }
}

// Another program holds ra2.ini while the repair waits (reading, sharing reading and writing:
// backing it up is allowed, replacing it is not) and deletes it as its hold ends. The backup this
// repair made holds the player's last settings and stays; the image takes the free name, as it
// would a name the game never wrote. The hold ends within the wait before the game is ended, or
// after it.
TEST_F(RepairTest, ASettingsFileDeletedDuringTheWaitKeepsItsBackup) {
    for (DWORD holdMs : {1000u, 3000u}) {
        SCOPED_TRACE("held for " + std::to_string(holdMs) + " ms");
        std::string folder = Folder("deleted");
        std::string ini = folder + "ra2.ini";
        UniqueHandle held = HeldSettings(folder, FILE_SHARE_READ | FILE_SHARE_WRITE);
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        const DWORD pressed = GetTickCount();
        std::thread holder([&] {
            Sleep(holdMs);
            held.reset();
            DeleteFileA(ini.c_str());
        });
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        HWND box = WaitForMessageBox(tool, WithOwnWait(kStatedWorstCaseMs + kBoxMarginMs, holdMs, pressed));
        holder.join();
        ASSERT_NE(box, nullptr);
        MessageBoxContent content = ReadMessageBox(box);
        PressOk(box);
        EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
        EXPECT_EQ(content.text, told::kRepairedText);
        EXPECT_FALSE(IsRunning(game));
        EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings) << "the player's settings are kept";
        EXPECT_EQ(Read(ini), Image());
        EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
        for (Program& program : programs_) Kill(program);
    }
}

// A file that already holds the image has nothing to keep: no backup is made of the tool's own
// settings, which would stand in for the player's ever after.
TEST_F(RepairTest, SettingsThatAreTheImageAlreadyAreNotBackedUp) {
    std::string folder = Folder("already");
    ASSERT_TRUE(WriteFileBytes(folder + "ra2.ini", Image()));
    StartGameIn(folder);
    ExpectSuccess(Repair(), folder);
    EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.mix"})) << "no backup of the image";
}

ULONGLONG FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// count bytes of the file at path from offset at, or what there is of them.
std::string ReadAt(const std::string& path, ULONGLONG at, size_t count) {
    UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes(count, '\0');
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(at);
    DWORD got = 0;
    if (!file.valid() || !SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN) ||
        !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(count), &got, nullptr)) {
        return std::string();
    }
    bytes.resize(got);
    return bytes;
}

// A ra2.ini of any size or kind, sparse included (one of gigabytes costs its maker no disk): the
// game writes a couple of kilobytes, and a file of more than a mebibyte is none of its settings.
// It is refused before anything is made or ended, whether or not an earlier backup is there; the
// box comes in the click's time, and the tool's memory stays within a few mebibytes of its repair
// of a file of one mebibyte, the largest it takes.
TEST_F(RepairTest, ASettingsFileOfAnySizeIsAnsweredInTimeAndInBoundedMemory) {
    constexpr ULONGLONG kMiB = 1 << 20;
    constexpr ULONGLONG kMemoryAllowance = 16 * kMiB;
    struct Case {
        const char* name;
        ULONGLONG size;
        bool earlierBackup;
        bool repaired;
    } cases[] = {
        {"one mebibyte, the largest settings taken: repaired", kMiB, false, true},
        {"a byte more: refused", kMiB + 1, false, false},
        {"300 MiB, sparse: refused", 300 * kMiB, false, false},
        {"3 GiB, sparse: refused", 3072 * kMiB, false, false},
        {"3 GiB, sparse, with an earlier backup: refused, the backup kept", 3072 * kMiB, true, false},
    };
    const std::string kMark = "[Options]\r\nGameSpeed=6\r\n";
    SIZE_T referencePeak = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("large");
        const std::string ini = folder + "ra2.ini";
        const ULONGLONG marks[] = {0, c.size / 2, c.size - kMark.size()};
        {
            // Marks at its start, middle and end; what lies between is a hole where the file
            // system makes one.
            UniqueHandle file(CreateFileA(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                          nullptr));
            ASSERT_TRUE(file.valid());
            DWORD ignored = 0;
            DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
            for (ULONGLONG at : marks) {
                LARGE_INTEGER position;
                position.QuadPart = static_cast<LONGLONG>(at);
                DWORD written = 0;
                ASSERT_TRUE(SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN));
                ASSERT_TRUE(WriteFile(file.get(), kMark.data(), static_cast<DWORD>(kMark.size()), &written, nullptr));
            }
        }
        if (c.earlierBackup) {
            ASSERT_TRUE(WriteFileBytes(ini + ".bak", kPlayerSettings));
        }
        Names before = FilesIn(folder);
        before.push_back("game.exe");
        before.push_back("ra2.mix");
        std::sort(before.begin(), before.end());
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();

        const DWORD clicked = GetTickCount();
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        HWND box = WaitForMessageBox(tool, kStatedWorstCaseMs + kBoxMarginMs);
        const DWORD boxAfterMs = GetTickCount() - clicked;
        ASSERT_NE(box, nullptr);
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof memory;
        EXPECT_TRUE(GetProcessMemoryInfo(tool.process.get(), &memory, sizeof memory));
        MessageBoxContent content = ReadMessageBox(box);
        PressOk(box);
        ExpectWithin(boxAfterMs, kStatedWorstCaseMs, 0, "the box for a settings file of any size");
        std::printf("%s: the box after %lu ms, the tool's peak private bytes %lu KiB\n", c.name,
                    static_cast<unsigned long>(boxAfterMs), static_cast<unsigned long>(memory.PeakPagefileUsage / 1024));
        if (c.repaired) {
            referencePeak = memory.PeakPagefileUsage;
            EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
            DWORD code = 1;
            EXPECT_TRUE(WaitForExit(tool, &code));
            EXPECT_EQ(Read(ini), Image());
            EXPECT_EQ(FileSize(ini + ".bak"), c.size) << "the player's settings are in the backup";
            EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.ini.bak", "ra2.mix"})) << "no leftovers";
            continue;
        }
        EXPECT_EQ(content.title, told::kWriteFailedTitle);
        EXPECT_EQ(content.text, told::kWriteFailedText + ini + "\n\n" + told::kTooLargeCause +
                                    told::kGameRunningNothingChanged + "\n" + told::kTooLargeAdvice);
        EXPECT_TRUE(IsRunning(game)) << "nothing is ended for a file that is not replaced";
        EXPECT_TRUE(WaitUntilIdle(window) && IsRunning(tool)) << "the tool stays, ready for another click";
        EXPECT_EQ(FilesIn(folder), before) << "nothing made, nothing left behind";
        EXPECT_EQ(FileSize(ini), c.size);
        for (ULONGLONG at : marks) EXPECT_EQ(ReadAt(ini, at, kMark.size()), kMark) << "the mark at " << at;
        if (c.earlierBackup) {
            EXPECT_EQ(Read(ini + ".bak"), kPlayerSettings) << "the earlier backup is kept";
        }
        ASSERT_NE(referencePeak, 0u) << "the first row, the repair of a mebibyte, is the measure";
        EXPECT_LE(memory.PeakPagefileUsage, referencePeak + kMemoryAllowance)
            << "peak private bytes " << memory.PeakPagefileUsage << " against " << referencePeak
            << " for the repair of a mebibyte";
        for (Program& program : programs_) Kill(program);
    }
}

// Another program rewrites ra2.ini while the tool copies it, in place and at the same length, as a
// game saving its options would; each rewrite is dated anew, as a write a clock tick later is. A
// copy that saw a rewrite may hold neither version: it is made again, and the backup is one whole
// version once the rewriting stops. A file that keeps changing through the wait is not backed up,
// the game runs on, and the box says why.
TEST_F(RepairTest, ASettingsFileRewrittenWhileItIsCopiedIsCopiedAgain) {
    struct Case {
        const char* name;
        DWORD rewriteForMs;  // after the click; INFINITE: until the box
    } cases[] = {
        {"rewritten for a second: copied again once it stops", 1000},
        {"rewritten throughout: not backed up, and told", INFINITE},
    };
    const std::string head = "[Options]\r\nGameSpeed=6\r\n;";
    // Each rewrite puts 4 KiB of one letter at the start of the body, the other letter each time:
    // the file is always one of two whole versions.
    constexpr size_t kRewritten = 4096, kBody = 1 << 19;
    const std::string version[] = {head + std::string(kBody, 'a') + "\r\n",
                                   head + std::string(kRewritten, 'b') + std::string(kBody - kRewritten, 'a') + "\r\n"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = Folder("copying");
        std::string ini = folder + "ra2.ini";
        ASSERT_TRUE(WriteFileBytes(ini, version[0]));
        Program& game = StartGameIn(folder);
        HWND window = StartTool();
        ASSERT_NE(window, nullptr);
        Program& tool = programs_.back();
        std::atomic<bool> stop{false};
        std::atomic<unsigned> rewrites{0};
        const DWORD clicked = GetTickCount();
        std::thread writer([&] {
            FILETIME now;
            GetSystemTimeAsFileTime(&now);
            ULARGE_INTEGER dated = {{now.dwLowDateTime, now.dwHighDateTime}};
            while (!stop && (c.rewriteForMs == INFINITE || GetTickCount() - clicked < c.rewriteForMs)) {
                UniqueHandle file(CreateFileA(ini.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                const std::string& next = version[rewrites % 2 == 0 ? 1 : 0];
                DWORD written = 0;
                SetFilePointer(file.get(), static_cast<LONG>(head.size()), nullptr, FILE_BEGIN);
                WriteFile(file.get(), next.data() + head.size(), kRewritten, &written, nullptr);
                dated.QuadPart += 10000;  // a millisecond later each time
                const FILETIME stamp = {dated.LowPart, dated.HighPart};
                SetFileTime(file.get(), nullptr, nullptr, &stamp);
                ++rewrites;
            }
        });
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), 0);
        // Rewritten throughout, the file is waited for as a hold is.
        const DWORD ownWaitMs = c.rewriteForMs == INFINITE ? kStatedHoldWaitMs : c.rewriteForMs;
        HWND box = WaitForMessageBox(tool, WithOwnWait(kStatedWorstCaseMs + kBoxMarginMs, ownWaitMs, clicked));
        stop = true;
        writer.join();
        ASSERT_NE(box, nullptr);
        MessageBoxContent content = ReadMessageBox(box);
        PressOk(box);
        std::printf("%s: %u rewrites\n", c.name, rewrites.load());
        if (c.rewriteForMs != INFINITE) {
            EXPECT_EQ(content.title, told::kRepairedTitle) << content.text;
            EXPECT_FALSE(IsRunning(game));
            std::string kept = Read(ini + ".bak");
            EXPECT_TRUE(kept == version[0] || kept == version[1]) << "the backup is one whole version, not a mix of two";
        } else {
            EXPECT_EQ(content.title, told::kBackupFailedTitle);
            EXPECT_EQ(content.text, told::kBackupFailedText + ini + "\n\n" + told::kChangingCause +
                                        told::kGameRunningNothingChanged + "\n" + told::kChangingAdvice);
            EXPECT_TRUE(IsRunning(game));
            EXPECT_EQ(FilesIn(folder), (Names{"game.exe", "ra2.ini", "ra2.mix"})) << "no backup, nothing left";
        }
        for (Program& program : programs_) Kill(program);
    }
}

}  // namespace

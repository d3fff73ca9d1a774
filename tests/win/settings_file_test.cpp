// Writing ra2.ini: all or nothing, and the player's first settings kept in ra2.ini.bak.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/settings/file_replace.h"
#include "repair/settings/prepared_replacement.h"
#include "repair/settings/replacement_checks.h"
#include "repair/settings/settings_backup.h"
#include "repair/settings/temporary_files.h"
#include "repair/settings/settings_image.h"
#include "tests/support/driver.h"
#include "tests/support/replaced_import.h"

namespace {

using namespace driver;

const std::string kOldSettings = "[Options]\r\nGameSpeed=6\r\n" + std::string(3000, ';') + "\r\n";

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = NewTemporaryFolder("settings");
        ASSERT_FALSE(folder_.empty());
        ini_ = folder_ + "ra2.ini";
    }
    void TearDown() override { RemoveFolderTree(folder_); }

    std::string Read(const std::string& path) {
        std::string bytes;
        EXPECT_TRUE(ReadFileBytes(path, &bytes)) << path;
        return bytes;
    }

    // Every file in the folder: nothing may be left behind by a failed or finished write.
    std::vector<std::string> FilesInFolder() { return driver::FilesIn(folder_); }

    std::string folder_;
    std::string ini_;
};

std::string Image() {
    return std::string(GameSettingsImage());
}

// On Windows an ACL can let a program create files in a folder and refuse it their deletion and
// renaming: whoever opens such a file by name is refused the right, while the handle that created
// it holds every right it asked for. Wine keeps no such ACLs; these stand in for the refusal.
std::wstring refusingFolder;

bool InRefusingFolder(LPCWSTR path) {
    return !refusingFolder.empty() && _wcsnicmp(path, refusingFolder.c_str(), refusingFolder.size()) == 0;
}

template <class Function>
Function Kernel32(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

BOOL WINAPI MoveRefusedByName(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (!InRefusingFolder(from)) return Kernel32<decltype(&MoveFileExW)>("MoveFileExW")(from, to, flags);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI DeleteRefusedByName(LPCWSTR path) {
    if (!InRefusingFolder(path)) return Kernel32<decltype(&DeleteFileW)>("DeleteFileW")(path);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// A source the copy cannot read: the copy fails midway, after its temporary file was made.
HANDLE OpenUnreadable(const WidePath& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

TEST_F(SettingsFileTest, CreatesAMissingFile) {
    EXPECT_TRUE(WriteWholeFile(Wide(ini_), GameSettingsImage()));
    EXPECT_EQ(Read(ini_), Image());
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"});
}

TEST_F(SettingsFileTest, ReplacesALongerFileWhole) {
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    EXPECT_TRUE(WriteWholeFile(Wide(ini_), GameSettingsImage()));
    EXPECT_EQ(Read(ini_), Image());
    EXPECT_TRUE(WriteWholeFile(Wide(ini_), GameSettingsImage())) << "a second write";
    EXPECT_EQ(Read(ini_), Image());
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"});
}

TEST_F(SettingsFileTest, ReadOnlyFileIsLeftAsItWas) {
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    ASSERT_TRUE(SetFileAttributesA(ini_.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(WriteWholeFile(Wide(ini_), GameSettingsImage()));
    EXPECT_EQ(Read(ini_), kOldSettings);
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"});
}

TEST_F(SettingsFileTest, FileHeldOpenByAnotherProgramIsLeftAsItWas) {
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    UniqueHandle held(CreateFileA(ini_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    EXPECT_FALSE(WriteWholeFile(Wide(ini_), GameSettingsImage()));
    held.reset();
    EXPECT_EQ(Read(ini_), kOldSettings);
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"});
}

// What can keep the write from finishing shows while the replacement is prepared, before the
// game is ended, each with a reason of its own; nothing is left behind.
TEST_F(SettingsFileTest, APreparationThatCannotFinishSaysWhyAndLeavesNothing) {
    struct Case {
        const char* name;
        bool readOnly, folder;
        DWORD error;
    } cases[] = {
        {"read-only ra2.ini", true, false, ERROR_FILE_READ_ONLY},
        {"a folder named ra2.ini", false, true, kErrorIsAFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder) {
            ASSERT_TRUE(CreateDirectoryA(ini_.c_str(), nullptr));
        } else {
            ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
        }
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesA(ini_.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        DWORD error = 0;
        EXPECT_FALSE(PrepareReplacement(Wide(ini_), GameSettingsImage(), &error).valid());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"});
        SetFileAttributesA(ini_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(ini_.c_str());
        RemoveDirectoryA(ini_.c_str());
    }
}

// A prepared replacement holds the whole new content beside the file until it is moved in; one
// that is given up leaves nothing.
TEST_F(SettingsFileTest, APreparedReplacementIsMovedInOrLeavesNothing) {
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    DWORD error = 0;
    {
        PreparedReplacement given = PrepareReplacement(Wide(ini_), GameSettingsImage(), &error);
        ASSERT_TRUE(given.valid());
        EXPECT_EQ(FilesInFolder().size(), 2u) << "the new content waits beside the file";
    }
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"}) << "given up: gone";
    EXPECT_EQ(Read(ini_), kOldSettings);

    PreparedReplacement taken = PrepareReplacement(Wide(ini_), GameSettingsImage(), &error);
    ASSERT_TRUE(taken.valid());
    EXPECT_EQ(Read(ini_), kOldSettings) << "nothing changes before the move";
    EXPECT_TRUE(taken.Commit());
    EXPECT_EQ(Read(ini_), Image());
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"});
}

// A virus scanner opens each new file as its writer closes it, sharing everything. ReplaceFile opens
// the new file sharing nothing ("No sharing mode is specified"), so such a holder refuses it; a
// rename is not refused by a holder that shares deletion, and the replace is made by renames. A
// holder that does not share deletion keeps the new file where it is, and is told as what it is.
// ReplaceFile's answer is Windows' here whatever Wine's is: refused while anyone holds the new file.
BOOL WINAPI ReplaceAsWindowsDoes(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                                 LPVOID reserved) {
    UniqueHandle alone(CreateFileW(replacement, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!alone.valid()) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    alone.reset();
    return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

TEST_F(SettingsFileTest, ANewFileAScannerHoldsIsMovedInWhereItsHoldAllowsIt) {
    struct Case {
        const char* rule;
        DWORD share;  // the scanner's
        DWORD obstacle;
        bool replaced;
    } cases[] = {
        {"held sharing everything, as scanners hold: replaced by renames", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
         ERROR_SUCCESS, true},
        {"held without sharing its deletion: refused, both files as they were", FILE_SHARE_READ | FILE_SHARE_WRITE,
         kErrorNewFileHeld, false},
    };
    SetReplaceFunction(ReplaceAsWindowsDoes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
        DWORD error = 0;
        PreparedReplacement prepared = PrepareReplacement(Wide(ini_), GameSettingsImage(), &error);
        ASSERT_TRUE(prepared.valid());
        UniqueHandle scanner(CreateFileW(prepared.temporaryPath().c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                         0, nullptr));
        ASSERT_TRUE(scanner.valid());
        EXPECT_EQ(NewFileObstacle(prepared.temporaryPath()), c.obstacle);
        EXPECT_EQ(prepared.Commit(), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(Read(ini_), Image());
            EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"}) << "the old file does not stay aside";
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            EXPECT_EQ(Read(ini_), kOldSettings);
            EXPECT_EQ(FilesInFolder().size(), 2u) << "the new file waits beside the old one";
        }
        scanner.reset();
        prepared.Discard();
    }
    SetReplaceFunction(nullptr);
}

// A file that has no folder yet, the way Windows makes a VirtualStore copy: the missing folders
// are made with it, and go again with a replacement that is given up, but never one that was
// there before or that another program has put something in meanwhile.
TEST_F(SettingsFileTest, AFileWithoutAFolderGetsOneThatGoesIfItIsGivenUp) {
    struct Case {
        const char* name;
        std::string existing;  // below the test folder, there before
        bool commit;
        std::string strayFile;  // put in a made folder meanwhile, by another program
        std::vector<std::string> left;  // in the test folder afterwards
    } cases[] = {
        {"committed: the folders and the file stay", "", true, "", {"VirtualStore"}},
        {"given up: the folders made go", "", false, "", {}},
        {"given up: a folder that was there stays", "VirtualStore", false, "", {"VirtualStore"}},
        {"given up: a made folder another program used stays", "", false, "VirtualStore\\other.txt",
         {"VirtualStore"}},
    };
    const std::string file = folder_ + "VirtualStore\\Program Files\\RA2\\ra2.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.existing.empty()) {
            ASSERT_TRUE(CreateDirectoryA((folder_ + c.existing).c_str(), nullptr));
        }
        DWORD error = 0;
        {
            PreparedReplacement made = PrepareReplacement(Wide(file), GameSettingsImage(), &error, true);
            ASSERT_TRUE(made.valid()) << error;
            if (!c.strayFile.empty()) {
                ASSERT_TRUE(WriteFileBytes(folder_ + c.strayFile, "theirs"));
            }
            if (c.commit) {
                ASSERT_TRUE(made.Commit());
                EXPECT_EQ(Read(file), Image());
            }
        }
        EXPECT_EQ(FilesInFolder(), c.left);
        RemoveFolderTree(folder_ + "VirtualStore\\");
    }
    // Without makeFolders a missing folder is a failure, as ever, and nothing is made.
    DWORD error = 0;
    EXPECT_FALSE(PrepareReplacement(Wide(file), GameSettingsImage(), &error).valid());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(FilesInFolder().empty());
}

// What ReplaceFile will meet, asked before the game is ended. Held without sharing its deletion,
// the file cannot be replaced; held with it, or not at all, it can.
TEST_F(SettingsFileTest, AHoldThatKeepsTheFileFromBeingReplacedIsSeen) {
    struct Case {
        const char* name;
        DWORD share;
        DWORD obstacle;
    } cases[] = {
        {"open, sharing nothing", 0, ERROR_SHARING_VIOLATION},
        {"open for reading by a program that shares reading", FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
        {"open, sharing reading and writing but not deleting", FILE_SHARE_READ | FILE_SHARE_WRITE,
         ERROR_SHARING_VIOLATION},
        {"open, sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, ERROR_SUCCESS},
    };
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    EXPECT_EQ(ReplacementRefusal(Wide(ini_)), static_cast<DWORD>(ERROR_SUCCESS)) << "nothing holds it";
    EXPECT_EQ(ReplacementRefusal(Wide(folder_ + "missing.ini")), static_cast<DWORD>(ERROR_SUCCESS))
        << "a missing file is not held";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueHandle held(CreateFileA(ini_.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.valid());
        EXPECT_EQ(ReplacementRefusal(Wide(ini_)), c.obstacle);
    }
}

// Windows' answers to the two openings the check makes, where Wine's differ: Wine enforces no
// file ACL, so a file whose ACL refuses its replacement is a substitute here.
DWORD deleteOpenAnswer = ERROR_SUCCESS, writeOpenAnswer = ERROR_SUCCESS;
DWORD WindowsOpenAnswer(const WidePath&, DWORD access) {
    return (access & DELETE) ? deleteOpenAnswer : writeOpenAnswer;
}

TEST_F(SettingsFileTest, PermissionsThatRefuseReplacingTheFileAreSeen) {
    struct Case {
        const char* rule;
        DWORD deleteOpen, writeOpen, obstacle;
    } cases[] = {
        // Renaming or deleting needs DELETE on the file or FILE_DELETE_CHILD on its folder; an
        // ACL without either refuses the opening for DELETE with access denied.
        {"ACL refuses DELETE", ERROR_ACCESS_DENIED, ERROR_SUCCESS, kErrorFileRefusesReplacement},
        // ReplaceFile: "The caller must have write access to the file to be replaced."
        {"ACL grants DELETE but not writing", ERROR_SUCCESS, ERROR_ACCESS_DENIED, kErrorFileRefusesReplacement},
        // ReplaceFile opens the file for reading and deleting only: a holder that shares deleting
        // but not writing does not stop it.
        {"held sharing reading and deleting, not writing", ERROR_SUCCESS, ERROR_SHARING_VIOLATION, ERROR_SUCCESS},
        // A sharing violation on the opening for DELETE is a holder that does not share deleting.
        {"held without sharing deleting", ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
        // A byte-range lock held by another program can refuse an opening too.
        {"locked", ERROR_LOCK_VIOLATION, ERROR_SUCCESS, ERROR_LOCK_VIOLATION},
        {"nothing in the way", ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
    };
    SetReplacementOpen(WindowsOpenAnswer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        deleteOpenAnswer = c.deleteOpen;
        writeOpenAnswer = c.writeOpen;
        EXPECT_EQ(ReplacementRefusal(Wide(ini_)), c.obstacle);
    }
    SetReplacementOpen(nullptr);
}

// Another copy of the tool closes its temporary file a moment before moving it into place: a
// file written recently is its work in progress, never a leftover, held open or not.
TEST_F(SettingsFileTest, OnlyTemporaryFilesLongUnwrittenAreAbandoned) {
    struct Case {
        const char* name;
        long long ageSeconds;
        bool removed;
    } cases[] = {
        {"closed a moment ago", 0, false},
        // Two minutes: far longer than any repair takes, holds waited out included.
        {"within the time a repair may take", 60, false},
        {"just short of two minutes", 110, false},
        {"long unwritten", 180, true},
        {"written in the future (a clock put back)", -3600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string temporary = folder_ + "~r2abcde";
        ASSERT_TRUE(WriteFileBytes(temporary, "partial"));
        ASSERT_TRUE(SetLastWriteAge(temporary, c.ageSeconds));
        EXPECT_EQ(RemoveAbandonedTemporaryFiles(Wide(folder_)), c.removed ? 1 : 0);
        EXPECT_EQ(FileExists(temporary), !c.removed);
        DeleteFileA(temporary.c_str());
    }
}

// A folder that lets the tool create a file but refuses renaming and deleting it by name: every
// temporary file that a refused or failed step made goes again through the handle that made it,
// so none is left behind, and none is named as left behind.
TEST_F(SettingsFileTest, AFolderThatRefusesDeletingByNameKeepsNoTemporaryFile) {
    enum class Step { NewContent, Backup, BackupThatFailsMidway };
    struct Case {
        const char* name;
        Step step;
        DWORD error;
    } cases[] = {
        {"the new content, whose rename is refused", Step::NewContent, kErrorFolderRefusesRenaming},
        {"the backup's copy, whose rename is refused", Step::Backup, kErrorFolderRefusesRenaming},
        {"the backup's copy, which fails before its rename", Step::BackupThatFailsMidway, ERROR_ACCESS_DENIED},
    };
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    refusingFolder = Wide(folder_);
    {
        ReplacedImport move("kernel32.dll", "MoveFileExW", reinterpret_cast<void*>(MoveRefusedByName));
        ReplacedImport remove("kernel32.dll", "DeleteFileW", reinterpret_cast<void*>(DeleteRefusedByName));
        ASSERT_TRUE(move.active() && remove.active()) << "the program imports both";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            DWORD error = 0;
            WidePath leftBehind;
            if (c.step == Step::NewContent) {
                PreparedReplacement prepared = PrepareReplacement(Wide(ini_), GameSettingsImage(), &error);
                EXPECT_FALSE(prepared.valid());
                leftBehind = prepared.leftBehind();
            } else {
                SetBackupSourceOpen(c.step == Step::BackupThatFailsMidway ? OpenUnreadable : nullptr);
                EXPECT_EQ(BackUpOnce(Wide(ini_), &error, nullptr, &leftBehind), BackupResult::Failed);
                SetBackupSourceOpen(nullptr);
            }
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(Narrow(leftBehind), "") << "nothing to name";
            EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"});
        }
    }
    refusingFolder.clear();
    EXPECT_EQ(Read(ini_), kOldSettings);
}

TEST_F(SettingsFileTest, MissingFolderOrEmptyPathWritesNothing) {
    EXPECT_FALSE(WriteWholeFile(Wide(folder_ + "gone\\ra2.ini"), GameSettingsImage()));
    EXPECT_FALSE(WriteWholeFile(Wide(""), GameSettingsImage()));
    EXPECT_TRUE(FilesInFolder().empty());
}

TEST_F(SettingsFileTest, BackupIsMadeOnceAndNeverOverwritten) {
    EXPECT_EQ(BackUpOnce(Wide(ini_)), BackupResult::NothingToKeep);
    EXPECT_FALSE(FileExists(ini_ + ".bak")) << "no settings, no backup";

    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    EXPECT_EQ(BackUpOnce(Wide(ini_)), BackupResult::Made);
    EXPECT_EQ(Read(ini_ + ".bak"), kOldSettings);

    ASSERT_TRUE(WriteWholeFile(Wide(ini_), GameSettingsImage()));
    EXPECT_EQ(BackUpOnce(Wide(ini_)), BackupResult::AlreadyKept);
    EXPECT_EQ(Read(ini_ + ".bak"), kOldSettings) << "a later repair keeps the first backup";
}

// A backup made again takes the place of the one this repair made, in one step, only while that
// one still holds what the repair put there; what the file held then is what the repair keeps.
TEST_F(SettingsFileTest, ABackupIsMadeAgainOnlyOverWhatThisRepairPutThere) {
    const std::string made = "[Options]\r\nGameSpeed=6\r\n", now = "[Options]\r\nGameSpeed=2\r\n";
    const std::string theirs = "; another program's\r\n", none = "(none)";
    enum class Backup { AsMade, Changed, LinkedToTheFile };
    struct Case {
        const char* name;
        Backup backup;
        bool fileThere;
        BackupResult result;
        DWORD error;
        std::string bak;  // afterwards
    } cases[] = {
        {"the backup as this repair made it: replaced by the file as it is now", Backup::AsMade, true,
         BackupResult::Made, ERROR_SUCCESS, now},
        {"the backup changed by another program: left alone", Backup::Changed, true, BackupResult::Failed,
         kErrorOwnBackupRewritten, theirs},
        {"the backup another name of the file: refused", Backup::LinkedToTheFile, true, BackupResult::Failed,
         kErrorBackupIsTheFile, now},
        {"the file gone: the backup kept as it is", Backup::AsMade, false, BackupResult::NothingToKeep,
         ERROR_FILE_NOT_FOUND, made},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bak = ini_ + ".bak";
        if (c.fileThere) {
            ASSERT_TRUE(WriteFileBytes(ini_, now));
        }
        if (c.backup == Backup::LinkedToTheFile) {
            ASSERT_TRUE(CreateHardLinkA(bak.c_str(), ini_.c_str(), nullptr));
        } else {
            ASSERT_TRUE(WriteFileBytes(bak, c.backup == Backup::AsMade ? made : theirs));
        }
        DWORD error = ERROR_SUCCESS;
        KeptSettings kept;
        WidePath leftBehind;
        EXPECT_EQ(BackUpAgain(Wide(ini_), made, &error, &kept, &leftBehind), c.result);
        if (c.result != BackupResult::Made) {
            EXPECT_EQ(error, c.error);
        }
        std::string afterwards;
        EXPECT_EQ(ReadFileBytes(bak, &afterwards) ? afterwards : none, c.bak);
        if (c.result == BackupResult::Made) {
            EXPECT_EQ(kept.bytes, now) << "what was kept is what the file held";
        }
        EXPECT_TRUE(leftBehind.empty());
        std::vector<std::string> files;
        if (c.fileThere) files.push_back("ra2.ini");
        files.push_back("ra2.ini.bak");
        EXPECT_EQ(FilesInFolder(), files) << "nothing left behind";
        DeleteFileA(ini_.c_str());
        DeleteFileA(bak.c_str());
    }
}

// Settings that exist but cannot be copied are a failure, never "nothing to keep": the repair
// must not go on to overwrite them.
TEST_F(SettingsFileTest, SettingsThatCannotBeCopiedAreAFailedBackup) {
    struct Case {
        const char* name;
        bool backupIsAFolder;
        DWORD error;
    } cases[] = {{"a folder named ra2.ini.bak", true, ERROR_ALREADY_EXISTS},
                 {"ra2.ini held open without sharing", false, ERROR_SHARING_VIOLATION}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
        UniqueHandle held;
        if (c.backupIsAFolder) {
            ASSERT_TRUE(CreateDirectoryA((ini_ + ".bak").c_str(), nullptr));
        } else {
            held = UniqueHandle(CreateFileA(ini_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held.valid());
        }
        DWORD error = 0;
        EXPECT_EQ(BackUpOnce(Wide(ini_), &error), BackupResult::Failed);
        EXPECT_EQ(error, c.error);
        held.reset();
        EXPECT_EQ(Read(ini_), kOldSettings);
        RemoveDirectoryA((ini_ + ".bak").c_str());
        EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"}) << "no partial backup";
    }
}

// A file larger than any settings file is read no further than the largest one: where it grew
// past that after it was looked at (the opening substituted with one of the grown file), the
// backup fails with its own reason and makes nothing, and what the file holds now is not taken
// for settings, while which file it is and its size still are.
HANDLE OpenGrown(const WidePath& path) {
    return CreateFileW((path + L".grown").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

TEST_F(SettingsFileTest, AFileGrownPastTheLargestSettingsIsNeverReadWhole) {
    constexpr LONGLONG kGrownSize = 256LL << 20;
    const std::string grown = ini_ + ".grown";
    {
        UniqueHandle file(CreateFileA(grown.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file.valid());
        LARGE_INTEGER end;
        end.QuadPart = kGrownSize;
        ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()));
    }
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    const KeptSettings small = SettingsNow(Wide(ini_));
    ASSERT_TRUE(small.bytesKnown);

    SetBackupSourceOpen(OpenGrown);
    DWORD error = 0;
    EXPECT_EQ(BackUpOnce(Wide(ini_), &error), BackupResult::Failed);
    SetBackupSourceOpen(nullptr);
    EXPECT_EQ(error, kErrorSettingsTooLarge);
    EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"ra2.ini", "ra2.ini.grown"})) << "no backup, no copy";

    const KeptSettings now = SettingsNow(Wide(grown));
    EXPECT_FALSE(now.bytesKnown);
    EXPECT_TRUE(now.bytes.empty());
    EXPECT_TRUE(now.identity.exists);
    EXPECT_EQ(now.identity.size, static_cast<ULONGLONG>(kGrownSize));
    ASSERT_TRUE(MoveFileExA(grown.c_str(), ini_.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(StillHolds(Wide(ini_), small)) << "grown past the largest, it holds something else";
    EXPECT_EQ(UnfitForReplacement(Wide(ini_)), kErrorSettingsTooLarge);
}

// The first backup, at the moments another program can change what it meets. Each row has the
// opening of ra2.ini for its copy (substituted) do what another program would at that moment.
enum class AtTheCopy { OtherCopyMakesTheBackup, RewrittenAfterItIsRead };
AtTheCopy atTheCopy = AtTheCopy::OtherCopyMakesTheBackup;
HANDLE copySource = INVALID_HANDLE_VALUE;
std::wstring copySourcePath;
bool rewrittenOnce = false;
const std::string kOtherCopysBackup = "[Options]\r\nGameSpeed=6\r\n; backed up by another copy of the tool\r\n";

// The same length, its last write set back: only the bytes tell.
void RewriteKeepingTime(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    FILETIME written = {};
    GetFileTime(file.get(), nullptr, nullptr, &written);
    std::string other = kOldSettings;
    other[0] = ';';
    DWORD done = 0;
    WriteFile(file.get(), other.data(), static_cast<DWORD>(other.size()), &done, nullptr);
    SetFileTime(file.get(), nullptr, nullptr, &written);
}

HANDLE OpenAtTheCopy(const WidePath& path) {
    if (atTheCopy == AtTheCopy::OtherCopyMakesTheBackup) WriteFileBytes(path + L".bak", kOtherCopysBackup);
    copySourcePath = path;
    copySource = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return copySource;
}

// Once the copy has read the source to its end, the first time: rewritten then.
BOOL WINAPI ReadRewritingAtTheEnd(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
    BOOL read = Kernel32<decltype(&ReadFile)>("ReadFile")(file, buffer, size, got, overlapped);
    if (read && got && *got == 0 && file == copySource && atTheCopy == AtTheCopy::RewrittenAfterItIsRead &&
        !rewrittenOnce) {
        rewrittenOnce = true;
        RewriteKeepingTime(copySourcePath);
    }
    return read;
}

TEST_F(SettingsFileTest, TheFirstBackupNeverTakesAnotherFileForThePlayers) {
    struct Case {
        const char* rule;
        AtTheCopy what;
        BackupResult result;
        DWORD error;
        std::string bak;  // "" where there is none
    } cases[] = {
        {"another copy of the tool makes ra2.ini.bak meanwhile: it is kept, never replaced",
         AtTheCopy::OtherCopyMakesTheBackup, BackupResult::AlreadyKept, ERROR_SUCCESS, kOtherCopysBackup},
        {"ra2.ini rewritten once the copy has read it, same length and time: the copy is no backup",
         AtTheCopy::RewrittenAfterItIsRead, BackupResult::Failed, kErrorRewrittenDuringCopy, ""},
    };
    ReplacedImport read("kernel32.dll", "ReadFile", reinterpret_cast<void*>(ReadRewritingAtTheEnd));
    ASSERT_TRUE(read.active());
    SetBackupSourceOpen(OpenAtTheCopy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
        atTheCopy = c.what;
        rewrittenOnce = false;
        DWORD error = 0;
        EXPECT_EQ(BackUpOnce(Wide(ini_), &error), c.result);
        if (c.result == BackupResult::Failed) {
            EXPECT_EQ(error, c.error);
        }
        if (c.bak.empty()) {
            EXPECT_FALSE(FileExists(ini_ + ".bak"));
        } else {
            EXPECT_EQ(Read(ini_ + ".bak"), c.bak);
        }
        std::vector<std::string> files = FilesInFolder();
        EXPECT_EQ(files.size(), c.bak.empty() ? 1u : 2u) << "no copy left behind";
        CloseHandle(copySource);
        copySource = INVALID_HANDLE_VALUE;
        DeleteFileA((ini_ + ".bak").c_str());
    }
    SetBackupSourceOpen(nullptr);
}

// A ra2.ini.bak that is ra2.ini itself (another name of the same file) keeps nothing: the backup
// refuses it at once. Where ra2.ini cannot be read, what was kept is its identity, and a rewrite
// still shows in its size or time.
TEST_F(SettingsFileTest, ABackupThatIsTheFileItselfIsRefusedAndAnUnreadableFileIsKnownByIdentity) {
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    ASSERT_TRUE(CreateHardLinkA((ini_ + ".bak").c_str(), ini_.c_str(), nullptr));
    DWORD error = 0;
    EXPECT_EQ(BackUpOnce(Wide(ini_), &error), BackupResult::Failed);
    EXPECT_EQ(error, kErrorBackupIsTheFile);
    ASSERT_TRUE(DeleteFileA((ini_ + ".bak").c_str()));

    KeptSettings unreadable;
    unreadable.identity = IdentityOf(Wide(ini_));
    ASSERT_TRUE(unreadable.identity.exists);
    EXPECT_TRUE(StillHolds(Wide(ini_), unreadable)) << "as it was";
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings + "; rewritten\r\n"));
    EXPECT_FALSE(StillHolds(Wide(ini_), unreadable)) << "rewritten, known by its identity alone";
}

// A name that Windows says is a device (its attributes) but that refuses being opened is refused
// as no disk file by what it says it is; and a name for the old file set aside counts as free
// only where Windows says no file has it: one refused as pending deletion is taken, and the next
// name is used. Windows' answers are substituted for the one name each row asks about.
std::wstring answeredName;
bool answerAsDevice = false;
DWORD WINAPI AttributesAnswered(LPCWSTR path) {
    const std::wstring name = path;
    if (answerAsDevice && name == answeredName) return FILE_ATTRIBUTE_DEVICE;
    if (!answerAsDevice && answeredName.empty() && name.find(L"\\~k2") != std::wstring::npos) {
        answeredName = name;  // the first name asked about: pending deletion
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_FILE_ATTRIBUTES;
    }
    return Kernel32<decltype(&GetFileAttributesW)>("GetFileAttributesW")(path);
}
HANDLE WINAPI OpeningRefusedForTheDevice(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                         DWORD disposition, DWORD flags, HANDLE model) {
    if (answerAsDevice && path == answeredName) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return Kernel32<decltype(&CreateFileW)>("CreateFileW")(path, access, share, security, disposition, flags, model);
}

TEST_F(SettingsFileTest, NamesAreTakenForWhatWindowsSaysTheyAre) {
    ReplacedImport attributes("kernel32.dll", "GetFileAttributesW", reinterpret_cast<void*>(AttributesAnswered));
    ReplacedImport create("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(OpeningRefusedForTheDevice));
    ASSERT_TRUE(attributes.active() && create.active());
    {
        SCOPED_TRACE("a device that refuses being opened");
        ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
        answeredName = Wide(ini_);
        answerAsDevice = true;
        EXPECT_EQ(UnfitForReplacement(Wide(ini_)), kErrorNotADiskFile);
        answerAsDevice = false;
    }
    {
        SCOPED_TRACE("a name for the old file pending deletion");
        answeredName.clear();
        const WidePath aside = UnusedAsidePath(Wide(folder_));
        EXPECT_FALSE(answeredName.empty()) << "no name was asked about";
        EXPECT_NE(aside, answeredName) << "a name pending deletion was taken for free";
        EXPECT_EQ(aside.compare(0, Wide(folder_).size(), Wide(folder_)), 0);
    }
}

}  // namespace

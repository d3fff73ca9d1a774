// Writing ra2.ini: all or nothing, and the player's first settings kept in ra2.ini.bak.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/settings_file.h"
#include "repair/settings_image.h"
#include "tests/support/driver.h"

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

TEST_F(SettingsFileTest, CreatesAMissingFile) {
    EXPECT_TRUE(WriteWholeFile(ini_, GameSettingsImage()));
    EXPECT_EQ(Read(ini_), Image());
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"});
}

TEST_F(SettingsFileTest, ReplacesALongerFileWhole) {
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    EXPECT_TRUE(WriteWholeFile(ini_, GameSettingsImage()));
    EXPECT_EQ(Read(ini_), Image());
    EXPECT_TRUE(WriteWholeFile(ini_, GameSettingsImage())) << "a second write";
    EXPECT_EQ(Read(ini_), Image());
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"});
}

TEST_F(SettingsFileTest, ReadOnlyFileIsLeftAsItWas) {
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    ASSERT_TRUE(SetFileAttributesA(ini_.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(WriteWholeFile(ini_, GameSettingsImage()));
    EXPECT_EQ(Read(ini_), kOldSettings);
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"});
}

TEST_F(SettingsFileTest, FileHeldOpenByAnotherProgramIsLeftAsItWas) {
    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    UniqueHandle held(CreateFileA(ini_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    EXPECT_FALSE(WriteWholeFile(ini_, GameSettingsImage()));
    held.reset();
    EXPECT_EQ(Read(ini_), kOldSettings);
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"});
}

TEST_F(SettingsFileTest, MissingFolderOrEmptyPathWritesNothing) {
    EXPECT_FALSE(WriteWholeFile(folder_ + "gone\\ra2.ini", GameSettingsImage()));
    EXPECT_FALSE(WriteWholeFile("", GameSettingsImage()));
    EXPECT_TRUE(FilesInFolder().empty());
}

TEST_F(SettingsFileTest, BackupIsMadeOnceAndNeverOverwritten) {
    EXPECT_EQ(BackUpOnce(ini_), BackupResult::NothingToKeep);
    EXPECT_FALSE(FileExists(ini_ + ".bak")) << "no settings, no backup";

    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    EXPECT_EQ(BackUpOnce(ini_), BackupResult::Made);
    EXPECT_EQ(Read(ini_ + ".bak"), kOldSettings);

    ASSERT_TRUE(WriteWholeFile(ini_, GameSettingsImage()));
    EXPECT_EQ(BackUpOnce(ini_), BackupResult::AlreadyKept);
    EXPECT_EQ(Read(ini_ + ".bak"), kOldSettings) << "a later repair keeps the first backup";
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
        EXPECT_EQ(BackUpOnce(ini_, &error), BackupResult::Failed);
        EXPECT_EQ(error, c.error);
        held.reset();
        EXPECT_EQ(Read(ini_), kOldSettings);
        RemoveDirectoryA((ini_ + ".bak").c_str());
        EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"ra2.ini"}) << "no partial backup";
    }
}

}  // namespace

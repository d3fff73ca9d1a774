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
    BackUpOnce(ini_);
    EXPECT_FALSE(FileExists(ini_ + ".bak")) << "no settings, no backup";

    ASSERT_TRUE(WriteFileBytes(ini_, kOldSettings));
    BackUpOnce(ini_);
    EXPECT_EQ(Read(ini_ + ".bak"), kOldSettings);

    ASSERT_TRUE(WriteWholeFile(ini_, GameSettingsImage()));
    BackUpOnce(ini_);
    EXPECT_EQ(Read(ini_ + ".bak"), kOldSettings) << "a later repair keeps the first backup";
}

}  // namespace

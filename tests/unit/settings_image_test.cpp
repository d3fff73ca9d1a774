// The ra2.ini image must be byte-exact: the game reads it as its own file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/settings/settings_image.h"

namespace {

// Checks the bytes returned by GameSettingsImage from four sides: overall size and ends, character
// set and line endings, section layout, and the text of each line. Lines serves the last two by
// cutting the image at CR LF and dropping those two bytes. Text after the last CR LF is not
// returned, so a line count alone would miss an unterminated tail; the first test's check of the
// final bytes covers that. The size, the pair count and the line counts describe the same image,
// so adding or removing a line means changing them together.
std::vector<std::string> Lines(ByteBuffer image) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Stepping by 2 passes both CR and LF, so two pairs in a row give an empty string:
    // "a\r\n\r\nb\r\n" becomes "a", "", "b".
    for (size_t end; (end = image.find("\r\n", start)) != ByteBuffer::npos; start = end + 2) {
        lines.emplace_back(image.substr(start, end - start));
    }
    return lines;
}

TEST(GameSettingsImage, HasTheExactSizeAndEnds) {
    ByteBuffer image = GameSettingsImage();
    // Asserted, not expected: on a shorter image size() - 19 below could wrap round and substr
    // would throw.
    ASSERT_EQ(image.size(), 1698u);
    EXPECT_EQ(image.substr(0, 7), "[Intro]");
    // 17 characters plus CR LF make the 19 bytes, so the last line is terminated and no blank line
    // follows it.
    EXPECT_EQ(image.substr(image.size() - 19), "ErrorCorrection=0\r\n");
}

TEST(GameSettingsImage, IsAsciiWithCrLfLinesOnly) {
    ByteBuffer image = GameSettingsImage();
    size_t pairs = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        // Where char is signed, a byte such as 0xE9 would be negative and slip under the 0x80
        // limit without this cast.
        unsigned char b = static_cast<unsigned char>(image[i]);
        ASSERT_LT(b, 0x80) << "at byte " << i;
        ASSERT_NE(b, 0) << "at byte " << i;
        if (b == '\r') {
            // A CR looks ahead and an LF looks back, so neither can stand alone; counting only at
            // the CR counts each pair once.
            ASSERT_TRUE(i + 1 < image.size() && image[i + 1] == '\n') << "lone CR at " << i;
            ++pairs;
        } else if (b == '\n') {
            ASSERT_TRUE(i > 0 && image[i - 1] == '\r') << "lone LF at " << i;
        }
    }
    EXPECT_EQ(pairs, 114u);
}

TEST(GameSettingsImage, HasTenSectionsWithBlankLinesBetween) {
    std::vector<std::string> lines = Lines(GameSettingsImage());
    ASSERT_EQ(lines.size(), 114u);
    int headers = 0, keys = 0, blanks = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + line);
        if (line.empty()) {
            ++blanks;
            // A blank line may not be the last one; stopping here also keeps the next index in
            // range.
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].front(), '[');  // a blank line always precedes a header
        } else if (line.front() == '[') {
            ++headers;
            EXPECT_EQ(line.back(), ']');
        } else {
            ++keys;
            size_t equals = line.find('=');
            ASSERT_NE(equals, std::string::npos);
            EXPECT_NE(line[equals - 1], ' ');
            EXPECT_NE(line.back(), ' ');
        }
        EXPECT_NE(line.front(), ' ');
    }
    // Ten sections have nine gaps between them, and 10 + 95 + 9 gives the 114 lines.
    EXPECT_EQ(headers, 10);
    EXPECT_EQ(keys, 95);
    EXPECT_EQ(blanks, 9);
}

// Every section and key in file order; values checked where the game's behaviour depends on them.
TEST(GameSettingsImage, HoldsTheSettingsInOrder) {
    // Each entry is a whole line without its CR LF, and "" is a blank line. Position counts, so
    // swapping two keys fails.
    const char* expected[] = {
        "[Intro]", "Play=no", "",
        "[MultiPlayer]", "WOLTaunts=yes", "LANTaunts=yes", "PhoneIndex=-1",
        "WOLLimitResolution=no", "LastNickSlot=-1", "Handle=*", "Color=-2", "ColorEx=-2",
        "Side=Confederation", "SideEx=-1", "GameMode=1", "",
        "[Skirmish]", "GameMode=1", "ScenIndex=172", "GameSpeed=0", "Credits=10000",
        "UnitCount=10", "ShortGame=yes", "SuperWeaponsAllowed=no", "BuildOffAlly=yes",
        "MCVRepacks=yes", "CratesAppear=yes", "Slot01=1,-2,-2", "Slot02=1,-2,-2",
        "Slot03=4,8,7", "Slot04=1,-2,-2", "Slot05=1,-2,-2", "Slot06=1,-2,-2", "Slot07=1,-2,-2", "",
        "[LAN]", "GameMode=1", "ScenIndex=29", "GameSpeed=0", "Credits=10000", "UnitCount=1",
        "ShortGame=yes", "SuperWeaponsAllowed=yes", "BuildOffAlly=yes", "MCVRepacks=yes",
        "CratesAppear=no", "Slot01=2,7,1", "Slot02=2,7,6", "Slot03=3,-2,-2", "Slot04=3,-2,-2",
        "Slot05=3,-2,-2", "Slot06=3,-2,-2", "Slot07=3,-2,-2", "",
        "[WonlinePref]", "GameMode=1", "ScenIndex=0", "GameSpeed=0", "Credits=10000",
        "UnitCount=10", "ShortGame=yes", "SuperWeaponsAllowed=yes", "BuildOffAlly=yes",
        "MCVRepacks=yes", "CratesAppear=yes", "Slot01=2,-2,-2", "Slot02=2,-2,-2",
        "Slot03=2,-2,-2", "Slot04=2,-2,-2", "Slot05=2,-2,-2", "Slot06=2,-2,-2", "Slot07=2,-2,-2", "",
        "[Options]", "GameSpeed=0", "Difficulty=2", "ScrollMethod=0", "ScrollRate=0",
        "AutoScroll=yes", "DetailLevel=2", "SidebarCameoText=yes", "UnitActionLines=yes",
        "ShowHidden=yes", "ToolTips=yes", "",
        "[Video]", "VideoBackBuffer=no", "ScreenWidth=1024", "ScreenHeight=768",
        "StretchMovies=no", "",
        "[Audio]", "SoundVolume=1.000000", "VoiceVolume=1.000000", "ScoreVolume=1.000000",
        "IsScoreRepeat=no", "IsScoreShuffle=no", "SoundLatency=9", "InGameMusic=yes", "",
        "[Network]", "Socket=65535", "NetCard=0", "NetID=ffce,ffcf,ffdf,ffcf,", "",
        "[SerialDefaults]", "CallWaitStringIndex=3", "InitStringIndex=-1", "DialMethod=T",
        "Baud=-1", "IRQ=-1", "Port=0h", "Compression=0", "ErrorCorrection=0",
    };
    std::vector<std::string> lines = Lines(GameSettingsImage());
    // Equal lengths are required first, so that expected[i] stays within the array in the loop.
    ASSERT_EQ(lines.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string want = expected[i];
        // The asterisk is a marker, not text in the image: for this line only the shape of the
        // value is checked.
        if (want == "Handle=*") {
            // Sixteen two-digit lower-case hex bytes, each followed by a comma.
            ASSERT_EQ(lines[i].size(), 7u + 48u);
            EXPECT_EQ(lines[i].substr(0, 7), "Handle=");
            // Groups of three start at 7, 10 and so on up to 52, whose comma is at 54, the last
            // index of the 55 characters.
            for (size_t k = 7; k < lines[i].size(); k += 3) {
                EXPECT_TRUE(isxdigit(static_cast<unsigned char>(lines[i][k])) && !isupper(static_cast<unsigned char>(lines[i][k])));
                EXPECT_TRUE(isxdigit(static_cast<unsigned char>(lines[i][k + 1])) && !isupper(static_cast<unsigned char>(lines[i][k + 1])));
                EXPECT_EQ(lines[i][k + 2], ',');
            }
            // Skips the literal comparison below, which the marker could not match.
            continue;
        }
        EXPECT_EQ(lines[i], want) << "line " << i + 1;
    }
}

}  // namespace

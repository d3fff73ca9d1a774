// The text operations at their edges: absent and empty texts, counts out of range, GBK two-byte
// characters and a lone lead byte at the end. GBK bytes are written as escapes so this file means
// the same to every compiler: "\xBA\xEC" is 红, "\xBE\xAF" is 警, and "\x81\x41" is a two-byte
// character whose second byte is an ASCII capital A.
#include <gtest/gtest.h>

#include <string>

#include "text/text.h"

namespace {

// Checks the text operations by running tables of inputs against exact results, with SCOPED_TRACE
// naming the row that fails. Counts and positions are in bytes, and positions start at 1, while
// searching, lowering and widening step over whole characters. Which bytes lead a character is
// state shared by the whole process: the tests before CodePageTest set no ranges and count on GBK
// being in force, and CodePageTest switches the ranges and puts GBK back. kAbsent has a null data
// pointer, unlike "", and both must give the same results.
constexpr std::string_view kAbsent{};

// The result must be exactly -1, 0 or 1, so a raw byte difference would fail. Bytes compare as
// unsigned: 0xB0 is above 'z' (0x7A), though as a signed char it would be negative and sort first.
// 'g' (0x67) is above 'G' (0x47), hence 1 for the pair that differs in case. When one text is a
// prefix of the other, the length decides.
TEST(CompareText, OrdersBytesAsUnsignedAndShorterFirst) {
    struct Case {
        const char* name;
        std::string_view a, b;
        int expected;
    } cases[] = {
        {"absent equals empty", kAbsent, "", 0},
        {"empty equals absent", "", kAbsent, 0},
        {"absent before text", kAbsent, "ra2.ini", -1},
        {"text after absent", "ra2.ini", kAbsent, 1},
        {"equal", "game.exe", "game.exe", 0},
        {"no case folding", "game.exe", "Game.exe", 1},
        {"high byte above ASCII", "\xB0\xA1", "z", 1},
        {"prefix is smaller", "game", "game.exe", -1},
        {"longer is larger", "game.exe", "game", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompareText(c.a, c.b), c.expected);
    }
}

TEST(TextLength, CountsBytes) {
    EXPECT_EQ(TextLength(kAbsent), 0);
    // One character, but two bytes: a length is never a count of characters.
    EXPECT_EQ(TextLength("\xBA\xEC"), 2);
    EXPECT_EQ(TextLength("ra2.ini"), 7);
}

TEST(ConcatText, JoinsPartsInOrder) {
    EXPECT_EQ(ConcatText(kAbsent, "ra2.ini"), "ra2.ini");
    EXPECT_EQ(ConcatText("", ""), "");
    EXPECT_EQ(ConcatText("D:\\RA2\\", "ra2.ini"), "D:\\RA2\\ra2.ini");
    // The literal is split before "b" because a hex escape takes in every hex digit that follows
    // it; "\xECb" would be read as one oversized escape. The same split is needed wherever A to F,
    // a to f or a digit follows an escaped byte.
    EXPECT_EQ(ConcatText("a", "\xBA\xEC", "b"), "a\xBA\xEC" "b");
}

TEST(CopyText, CopiesBytes) {
    EXPECT_EQ(CopyText(kAbsent), "");
    EXPECT_EQ(CopyText("D:\\\xBA\xEC\xBE\xAF"), "D:\\\xBA\xEC\xBE\xAF");
}

// The count is clamped at both ends: zero or less gives an empty text, more than the length gives
// the whole text. The cut is purely by bytes, so one byte from the right of "x\xBA\xEC" is the
// second half of a character, 0xEC.
TEST(RightText, TakesLastBytes) {
    struct Case {
        const char* name;
        std::string_view t;
        int32_t n;
        std::string expected;
    } cases[] = {
        {"zero", "setup.tmp", 0, ""},
        {"negative", "setup.tmp", -3, ""},
        {"four with the dot", "setup.tmp", 4, ".tmp"},
        {"keeps letter case", "SETUP.TMP", 4, ".TMP"},
        {"more than length", "a.b", 10, "a.b"},
        {"exact length", "a.b", 3, "a.b"},
        {"absent", kAbsent, 4, ""},
        {"cuts inside a two-byte character", "x\xBA\xEC", 1, "\xEC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RightText(c.t, c.n), c.expected);
    }
}

// The scan moves by whole characters from the start position. In "\x81\x41" "A" the first
// character fills bytes 1 and 2, so its 0x41 is passed over and the real A is found at 3. Starting
// at byte 2 of "\xBA\x41" loses that context, and the same byte value then matches as a letter.
TEST(FindText, FindsFirstOccurrenceOnCharacterStarts) {
    struct Case {
        const char* name;
        std::string_view t, search;
        // Counted from 1; anything lower is treated as 1.
        int32_t start;
        bool ignoreCase;
        // Counted from the first byte of the text, not from start: "abcabc" searched from 2 gives
        // 4. No match is -1.
        int32_t expected;
    } cases[] = {
        {"no question mark", "D:\\RA2\\game.exe", "?", 1, false, -1},
        {"question mark at 4", "D:\\?\\game.exe", "?", 1, false, 4},
        {"first of several", "a?b?c", "?", 1, false, 2},
        {"never inside a two-byte character", "\x81\x41" "A", "A", 1, false, 3},
        {"two-byte character found whole", "x\xBA\xEC\xBE\xAF", "\xBE\xAF", 1, false, 4},
        {"start beyond the end", "abc", "a", 4, false, -1},
        {"position counts from the first byte", "abcabc", "a", 2, false, 4},
        {"start below one counts as one", "abc", "a", -5, false, 1},
        {"empty search in non-empty text", "abc", "", 1, false, 1},
        {"empty search in empty text", "", "", 1, false, -1},
        {"empty text", kAbsent, "a", 1, false, -1},
        {"exact case does not fold", "GAME.EXE", "game.exe", 1, false, -1},
        {"ignoring case folds ASCII", "GAME.EXE", "game.exe", 1, true, 1},
        {"search longer than text", "ab", "abc", 1, false, -1},
        {"lone lead byte ends the scan", "ab\xBA", "c", 1, false, -1},
        {"lone lead byte itself can match", "ab\xBA", "\xBA", 1, false, 3},
        {"start on a second byte scans from there", "\xBA\x41", "A", 2, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindText(c.t, c.search, c.start, c.ignoreCase), c.expected);
    }
}

// The characters @ [ ` { sit directly outside A-Z and a-z, so the punctuation row catches a range
// that is off by one. A second byte in A-Z belongs to its character and must stay, or the
// character would turn into another. A lone lead byte at the end is kept here, whereas ToFullWidth
// drops it.
TEST(ToLowerText, LowersAsciiCapitalsOnly) {
    struct Case {
        const char* name;
        std::string_view t;
        std::string expected;
    } cases[] = {
        {"capitals", "GAME.EXE", "game.exe"},
        {"digits and punctuation unchanged", "C:\\RA2\\1-9_@[`{", "c:\\ra2\\1-9_@[`{"},
        {"second byte in A-Z unchanged", "\x81\x41" "B", "\x81\x41" "b"},
        {"lone lead byte kept", "AB\xBA", "ab\xBA"},
        {"absent", kAbsent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToLowerText(c.t), c.expected);
    }
}

// A printable byte becomes 0xA3 followed by the byte plus 0x80: 'A' is 0x41, giving 0xA3 0xC1.
// Space and tilde are the exceptions, with codes in row one (0xA1); '$' is not, and follows the
// rule to 0xA3 0xA4. Control bytes and whole two-byte characters pass through unchanged.
TEST(ToFullWidth, MapsPrintableAsciiToRowThree) {
    struct Case {
        const char* name;
        std::string_view t;
        std::string expected;
    } cases[] = {
        {"capital A", "A", "\xA3\xC1"},
        {"small a", "a", "\xA3\xE1"},
        {"space", " ", "\xA1\xA1"},
        {"tilde", "~", "\xA1\xAB"},
        {"dollar keeps the byte rule", "$", "\xA3\xA4"},
        {"hyphen", "-", "\xA3\xAD"},
        {"two-byte character unchanged", "\xBA\xEC", "\xBA\xEC"},
        {"lone lead byte dropped", "A\xBA", "\xA3\xC1"},
        {"control bytes unchanged", "\t\x7F", "\t\x7F"},
        {"the host's section name", "Tovan-QZ",
         "\xA3\xD4\xA3\xEF\xA3\xF6\xA3\xE1\xA3\xEE\xA3\xAD\xA3\xD1\xA3\xDA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToFullWidth(c.t), c.expected);
    }
}

TEST(ToFullWidth, DoublesTheLengthOfPrintableAscii) {
    std::string ascii;
    // 0x20 to 0x7E is 95 bytes, so the result must be 190 bytes long; a single character dropped
    // or left narrow would show.
    for (int b = 0x20; b <= 0x7E; ++b) ascii.push_back(static_cast<char>(b));
    EXPECT_EQ(ToFullWidth(ascii).size(), 2 * ascii.size());
}

// Scanning resumes after the matched bytes: in "aaa" the first two become "b" and the remaining
// "a" cannot match "aa", giving "ba". What is inserted is not scanned again, so replacing "a" with
// "aa" ends. A lone lead byte is dropped only if the scan gets to it: a one-byte search reaches
// the end of "a\xBA", while for "bc" too few bytes are left there and the tail is copied as it is.
TEST(ReplaceText, ReplacesLeftToRightWithoutOverlap) {
    struct Case {
        const char* name;
        std::string_view t, search, replacement;
        // start counts from 1, and the bytes before it are copied unchanged. A limit of -1
        // replaces every match, 0 replaces none.
        int32_t start, limit;
        // The opposite sense to FindText's ignoreCase: true here means an exact match.
        bool caseSensitive;
        std::string expected;
    } cases[] = {
        {"file name removed", "D:\\RA2\\game.exe", "game.exe", "", 1, -1, true, "D:\\RA2\\"},
        {"every occurrence removed", "D:\\game.exe games\\game.exe", "game.exe", "", 1, -1, true,
         "D:\\ games\\"},
        {"other case kept", "D:\\RA2\\GAME.EXE", "game.exe", "", 1, -1, true, "D:\\RA2\\GAME.EXE"},
        {"mixed case kept", "D:\\RA2\\Game.exe", "game.exe", "", 1, -1, true, "D:\\RA2\\Game.exe"},
        {"ignoring case folds", "D:\\RA2\\GAME.EXE", "game.exe", "", 1, -1, false, "D:\\RA2\\"},
        {"empty text", "", "game.exe", "", 1, -1, true, ""},
        {"no overlap", "aaa", "aa", "b", 1, -1, true, "ba"},
        {"replacement not searched again", "ab", "a", "aa", 1, -1, true, "aab"},
        {"limit one", "a-a-a", "a", "x", 1, 1, true, "x-a-a"},
        {"limit zero", "a-a-a", "a", "x", 1, 0, true, "a-a-a"},
        {"start beyond end", "abc", "a", "x", 4, -1, true, "abc"},
        {"bytes before start kept", "a-a-a", "a", "x", 2, -1, true, "a-x-x"},
        {"start below one counts as one", "a-a", "a", "x", -2, -1, true, "x-x"},
        {"empty search", "abc", "", "x", 1, -1, true, "abc"},
        {"never inside a two-byte character", "\x81\x41" "A", "A", "x", 1, -1, true, "\x81\x41x"},
        {"start on a second byte scans from it", "\x81\x41" "A", "A", "x", 2, -1, true, "\x81xx"},
        {"lone lead byte dropped when reached", "a\xBA", "b", "x", 1, -1, true, "a"},
        {"lone lead byte kept when not reached", "a\xBA", "bc", "x", 1, -1, true, "a\xBA"},
        {"GBK folder", "C:\\\xBA\xEC\xBE\xAF" "2\\game.exe", "game.exe", "", 1, -1, true,
         "C:\\\xBA\xEC\xBE\xAF" "2\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReplaceText(c.t, c.search, c.replacement, c.start, c.limit, c.caseSensitive),
                  c.expected);
    }
}

TEST(TextFromBytes, StopsAtFirstNul) {
    // The initialiser fills the rest of the array with zeros, and sizeof passes all 256 bytes, so
    // the text must end at the NUL and not at the end of the buffer.
    char field[256] = "game.exe";
    EXPECT_EQ(TextFromBytes(ByteBuffer(field, sizeof field)), "game.exe");

    char empty[256] = {};
    EXPECT_EQ(TextFromBytes(ByteBuffer(empty, sizeof empty)), "");

    // A field filled to its last byte has no NUL; the buffer's size alone must end the text.
    std::string full(256, 'x');
    EXPECT_EQ(TextFromBytes(full), full);
    EXPECT_EQ(TextFromBytes(ByteBuffer()), "");
}

TEST(FolderWithSeparator, SplitsAtLastRealBackslash) {
    struct Case {
        const char* name;
        std::string_view path;
        std::string folder;
    } cases[] = {
        {"plain", "D:\\RA2\\game.exe", "D:\\RA2\\"},
        {"capital file name", "D:\\RA2\\GAME.EXE", "D:\\RA2\\"},
        {"folder named like the game", "D:\\game.exe games\\game.exe", "D:\\game.exe games\\"},
        {"root of a drive", "C:\\game.exe", "C:\\"},
        {"no backslash", "game.exe", ""},
        {"empty", kAbsent, ""},
        // 0x81 0x5C is one character whose second byte is a backslash: not a separator.
        {"second byte backslash", "D:\\a\x81\x5C" "b", "D:\\"},
        {"GBK folder", "C:\\\xBA\xEC\xBE\xAF" "2\\game.exe", "C:\\\xBA\xEC\xBE\xAF" "2\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderWithSeparator(c.path), c.folder);
        // The position counts from 1 and the folder includes its backslash, so the two numbers
        // agree: "C:\\game.exe" gives 3 and "C:\\". Without a separator the position is 0, not the
        // -1 FindText gives.
        EXPECT_EQ(LastSeparatorPosition(c.path), static_cast<int32_t>(c.folder.size()));
    }
}

// Which bytes lead a two-byte character is the code page's fact, not a rule about high bytes.
class CodePageTest : public ::testing::Test {
protected:
    // The ranges outlive the test, so GBK is restored here, which also happens when an expectation
    // failed; tests run later in the same process depend on it.
    void TearDown() override { SetLeadByteRanges(kGbk); }

    // The bytes are pairs, the first and last lead byte of a range; pairs left at zero add no
    // range.
    static constexpr unsigned char kGbk[6] = {0x81, 0xFE};
    static constexpr unsigned char kSingleByte[6] = {};  // 1252: French, German, English
    static constexpr unsigned char kShiftJis[6] = {0x81, 0x9F, 0xE0, 0xFC};
};

TEST_F(CodePageTest, ScanningFollowsTheCodePagesLeadBytes) {
    struct Case {
        const char* name;
        const unsigned char* leadBytes;
        std::string_view path;
        std::string folder;         // FolderWithSeparator
        // Counted from 1: in "D:\\\x80?\\G.exe" the question mark is byte 5, found only if 0x80
        // does not take it as a second byte.
        int32_t questionMark;       // FindText of "?"
        std::string lower;          // ToLowerText
        // The tail is cut by bytes, so it can begin with a second byte. For "D:\\\x81\\G" the lead
        // byte is left behind, and the backslash is widened as a character of its own.
        std::string fullWidthTail;  // ToFullWidth of the path's last two bytes
    } cases[] = {
        // 0x80 is GBK's euro sign, a character of its own: the backslash after it separates.
        {"GBK euro sign", kGbk, "D:\\a\x80\\G.exe", "D:\\a\x80\\", -1, "d:\\a\x80\\g.exe",
         "\xA3\xF8\xA3\xE5"},
        {"GBK euro sign before a question mark", kGbk, "D:\\\x80?\\G.exe", "D:\\\x80?\\", 5,
         "d:\\\x80?\\g.exe", "\xA3\xF8\xA3\xE5"},
        {"GBK two-byte character ending in a backslash", kGbk, "D:\\\x81\\G", "D:\\", -1,
         "d:\\\x81\\g", "\xA3\xDC\xA3\xC7"},
        // In 1252 every byte is a character: "Caf\xE9" is Cafe with an acute accent.
        {"single-byte accented folder", kSingleByte, "D:\\Caf\xE9\\G.exe", "D:\\Caf\xE9\\", -1,
         "d:\\caf\xE9\\g.exe", "\xA3\xF8\xA3\xE5"},
        {"single-byte high byte before a capital", kSingleByte, "D:\\\xC9" "A\\x?",
         "D:\\\xC9" "A\\", 8, "d:\\\xC9" "a\\x?", "\xA3\xF8\xA3\xBF"},
        {"single-byte high byte at the end is kept", kSingleByte, "D:\\x\xE9", "D:\\", -1,
         "d:\\x\xE9", "\xA3\xF8\xE9"},
        // Shift-JIS: 0xA0-0xDF are single-byte katakana; 0x81-0x9F and 0xE0-0xFC lead.
        {"Shift-JIS katakana then backslash", kShiftJis, "D:\\\xB1\\G", "D:\\\xB1\\", -1,
         "d:\\\xB1\\g", "\xA3\xDC\xA3\xC7"},
        {"Shift-JIS lead byte hides a backslash", kShiftJis, "D:\\\x95\\G", "D:\\", -1,
         "d:\\\x95\\g", "\xA3\xDC\xA3\xC7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, before the first call that scans. The member is a pointer and no
        // longer knows the array's size, so the six must be passed.
        SetLeadByteRanges(c.leadBytes, 6);
        EXPECT_EQ(FolderWithSeparator(c.path), c.folder);
        EXPECT_EQ(FindText(c.path, "?"), c.questionMark);
        EXPECT_EQ(ToLowerText(c.path), c.lower);
        // Every path needs at least two bytes: with fewer, the unsigned subtraction wraps and
        // substr throws.
        EXPECT_EQ(ToFullWidth(c.path.substr(c.path.size() - 2)), c.fullWidthTail);
    }
}

TEST_F(CodePageTest, ALoneLeadByteIsOnlyALeadByteOfTheCodePage) {
    SetLeadByteRanges(kGbk);
    EXPECT_EQ(ToFullWidth("A\x80"), "\xA3\xC1\x80") << "the euro sign is no lead byte";
    EXPECT_EQ(ToFullWidth("A\x81"), "\xA3\xC1") << "a lone lead byte is dropped";
    // A one-byte search makes the scan reach 0x80, so the byte would be lost if it counted as a
    // lead byte.
    EXPECT_EQ(ReplaceText("a\x80", "b", "x"), "a\x80");
    SetLeadByteRanges(kSingleByte);
    EXPECT_EQ(ToFullWidth("A\x81"), "\xA3\xC1\x81");
    // If 0x81 still led a character, the question mark would be its second byte and be passed
    // over.
    EXPECT_EQ(FindText("\x81?", "?"), 2);
}

}  // namespace

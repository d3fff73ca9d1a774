// What the program takes for granted about the platform it runs on.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/main_window.h"

namespace {

std::string Hex(const char* bytes) {
    std::string out;
    char buffer[4];
    for (const char* p = bytes; *p; ++p) {
        snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(*p));
        out += buffer;
    }
    return out;
}

TEST(Platform, AnsiCodePageIsGbk) {
    EXPECT_EQ(GetACP(), 936u);
}

// The sources are UTF-8; the texts must reach the program as GBK.
TEST(Platform, ChineseLiteralsAreGbkBytes) {
    EXPECT_EQ(Hex(kRepairCaption), "D2 BB BC FC D0 DE B8 B4 ");
    EXPECT_EQ(Hex(kExitCaption), "D2 BB BC FC CD CB B3 F6 ");
    EXPECT_EQ(Hex(kPathLabelCaption), "D3 CE CF B7 C2 B7 BE B6 A3 BA ");
}

// The credit line is checked in UTF-16; its two compiled forms must be the same text.
TEST(Platform, CreditLineHasTheSameTextInBothForms) {
    wchar_t wide[64] = {};
    int length = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, kCreditText, -1, wide, 64);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::wstring(wide), std::wstring(kCreditTextWide));
}

}  // namespace

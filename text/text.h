// Text operations shared by every part of the tool.
//
// A Text is a run of bytes in the ANSI code page (GBK on the players' systems). It owns its
// bytes and frees them in its destructor; an absent text and an empty one are the same value.
// Positions and counts are 1-based and count bytes. The scanning operations (FindText,
// ReplaceText, ToLowerText, ToFullWidth, LastSeparatorPosition) treat a lead byte of the code
// page and the byte after it as one two-byte character, so they never split or match inside such
// a character; every other byte is a character of its own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

using Text = std::string;

// A counted run of bytes that may hold NUL bytes (the settings image, record fields).
using ByteBuffer = std::string_view;

// Which bytes begin a two-byte character is the code page's own fact: in GBK (code page 936)
// they are 0x81-0xFE, and 0x80 is the euro sign; a single-byte code page such as 1252 has none.
// The ranges are pairs of first and last lead byte, ended by a pair of zeros or by the end of the
// size bytes given (the layout in which Windows describes a code page). Until the program sets
// them, GBK's apply. Set once, at start-up, before any text is scanned.
void SetLeadByteRanges(const unsigned char* ranges, size_t size);
template <size_t N>
void SetLeadByteRanges(const unsigned char (&ranges)[N]) {
    SetLeadByteRanges(ranges, N);
}
bool IsLeadByte(unsigned char b);

// Byte-wise unsigned comparison: -1, 0 or +1. No case folding, no characters.
int CompareText(std::string_view a, std::string_view b);

int TextLength(std::string_view t);

// The parts one after another; always a new text, also when every part is empty.
Text ConcatText(std::initializer_list<std::string_view> parts);
// Inline: one copy of the call per signature, each used once or twice, weighed more than the parts
// laid out where it is called.
template <class... Parts>
__attribute__((always_inline)) inline Text ConcatText(const Parts&... parts) {
    return ConcatText({std::string_view(parts)...});
}

Text CopyText(std::string_view t);

// The last n bytes of t (all of t when n >= its length, empty when n <= 0).
Text RightText(std::string_view t, int32_t n);

// 1-based position of the first occurrence of search at or after start, or -1.
// A start below 1 counts as 1; the position returned counts from the first byte of t.
int32_t FindText(std::string_view t, std::string_view search, int32_t start = 1,
                 bool ignoreCase = false);

// Lower-cases the 26 ASCII capitals only; two-byte characters pass untouched.
Text ToLowerText(std::string_view t);

// Printable ASCII to its GB2312 full-width form; a trailing lone lead byte is dropped.
Text ToFullWidth(std::string_view t);

// Replaces occurrences of search from left to right without overlap. A negative limit means
// no limit, 0 means none; a start below 1 counts as 1.
Text ReplaceText(std::string_view t, std::string_view search, std::string_view replacement = {},
                 int32_t start = 1, int32_t limit = -1, bool caseSensitive = true);

// The bytes of b before its first NUL (all of them when there is none).
Text TextFromBytes(ByteBuffer b);

// 1-based position of the last backslash that is a character of its own (not the second byte
// of a two-byte character), or 0 when there is none.
int32_t LastSeparatorPosition(std::string_view path);

// The folder part of a path, up to and including its last separator; empty when there is none.
Text FolderWithSeparator(std::string_view path);

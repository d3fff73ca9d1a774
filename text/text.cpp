/*
 * Builds, searches and converts byte strings in which a character can take one or two bytes. The
 * scanning functions share the table leadBytes: each step looks up the byte at hand and moves on
 * by two if it begins a pair, otherwise by one, so a scan has to start on a character boundary.
 * SetLeadByteRanges replaces that table for later scans, including the one RememberExecutablePath
 * relies on to split its path.
 */
#include "text/text.h"

#include <array>

namespace {

using LeadByteTable = std::array<bool, 256>;

// Reads pairs until a pair of zeros or until fewer than two bytes remain, so an odd last byte is
// ignored.
LeadByteTable TableOf(const unsigned char* ranges, size_t size) {
    LeadByteTable table = {};
    for (size_t i = 0; i + 1 < size && (ranges[i] != 0 || ranges[i + 1] != 0); i += 2) {
        // b is wider than a byte because an unsigned char would wrap from 0xFF to 0 and never pass
        // a range ending at 0xFF.
        for (unsigned b = ranges[i]; b <= ranges[i + 1]; ++b) table[b] = true;
    }
    return table;
}

constexpr unsigned char kGbkLeadBytes[] = {0x81, 0xFE};
LeadByteTable leadBytes = TableOf(kGbkLeadBytes, sizeof kGbkLeadBytes);

// Bytes are always looked at as 0-255; a plain char would make every GBK byte negative.
unsigned char ByteAt(std::string_view t, size_t i) {
    return static_cast<unsigned char>(t[i]);
}

// ASCII-only folding: locale-aware tolower() would misread the bytes of two-byte characters.
unsigned char FoldAscii(unsigned char b) {
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 0x20) : b;
}

bool BytesMatch(std::string_view t, size_t at, std::string_view search, bool ignoreCase) {
    for (size_t k = 0; k < search.size(); ++k) {
        unsigned char a = ByteAt(t, at + k);
        unsigned char b = ByteAt(search, k);
        if (ignoreCase ? FoldAscii(a) != FoldAscii(b) : a != b) return false;
    }
    return true;
}

}  // namespace

void SetLeadByteRanges(const unsigned char* ranges, size_t size) {
    leadBytes = TableOf(ranges, size);
}

bool IsLeadByte(unsigned char b) {
    return leadBytes[b];
}

// The first differing byte decides; if there is none the shorter text sorts first, so "ab" against
// "abc" gives -1.
int CompareText(std::string_view a, std::string_view b) {
    size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        if (ByteAt(a, i) != ByteAt(b, i)) return ByteAt(a, i) < ByteAt(b, i) ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int TextLength(std::string_view t) {
    return static_cast<int>(t.size());
}

Text ConcatText(std::initializer_list<std::string_view> parts) {
    size_t total = 0;
    for (std::string_view part : parts) total += part.size();
    Text result;
    result.reserve(total);
    for (std::string_view part : parts) result.append(part);
    return result;
}

Text CopyText(std::string_view t) {
    return Text(t);
}

Text RightText(std::string_view t, int32_t n) {
    // A negative n has to stop here, as the cast would turn it into a huge count and return all of
    // t.
    if (n <= 0) return Text();
    size_t count = static_cast<size_t>(n);
    if (count >= t.size()) return Text(t);
    return Text(t.substr(t.size() - count));
}

int32_t FindText(std::string_view t, std::string_view search, int32_t start, bool ignoreCase) {
    size_t from = start < 1 ? 0 : static_cast<size_t>(start) - 1;
    if (from >= t.size()) return -1;
    if (search.empty()) return 1;

    size_t i = from;
    // i never passes t.size(), so the subtraction cannot wrap; the loop ends once fewer bytes
    // remain than search holds.
    while (t.size() - i >= search.size()) {
        if (BytesMatch(t, i, search, ignoreCase)) return static_cast<int32_t>(i + 1);
        if (IsLeadByte(ByteAt(t, i))) {
            if (i + 1 >= t.size()) return -1;  // a lone lead byte ends the text
            i += 2;
        } else {
            i += 1;
        }
    }
    return -1;
}

Text ToLowerText(std::string_view t) {
    Text result(t);
    for (size_t i = 0; i < result.size(); ++i) {
        unsigned char b = ByteAt(result, i);
        if (IsLeadByte(b)) {
            ++i;  // the second byte of a two-byte character may look like a capital; leave it
        } else {
            result[i] = static_cast<char>(FoldAscii(b));
        }
    }
    return result;
}

// 'A' (0x41) becomes the bytes A3 C1; space and tilde have codes of their own outside that +0x80
// rule.
Text ToFullWidth(std::string_view t) {
    Text result;
    result.reserve(t.size() * 2);
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char b = ByteAt(t, i);
        if (IsLeadByte(b)) {
            if (i + 1 >= t.size()) break;  // a lone lead byte has no full-width form
            result.push_back(static_cast<char>(b));
            result.push_back(t[++i]);
        } else if (b == 0x20) {
            result.append("\xA1\xA1");
        } else if (b == 0x7E) {
            result.append("\xA1\xAB");
        } else if (b >= 0x21 && b <= 0x7D) {
            result.push_back('\xA3');
            result.push_back(static_cast<char>(b + 0x80));
        } else {
            result.push_back(static_cast<char>(b));
        }
    }
    return result;
}

Text ReplaceText(std::string_view t, std::string_view search, std::string_view replacement,
                 int32_t start, int32_t limit, bool caseSensitive) {
    size_t from = start < 1 ? 0 : static_cast<size_t>(start) - 1;
    if (t.empty() || search.empty() || from >= t.size() || limit == 0) return Text(t);

    Text result(t.substr(0, from));
    size_t i = from;
    int32_t replaced = 0;
    while (i < t.size() && t.size() - i >= search.size()) {
        // The match is tried before the lead-byte step because search may itself begin with a
        // two-byte character. After a hit i jumps past it, so the replacement is not scanned
        // again.
        if (BytesMatch(t, i, search, !caseSensitive)) {
            result.append(replacement);
            i += search.size();
            if (++replaced == limit) break;
        } else if (IsLeadByte(ByteAt(t, i))) {
            if (i + 1 >= t.size()) {  // a lone lead byte at the end is dropped
                i = t.size();
                break;
            }
            result.append(t.substr(i, 2));
            i += 2;
        } else {
            result.push_back(t[i]);
            i += 1;
        }
    }
    // With limit 1, replacing X by -- in aXbXc stops at i = 2, and this adds the untouched bXc.
    result.append(t.substr(i));
    return result;
}

Text TextFromBytes(ByteBuffer b) {
    size_t end = b.find('\0');
    return Text(end == ByteBuffer::npos ? b : b.substr(0, end));
}

// In GBK a second byte can be 0x5C, the code of the backslash, hence the skip: for the bytes 'C',
// ':', 0x5C, 0x81, 0x5C the result is 3, not 5.
int32_t LastSeparatorPosition(std::string_view path) {
    int32_t last = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char b = ByteAt(path, i);
        if (IsLeadByte(b)) {
            ++i;
        } else if (b == '\\') {
            last = static_cast<int32_t>(i + 1);
        }
    }
    return last;
}

Text FolderWithSeparator(std::string_view path) {
    return Text(path.substr(0, static_cast<size_t>(LastSeparatorPosition(path))));
}

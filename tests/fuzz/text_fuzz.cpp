// Differential fuzzing of the text operations. The model below is written from the rules alone,
// one byte at a time, sharing no code with the implementation: it first marks where characters
// start and then applies each rule to those marks. Each input also picks the code page whose lead
// bytes decide where two-byte characters begin: GBK, a single-byte page, or Shift-JIS.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/text.h"

namespace model {

using Bytes = std::vector<unsigned char>;

// Whether a byte leads a two-byte character, as the code page under test says.
bool (*isLead)(unsigned char) = nullptr;

Bytes Of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string Str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// starts[i] is true where a character begins when scanning from 'from'.
std::vector<bool> CharacterStarts(const Bytes& t, size_t from) {
    std::vector<bool> starts(t.size(), false);
    size_t i = from;
    while (i < t.size()) {
        starts[i] = true;
        i += isLead(t[i]) ? 2 : 1;
    }
    return starts;
}

unsigned char Fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool SameAt(const Bytes& t, size_t at, const Bytes& s, bool fold) {
    if (at + s.size() > t.size()) return false;
    for (size_t k = 0; k < s.size(); ++k) {
        unsigned char a = t[at + k], b = s[k];
        if (fold) { a = Fold(a); b = Fold(b); }
        if (a != b) return false;
    }
    return true;
}

bool IsLoneLead(const Bytes& t, size_t i) {
    return isLead(t[i]) && i + 1 == t.size();
}

int Compare(const Bytes& a, const Bytes& b) {
    for (size_t i = 0;; ++i) {
        int x = i < a.size() ? a[i] : 0;
        int y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

Bytes Right(const Bytes& t, int32_t n) {
    Bytes r;
    if (n <= 0) return r;
    size_t skip = t.size() > static_cast<size_t>(n) ? t.size() - n : 0;
    for (size_t i = skip; i < t.size(); ++i) r.push_back(t[i]);
    return r;
}

int32_t Find(const Bytes& t, const Bytes& s, int32_t start, bool fold) {
    size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
    if (from >= t.size()) return -1;
    if (s.empty()) return 1;
    std::vector<bool> starts = CharacterStarts(t, from);
    for (size_t i = from; i < t.size(); ++i) {
        if (!starts[i]) continue;
        if (t.size() - i < s.size()) return -1;
        if (SameAt(t, i, s, fold)) return static_cast<int32_t>(i + 1);
        if (IsLoneLead(t, i)) return -1;
    }
    return -1;
}

Bytes Lower(const Bytes& t) {
    std::vector<bool> starts = CharacterStarts(t, 0);
    Bytes r = t;
    for (size_t i = 0; i < r.size(); ++i) {
        if (starts[i] && !isLead(r[i])) r[i] = Fold(r[i]);
    }
    return r;
}

Bytes FullWidth(const Bytes& t) {
    std::vector<bool> starts = CharacterStarts(t, 0);
    Bytes r;
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = t[i];
        if (!starts[i]) { r.push_back(c); continue; }  // second byte of a pair
        if (isLead(c)) {
            if (!IsLoneLead(t, i)) r.push_back(c);
        } else if (c == ' ') {
            r.insert(r.end(), {0xA1, 0xA1});
        } else if (c == '~') {
            r.insert(r.end(), {0xA1, 0xAB});
        } else if (c > ' ' && c < '~') {
            r.insert(r.end(), {0xA3, static_cast<unsigned char>(c | 0x80)});
        } else {
            r.push_back(c);
        }
    }
    return r;
}

Bytes Replace(const Bytes& t, const Bytes& s, const Bytes& with, int32_t start, int32_t limit,
              bool caseSensitive) {
    size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
    if (t.empty() || s.empty() || from >= t.size() || limit == 0) return t;
    std::vector<bool> starts = CharacterStarts(t, from);
    Bytes r(t.begin(), t.begin() + from);
    int32_t done = 0;
    size_t i = from;
    size_t skipUntil = from;  // inside a match, bytes are consumed
    for (; i < t.size(); ++i) {
        if (i < skipUntil) continue;
        if (t.size() - i < s.size()) break;
        bool boundary = starts[i] || i == skipUntil;  // a match may end on a pair's first byte
        if (!boundary) { r.push_back(t[i]); continue; }
        if (SameAt(t, i, s, !caseSensitive)) {
            r.insert(r.end(), with.begin(), with.end());
            skipUntil = i + s.size();
            if (++done == limit) { i = skipUntil; break; }
            continue;
        }
        if (IsLoneLead(t, i)) { i = t.size(); break; }
        r.push_back(t[i]);
        if (isLead(t[i])) { r.push_back(t[i + 1]); skipUntil = i + 2; }
    }
    if (i < skipUntil) i = skipUntil;
    for (; i < t.size(); ++i) r.push_back(t[i]);
    return r;
}

Bytes FromBytes(const Bytes& b) {
    Bytes r;
    for (unsigned char c : b) {
        if (c == 0) break;
        r.push_back(c);
    }
    return r;
}

size_t LastSeparator(const Bytes& t) {
    std::vector<bool> starts = CharacterStarts(t, 0);
    size_t last = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (starts[i] && t[i] == '\\') last = i + 1;
    }
    return last;
}

}  // namespace model

namespace {

struct CodePage {
    const unsigned char* ranges;  // as the implementation takes them: six bytes, zero-padded
    bool (*isLead)(unsigned char);  // the same fact, written independently for the model
};

constexpr unsigned char kGbk[6] = {0x81, 0xFE};
constexpr unsigned char kSingleByte[6] = {};
constexpr unsigned char kShiftJis[6] = {0x81, 0x9F, 0xE0, 0xFC};

const CodePage kCodePages[] = {
    {kGbk, [](unsigned char c) { return c != 0x80 && c != 0xFF && c >= 0x80; }},
    {kSingleByte, [](unsigned char) { return false; }},
    {kShiftJis, [](unsigned char c) { return (c > 0x80 && c < 0xA0) || (c >= 0xE0 && c <= 0xFC); }},
};

void Check(bool same, const char* operation) {
    if (!same) {
        fprintf(stderr, "model and implementation differ: %s\n", operation);
        abort();
    }
}

std::string TextWithoutNul(FuzzedDataProvider& data, size_t most) {
    std::string s = data.ConsumeRandomLengthString(most);
    for (char& c : s) {
        if (c == '\0') c = '\\';  // texts hold no NUL; a backslash is worth having anyway
        if (c == '\x01') c = '\x80';  // the byte whose meaning differs most between code pages
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    const CodePage& codePage = kCodePages[data.ConsumeIntegralInRange<size_t>(0, 2)];
    SetLeadByteRanges(codePage.ranges, 6);
    model::isLead = codePage.isLead;
    int32_t start = data.ConsumeIntegralInRange<int32_t>(-3, 80);
    int32_t limit = data.ConsumeIntegralInRange<int32_t>(-2, 5);
    int32_t n = data.ConsumeIntegralInRange<int32_t>(-3, 80);
    bool flag = data.ConsumeBool();
    std::string t = TextWithoutNul(data, 96);
    std::string search = TextWithoutNul(data, 8);
    std::string with = TextWithoutNul(data, 8);
    std::string raw = data.ConsumeRemainingBytesAsString();

    using namespace model;
    Bytes mt = Of(t), ms = Of(search), mw = Of(with);
    Check(CompareText(t, search) == Compare(mt, ms), "CompareText");
    Check(TextLength(t) == static_cast<int>(mt.size()), "TextLength");
    Check(ConcatText(t, search) == t + search, "ConcatText");
    Check(CopyText(t) == t, "CopyText");
    Check(RightText(t, n) == Str(Right(mt, n)), "RightText");
    Check(FindText(t, search, start, flag) == Find(mt, ms, start, flag), "FindText");
    Check(ToLowerText(t) == Str(Lower(mt)), "ToLowerText");
    Check(ToFullWidth(t) == Str(FullWidth(mt)), "ToFullWidth");
    Check(ReplaceText(t, search, with, start, limit, flag) ==
              Str(Replace(mt, ms, mw, start, limit, flag)),
          "ReplaceText");
    Check(TextFromBytes(raw) == Str(FromBytes(Of(raw))), "TextFromBytes");
    Check(LastSeparatorPosition(t) == static_cast<int32_t>(LastSeparator(mt)), "LastSeparatorPosition");
    return 0;
}

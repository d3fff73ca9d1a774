#include "repair/game/process_names.h"

#include <windows.h>

#include "text/text.h"

namespace {

// CharUpperBuffA walks the text in the ANSI code page, so a two-byte character stays whole and
// takes the code page's own upper-case form, and a second byte that looks like a small letter
// is left alone.
Text UpperCased(std::string_view name) {
    Text upper(name);
    if (!upper.empty()) CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
    return upper;
}

}  // namespace

bool ExecutableNamesEqual(std::string_view a, std::string_view b) {
    return CompareText(UpperCased(a), UpperCased(b)) == 0;
}

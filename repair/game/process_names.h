// How executable file names are compared when picking a process to end.
#pragma once

#include <string_view>

// Whole-name comparison without regard to letter case, character by character in the ANSI code
// page: two-byte characters stay whole and compare by their upper-case forms.
bool ExecutableNamesEqual(std::string_view a, std::string_view b);

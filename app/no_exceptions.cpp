// The tool throws nothing: running out of memory ends it through the fatal-fault path. The
// standard library's string code still names these reporting functions for lengths beyond what a
// string can hold; defining them here keeps the runtime's exception machinery, and most of the
// release's size, out of the executable. Linked into the program only, not into the tests.
#include <string>

#include "app/fatal_fault.h"

// The strings' own code, compiled here without exceptions. The library ships it compiled with
// them, and newer libraries keep parts of it out of line (GCC 14's _M_replace_cold): taking any of
// it from there brings the exception runtime, its terminate handler and demangler, some 190 KB.
// The repair names its files in UTF-16, so both kinds of string are made here.
template class std::__cxx11::basic_string<char>;
template class std::__cxx11::basic_string<wchar_t>;

namespace std {
void __throw_length_error(const char*) { OutOfMemory(); }
void __throw_logic_error(const char*) { OutOfMemory(); }
void __throw_out_of_range_fmt(const char*, ...) { OutOfMemory(); }
void __throw_bad_alloc() { OutOfMemory(); }
void __throw_bad_array_new_length() { OutOfMemory(); }
}  // namespace std

// The tool throws nothing: running out of memory ends it through the fatal-fault path. The
// standard library's string code still names these reporting functions for lengths beyond what a
// string can hold; defining them here keeps the runtime's exception machinery, and most of the
// release's size, out of the executable. Linked into the program only, not into the tests.
#include "app/fatal_fault.h"

namespace std {
void __throw_length_error(const char*) { OutOfMemory(); }
void __throw_logic_error(const char*) { OutOfMemory(); }
void __throw_out_of_range_fmt(const char*, ...) { OutOfMemory(); }
void __throw_bad_alloc() { OutOfMemory(); }
void __throw_bad_array_new_length() { OutOfMemory(); }
}  // namespace std

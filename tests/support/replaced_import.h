// Stands in for a Windows function where this test program itself calls it, to give answers the
// platform under test cannot be made to give: the program's import table entry for it is pointed
// elsewhere for a scope. Calls that Windows' own DLLs make among themselves are left alone.
#pragma once

#include <windows.h>

class ReplacedImport {
public:
    // The import of name from dll (as spelt in the import table, case aside) now reaches
    // replacement; active() says whether the program imports it at all.
    ReplacedImport(const char* dll, const char* name, void* replacement);
    ~ReplacedImport();
    ReplacedImport(const ReplacedImport&) = delete;
    ReplacedImport& operator=(const ReplacedImport&) = delete;

    bool active() const { return slot_ != nullptr; }

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

/*
 * Finds the slot in the running executable's import table through which it calls a DLL's function,
 * and swaps the address held there for an object's lifetime. The constructor saves the old address
 * before writing the new one, and the destructor puts it back. Where no slot is found, both leave
 * everything alone.
 */
#include "tests/support/replaced_import.h"

#include <cstring>

namespace {

void** ImportSlot(const char* dll, const char* name) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); library->Name;
         ++library) {
        if (_stricmp(reinterpret_cast<const char*>(base + library->Name), dll) != 0) continue;
        // The loader fills the FirstThunk table with addresses, so names are read from
        // OriginalFirstThunk, whose entries run parallel to it.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

void Write(void** slot, void* value) {
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return;
    *slot = value;
    // VirtualProtect fails without somewhere to store the previous protection, so the variable
    // serves again.
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace

ReplacedImport::ReplacedImport(const char* dll, const char* name, void* replacement)
    : slot_(ImportSlot(dll, name)) {
    if (!slot_) return;
    original_ = *slot_;
    Write(slot_, replacement);
}

ReplacedImport::~ReplacedImport() {
    // Two objects on the same import must go in reverse order, or the later one puts the earlier
    // replacement back.
    if (slot_) Write(slot_, original_);
}

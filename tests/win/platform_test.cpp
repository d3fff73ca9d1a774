// What the program takes for granted about the platform it runs on.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/main_window.h"
#include "platform/system_library.h"
#include "tests/support/skips.h"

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

// Anyone may put files beside the tool, in a download folder or a game's. The DLLs the tool loads
// when it needs them are named by their full path in the system folder, so a file of such a
// name beside it is never loaded. The plant is this program copied under a DLL's name, which the
// ordinary search, the program's own folder first, does find: the check could fail.
TEST(Platform, DllsLoadedOnDemandComeOnlyFromTheSystemFolder) {
    char own[MAX_PATH] = {}, system[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, own, MAX_PATH), 0u);
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    std::string planted = own;
    planted.resize(planted.rfind('\\') + 1);
    planted += "ra2fix_planted.dll";
    ASSERT_TRUE(CopyFileA(own, planted.c_str(), FALSE));

    EXPECT_EQ(SystemProcedure("ra2fix_planted.dll", "RmStartSession"), nullptr);
    EXPECT_EQ(GetModuleHandleA("ra2fix_planted.dll"), nullptr) << "loaded from beside the program";
    HMODULE control = LoadLibraryA("ra2fix_planted.dll");
    EXPECT_NE(control, nullptr) << "the ordinary search order finds the plant";
    if (control) FreeLibrary(control);
    DeleteFileA(planted.c_str());

    // One that is there comes from the system folder.
    EXPECT_NE(SystemProcedure("rstrtmgr.dll", "RmStartSession"), nullptr);
    char loaded[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("rstrtmgr.dll"), loaded, MAX_PATH), 0u);
    EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, loaded, lstrlenA(system), system, -1), CSTR_EQUAL)
        << loaded;
}

// A DLL loaded by its full path has its own dependencies looked for by the ordinary search, which
// starts in the program's folder, unless it is loaded with LOAD_WITH_ALTERED_SEARCH_PATH: then
// beside it, in the system folder. A DLL of a dependency's name planted beside the tool must never
// be loaded. Stand-ins: a DLL that imports another, both put in the system folder, and a second
// DLL of the dependency's name planted beside this program; each copy says which it is.
TEST(Platform, ADllLoadedOnDemandTakesItsDependenciesFromTheSystemFolder) {
    char system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    const std::string folder = driver::BuildFolder();
    const std::string built = folder + "dll-search\\", systemFolder = std::string(system) + "\\";
    ASSERT_EQ(GetModuleHandleA("ra2fixdep.dll"), nullptr) << "loaded before the test";
    // Under Wine the test may write the system folder of its own prefix; on Windows it may not.
    if (!CopyFileA((built + "ra2fiximporter.dll").c_str(), (systemFolder + "ra2fiximporter.dll").c_str(), FALSE) ||
        !CopyFileA((built + "genuine\\ra2fixdep.dll").c_str(), (systemFolder + "ra2fixdep.dll").c_str(), FALSE)) {
        SKIP_UNLESS_CI("the system folder cannot be written here (error " << GetLastError() << ")");
    }
    const std::string planted = folder + "ra2fixdep.dll";
    ASSERT_TRUE(CopyFileA((built + "planted\\ra2fixdep.dll").c_str(), planted.c_str(), FALSE));

    using DependencyFound = int (*)();
    const auto found = SystemFunction<DependencyFound>("ra2fiximporter.dll", "DependencyFound");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found(), 1) << "the dependency was taken from beside the program, not from the system folder";
    DeleteFileA(planted.c_str());  // a plant that was loaded stays, and the next run overwrites it
}

}  // namespace

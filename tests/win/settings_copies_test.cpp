// Which copies of ra2.ini a repair writes, and which it must, from who is virtualized. The rows
// rest on Microsoft's account of UAC file virtualization (Vista to 11): a 32-bit interactive
// process without an execution-level manifest, running without elevation, is virtualized; its
// writes that fail under Program Files, ProgramData or Windows go to its user's
// %LOCALAPPDATA%\VirtualStore, and its reads return the VirtualStore copy when one exists.
// An elevated process, or one with such a manifest, is not virtualized and sees the real file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/settings_copies.h"

namespace {

constexpr char kOwn[] = "C:\\Program Files (x86)\\RA2\\ra2.ini";
constexpr char kStore[] = "C:\\Users\\p\\AppData\\Local\\VirtualStore\\Program Files (x86)\\RA2\\ra2.ini";

struct Expected {
    std::string path;
    CopyNeed need;
    bool redirected;
};

TEST(SettingsCopies, PlannedFromWhoIsVirtualized) {
    using F = TokenFact;
    constexpr auto R = CopyNeed::Required;
    constexpr auto A = CopyNeed::IfAllowed;
    struct Case {
        const char* name;
        CopyFacts facts;  // folder virtualized, store copy exists, game, tool
        std::vector<Expected> copies;
    } cases[] = {
        // Outside the protected folders nothing is virtualized: the folder's own file alone.
        {"an ordinary folder", {false, false, F::Yes, F::Yes}, {{kOwn, R, false}}},
        // The virtualized game reads its VirtualStore copy when it exists: that one must be
        // written; the folder's own only if this tool may.
        {"virtualized game with a copy", {true, true, F::Yes, F::Yes}, {{kOwn, A, true}, {kStore, R, false}}},
        // A game that is not virtualized (elevated, or with a manifest) reads the folder's own;
        // the copy stays in step for when it is started normally again.
        {"game not virtualized", {true, true, F::No, F::No}, {{kOwn, R, false}, {kStore, R, false}}},
        // Without a copy a virtualized game reads the folder's own file; a virtualized tool's
        // write there would land in its VirtualStore instead.
        {"no copy, tool virtualized", {true, false, F::Yes, F::Yes}, {{kOwn, R, true}}},
        // The game's token cannot be read: it may read either.
        {"game unknown", {true, true, F::Unknown, F::No}, {{kOwn, R, false}, {kStore, R, false}}},
        // XP: no virtualization, no elevation, no token answers.
        {"XP", {false, false, F::Unknown, F::Unknown}, {{kOwn, R, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SettingsCopy> planned = PlanSettingsCopies(kOwn, c.facts.storeCopyExists ? kStore : "", c.facts);
        ASSERT_EQ(planned.size(), c.copies.size());
        for (size_t i = 0; i < planned.size(); ++i) {
            EXPECT_EQ(planned[i].path, c.copies[i].path) << i;
            EXPECT_EQ(planned[i].need, c.copies[i].need) << i;
            EXPECT_EQ(planned[i].redirected, c.copies[i].redirected) << i;
        }
    }
}

}  // namespace

// Which copies of ra2.ini a repair writes, and which it must, from who is virtualized. The rows
// rest on Microsoft's account of UAC file virtualization (Vista to 11): a 32-bit interactive
// process without an execution-level manifest, running without elevation, is virtualized; its
// writes that fail under Program Files, ProgramData or Windows go to its user's
// %LOCALAPPDATA%\VirtualStore, and its reads return the VirtualStore copy when one exists.
// An elevated process, or one with such a manifest, is not virtualized and sees the real file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/settings/settings_copies.h"

namespace {

const WidePath kOwn = L"C:\\Program Files (x86)\\RA2\\ra2.ini";
const WidePath kStore = L"C:\\Users\\p\\AppData\\Local\\VirtualStore\\Program Files (x86)\\RA2\\ra2.ini";

struct Expected {
    WidePath path;
    CopyNeed need;
    bool redirected;
    bool create = false;
    bool unnamed = false;
};

TEST(SettingsCopies, PlannedFromWhoIsVirtualized) {
    using F = TokenFact;
    using S = StoreCopy;
    constexpr auto R = CopyNeed::Required;
    constexpr auto A = CopyNeed::IfAllowed;
    struct Case {
        const char* rule;
        CopyFacts facts;  // folder virtualized, store copy, game, tool
        std::vector<Expected> copies;
    } cases[] = {
        // Outside the protected folders, and on XP, nothing is virtualized: the folder's own file alone.
        {"an ordinary folder", {false, S::Missing, F::Yes, F::Yes}, {{kOwn, R, false}}},
        {"XP: no virtualization, no token answers", {false, S::Missing, F::Unknown, F::Unknown}, {{kOwn, R, false}}},
        // The virtualized game reads its VirtualStore copy when it exists: that one must be
        // written; the folder's own only if this tool may.
        {"virtualized game with a copy", {true, S::Exists, F::Yes, F::Yes}, {{kOwn, A, true}, {kStore, R, false}}},
        // Until Windows makes the copy, the first time the game saves its options, the game reads
        // the folder's own file; once it exists, the copy. Made now, it is what the game reads,
        // and it needs no more rights than the user's.
        {"virtualized game, no copy yet", {true, S::Missing, F::Yes, F::No},
         {{kOwn, A, false}, {kStore, R, false, true}}},
        {"virtualized game, no copy yet, tool virtualized", {true, S::Missing, F::Yes, F::Yes},
         {{kOwn, A, true}, {kStore, R, false, true}}},
        // A game that is not virtualized (elevated, or with a manifest) reads the folder's own;
        // a copy that is there stays in step for when it is started normally again; none is made.
        {"game not virtualized, with a copy", {true, S::Exists, F::No, F::No}, {{kOwn, R, false}, {kStore, R, false}}},
        {"game not virtualized, no copy", {true, S::Missing, F::No, F::No}, {{kOwn, R, false}}},
        {"game not virtualized, its user's profile unnamed", {true, S::Unnamed, F::No, F::No}, {{kOwn, R, false}}},
        // The game reads a copy in a profile that cannot be named: no file this tool can write is
        // the one it reads, and the repair must not say otherwise.
        {"virtualized game, its user's profile unnamed", {true, S::Unnamed, F::Yes, F::No},
         {{kOwn, A, false}, {kStore, R, false, false, true}}},
        // The game's token cannot be read: it may read either. Without a copy it reads the
        // folder's own either way.
        {"game unknown, with a copy", {true, S::Exists, F::Unknown, F::No}, {{kOwn, R, false}, {kStore, R, false}}},
        {"game unknown, no copy", {true, S::Missing, F::Unknown, F::No}, {{kOwn, R, false}}},
        {"game unknown, its user's profile unnamed", {true, S::Unnamed, F::Unknown, F::No},
         {{kOwn, R, false}, {kStore, R, false, false, true}}},
        // On Vista and later a tool that cannot read its own token cannot rule out that it is
        // virtualized: its write into the folder may land in its own VirtualStore.
        {"tool's own token unreadable", {true, S::Missing, F::No, F::Unknown}, {{kOwn, R, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::vector<SettingsCopy> planned = PlanSettingsCopies(kOwn, kStore, c.facts);
        ASSERT_EQ(planned.size(), c.copies.size());
        for (size_t i = 0; i < planned.size(); ++i) {
            EXPECT_TRUE(planned[i].path == c.copies[i].path) << i;
            EXPECT_EQ(planned[i].need, c.copies[i].need) << i;
            EXPECT_EQ(planned[i].redirected, c.copies[i].redirected) << i;
            EXPECT_EQ(planned[i].create, c.copies[i].create) << i;
            EXPECT_EQ(planned[i].unnamed, c.copies[i].unnamed) << i;
        }
    }
}

}  // namespace

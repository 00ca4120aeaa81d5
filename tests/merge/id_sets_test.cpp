// The sets of ids and names the output keeps for the whole merge, held compactly: ids as bits
// of words, bookmark names once each in blocks of text.
#include "merge/output/id_space.h"
#include "merge/output/name_set.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

namespace quirebind {
namespace {

TEST(IdSpace, ClaimsAWantedIdOnceThenGivesTheNextAboveAll)
{
    struct Case
    {
        const char* name;
        std::vector<long long> noted;
        long long wanted;
        long long expected;
    };
    const Case cases[] = {
        {"free id kept", {0, 1, 2}, 7, 7},
        {"taken id: next above the largest", {0, 1, 2, 10}, 1, 11},
        {"taken across a word boundary", {62, 63}, 63, 64},
        {"negative ids noted apart from positive", {-1, -64, -65}, -64, 1},
        {"negative id free beside taken ones", {-1, -65}, -64, -64},
        {"the 64th of a word", {0}, 64, 64},
        {"nothing noted", {}, 0, 0},
        {"the largest id taken: the lowest free positive one",
         {0, 1, 3, std::numeric_limits<long long>::max()},
         std::numeric_limits<long long>::max(),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdSpace<long long> space;
        for (const long long v : c.noted) {
            space.note(v);
        }
        EXPECT_EQ(space.claim(c.wanted), c.expected);
        EXPECT_TRUE(space.used(c.expected));
        for (const long long v : c.noted) {
            EXPECT_TRUE(space.used(v)) << v;
        }
    }
}

TEST(IdSpace, ManyDocumentsOfOverlappingIdsGetDistinctOnesInOrder)
{
    IdSpace<long long> space;
    std::set<long long> given;
    // Each document numbers its ids 0..29; the first keeps them, the others follow on.
    for (int doc = 0; doc < 500; ++doc) {
        for (long long id = 0; id < 30; ++id) {
            const long long claimed = space.claim(id);
            EXPECT_TRUE(given.insert(claimed).second) << claimed;
            EXPECT_EQ(claimed, doc * 30 + id);
        }
    }
    EXPECT_FALSE(space.used(500 * 30));
    EXPECT_EQ(space.fresh(), 500 * 30);
}

TEST(IdSpace, ScatteredAndUnsignedIds)
{
    IdSpace<unsigned long long> space;
    const unsigned long long values[] = {5, 1ull << 40, (1ull << 63) + 3, 0xFFFFFFFFFFFFFFF0ull};
    for (const auto v : values) {
        space.note(v);
    }
    for (const auto v : values) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(space.used(v));
        EXPECT_FALSE(space.used(v + 1));
        EXPECT_FALSE(space.used(v - 1));
    }
    EXPECT_EQ(space.claim(6), 6u);
    EXPECT_EQ(space.claim(5), 0xFFFFFFFFFFFFFFF1ull);
}

// Past the largest id there is, fresh ids are the free ones from 1 up, each once: nothing wraps
// round to a negative or reused id.
TEST(IdSpace, FreshIdsAfterTheLargestAreTheFreeOnesFromOne)
{
    IdSpace<long long> space;
    for (const long long v : {0LL, 2LL, std::numeric_limits<long long>::max()}) {
        space.note(v);
    }
    std::vector<long long> given;
    for (int i = 0; i < 4; ++i) {
        given.push_back(space.fresh());
    }
    EXPECT_EQ(given, (std::vector<long long>{1, 3, 4, 5}));
    EXPECT_EQ(space.claim(std::numeric_limits<long long>::max()), 6);

    IdSpace<unsigned long long> drawing;
    drawing.note(std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ(drawing.fresh(), 1u);
}

TEST(NameSet, HoldsEachNameOnceWhateverItsLength)
{
    NameSet names;
    std::vector<std::string> kept;
    // Enough to rebuild the index several times and fill several blocks, with names from empty
    // to past a quarter of a block (kept on their own).
    for (int i = 0; i < 30000; ++i) {
        std::string name = "_toc" + std::to_string(i * 7919) + ".";
        if (i % 1000 == 0) {
            name += std::string(5000 + i / 10, 'x');
        }
        kept.push_back(name);
        EXPECT_TRUE(names.insert(name)) << i;
    }
    EXPECT_TRUE(names.insert(""));
    EXPECT_FALSE(names.insert(""));
    EXPECT_EQ(names.size(), kept.size() + 1);
    for (std::size_t i = 0; i < kept.size(); i += 7) {
        SCOPED_TRACE(i);
        EXPECT_EQ(names.count(kept[i]), 1u);
        EXPECT_FALSE(names.insert(kept[i]));
        EXPECT_EQ(names.count(kept[i] + "x"), 0u);
        EXPECT_EQ(names.count(kept[i].substr(0, kept[i].size() - 1)), 0u);
    }
    EXPECT_EQ(names.size(), kept.size() + 1);
}

TEST(NameSet, EmptySetHoldsNothing)
{
    const NameSet names;
    EXPECT_EQ(names.count(""), 0u);
    EXPECT_EQ(names.count("intro"), 0u);
    EXPECT_EQ(names.size(), 0u);
}

} // namespace
} // namespace quirebind

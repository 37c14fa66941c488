// The kept matches of recent searches: found only for the state of the
// library they were gathered from, and bounded in number and in bytes,
// keeping those with the most matches.
#include "core/router/match_sets.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace nb {
namespace {

std::shared_ptr<const MatchSet> set_of(std::int64_t count, std::size_t bytes = 64) {
    auto set = std::make_shared<MatchSet>();
    set->count = count;
    set->ids.words.assign(bytes / sizeof(std::uint64_t), 0);
    return set;
}

std::string query(int n) { return "\"q" + std::to_string(n) + "\"*"; }

TEST(MatchSets, AreFoundOnlyForTheStateTheyWereGatheredFrom) {
    const DataStamp gathered{1, 10, 3};
    struct Case {
        const char* label;
        DataStamp now;
        bool found;
    };
    const Case cases[] = {
        {"the same state", gathered, true},
        {"a write of this connection", {1, 11, 3}, false},
        {"a commit by another connection", {1, 10, 4}, false},
        {"another connection to a library", {2, 10, 3}, false},
    };
    for (const Case& c : cases) {
        MatchSets sets;
        const auto set = set_of(500);
        keep_match_set(sets, gathered, query(1), set);
        EXPECT_EQ(find_match_set(sets, c.now, query(1)) == set, c.found) << c.label;
        EXPECT_EQ(find_match_set(sets, c.now, query(2)), nullptr) << c.label;
        // Once another state is seen, the sets of the old one are gone.
        EXPECT_EQ(find_match_set(sets, gathered, query(1)) == set, c.found) << c.label;
    }
}

TEST(MatchSets, WhenFullTheSetWithFewestMatchesGoes) {
    const DataStamp stamp{1, 1, 1};
    MatchSets sets;
    for (int n = 0; n < static_cast<int>(kKeptMatchSets); ++n) keep_match_set(sets, stamp, query(n), set_of(100 + n));
    for (int n = 0; n < static_cast<int>(kKeptMatchSets); ++n) ASSERT_TRUE(find_match_set(sets, stamp, query(n))) << n;

    keep_match_set(sets, stamp, query(50), set_of(99));  // fewer than every kept one: not kept
    EXPECT_EQ(find_match_set(sets, stamp, query(50)), nullptr);
    EXPECT_TRUE(find_match_set(sets, stamp, query(0)));

    keep_match_set(sets, stamp, query(60), set_of(1000));
    EXPECT_TRUE(find_match_set(sets, stamp, query(60)));
    EXPECT_EQ(find_match_set(sets, stamp, query(0)), nullptr) << "the set with the fewest matches goes";
    EXPECT_TRUE(find_match_set(sets, stamp, query(1)));
    EXPECT_EQ(sets.kept.size(), kKeptMatchSets);

    // Kept again under the same query, a set replaces the one it had.
    const auto again = set_of(2000);
    keep_match_set(sets, stamp, query(1), again);
    EXPECT_EQ(find_match_set(sets, stamp, query(1)), again);
    EXPECT_EQ(sets.kept.size(), kKeptMatchSets);
}

TEST(MatchSets, KeepNoMoreBytesThanTheirBound) {
    const DataStamp stamp{1, 1, 1};
    MatchSets sets;
    const std::size_t third = kKeptMatchBytes / 3 + 8;  // three of them pass the bound
    keep_match_set(sets, stamp, query(1), set_of(300, third));
    keep_match_set(sets, stamp, query(2), set_of(200, third));
    EXPECT_TRUE(find_match_set(sets, stamp, query(2)));
    keep_match_set(sets, stamp, query(3), set_of(400, third));
    EXPECT_TRUE(find_match_set(sets, stamp, query(3)));
    EXPECT_TRUE(find_match_set(sets, stamp, query(1)));
    EXPECT_EQ(find_match_set(sets, stamp, query(2)), nullptr);

    keep_match_set(sets, stamp, query(4), set_of(5000, kKeptMatchBytes + 8));  // alone past the bound
    EXPECT_EQ(find_match_set(sets, stamp, query(4)), nullptr);
    EXPECT_EQ(sets.kept.size(), 2u);
}

// A write that leaves the matches as they were carries the sets to the state
// after it, unless anybody else committed meanwhile.
TEST(MatchSets, AreCarriedAcrossAWriteOnlyWhenNobodyElseWrote) {
    const DataStamp before{1, 10, 3};
    struct Case {
        const char* label;
        DataStamp kept_for;
        DataStamp after;
        bool carried;
    };
    const Case cases[] = {
        {"this connection's write alone", before, {1, 11, 3}, true},
        {"another connection's commit too", before, {1, 11, 4}, false},
        {"another connection to a library", before, {2, 11, 3}, false},
        {"sets of an earlier state", {1, 9, 3}, {1, 11, 3}, false},
    };
    for (const Case& c : cases) {
        MatchSets sets;
        const auto set = set_of(500);
        keep_match_set(sets, c.kept_for, query(1), set);
        carry_match_sets(sets, before, c.after);
        EXPECT_EQ(find_match_set(sets, c.after, query(1)) == set, c.carried) << c.label;
    }
}

// After a change of the library, the dropped sets' queries come back to be
// gathered again broadest first, passing over any that a search has kept
// again meanwhile; a second change before they all came back loses none.
TEST(MatchSets, ThoseAChangeDroppedComeBackBroadestFirst) {
    const DataStamp first{1, 1, 1}, second{1, 2, 1}, third{1, 3, 1};
    MatchSets sets;
    keep_match_set(sets, first, query(1), set_of(300));
    keep_match_set(sets, first, query(2), set_of(500));
    keep_match_set(sets, first, query(3), set_of(100));
    keep_match_set(sets, first, query(4), set_of(200));
    EXPECT_EQ(take_dropped_match(sets, first), std::nullopt) << "nothing changed";

    EXPECT_EQ(take_dropped_match(sets, second), query(2));
    keep_match_set(sets, second, query(2), set_of(501));  // gathered again
    keep_match_set(sets, second, query(1), set_of(301));  // a search kept it itself
    EXPECT_EQ(take_dropped_match(sets, second), query(4));

    // Changed again: what was gathered since joins what was still to come.
    EXPECT_EQ(take_dropped_match(sets, third), query(2));
    EXPECT_EQ(take_dropped_match(sets, third), query(1));
    EXPECT_EQ(take_dropped_match(sets, third), query(3));
    EXPECT_EQ(take_dropped_match(sets, third), std::nullopt);
    EXPECT_TRUE(sets.kept.empty());
}

}  // namespace
}  // namespace nb

#pragma once
// The full-text matches of the broadest recent searches, kept while the
// library stays as it was. A search of one letter matches most of a large
// library, and gathering its matches is most of what it costs; typing the
// same first letter again, or going back to it, finds them here instead.
// A kept set is only ever used for the state of the library it was gathered
// from (DataStamp), or one this connection reached from it by writes that
// change none of the text the full-text index holds, so it answers exactly
// what gathering again would.
// Guarded by the database mutex, like the connection the sets come from.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"

namespace nb {

// One full-text query's matches: how many, and which (as bits over the ids up
// to `top`, the largest id of the library they were gathered from).
struct MatchSet {
    std::int64_t top = 0;
    std::int64_t count = 0;
    IdBits ids;
};

struct MatchSets {
    DataStamp stamp;  // the state every kept set was gathered from
    std::vector<std::pair<std::string, std::shared_ptr<const MatchSet>>> kept;  // by full-text query
    // The queries of sets that a change of the library dropped and that
    // were not gathered again since, with how many they matched, broadest
    // first: what to gather again once the writes are over.
    std::vector<std::pair<std::string, std::int64_t>> dropped;
};

// At most this many sets, and this many bytes of bits in all: a letter's set
// over a million ids is 125 KB, while the largest set is 8 MiB.
constexpr std::size_t kKeptMatchSets = 8;
constexpr std::size_t kKeptMatchBytes = std::size_t{32} << 20;

// The kept set of `match` when it was gathered from the state `stamp` names;
// null otherwise. Sets of any other state are dropped on the way.
std::shared_ptr<const MatchSet> find_match_set(MatchSets& sets, const DataStamp& stamp, const std::string& match);

// Keeps `set`, gathered from the state `stamp` names, for `match`. When the
// sets are full the one with the fewest matches goes (the cheapest to gather
// again), or `set` is not kept at all when it has fewer than every kept one.
void keep_match_set(MatchSets& sets, const DataStamp& stamp, const std::string& match,
                    std::shared_ptr<const MatchSet> set);

// After a write of the connection that changes none of the text the
// full-text index holds and adds or removes no sound (a play counted, a
// favorite marked), from the state `before` to `after`: the sets kept for
// `before` are what gathering them again would give, and are kept for
// `after`. Not when anybody else committed in between (the data version
// moved) or the connection is another.
void carry_match_sets(MatchSets& sets, const DataStamp& before, const DataStamp& after);

// The broadest query whose set a change of the library dropped, now taken
// off that list, or none. Drops the sets of any state but `stamp` first.
std::optional<std::string> take_dropped_match(MatchSets& sets, const DataStamp& stamp);

}  // namespace nb

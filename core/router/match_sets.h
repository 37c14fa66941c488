#pragma once
// The full-text matches of the broadest recent searches, kept while the
// library stays as it was. A search of one letter matches most of a large
// library, and gathering its matches is most of what it costs; typing the
// same first letter again, or going back to it, finds them here instead.
// A kept set is only ever used for the state of the library it was gathered
// from (DataStamp), so it answers exactly what gathering again would.
// Guarded by the database mutex, like the connection the sets come from.
#include <cstddef>
#include <cstdint>
#include <memory>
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

}  // namespace nb

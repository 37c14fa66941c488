/*
 * Keeps a small cache of full-text matches tied to one database stamp. Finding, keeping and taking
 * a dropped query first compare stamps; on a difference the kept sets go and their queries move to
 * the dropped list, from which they can be gathered again. Carrying instead moves the stamp
 * forward and leaves the sets in place.
 */
#include "core/router/match_sets.h"

#include <algorithm>

namespace nb {

namespace {

std::size_t bytes_of(const MatchSet& set) { return set.ids.words.size() * sizeof(std::uint64_t); }

void drop_other_states(MatchSets& sets, const DataStamp& stamp) {
    if (sets.stamp == stamp) return;
    auto& dropped = sets.dropped;
    for (const auto& [query, set] : sets.kept) {
        // Replaces an older entry of the same query, so the list holds it once, with its newest
        // count.
        std::erase_if(dropped, [&](const auto& entry) { return entry.first == query; });
        dropped.emplace_back(query, set->count);
    }
    std::stable_sort(dropped.begin(), dropped.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (dropped.size() > kKeptMatchSets) dropped.resize(kKeptMatchSets);
    sets.kept.clear();
    sets.stamp = stamp;
}

}  // namespace

std::shared_ptr<const MatchSet> find_match_set(MatchSets& sets, const DataStamp& stamp, const std::string& match) {
    drop_other_states(sets, stamp);
    for (const auto& [query, set] : sets.kept) {
        if (query == match) return set;
    }
    return nullptr;
}

void keep_match_set(MatchSets& sets, const DataStamp& stamp, const std::string& match,
                    std::shared_ptr<const MatchSet> set) {
    // A set over the byte limit is turned away here, so the loop below ends at the latest when
    // nothing else is kept.
    if (!set || bytes_of(*set) > kKeptMatchBytes) return;
    drop_other_states(sets, stamp);
    auto& kept = sets.kept;
    // Taken out before the bytes are summed, or the replaced set would count against its
    // successor.
    std::erase_if(kept, [&](const auto& entry) { return entry.first == match; });
    std::size_t bytes = bytes_of(*set);
    for (const auto& entry : kept) bytes += bytes_of(*entry.second);
    while (!kept.empty() && (kept.size() >= kKeptMatchSets || bytes > kKeptMatchBytes)) {
        auto fewest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return a.second->count < b.second->count;
        });
        // With eight kept and 50 as the fewest matches, a set of 40 is turned away, while one of
        // 50 takes that place.
        if (fewest->second->count > set->count) return;
        bytes -= bytes_of(*fewest->second);
        kept.erase(fewest);
    }
    kept.emplace_back(match, std::move(set));
}

void carry_match_sets(MatchSets& sets, const DataStamp& before, const DataStamp& after) {
    if (sets.stamp != before || after.connection != before.connection || after.data_version != before.data_version) {
        return;
    }
    sets.stamp = after;
}

std::optional<std::string> take_dropped_match(MatchSets& sets, const DataStamp& stamp) {
    drop_other_states(sets, stamp);
    while (!sets.dropped.empty()) {
        std::string query = std::move(sets.dropped.front().first);
        sets.dropped.erase(sets.dropped.begin());
        // A query that was gathered again since the drop is skipped.
        const bool kept = std::any_of(sets.kept.begin(), sets.kept.end(),
                                      [&](const auto& entry) { return entry.first == query; });
        if (!kept) return query;
    }
    return std::nullopt;
}

}  // namespace nb

#include "core/router/match_sets.h"

#include <algorithm>

namespace nb {

namespace {

std::size_t bytes_of(const MatchSet& set) { return set.ids.words.size() * sizeof(std::uint64_t); }

void drop_other_states(MatchSets& sets, const DataStamp& stamp) {
    if (sets.stamp == stamp) return;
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
    if (!set || bytes_of(*set) > kKeptMatchBytes) return;
    drop_other_states(sets, stamp);
    auto& kept = sets.kept;
    std::erase_if(kept, [&](const auto& entry) { return entry.first == match; });
    std::size_t bytes = bytes_of(*set);
    for (const auto& entry : kept) bytes += bytes_of(*entry.second);
    while (!kept.empty() && (kept.size() >= kKeptMatchSets || bytes > kKeptMatchBytes)) {
        auto fewest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return a.second->count < b.second->count;
        });
        if (fewest->second->count > set->count) return;
        bytes -= bytes_of(*fewest->second);
        kept.erase(fewest);
    }
    kept.emplace_back(match, std::move(set));
}

}  // namespace nb

#pragma once
// Running a sound search fast on large libraries. The answer is always the
// page and total of the search's own page and counting statements; only the
// way there differs:
//  - a full-text search without other filters counts its matches in the
//    full-text index alone;
//  - when matches are dense, the sort order's index is walked and each row
//    tested against the set of matches (gathered as bits by the full-text
//    query itself), so a page costs about its own size instead of the
//    number of matches;
//  - otherwise the page's ids are sorted by the search's own statement,
//    carrying ids instead of whole rows through the sort;
//  - the whole library, unfiltered, in an order without ties takes its
//    page's ids from the sort order's index;
//  - the page's rows are then read by id, a large page in parts side by
//    side, and for the whole library its total beside them;
//  - the matches of the broadest searches are kept while the library is
//    unchanged (match_sets.h).
// The page leaves as JSON text written straight from the rows.
// Every function expects the caller to hold the database mutex.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/db.h"
#include "base/json_util.h"
#include "base/result.h"
#include "core/router/match_sets.h"
#include "core/router/search.h"

namespace nb {

struct SearchPage {
    Json sounds = Json::array();         // the Sound records of the page, in order, as runs of raw JSON text
    std::size_t count = 0;               // how many records it holds
    std::optional<std::int64_t> total;  // none: the caller runs the counting statement
};

// `kept`, when given, holds the full-text matches of recent searches: the
// caller began the transaction the search reads in (SteadyRead::began), so
// that the state it reads can be named. Without it nothing is kept.
// `give_way`, when given, is asked now and then from every connection the
// search reads with (and so from several threads); once it answers true the
// search stops and fails.
Result<SearchPage> search_page(Database& db, const SoundQuery& q, MatchSets* kept = nullptr,
                               const std::function<bool()>& give_way = {});

// Runs the search of `search`, one of many matches, for a page of 5,000
// sounds and drops its answer: the connections search_page reads with are
// opened and have read what such a search reads, so that the first one typed
// costs about what later ones do. A failure only leaves them cold.
// `give_way`, as for search_page, stops the warming at once when it answers
// true: a search the user is waiting for must not queue behind it.
void warm_search_page(Database& db, const std::string& search, MatchSets* kept,
                      const std::function<bool()>& give_way = {});

// Gathers the matches of the full-text query `match` into `kept`, unless
// they are kept already, giving way as warm_search_page does. The caller
// began the transaction it reads in, as for search_page's `kept`.
void gather_match_set(Database& db, MatchSets& kept, const std::string& match,
                      const std::function<bool()>& give_way = {});

}  // namespace nb

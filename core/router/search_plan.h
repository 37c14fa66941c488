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
//  - the page's rows are then read by id.
// The page leaves as JSON text written straight from the rows.
// Every function expects the caller to hold the database mutex.
#include <cstdint>
#include <functional>
#include <optional>

#include "core/db.h"
#include "base/json_util.h"
#include "base/result.h"
#include "core/router/search.h"

namespace nb {

struct SearchPage {
    Json sounds = Json::array();         // the Sound records of the page, in order, as runs of raw JSON text
    std::size_t count = 0;               // how many records it holds
    std::optional<std::int64_t> total;  // none: the caller runs the counting statement
};

Result<SearchPage> search_page(Database& db, const SoundQuery& q);

// Runs a search of many matches and drops its answer: the connections
// search_page reads with are opened and have read what such a search reads,
// so that the first one typed costs about what later ones do. A failure only
// leaves them cold. `give_way`, asked from every connection the search reads
// with (and so from several threads), stops the warming at once when it
// answers true: a search the user is waiting for must not queue behind it.
void warm_search_page(Database& db, const std::function<bool()>& give_way = {});

}  // namespace nb

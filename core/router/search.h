#pragma once
// GET /api/sounds: the one query behind every list of sounds. The SQL is built
// from the query keys with every request value bound as a parameter; its page
// and total are what the route answers, found by the cheapest plan that gives
// exactly those (search_plan.h), under the database mutex.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"
#include "core/core_state.h"
#include "core/db.h"
#include "base/result.h"

namespace re2 {
class RE2;
}

namespace nb {

// "[\p{L}\p{N}_]+": a maximal run of Unicode letters, Unicode numbers and "_".
// Compiled once per process, on first use, safely across threads.
const re2::RE2& search_word_pattern();

// The next word of `rest` as one quoted prefix term ("word"*), advancing
// `rest` past it; none when no word is left. CJK characters in the word are
// spaced apart (cjk_spaced): the term is then the phrase of its characters,
// found inside a longer run of them.
std::optional<std::string> fts_prefix_term(std::string_view& rest);

// The FTS5 query for a search text: its words as prefix terms joined by
// " AND "; empty when the text holds no word.
std::string fts_query_terms(std::string_view search);

// The full-text table that `match` (a query of search_match_query) is asked
// of: "sounds_fts", or, when it holds a CJK character, "sounds_cjk", whose
// words are those characters one by one (cjk_text.h).
const char* fts_table_of(std::string_view match);

// The FTS5 query the route matches: the terms of the text as typed, or, when
// its compatibility decomposition (the form imported names are stored in)
// gives other terms, either of the two.
std::string search_match_query(std::string_view search);

std::vector<DbValue> clone_sql_params(const std::vector<DbValue>& params);

// Binds `params` to a prepared counting statement and gives column 0 of its
// first row.
Result<std::int64_t> query_count(Statement& stmt, const std::vector<DbValue>& params);

// The two statements of one search, built without touching the database.
struct SoundQuery {
    // True when the search text holds no word at all: the answer is an empty
    // page without any query.
    bool empty_answer = false;
    std::string page_sql;
    std::vector<DbValue> page_params;  // filter parameters, then limit and offset
    std::string count_sql;
    std::vector<DbValue> count_params;  // filter parameters alone
    // The page query selecting the ids alone (same plan, same order).
    std::string page_ids_sql;
    // A full-text search outside a collection: the counting query walking the
    // full-text matches first (same count, same parameters).
    std::string matches_count_sql;

    // What the faster plans of search_page read.
    std::string match;           // the full-text query; empty for none
    bool in_collection = false;  // "collection" given
    bool other_filters = false;  // category, favourites, recent, tags or a duration band
    std::string sort;            // never empty
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};

SoundQuery build_sound_query(const QueryMap& query);

// Readies the core for the first search typed after start-up, so that it
// costs what later ones do: the connections a large search reads with are
// opened and have read what every search reads, and the matches of the
// library's broadest first keystrokes, in whatever script, are kept
// (match_sets.h; chosen as warming.h says). Takes the database mutex, for
// one step at a time; meant for a worker once the first list is answered.
// Stops as soon as `give_way` answers true (see warm_search_page).
void warm_sound_search(CoreState& core, const std::function<bool()>& give_way = {});

// Gathers again, broadest first, the kept matches that writes to the library
// dropped (a sound renamed, tagged, added or deleted), so that the next
// first letter typed costs what it did before them. Takes the database mutex for one set
// at a time; meant for a worker once a write is answered. Stops as soon as
// `give_way` answers true.
void regather_match_sets(CoreState& core, const std::function<bool()>& give_way = {});

// The route itself: {"sounds": [Sound...], "total": n}. Takes the database
// mutex of `core` only around its two statements. `give_way`, when given, is
// asked now and then while the page is read; once it answers true the search
// stops and is answered 409: its answer is no longer wanted.
RouteResult search_sounds(CoreState& core, const QueryMap& query, const std::function<bool()>& give_way = {});

}  // namespace nb

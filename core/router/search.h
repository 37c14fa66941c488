#pragma once
// GET /api/sounds: the one query behind every list of sounds. The SQL is built
// from the query keys with every request value bound as a parameter, then run
// under the database mutex together with its counting query.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.h"
#include "core/core_state.h"
#include "core/db.h"
#include "core/result.h"

namespace re2 {
class RE2;
}

namespace nb {

// "[\p{L}\p{N}_]+": a maximal run of Unicode letters, Unicode numbers and "_".
// Compiled once per process, on first use, safely across threads.
const re2::RE2& search_word_pattern();

// The next word of `rest` as one quoted prefix term ("word"*), advancing
// `rest` past it; none when no word is left.
std::optional<std::string> fts_prefix_term(std::string_view& rest);

// The FTS5 query for a search text: its words as prefix terms joined by
// " AND "; empty when the text holds no word.
std::string fts_query_terms(std::string_view search);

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
};

SoundQuery build_sound_query(const QueryMap& query);

// The route itself: {"sounds": [Sound...], "total": n}. Takes the database
// mutex of `core` only around its two statements.
RouteResult search_sounds(CoreState& core, const QueryMap& query);

}  // namespace nb

#include "core/router/search.h"

#include <re2/re2.h>

#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/cjk_text.h"
#include "core/js.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "core/router/search_plan.h"
#include "core/safety.h"

namespace nb {

namespace {

struct TableForm {
    std::string select;
    std::string where;
    std::string prefix;
    std::vector<DbValue> params;
};

TableForm choose_form(const std::string& collection, const std::string& fts) {
    const std::string table = fts_table_of(fts);
    if (!collection.empty()) {
        TableForm f{"SELECT s.*",
                    " FROM sounds s INNER JOIN collection_sounds cs ON cs.sound_id = s.id"
                    " WHERE cs.collection_id = ?",
                    "s.",
                    {}};
        auto id = js_parse_int(collection);
        f.params.push_back(id ? DbValue(*id) : DbValue(DbNull{}));
        if (!fts.empty()) {
            f.where += " AND s.id IN (SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?)";
            f.params.emplace_back(fts);
        }
        return f;
    }
    if (!fts.empty()) {
        return TableForm{"SELECT s.*",
                         " FROM sounds s INNER JOIN " + table + " fts ON fts.rowid = s.id WHERE " + table + " MATCH ?",
                         "s.",
                         {DbValue(fts)}};
    }
    return TableForm{"SELECT *", " FROM sounds WHERE 1=1", "", {}};
}

std::string duration_condition(const std::string& band, const std::string& p) {
    if (band == "under_1s") return p + "duration < 1";
    if (band == "1_5s") return p + "duration >= 1 AND " + p + "duration < 5";
    if (band == "5_15s") return p + "duration >= 5 AND " + p + "duration < 15";
    if (band == "15_60s") return p + "duration >= 15 AND " + p + "duration < 60";
    if (band == "over_60s") return p + "duration >= 60";
    return {};
}

std::string order_clause(const std::string& sort, bool recent, const std::string& p) {
    if (recent && (sort == "date_desc" || sort == "date_asc")) {
        const std::string dir = sort == "date_desc" ? "DESC" : "ASC";
        return " ORDER BY COALESCE(" + p + "last_played_at, " + p + "updated_at, " + p +
               "created_at) " + dir + ", " + p + "id " + dir;
    }
    std::string order;
    if (sort == "date_asc") {
        order = p + "created_at ASC, " + p + "id ASC";
    } else if (sort == "name_asc") {
        order = p + "name ASC";
    } else if (sort == "name_desc") {
        order = p + "name DESC";
    } else if (sort == "most_played") {
        order = p + "times_played DESC";
    } else if (sort == "duration_asc") {
        order = p + "duration ASC";
    } else if (sort == "duration_desc") {
        order = p + "duration DESC";
    } else {
        order = p + "created_at DESC, " + p + "id DESC";
    }
    return " ORDER BY " + order;
}

DbValue optional_int(const std::optional<std::int64_t>& v) {
    return v ? DbValue(*v) : DbValue(DbNull{});
}

// Splits at every ",", keeping empty pieces (like JavaScript's split).
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace

const re2::RE2& search_word_pattern() {
    // A function-local static: initialised once, safely across threads.
    // Combining marks stay inside the word they follow: names are stored
    // decomposed, and the index reads "a" + U+0308 as one letter "a".
    static const re2::RE2 pattern(R"([\p{L}\p{N}_][\p{L}\p{M}\p{N}_]*)");
    return pattern;
}

std::optional<std::string> fts_prefix_term(std::string_view& rest) {
    re2::StringPiece input(rest.data(), rest.size());
    re2::StringPiece match;
    if (!search_word_pattern().Match(input, 0, input.size(), re2::RE2::UNANCHORED, &match, 1)) {
        rest = rest.substr(rest.size());
        return std::nullopt;
    }
    const std::size_t end = static_cast<std::size_t>(match.data() - input.data()) + match.size();
    rest.remove_prefix(end);
    const std::string_view word(match.data(), match.size());
    std::string term;
    term.reserve(match.size() + 3);
    term += '"';
    if (has_cjk(word)) {
        term += cjk_spaced(word);
    } else {
        term += word;
    }
    term += "\"*";
    return term;
}

std::string fts_query_terms(std::string_view search) {
    std::string out;
    std::string_view rest = search;
    while (auto term = fts_prefix_term(rest)) {
        if (!out.empty()) out += " AND ";
        out += *term;
    }
    return out;
}

const char* fts_table_of(std::string_view match) { return has_cjk(match) ? "sounds_cjk" : "sounds_fts"; }

std::string search_match_query(std::string_view search) {
    // The word pattern is built on first use, tens of milliseconds: not by
    // start-up's first list, which has no words, but by the warming after it.
    if (search.empty()) return {};
    std::string typed = fts_query_terms(search);
    if (typed.empty()) return typed;
    // Imported names are stored decomposed while typed text, tags and link
    // titles usually are not, so either form of the words finds a sound.
    std::string decomposed = fts_query_terms(nfkd(search));
    if (decomposed.empty() || decomposed == typed) return typed;
    return "(" + typed + ") OR (" + decomposed + ")";
}

std::vector<DbValue> clone_sql_params(const std::vector<DbValue>& params) {
    return std::vector<DbValue>(params.begin(), params.end());
}

Result<std::int64_t> query_count(Statement& stmt, const std::vector<DbValue>& params) {
    if (auto st = stmt.bind_all(params); !st) return std::move(st).take_error();
    auto row = stmt.step();
    if (!row) return std::move(row).take_error();
    if (!*row) return err("Query returned no rows");
    return stmt.column_int64(0);
}

SoundQuery build_sound_query(const QueryMap& query) {
    // A search of white space alone means no search: one typed space must not
    // empty the library.
    std::string search = query_param(query, "search");
    if (js_trim(search).empty()) search.clear();
    const std::string category = query_param(query, "category");
    const std::string tags = query_param(query, "tags");
    std::string sort = query_param(query, "sort");
    std::string limit = query_param(query, "limit");
    std::string offset = query_param(query, "offset");
    const bool favorites = query_param(query, "favorites") == "true";
    const bool recent = query_param(query, "recent") == "true";
    const std::string duration = query_param(query, "duration");
    const std::string collection = query_param(query, "collection");
    if (sort.empty()) sort = "date_desc";
    if (limit.empty()) limit = "100";
    if (offset.empty()) offset = "0";
    const auto limit_value = js_parse_int(limit);
    const auto offset_value = js_parse_int(offset);

    SoundQuery out;
    const std::string fts = search_match_query(search);
    if (!search.empty() && fts.empty()) {
        out.empty_answer = true;
        return out;
    }

    TableForm form = choose_form(collection, fts);
    const std::string& p = form.prefix;
    std::string where = std::move(form.where);
    const std::size_t source_end = where.size();
    std::vector<DbValue> params = std::move(form.params);

    if (!category.empty()) {
        where += " AND " + p + "category = ?";
        params.emplace_back(category);
    }
    if (favorites) where += " AND " + p + "is_favorite = 1";
    if (recent) where += " AND " + p + "times_played > 0";
    if (!tags.empty()) {
        for (std::string_view piece : split_commas(tags)) {
            where += " AND " + p + "tags LIKE ?";
            params.emplace_back("%" + std::string(js_trim(piece)) + "%");
        }
    }
    if (auto cond = duration_condition(duration, p); !cond.empty()) where += " AND " + cond;

    const std::string order = order_clause(sort, recent, p);
    out.page_sql = form.select + where + order + " LIMIT ? OFFSET ?";
    out.page_ids_sql = "SELECT " + p + "id" + where + order + " LIMIT ? OFFSET ?";
    out.count_sql = "SELECT COUNT(*) as count" + where;
    if (collection.empty() && !fts.empty()) {
        // The matches first, then their rows: left to itself the planner may
        // run the full-text query once per row of a filter's index instead.
        const std::string table = fts_table_of(fts);
        out.matches_count_sql = "SELECT COUNT(*) FROM " + table +
                                " fts CROSS JOIN sounds s ON s.id = fts.rowid WHERE " + table + " MATCH ?" +
                                where.substr(source_end);
    }
    out.page_params = clone_sql_params(params);
    out.page_params.push_back(optional_int(limit_value));
    out.page_params.push_back(optional_int(offset_value));
    out.count_params = std::move(params);

    out.match = fts;
    out.in_collection = !collection.empty();
    out.other_filters = !category.empty() || favorites || recent || !tags.empty() ||
                        !duration_condition(duration, p).empty();
    out.sort = sort;
    out.limit = limit_value;
    out.offset = offset_value;
    return out;
}

void regather_match_sets(CoreState& core, const std::function<bool()>& give_way) {
    for (;;) {
        if (give_way && give_way()) return;
        std::lock_guard<std::mutex> lock(core.db_mutex);
        SteadyRead reading(core.db);
        if (!reading.began()) return;  // nothing gathered could be kept
        auto stamp = core.db.data_stamp();
        if (!stamp) return;
        const auto match = take_dropped_match(core.match_sets, *stamp);
        if (!match) return;
        gather_match_set(core.db, core.match_sets, *match, give_way);
    }
}

RouteResult search_sounds(CoreState& core, const QueryMap& query, const std::function<bool()>& give_way) {
    SoundQuery q = build_sound_query(query);
    Json body = Json::object();
    if (q.empty_answer) {
        body["sounds"] = Json::array();
        body["total"] = 0u;
        return ok_response(std::move(body));
    }
    // A page size that is no whole number of the 64-bit range (text, or a
    // number too large) is the caller's mistake, not a failed search.
    if (!q.limit || !q.offset) return error_response(400, "limit and offset must be whole numbers");

    SearchPage page;
    std::int64_t counted = 0;
    std::optional<std::optional<std::string>> listed_from;
    {
        std::lock_guard<std::mutex> lock(core.db_mutex);
        // The page, its rows and the total from one state of the library,
        // read by this connection and, for large pages, its readers.
        SteadyRead reading(core.db);
        auto found = search_page(core.db, q, reading.began() ? &core.match_sets : nullptr, give_way);
        if (!found && give_way && give_way()) return error_response(409, "Superseded by a newer list");
        if (!found) {
            std::fprintf(stderr, "Query error: %s\n", found.error().c_str());
            return error_response(500, "Could not search the sound library");
        }
        page = std::move(*found);
        if (page.total) {
            counted = *page.total;
        } else if (auto stmt = core.db.prepare(q.count_sql)) {
            if (auto n = query_count(*stmt, q.count_params)) counted = *n;
        }
        // The sounds listed are the ones a change by id may reach from now:
        // the identity is read in the transaction the page was read in.
        if (reading.began()) listed_from = remember_library_read(core);
    }

    const std::uint64_t total =
        counted >= 1 ? static_cast<std::uint64_t>(counted) : static_cast<std::uint64_t>(page.count);
    // The page stays the text it was written as: in-process readers take it
    // apart themselves (json_expanded, or the interface's own reader).
    body["sounds"] = std::move(page.sounds);
    body["total"] = total;
    // Unsure which library the page is of, the reply says none: a window
    // then changes nothing from it until a list says which.
    if (listed_from) put_library(body, *listed_from);
    return ok_response(std::move(body));
}

}  // namespace nb

#include "core/router/search_plan.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/library.h"
#include "core/router/sound_page_writer.h"
#include "platform/processors.h"

namespace nb {

namespace {

// Threads that read one large request at once, this one included.
std::size_t reading_threads() {
    return std::clamp<std::size_t>(platform::usable_processors(), 1, 4);
}

// Fewer rows than this for each thread are read by one: a thread and its
// connection's transaction cost more than reading them.
constexpr std::size_t kRowsPerThread = 400;

// `work(k, parts, connection)` for each part k: part 0 on this connection,
// the others on its readers, each on a thread of its own; the results in part
// order. One part only unless the readers agree with this connection.
template <class T, class Work>
Result<std::vector<T>> in_parts(Database& db, std::size_t parts, Work work) {
    std::vector<Database*> readers =
        parts > 1 && db.readers_agree() ? db.readers(parts - 1) : std::vector<Database*>{};
    parts = readers.size() + 1;
    std::vector<std::future<Result<T>>> others;
    others.reserve(readers.size());
    for (std::size_t k = 1; k < parts; ++k) {
        auto task = [&work, k, reader = readers[k - 1], parts]() -> Result<T> {
            try {
                ReadTransaction reading(*reader);
                return work(k, parts, *reader);
            } catch (const std::bad_alloc&) {
                return err("out of memory");
            }
        };
        try {
            others.push_back(std::async(std::launch::async, task));
        } catch (const std::system_error&) {
            // No thread to be had: the part is read here.
            std::promise<Result<T>> here;
            here.set_value(task());
            others.push_back(here.get_future());
        }
    }
    std::vector<T> out;
    out.reserve(parts);
    Result<T> first = work(0, parts, db);
    std::optional<std::string> failed;
    if (first) {
        out.push_back(std::move(*first));
    } else {
        failed = first.error();
    }
    for (auto& other : others) {
        Result<T> part = other.get();  // every thread is waited for, even after a failure
        if (!part) {
            if (!failed) failed = part.error();
        } else if (!failed) {
            out.push_back(std::move(*part));
        }
    }
    if (failed) return err(*failed);
    return out;
}

// An index walk in one sort order. The index holds the row id after the
// sorted column, so walking it forward lists equal keys by ascending id, as
// the search's own statement does (it sorts the matches in the order the
// full-text index gives them: ascending id). Walking backward lists them by
// descending id, so a descending sort on a column that may repeat puts each
// run of equal keys back into ascending order (`tied_column`).
struct IndexWalk {
    const char* sql;
    const char* tied_column;  // null: the walk's order is already exact
};

IndexWalk index_walk(const std::string& sort) {
    if (sort == "date_asc") return {"SELECT id FROM sounds ORDER BY created_at ASC, id ASC", nullptr};
    if (sort == "name_asc") return {"SELECT id FROM sounds ORDER BY name ASC, id ASC", nullptr};
    if (sort == "duration_asc") return {"SELECT id FROM sounds ORDER BY duration ASC, id ASC", nullptr};
    if (sort == "name_desc") return {"SELECT id, name FROM sounds ORDER BY name DESC, id DESC", "name"};
    if (sort == "duration_desc") {
        return {"SELECT id, duration FROM sounds ORDER BY duration DESC, id DESC", "duration"};
    }
    if (sort == "most_played") {
        return {"SELECT id, times_played FROM sounds ORDER BY times_played DESC, id DESC", "times_played"};
    }
    return {"SELECT id FROM sounds ORDER BY created_at DESC, id DESC", nullptr};
}

Result<std::vector<std::int64_t>> collect_ids(Statement& stmt, std::size_t reserve = 0) {
    std::vector<std::int64_t> ids;
    ids.reserve(reserve);
    for (;;) {
        auto row = stmt.step();
        if (!row) return std::move(row).take_error();
        if (!*row) return ids;
        ids.push_back(stmt.column_int64(0));
    }
}

// Libraries whose ids go further (ids are not reused, but few libraries
// reach this) keep no set of matches: 8 MiB of bits for each thread.
constexpr std::int64_t kLargestIdInSet = std::int64_t{1} << 26;

// The matches are gathered inside the statement, each as one bit: a first
// letter matches nearly every sound, and handing each of a million rows back,
// or keeping their ids in a list, costs more than the full-text query itself.
Result<MatchSet> full_text_matches_between(Database& db, const std::string& match, std::int64_t top,
                                          std::optional<std::int64_t> from, std::optional<std::int64_t> below) {
    const std::string table = fts_table_of(match);
    std::string sql = "SELECT count(collect_int(?, rowid)) FROM " + table + " WHERE " + table + " MATCH ?";
    if (from) sql += " AND rowid >= ?3";
    if (below) sql += " AND rowid < ?4";
    auto stmt = db.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    MatchSet out;
    out.top = top;
    // Ids beyond the bits only cost the walk of the sort order (`missed`).
    const std::int64_t held = std::clamp<std::int64_t>(top, 0, kLargestIdInSet);
    out.ids.words.assign(static_cast<std::size_t>(held / 64 + 1), 0);
    if (auto st = stmt->bind_id_set(1, &out.ids); !st) return std::move(st).take_error();
    if (auto st = stmt->bind(2, DbValue(match)); !st) return std::move(st).take_error();
    if (from) {
        if (auto st = stmt->bind(3, DbValue(*from)); !st) return std::move(st).take_error();
    }
    if (below) {
        if (auto st = stmt->bind(4, DbValue(*below)); !st) return std::move(st).take_error();
    }
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    out.count = *row ? stmt->column_int64(0) : 0;
    return out;
}

Result<std::int64_t> largest_id(Database& db) {
    auto stmt = db.prepare("SELECT max(id) FROM sounds");
    if (!stmt) return std::move(stmt).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    return *row ? stmt->column_int64(0) : 0;
}

// Ids spread over fewer than this many per thread are gathered by one.
constexpr std::int64_t kIdsPerThread = 25000;

// The full-text matches among ids up to `top`, the largest. Over a large
// library they are gathered in ranges of ids side by side, each by a
// connection of its own.
Result<MatchSet> full_text_matches(Database& db, const std::string& match, std::int64_t top) {
    std::size_t parts = 1;
    if (db.readers_agree()) {
        parts = std::min<std::size_t>(reading_threads(), static_cast<std::size_t>(std::max<std::int64_t>(top / kIdsPerThread, 1)));
    }
    const auto alone = [&] { return full_text_matches_between(db, match, top, std::nullopt, std::nullopt); };
    if (parts == 1) return alone();
    // The first range is open below and the last open above, so that every
    // match is gathered, whatever its id.
    auto read = in_parts<MatchSet>(db, parts, [&](std::size_t k, std::size_t n, Database& conn) {
        const auto bound = [&](std::size_t i) { return static_cast<std::int64_t>(static_cast<double>(top) * i / n) + 1; };
        return full_text_matches_between(conn, match, top, k == 0 ? std::nullopt : std::optional(bound(k)),
                                         k + 1 == n ? std::nullopt : std::optional(bound(k + 1)));
    });
    if (!read) return alone();  // as for the page's rows: a failing reader costs only the speed
    MatchSet all = std::move(read->front());
    for (std::size_t k = 1; k < read->size(); ++k) {
        const MatchSet& part = (*read)[k];
        all.count += part.count;
        all.ids.missed = all.ids.missed || part.ids.missed;
        for (std::size_t w = 0; w < all.ids.words.size(); ++w) all.ids.words[w] |= part.ids.words[w];
    }
    return all;
}

// The matches of `match`: the ones kept in `kept` when the library is still
// as they were gathered from, or else gathered now (and kept). With no sets
// given none are kept: the caller cannot name the state it reads.
Result<std::shared_ptr<const MatchSet>> matches_of(Database& db, const std::string& match, MatchSets* kept) {
    std::optional<DataStamp> stamp;
    if (kept) {
        // Read first: it opens the transaction's view of the file, which
        // everything after it reads too.
        if (auto now = db.data_stamp()) {
            stamp = *now;
            if (auto found = find_match_set(*kept, *stamp, match)) return found;
        }
    }
    auto top = largest_id(db);
    if (!top) return std::move(top).take_error();
    auto gathered = full_text_matches(db, match, *top);
    if (!gathered) return std::move(gathered).take_error();
    auto set = std::make_shared<const MatchSet>(std::move(*gathered));
    if (stamp) keep_match_set(*kept, *stamp, match, set);
    return set;
}

// Two sort keys (columns as they are stored) as SQLite compares them: numbers
// by value whatever their storage class, text and blobs by their bytes, NULLs
// equal to each other.
bool same_key(const DbValue& a, const DbValue& b) {
    const auto number = [](const DbValue& v) -> std::optional<double> {
        if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        if (auto* d = std::get_if<double>(&v)) return *d;
        return std::nullopt;
    };
    if (std::holds_alternative<DbNull>(a) || std::holds_alternative<DbNull>(b)) {
        return std::holds_alternative<DbNull>(a) && std::holds_alternative<DbNull>(b);
    }
    if (auto* s = std::get_if<std::string>(&a)) return std::holds_alternative<std::string>(b) && *s == std::get<std::string>(b);
    if (auto* s = std::get_if<DbBlob>(&a)) return std::holds_alternative<DbBlob>(b) && *s == std::get<DbBlob>(b);
    auto x = number(a), y = number(b);
    if (!x || !y) return false;
    if (std::holds_alternative<std::int64_t>(a) && std::holds_alternative<std::int64_t>(b)) {
        return std::get<std::int64_t>(a) == std::get<std::int64_t>(b);
    }
    return *x == *y;
}

// The first `count` matches of one run of equal keys, by ascending id.
Status take_tied(Database& db, const char* column, const DbValue& key, const IdBits& matches, std::size_t count,
                 std::vector<std::int64_t>& out) {
    auto stmt = db.prepare(std::string("SELECT id FROM sounds WHERE ") + column + " IS ? ORDER BY id ASC");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind(1, key); !st) return st;
    while (count > 0) {
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        const std::int64_t id = stmt->column_int64(0);
        if (!matches.contains(id)) continue;
        out.push_back(id);
        --count;
    }
    return {};
}

// The first `need` matches in the sort order by walking its index, or none
// when more than `budget` rows would have to be read (the matches are not as
// dense as they looked).
Result<std::optional<std::vector<std::int64_t>>> walk_sort_index(Database& db, const std::string& sort,
                                                                  const IdBits& matches, std::size_t need,
                                                                  std::int64_t budget) {
    using Walked = std::optional<std::vector<std::int64_t>>;
    const IndexWalk walk = index_walk(sort);
    auto stmt = db.prepare(walk.sql);
    if (!stmt) return std::move(stmt).take_error();
    std::vector<std::int64_t> out;
    out.reserve(need);
    std::size_t run_start = 0;  // where the current run of equal keys begins in `out`
    DbValue run_key;
    while (out.size() < need || walk.tied_column) {
        if (--budget < 0) return Walked{};
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        const std::int64_t id = stmt->column_int64(0);
        if (!matches.contains(id)) continue;
        if (!walk.tied_column) {
            out.push_back(id);
            continue;
        }
        DbValue key = column_value(*stmt, 1);
        if (out.size() == run_start || !same_key(key, run_key)) {
            std::reverse(out.begin() + static_cast<std::ptrdiff_t>(run_start), out.end());
            run_start = out.size();
            if (out.size() >= need) break;
            run_key = std::move(key);
        }
        if (out.size() < need) {
            out.push_back(id);
            continue;
        }
        // The page ends inside this run: its first members by id, not the
        // last ones the backward walk met first.
        out.resize(run_start);
        stmt = Statement();
        if (auto st = take_tied(db, walk.tied_column, run_key, matches, need - run_start, out); !st) {
            return std::move(st).take_error();
        }
        return Walked{std::move(out)};
    }
    if (walk.tied_column) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(run_start), out.end());
    if (out.size() > need) out.resize(need);
    return Walked{std::move(out)};
}

// The ids as a JSON array's text, for json_each.
std::string id_list_text(std::span<const std::int64_t> ids) {
    std::string text;
    text.reserve(ids.size() * 8 + 2);
    text.push_back('[');
    char digits[24];
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text.push_back(',');
        const auto done = std::to_chars(digits, digits + sizeof digits, ids[i]);
        text.append(digits, done.ptr);
    }
    text.push_back(']');
    return text;
}

using TextParts = std::vector<std::vector<std::uint8_t>>;

struct PageRows {
    TextParts parts;  // for page_json_text
    std::size_t count = 0;
};

// The rows of `ids` in that order, read by one statement: a statement run
// again for every id costs more than reading its row. The join reads the
// list in order; should a row ever come out of it in any other order, none
// is given and the rows are read one by one instead.
Result<std::optional<PageRows>> rows_joined(Database& db, std::span<const std::int64_t> ids, bool batched) {
    using Joined = std::optional<PageRows>;
    auto stmt = db.prepare("SELECT s.* FROM json_each(?) AS j CROSS JOIN sounds AS s ON s.id = j.value");
    if (!stmt) return Joined{};  // a build of SQLite without json_each
    auto shape = sound_row_shape(*stmt);
    if (!shape) return std::move(shape).take_error();
    const int id_column = shape->id;
    if (id_column < 0) return Joined{};
    if (auto st = stmt->bind(1, DbValue(id_list_text(ids))); !st) return std::move(st).take_error();
    SoundPageWriter out(std::move(*shape), batched, ids.size());
    std::size_t next = 0;  // where in `ids` the next row is expected
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        // An id without a row is passed over, as reading by id would.
        const std::int64_t id = stmt->column_int64(id_column);
        while (next < ids.size() && ids[next] != id) ++next;
        if (next == ids.size()) return Joined{};
        ++next;
        if (auto st = out.add(*stmt); !st) return std::move(st).take_error();
    }
    auto parts = out.finish();
    if (!parts) return std::move(parts).take_error();
    return Joined{PageRows{std::move(*parts), out.count()}};
}

Result<PageRows> rows_one_by_one(Database& db, std::span<const std::int64_t> ids, bool batched) {
    auto stmt = db.prepare("SELECT * FROM sounds WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    auto shape = sound_row_shape(*stmt);
    if (!shape) return std::move(shape).take_error();
    SoundPageWriter out(std::move(*shape), batched, ids.size());
    for (std::int64_t id : ids) {
        stmt->reset();
        if (auto st = stmt->bind(1, DbValue(id)); !st) return std::move(st).take_error();
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        if (!*row) continue;
        if (auto st = out.add(*stmt); !st) return std::move(st).take_error();
    }
    auto parts = out.finish();
    if (!parts) return std::move(parts).take_error();
    return PageRows{std::move(*parts), out.count()};
}

Result<PageRows> rows_by_id(Database& db, std::span<const std::int64_t> ids, bool batched) {
    auto joined = rows_joined(db, ids, batched);
    if (!joined) return std::move(joined).take_error();
    if (*joined) return std::move(**joined);
    return rows_one_by_one(db, ids, batched);
}

// A counting statement and its parameters.
struct CountQuery {
    const std::string& sql;
    const std::vector<DbValue>& params;
};

// What one connection reads of a page: a run of its rows, or its total.
struct PagePart {
    PageRows rows;
    std::optional<std::int64_t> total;
};

Result<PagePart> rows_part(Database& db, std::span<const std::int64_t> ids, bool batched) {
    auto rows = rows_by_id(db, ids, batched);
    if (!rows) return std::move(rows).take_error();
    return PagePart{std::move(*rows), std::nullopt};
}

// The page's sounds as one JSON array's text, in the order of `ids`. A large
// page is read in parts side by side, each by a connection of its own. With
// `count`, the total of a large page is read beside them on a connection of
// its own too (on a cold file cache both wait for the disk, a page read at a
// time); without a connection to spare, the total is left to the caller.
Status write_sounds_by_id(Database& db, const std::vector<std::int64_t>& ids, SearchPage& page,
                          const std::optional<CountQuery>& count = std::nullopt) {
    if (ids.empty()) return {};
    const std::size_t row_parts =
        db.readers_agree() ? std::min(reading_threads(), std::max<std::size_t>(ids.size() / kRowsPerThread, 1)) : 1;
    // A small page leaves its total to the caller: a thread costs more than
    // counting after it.
    const bool count_beside = count && db.readers_agree() && ids.size() >= kRowsPerThread;
    const std::size_t parts = row_parts + (count_beside ? 1 : 0);
    const std::span<const std::int64_t> all(ids);
    auto read = in_parts<PagePart>(db, parts, [&](std::size_t k, std::size_t n, Database& conn) -> Result<PagePart> {
        // Fewer connections than asked for read the rows alone.
        const std::size_t rows_in = n == parts && count_beside ? n - 1 : n;
        if (k == rows_in) {
            auto stmt = conn.prepare(count->sql);
            if (!stmt) return std::move(stmt).take_error();
            auto total = query_count(*stmt, count->params);
            if (!total) return std::move(total).take_error();
            return PagePart{{}, *total};
        }
        const std::size_t from = all.size() * k / rows_in, to = all.size() * (k + 1) / rows_in;
        return rows_part(conn, all.subspan(from, to - from), rows_in == 1);
    });
    if (!read && parts > 1) {
        // A reader that fails (it cannot open the file's shared memory, say)
        // costs the speed only: this connection reads the page alone.
        read = in_parts<PagePart>(db, 1, [&](std::size_t, std::size_t, Database& conn) {
            return rows_part(conn, all, true);
        });
    }
    if (!read) return std::move(read).take_error();
    TextParts parts_text;
    page.count = 0;
    for (auto& part : *read) {
        if (part.total) page.total = part.total;
        page.count += part.rows.count;
        for (auto& text : part.rows.parts) parts_text.push_back(std::move(text));
    }
    page.sounds = page_json_text(std::move(parts_text));
    return {};
}

// The rows of the search's own page statement.
Status write_page_sounds(Database& db, const SoundQuery& q, SearchPage& page) {
    auto stmt = db.prepare(q.page_sql);
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all(q.page_params); !st) return st;
    auto shape = sound_row_shape(*stmt);
    if (!shape) return std::move(shape).take_error();
    SoundPageWriter out(std::move(*shape));
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        if (auto st = out.add(*stmt); !st) return st;
    }
    auto parts = out.finish();
    if (!parts) return std::move(parts).take_error();
    page.sounds = page_json_text(std::move(*parts));
    page.count = out.count();
    return {};
}

Result<std::vector<std::int64_t>> sorted_page_ids(Database& db, const SoundQuery& q) {
    auto stmt = db.prepare(q.page_ids_sql);
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all(q.page_params); !st) return std::move(st).take_error();
    return collect_ids(*stmt);
}

// The sort orders that leave no two sounds tied (the others list sounds
// with equal keys in whatever order their index holds them, which the
// search's own statement also follows only as long as it reads that index).
bool order_is_total(const std::string& sort) {
    return sort != "name_asc" && sort != "name_desc" && sort != "most_played" && sort != "duration_asc" &&
           sort != "duration_desc";
}

// The whole library, unfiltered, as the first list after start shows it: the
// page's ids from the sort order's index, then their rows and the total side
// by side.
Result<SearchPage> whole_library_page(Database& db, const SoundQuery& q) {
    SearchPage page;
    auto ids = sorted_page_ids(db, q);
    if (!ids) return std::move(ids).take_error();
    if (auto st = write_sounds_by_id(db, *ids, page, CountQuery{q.count_sql, q.count_params}); !st) {
        return std::move(st).take_error();
    }
    return page;
}

// Rows read on the walk per match sorted instead: a walk step reads one index
// entry, sorting reads the row of every match.
constexpr double kWalkStepsPerSortedMatch = 8.0;

Result<SearchPage> full_text_page(Database& db, const SoundQuery& q, MatchSets* kept) {
    SearchPage page;
    std::vector<std::int64_t> ids;
    bool walked = false;
    if (!q.other_filters) {
        auto found = matches_of(db, q.match, kept);
        if (!found) return std::move(found).take_error();
        const MatchSet& matches = **found;
        const std::int64_t m = matches.count;
        const std::int64_t top = matches.top;
        page.total = m;

        const std::int64_t offset = std::max<std::int64_t>(*q.offset, 0);
        const std::int64_t limit = *q.limit;
        if (m == 0 || (limit >= 0 && (limit == 0 || offset >= m))) return page;
        if (limit >= 0 && !matches.ids.missed) {
            const std::int64_t need = std::min(m, offset + std::min(limit, m));
            const double expected_steps = static_cast<double>(need) * static_cast<double>(top) / static_cast<double>(m);
            if (expected_steps <= kWalkStepsPerSortedMatch * static_cast<double>(m)) {
                const auto budget = static_cast<std::int64_t>(3 * expected_steps) + 10000;
                auto walk = walk_sort_index(db, q.sort, matches.ids, static_cast<std::size_t>(need), budget);
                if (!walk) return std::move(walk).take_error();
                if (*walk) {
                    ids = std::move(**walk);
                    ids.erase(ids.begin(), ids.begin() + std::min<std::ptrdiff_t>(offset, ids.size()));
                    walked = true;
                }
            }
        }
    }
    if (!walked) {
        auto sorted = sorted_page_ids(db, q);
        if (!sorted) return std::move(sorted).take_error();
        ids = std::move(*sorted);
    }
    if (!page.total) {
        // Like the route's own count, a failure here only loses the total.
        if (auto stmt = db.prepare(q.matches_count_sql)) {
            if (auto n = query_count(*stmt, q.count_params)) page.total = *n;
        }
    }
    if (auto st = write_sounds_by_id(db, ids, page); !st) return std::move(st).take_error();
    return page;
}

int stop_when_asked(void* give_way) { return (*static_cast<const std::function<bool()>*>(give_way))() ? 1 : 0; }

// Runs `work` with `give_way` asked, now and then, on every connection a
// search reads with. A statement stopped this way fails with
// SQLITE_INTERRUPT, which ends the search like any other failure.
template <class Work>
void giving_way(Database& db, const std::function<bool()>& give_way, Work work) {
    std::vector<Database*> connections;
    if (give_way) {
        connections = db.readers(reading_threads() - 1);
        connections.push_back(&db);
        for (Database* c : connections)
            sqlite3_progress_handler(c->handle(), 1000, &stop_when_asked, const_cast<std::function<bool()>*>(&give_way));
    }
    work();
    for (Database* c : connections) sqlite3_progress_handler(c->handle(), 0, nullptr, nullptr);
}

}  // namespace

void warm_search_page(Database& db, const std::string& search, MatchSets* kept,
                      const std::function<bool()>& give_way) {
    // A search of many matches runs every step of one: the readers open and
    // gather the full-text matches of their ranges of ids, the sort order's
    // index is walked and a page of 5,000 rows is read and written on the
    // writers' threads.
    const QueryMap query = {{"search", search}, {"limit", "5000"}};
    (void)search_page(db, build_sound_query(query), kept, give_way);
}

void gather_match_set(Database& db, MatchSets& kept, const std::string& match, const std::function<bool()>& give_way) {
    giving_way(db, give_way, [&] { (void)matches_of(db, match, &kept); });
}

Result<SearchPage> search_page(Database& db, const SoundQuery& q, MatchSets* kept,
                               const std::function<bool()>& give_way) {
    Result<SearchPage> out = err("not searched");
    giving_way(db, give_way, [&] {
        // A limit or offset that did not parse fails in the search's own
        // statement, which reports it.
        if (!q.match.empty() && !q.in_collection && q.limit && q.offset) {
            out = full_text_page(db, q, kept);
            return;
        }
        if (q.match.empty() && !q.in_collection && !q.other_filters && order_is_total(q.sort) && q.limit &&
            q.offset) {
            out = whole_library_page(db, q);
            return;
        }
        SearchPage page;
        if (auto st = write_page_sounds(db, q, page); !st) {
            out = std::move(st).take_error();
            return;
        }
        out = std::move(page);
    });
    return out;
}

}  // namespace nb

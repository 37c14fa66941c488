#include "core/router/search_plan.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/library.h"

namespace nb {

namespace {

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

// The set of ids the full-text query matches, as a bitmap over 0..max id.
class MatchSet {
public:
    // Ids outside 0..limit make the set unusable for a walk (`usable` false).
    void build(const std::vector<std::int64_t>& ids, std::int64_t limit) {
        usable_ = true;
        std::int64_t top = 0;
        for (std::int64_t id : ids) {
            if (id < 0 || id > limit) {
                usable_ = false;
                return;
            }
            top = std::max(top, id);
        }
        bits_.assign(static_cast<std::size_t>(top / 64 + 1), 0);
        for (std::int64_t id : ids) bits_[static_cast<std::size_t>(id / 64)] |= std::uint64_t{1} << (id % 64);
    }
    bool usable() const { return usable_; }
    bool contains(std::int64_t id) const {
        if (id < 0) return false;
        const auto word = static_cast<std::size_t>(id / 64);
        return word < bits_.size() && (bits_[word] >> (id % 64) & 1) != 0;
    }

private:
    std::vector<std::uint64_t> bits_;
    bool usable_ = false;
};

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

// The ids are gathered inside the statement: a first letter matches nearly
// every sound, and handing each of a million rows back costs more than the
// full-text query itself.
Result<std::vector<std::int64_t>> full_text_matches(Database& db, const std::string& match) {
    auto stmt = db.prepare("SELECT count(collect_int(?, rowid)) FROM sounds_fts WHERE sounds_fts MATCH ?");
    if (!stmt) return std::move(stmt).take_error();
    std::vector<std::int64_t> ids;
    if (auto st = stmt->bind_int_collector(1, &ids); !st) return std::move(st).take_error();
    if (auto st = stmt->bind(2, DbValue(match)); !st) return std::move(st).take_error();
    if (auto st = stmt->run(); !st) return std::move(st).take_error();
    return ids;
}

Result<std::int64_t> largest_id(Database& db) {
    auto stmt = db.prepare("SELECT max(id) FROM sounds");
    if (!stmt) return std::move(stmt).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    return *row ? stmt->column_int64(0) : 0;
}

// A sort key as SQLite compares it: numbers by value whatever their storage
// class, text and blobs by their bytes, NULLs equal to each other.
DbValue key_of(const Statement& stmt, int column) {
    switch (stmt.column_type(column)) {
        case SQLITE_INTEGER: return stmt.column_int64(column);
        case SQLITE_FLOAT: return stmt.column_double(column);
        case SQLITE_TEXT: return stmt.column_text(column);
        case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.handle(), column));
            return DbBlob(p, p + sqlite3_column_bytes(stmt.handle(), column));
        }
        default: return DbNull{};
    }
}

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
Status take_tied(Database& db, const char* column, const DbValue& key, const MatchSet& matches, std::size_t count,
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
                                                                  const MatchSet& matches, std::size_t need,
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
        DbValue key = key_of(*stmt, 1);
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

// The page's sounds as one JSON array's text, in the order of `ids`.
Status write_sounds_by_id(Database& db, const std::vector<std::int64_t>& ids, SearchPage& page) {
    JsonTextWriter out;
    out.put('[');
    if (!ids.empty()) {
        auto stmt = db.prepare("SELECT * FROM sounds WHERE id = ?");
        if (!stmt) return std::move(stmt).take_error();
        auto shape = sound_row_shape(*stmt);
        if (!shape) return std::move(shape).take_error();
        for (std::int64_t id : ids) {
            stmt->reset();
            if (auto st = stmt->bind(1, DbValue(id)); !st) return st;
            auto row = stmt->step();
            if (!row) return std::move(row).take_error();
            if (!*row) continue;
            if (page.count > 0) out.put(',');
            if (auto st = append_sound_row_json(out, *stmt, *shape); !st) return st;
            if (++page.count == 1) {
                // Room for the page at once, from its first sound: growing
                // step by step would copy megabytes several times.
                out.reserve(out.size() * ids.size() * 9 / 8);
            }
        }
    }
    out.put(']');
    page.sounds = out.take_raw();
    return {};
}

// The rows of the search's own page statement.
Status write_page_sounds(Database& db, const SoundQuery& q, SearchPage& page) {
    auto stmt = db.prepare(q.page_sql);
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all(q.page_params); !st) return st;
    auto shape = sound_row_shape(*stmt);
    if (!shape) return std::move(shape).take_error();
    JsonTextWriter out;
    out.put('[');
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        if (!*row) break;
        if (page.count > 0) out.put(',');
        if (auto st = append_sound_row_json(out, *stmt, *shape); !st) return st;
        ++page.count;
    }
    out.put(']');
    page.sounds = out.take_raw();
    return {};
}

Result<std::vector<std::int64_t>> sorted_page_ids(Database& db, const SoundQuery& q) {
    auto stmt = db.prepare(q.page_ids_sql);
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all(q.page_params); !st) return std::move(st).take_error();
    return collect_ids(*stmt);
}

// Rows read on the walk per match sorted instead: a walk step reads one index
// entry, sorting reads the row of every match.
constexpr double kWalkStepsPerSortedMatch = 8.0;

Result<SearchPage> full_text_page(Database& db, const SoundQuery& q) {
    SearchPage page;
    std::vector<std::int64_t> ids;
    bool walked = false;
    if (!q.other_filters) {
        auto matches = full_text_matches(db, q.match);
        if (!matches) return std::move(matches).take_error();
        const auto m = static_cast<std::int64_t>(matches->size());
        page.total = m;

        const std::int64_t offset = std::max<std::int64_t>(*q.offset, 0);
        const std::int64_t limit = *q.limit;
        if (m == 0 || (limit >= 0 && (limit == 0 || offset >= m))) return page;
        if (limit >= 0) {
            const std::int64_t need = std::min(m, offset + std::min(limit, m));
            auto top = largest_id(db);
            if (!top) return std::move(top).take_error();
            const double expected_steps = static_cast<double>(need) * static_cast<double>(*top) / static_cast<double>(m);
            if (expected_steps <= kWalkStepsPerSortedMatch * static_cast<double>(m)) {
                MatchSet set;
                set.build(*matches, *top);
                matches->clear();
                matches->shrink_to_fit();
                if (set.usable()) {
                    const auto budget = static_cast<std::int64_t>(3 * expected_steps) + 10000;
                    auto walk = walk_sort_index(db, q.sort, set, static_cast<std::size_t>(need), budget);
                    if (!walk) return std::move(walk).take_error();
                    if (*walk) {
                        ids = std::move(**walk);
                        ids.erase(ids.begin(), ids.begin() + std::min<std::ptrdiff_t>(offset, ids.size()));
                        walked = true;
                    }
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

}  // namespace

Result<SearchPage> search_page(Database& db, const SoundQuery& q) {
    // A limit or offset that did not parse fails in the search's own
    // statement, which reports it.
    if (!q.match.empty() && !q.in_collection && q.limit && q.offset) return full_text_page(db, q);
    SearchPage page;
    if (auto st = write_page_sounds(db, q, page); !st) return std::move(st).take_error();
    return page;
}

}  // namespace nb

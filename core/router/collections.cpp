/*
 * Answers the sidebar's requests: the fixed category tree with its sound counts, the user's
 * collections, and the built-in smart collections, each of which is a fixed query over the sounds
 * table. The listings read their rows and the library's identity inside one read transaction, so
 * an answer names the library its numbers came from. The changes run under the database mutex.
 * Those to a collection's sounds carry the library the caller read, which is checked once before
 * the statement, again as a condition inside it, and once more when no row changed. The category
 * counts go through a reader connection of their own and fall back to the main one when it cannot
 * be opened.
 */
#include "core/router/collections.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

#include "core/js.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "core/safety.h"

namespace nb {

namespace {

// Used when a new collection's color is absent, empty or not a string; no such body is refused for
// its color.
constexpr std::string_view kDefaultCollectionColor = "#22D3EE";

// Takes the rows by value and moves each into the array, so a long list of sounds is not copied; a
// caller that is done with its rows should move them in. No rows give an empty array, not null.
Json rows_array(std::vector<Json> rows) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(rows.size());
    for (auto& row : rows) out.push_back(std::move(row));
    return out;
}

// A body that is not an object and a key that is absent both give JSON null, so callers need only
// test the value they get back.
Json member_of(const Json& body, const char* key) {
    if (!body.is_object()) return Json();
    auto it = body.find(key);
    return it == body.end() ? Json() : *it;
}

// Column 0 of the first row of a statement without parameters.
Result<std::int64_t> single_count(Database& db, const std::string& sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return err("Query returned no rows");
    if (stmt->column_type(0) != SQLITE_INTEGER) return err("Count is not an integer");
    return stmt->column_int64(0);
}

}  // namespace

// The order here is the order of the answer. A sound whose category is not spelled exactly as here
// gets no entry of its own, though category_tree_json still adds it to the total.
const std::vector<CategoryTreeEntry>& category_tree() {
    static const std::vector<CategoryTreeEntry> tree = {
        {"Ambience", {"Nature", "Urban", "Weather", "Interior", "Crowd", "Industrial"}},
        {"Foley", {"Footsteps", "Cloth", "Props", "Body", "Impacts", "Mechanical"}},
        {"Transitions", {"Whoosh", "Swoosh", "Riser", "Hit", "Stinger", "Sweep"}},
        {"Cinematic", {"Boom", "Drone", "Tension", "Reveal", "Trailer", "Epic"}},
        {"UI / Digital", {"Click", "Notification", "Glitch", "Beep", "Error", "Success"}},
        {"Musical", {"Sting", "Jingle", "Accent", "Drum Fill", "Cymbal"}},
        {"Realistic", {"Vehicles", "Weapons", "Doors", "Water", "Fire", "Animals"}},
        {"Vocals", {"Shout", "Whisper", "Crowd Reaction", "Laughter", "Gasp"}},
    };
    return tree;
}

// smart_collection_count_sql edits these queries as text, so each must begin with exactly "SELECT
// * FROM" and write its ordering as " ORDER BY". The bounds are strict: a sound of exactly 2 s is
// not in "short", nor one of exactly 30 s in "long", and a duration of 0 is kept out of "short".
const std::array<SmartCollection, 6>& smart_collection_table() {
    static const std::array<SmartCollection, 6> table = {{
        {"short", "Quick Hits", "Under 2 seconds", "zap",
         "SELECT * FROM sounds WHERE duration < 2 AND duration > 0 ORDER BY duration ASC"},
        {"long", "Long Ambience", "Over 30 seconds", "wind",
         "SELECT * FROM sounds WHERE duration > 30 ORDER BY duration DESC"},
        {"popular", "Most Played", "Your go-to sounds", "star",
         "SELECT * FROM sounds WHERE times_played > 0 ORDER BY times_played DESC LIMIT 50"},
        {"recent", "Added This Week", "Latest additions", "clock",
         "SELECT * FROM sounds WHERE created_at > datetime('now', '-7 days') ORDER BY created_at DESC"},
        {"unplayed", "Never Played", "Sounds you haven't tried", "help",
         "SELECT * FROM sounds WHERE times_played = 0 ORDER BY created_at DESC"},
        {"cinematic", "Cinematic + Transitions", "Impact sounds", "film",
         "SELECT * FROM sounds WHERE category IN ('Cinematic', 'Transitions') ORDER BY created_at DESC"},
    }};
    return table;
}

// Fails only when the statement cannot be prepared. Categories without sounds have no entry, as
// GROUP BY yields no row for them.
Result<std::map<std::string, std::int64_t>> category_counts(Database& db) {
    auto stmt = db.prepare("SELECT category, COUNT(*) as count FROM sounds GROUP BY category");
    if (!stmt) return std::move(stmt).take_error();
    std::map<std::string, std::int64_t> counts;
    for (;;) {
        auto row = stmt->step();
        // A failure part-way keeps what was read: the sidebar still shows it.
        if (!row || !*row) break;
        // Sounds with a NULL category form a group of their own, which has no text to be a key; it
        // is passed over and so is missing from the total as well.
        if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_INTEGER) continue;
        counts[stmt->column_text(0)] = stmt->column_int64(1);
    }
    return counts;
}

// The total sums every count given, not just those the tree lists: with Foley 3 and an unlisted
// category 2, Foley shows 3, the other entries 0, and totalCount is 5.
Json category_tree_json(const std::map<std::string, std::int64_t>& counts) {
    std::int64_t total = 0;
    for (const auto& [name, n] : counts) total += n;
    Json categories = Json::array();
    for (const auto& entry : category_tree()) {
        Json info = Json::object();
        info["name"] = std::string(entry.name);
        auto it = counts.find(std::string(entry.name));
        info["count"] = it == counts.end() ? std::int64_t{0} : it->second;
        Json subs = Json::array();
        for (auto sub : entry.subcategories) subs.push_back(std::string(sub));
        info["subcategories"] = std::move(subs);
        categories.push_back(std::move(info));
    }
    Json out = Json::object();
    out["categories"] = std::move(categories);
    out["totalCount"] = total;
    return out;
}

Result<std::vector<Json>> list_collections(Database& db) {
    // The LEFT JOIN keeps collections without sounds, as one row whose sound_id is NULL.
    // COUNT(cs.sound_id) passes over that NULL and gives 0, where COUNT(*) would give 1.
    auto stmt = db.prepare(
        "SELECT c.*, COUNT(cs.sound_id) as sound_count\n"
        "FROM collections c\n"
        "LEFT JOIN collection_sounds cs ON cs.collection_id = c.id\n"
        "GROUP BY c.id\n"
        "ORDER BY c.created_at DESC");
    if (!stmt) return std::move(stmt).take_error();
    return plain_rows_json(*stmt);
}

// An id that no collection has gives an empty vector, not an error. The rows hold the table's own
// columns, without the sound_count that list_collections works out.
Result<std::vector<Json>> collection_by_id(Database& db, std::int64_t id) {
    auto stmt = db.prepare("SELECT * FROM collections WHERE id = ?");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind(1, DbValue(id)); !st) return std::move(st).take_error();
    return plain_rows_json(*stmt);
}

Json smart_collection_json(const SmartCollection& row) {
    Json out = Json::object();
    out["id"] = std::string(row.id);
    out["name"] = std::string(row.name);
    out["description"] = std::string(row.description);
    out["icon"] = std::string(row.icon);
    out["query"] = std::string(row.query);
    return out;
}

// Swaps the first 13 characters for a COUNT and cuts at the ordering: "short" becomes "SELECT
// COUNT(*) as count FROM sounds WHERE duration < 2 AND duration > 0". What follows the ordering
// goes too, so "popular" is counted without its LIMIT 50.
std::string smart_collection_count_sql(const SmartCollection& row) {
    constexpr std::string_view kSelectPrefix = "SELECT * FROM";
    std::string_view rest = row.query;
    // The prefix is dropped by length without being compared; the min keeps a query shorter than
    // it from running past its end, which remove_prefix does not allow.
    rest.remove_prefix(std::min(rest.size(), kSelectPrefix.size()));
    if (auto cut = rest.find(" ORDER BY"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    return "SELECT COUNT(*) as count FROM" + std::string(rest);
}

// Numbers are cut toward zero, so 3.9 gives 3 and -3.9 gives -3. They pass through a double, so
// integers beyond 2^53 may be rounded. Values that are neither number nor string, such as true,
// give nothing.
std::optional<std::int64_t> sound_id_from_body(const Json& value) {
    if (value.is_number()) {
        const double d = value.get<double>();
        if (std::isnan(d)) return std::nullopt;
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        // Casting a double outside the 64-bit range is undefined, so such values are clamped
        // first. 2^63 itself is a double but one more than the largest id, hence >= here: 1e19
        // gives the maximum.
        if (d >= kLimit) return std::numeric_limits<std::int64_t>::max();
        if (d <= -kLimit) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (value.is_string()) return js_parse_int(value.get_ref<const std::string&>());
    return std::nullopt;
}

namespace {

// The counts and the library they are of, from one state of the file.
RouteResult categories_answer(Database& db) {
    ReadTransaction reading(db);
    auto counts = category_counts(db);
    if (!counts) return std::move(counts).take_error();
    Json body = category_tree_json(*counts);
    // An identity that cannot be read only leaves the library out of the answer; the counts are
    // still given.
    if (auto library = library_identity(db)) put_library(body, *library);
    return ok_response(std::move(body));
}

}  // namespace

// With the reader open, counting does not wait for db_mutex. When it is not open, each request
// tries again to open it. The order is counts_mutex, then db_mutex: code that holds db_mutex must
// not take counts_mutex, or the two could deadlock.
RouteResult get_categories(CoreState& core) {
    {
        std::lock_guard<std::mutex> counting(core.counts_mutex);
        if (!core.counts_reader.is_open()) {
            std::lock_guard<std::mutex> lock(core.db_mutex);
            open_counts_reader(core);
        }
        // Every write commits before db_mutex is let go, so the reader sees
        // what the connection itself would.
        if (core.counts_reader.is_open()) return categories_answer(core.counts_reader);
    }
    // Reached only when the reader could not be opened. The scope above has ended, so counts_mutex
    // is already free while the main connection counts.
    std::lock_guard<std::mutex> lock(core.db_mutex);
    return categories_answer(core.db);
}

RouteResult get_collections(CoreState& core) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    ReadTransaction reading(core.db);
    auto rows = list_collections(core.db);
    if (!rows) return std::move(rows).take_error();
    Json body = Json::object();
    body["collections"] = rows_array(std::move(rows).value());
    if (auto library = library_identity(core.db)) put_library(body, *library);
    return ok_response(std::move(body));
}

// The name must be truthy in JavaScript's sense: missing, null, false, 0 and "" are refused.
// Another value that is not a string is stored as its JSON text, so 42 becomes "42". An empty
// description, or one that is not a string, is stored as NULL.
RouteResult create_collection(CoreState& core, const Json& body) {
    const Json name_value = member_of(body, "name");
    if (!js_truthy(name_value)) return error_response(400, "Name is required");
    std::string name =
        name_value.is_string() ? name_value.get<std::string>() : json_dump(name_value);
    if (has_nul(name)) return error_response(400, kNulTextError);

    const Json description = member_of(body, "description");
    DbValue description_param = DbNull{};
    if (description.is_string() && !description.get_ref<const std::string&>().empty()) {
        description_param = description.get<std::string>();
    }
    const Json color = member_of(body, "color");
    std::string color_text = std::string(kDefaultCollectionColor);
    if (color.is_string() && !color.get_ref<const std::string&>().empty()) {
        color_text = color.get<std::string>();
    }

    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare("INSERT INTO collections (name, description, color) VALUES (?, ?, ?)");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all({DbValue(std::move(name)), std::move(description_param),
                                  DbValue(std::move(color_text))});
        !st) {
        return std::move(st).take_error();
    }
    if (auto st = stmt->run(); !st) return std::move(st).take_error();
    // The row is read back so that the reply also holds the columns the database filled in.
    // db_mutex has been held since the insert, so the last rowid is still that of this collection.
    auto rows = collection_by_id(core.db, core.db.last_insert_rowid());
    if (!rows) return std::move(rows).take_error();
    if (rows->empty()) return ok_response(Json());
    return ok_response(std::move(rows->front()));
}

// Adding a sound that is already in the collection succeeds and changes nothing. The collection is
// looked up first, so when both are missing the answer is "Collection not found".
RouteResult add_sound_to_collection(CoreState& core, std::int64_t collection_id, const Json& body) {
    const Json value = member_of(body, "soundId");
    if (!js_truthy(value)) return error_response(400, "soundId is required");
    const auto sound_id = sound_id_from_body(value);
    // Catches what is truthy but yields no id, such as true or an object.
    if (!sound_id) return error_response(400, "soundId is required");

    std::lock_guard<std::mutex> lock(core.db_mutex);
    ChangeLibrary library = library_of_change(core, body);
    if (library.refused) return std::move(*library.refused);
    // Either one missing is the caller's mistake, answered before the
    // database's own constraint would fail.
    for (auto [sql, id, missing] : {std::tuple{"SELECT 1 FROM collections WHERE id = ?", collection_id,
                                               "Collection not found"},
                                    std::tuple{"SELECT 1 FROM sounds WHERE id = ?", *sound_id, "Sound not found"}}) {
        auto check = core.db.prepare(sql);
        if (!check) return std::move(check).take_error();
        if (auto st = check->bind(1, id); !st) return std::move(st).take_error();
        auto row = check->step();
        if (!row) return std::move(row).take_error();
        if (!*row) return error_response(404, missing);
    }
    // The insert is written as a SELECT because VALUES can carry no condition: "WHERE 1" gives the
    // library's condition a clause to continue, and when that fails no row is selected and none
    // inserted.
    auto stmt = core.db.prepare(
        "INSERT OR IGNORE INTO collection_sounds (collection_id, sound_id) SELECT ?, ? WHERE 1" + kInLibraryRead);
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all({DbValue(collection_id), DbValue(*sound_id), library_param(library.identity)}); !st) {
        return std::move(st).take_error();
    }
    if (auto st = stmt->run(); !st) return std::move(st).take_error();
    // No row changed means either that the pair was there already or that the library's condition
    // failed. Asking about the library again tells them apart: only the second is refused, the
    // first goes on to success.
    if (core.db.changes() == 0) {
        if (auto refused = refuse_change_of_other_library(core, library.identity)) return std::move(*refused);
    }
    Json reply = Json::object();
    reply["success"] = true;
    return ok_response(std::move(reply));
}

// Removing a sound that is not in the collection succeeds too, as does naming a collection or
// sound that does not exist; neither is looked up first.
RouteResult remove_sound_from_collection(CoreState& core, std::int64_t collection_id, std::int64_t sound_id,
                                         const Json& body) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    ChangeLibrary library = library_of_change(core, body);
    if (library.refused) return std::move(*library.refused);
    auto stmt =
        core.db.prepare("DELETE FROM collection_sounds WHERE collection_id = ? AND sound_id = ?" + kInLibraryRead);
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind_all({DbValue(collection_id), DbValue(sound_id), library_param(library.identity)}); !st) {
        return std::move(st).take_error();
    }
    if (auto st = stmt->run(); !st) return std::move(st).take_error();
    // Nothing deleted may mean the pair was absent, which is a success, or that the library is no
    // longer the one the caller read, which is refused here.
    if (core.db.changes() == 0) {
        if (auto refused = refuse_change_of_other_library(core, library.identity)) return std::move(*refused);
    }
    Json reply = Json::object();
    reply["success"] = true;
    return ok_response(std::move(reply));
}

// With an id, runs that collection's query and returns its sounds with their count; an id not in
// the table gets 404. With an empty id, lists the whole table with counts only, running one COUNT
// per entry instead of loading the sounds.
RouteResult smart_collections(CoreState& core, const QueryMap& query) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    ReadTransaction reading(core.db);
    auto library = library_identity(core.db);
    const std::string id = query_param(query, "id");
    const auto& table = smart_collection_table();

    if (!id.empty()) {
        for (const auto& row : table) {
            if (row.id != id) continue;
            auto sounds = query_all_json_rows(core.db, std::string(row.query));
            if (!sounds) return std::move(sounds).take_error();
            Json out = smart_collection_json(row);
            out["count"] = static_cast<std::uint64_t>(sounds->size());
            out["sounds"] = rows_array(std::move(sounds).value());
            if (library) put_library(out, *library);
            return ok_response(std::move(out));
        }
        return error_response(404, "Not found");
    }

    Json list = Json::array();
    for (const auto& row : table) {
        auto n = single_count(core.db, smart_collection_count_sql(row));
        Json entry = smart_collection_json(row);
        // A count that fails is shown as 0, so one failing query does not cost the caller the rest
        // of the list.
        entry["count"] = n ? *n : std::int64_t{0};
        list.push_back(std::move(entry));
    }
    Json body = Json::object();
    body["collections"] = std::move(list);
    if (library) put_library(body, *library);
    return ok_response(std::move(body));
}

}  // namespace nb

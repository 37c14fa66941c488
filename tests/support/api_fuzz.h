/*
 * Makes pseudo-random API requests from a seed and judges the replies. A caller seeds the library,
 * takes requests from ApiFuzzer::next, sends each to the API and passes request and reply to
 * fuzz_reply_problem; comparing schema_object_count before and after shows whether the tables
 * outlived the run. Requests mix real routes with made-up paths, and plain values with malformed
 * ones, so that both the handlers and the routing are reached. The two database helpers take the
 * core's db_mutex themselves, so their caller must not hold it.
 */
#pragma once
// Random requests for the robustness runs of the request API, shared by the
// test suite (a few thousand cases) and the long benchmark run. Header-only so
// that the benchmark can use it without the test support library.
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/core_state.h"
#include "base/json_util.h"

namespace nb::test {

struct FuzzRequest {
    std::string method;
    std::string path;
    QueryMap query;
    Json body;
};

// The same seed gives the same sequence of requests, so a failing case can be repeated from its
// seed and its position in the run.
class ApiFuzzer {
public:
    explicit ApiFuzzer(std::uint64_t seed) : rng_(seed) {}

    FuzzRequest next() {
        FuzzRequest r;
        if (chance(2)) {
            const auto& route = pick(routes());
            // One time in four the route's own method gives way to a random one, which tries real
            // paths with methods they may not accept.
            r.method = chance(4) ? pick(methods()) : route.first;
            r.path = route_path(route.second);
        } else {
            r.method = pick(methods());
            r.path = make_path();
        }
        int pairs = below(4);
        // One key in eight is arbitrary text; the others are known names, so that their values get
        // as far as being parsed.
        for (int i = 0; i < pairs; ++i) r.query[chance(8) ? text() : pick(query_keys())] = query_value();
        r.body = chance(3) ? Json() : value(0);
        return r;
    }

private:
    // Repeated entries are weights: GET is 3 of the 13. PUT, "get", the empty string and OPTIONS
    // are there to be turned down.
    static const std::vector<std::string>& methods() {
        static const std::vector<std::string> v = {"GET", "GET", "GET", "POST", "POST", "PATCH", "PATCH",
                                                   "DELETE", "DELETE", "PUT", "get", "", "OPTIONS"};
        return v;
    }
    // The real routes, so that most cases reach a handler; "#" is a number
    // segment and "$" a job id.
    static const std::vector<std::pair<std::string, std::string>>& routes() {
        static const std::vector<std::pair<std::string, std::string>> v = {
            {"GET", "sounds"}, {"GET", "sounds/duplicates"}, {"GET", "sounds/#"}, {"PATCH", "sounds/#"},
            {"POST", "sounds/#/play"}, {"POST", "sounds/#/recategorize"}, {"DELETE", "sounds/#"},
            {"GET", "categories"}, {"GET", "collections"}, {"POST", "collections"},
            {"POST", "collections/#/sounds"}, {"DELETE", "collections/#/sounds/#"}, {"GET", "smart-collections"},
            {"GET", "settings"}, {"PATCH", "settings"}, {"POST", "resolve/add"}, {"GET", "import"},
            {"GET", "import/status/$"}, {"GET", "convert"}, {"GET", "convert/status/$"}, {"GET", "downloads"},
            {"GET", "downloads/folder"}, {"DELETE", "downloads"}, {"POST", "sounds/import-local"},
            {"POST", "import/paths"}, {"POST", "import"}, {"POST", "convert"}, {"POST", "convert/files"}};
        return v;
    }

    // Fills in a route's placeholders: "sounds/#/play" with "7x" becomes "/api/sounds/7x/play". An
    // empty pick leaves an empty segment. One path in five lacks the leading slash and one in five
    // ends with an extra one.
    std::string route_path(const std::string& pattern) {
        std::string path = chance(5) ? "api/" : "/api/";
        for (char c : pattern) {
            if (c == '#') path += pick(numbers());
            else if (c == '$') path += text();
            else path.push_back(c);
        }
        if (chance(5)) path += "/";
        return path;
    }

    static const std::vector<std::string>& words() {
        static const std::vector<std::string> v = {
            "sounds", "duplicates", "categories", "collections", "smart-collections", "settings", "import",
            "status", "convert", "files", "downloads", "folder", "library", "export", "resolve", "add",
            "trim", "normalize", "import-local", "paths", "play", "recategorize", "api", "API"};
        return v;
    }
    // Holds the largest and smallest signed 64-bit numbers and the value just past the largest,
    // besides forms that a lax parser might accept. The last literals are split where a following
    // "2" would be taken into the hex escape.
    static const std::vector<std::string>& numbers() {
        static const std::vector<std::string> v = {
            "1", "2", "3", "7x", "0012", "-1", "0", "abc", "", " 5", "+4", "9223372036854775807",
            "9223372036854775808", "-9223372036854775808", "1e3", "0x10", "\xe3\x80\x80" "2", "%31"};
        return v;
    }
    static const std::vector<std::string>& query_keys() {
        static const std::vector<std::string> v = {"search", "category", "tags", "sort", "limit", "offset",
                                                   "favorites", "recent", "duration", "collection", "id"};
        return v;
    }
    // Mixes SQL fragments, full-text query syntax, real sort and filter words, and broken UTF-8
    // such as a lone lead byte. "popular" stands twice and so comes up twice as often.
    static const std::vector<std::string>& nasty() {
        static const std::vector<std::string> v = {
            "'; DROP TABLE sounds; --", "\" OR 1=1 --", "rain*", "\"", "NEAR(a b)", "a OR b", "-x", "^", "(",
            "name_asc", "date_desc", "duration_desc", "popular", "random", "short", "medium", "long", "true",
            "false", "Foley", "UI / Digital", "rain, door ,", ",,,", "\xff\xfe", "\xc3", "\xf0\x9f\x94\xa5",
            "\xe2\x80\xa8", "%", "%zz", "\t \n", "NULL", "unplayed", "cinematic", "popular"};
        return v;
    }
    static const std::vector<std::string>& body_keys() {
        static const std::vector<std::string> v = {
            "name", "category", "subcategory", "tags", "description", "is_favorite", "id", "soundId",
            "startTime", "endTime", "ids", "paths", "urls", "url", "path", "track", "dryRun", "align",
            "muteA1", "names", "filePath", "fileName", "color", "format", "bitrate", "browser", "times_played"};
        return v;
    }

    bool chance(int one_in) { return below(one_in) == 0; }
    // n must be above zero, as a remainder by zero is undefined. The plain remainder is used on
    // the generator's output because standard distributions may differ between libraries, while
    // mt19937_64 itself does not; the bias is negligible for such small n.
    int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
    // The list must not be empty. The result refers into the list, which the static tables here
    // keep alive.
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(below(static_cast<int>(v.size())))]; }

    std::string text() {
        switch (below(4)) {
            case 0: return pick(nasty());
            case 1: return pick(numbers());
            case 2: return pick(words());
            default: {
                std::string s;
                int n = below(12);
                // Every byte value can occur, so the text may hold NULs and need not be valid
                // UTF-8.
                for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(below(256)));
                return s;
            }
        }
    }

    // Half of the values come from numbers(): a third directly, and a quarter of the remaining two
    // thirds through text().
    std::string query_value() { return chance(3) ? pick(numbers()) : text(); }

    // Builds a path that need not match a route: usually "api", then up to four segments, of which
    // about half are route words. With no segments at all the result can be empty or only slashes.
    std::string make_path() {
        std::vector<std::string> segs;
        if (!chance(10)) segs.push_back("api");
        int n = below(5);
        for (int i = 0; i < n; ++i) {
            int k = below(10);
            if (k < 5) segs.push_back(pick(words()));
            else if (k < 8) segs.push_back(pick(numbers()));
            else segs.push_back(text());
        }
        std::string path = chance(4) ? "" : "/";
        for (std::size_t i = 0; i < segs.size(); ++i) {
            // A doubled slash puts an empty segment in the middle of a path.
            if (i) path += chance(12) ? "//" : "/";
            path += segs[i];
        }
        if (chance(5)) path += "/";
        return path;
    }

    // Covers the edges of JSON numbers: an unsigned value too large for a signed 64-bit column, a
    // fraction where an integer may be expected, and NaN and infinity, which JSON text cannot
    // express.
    Json number() {
        switch (below(9)) {
            case 0: return 0;
            case 1: return -1;
            case 2: return std::numeric_limits<std::int64_t>::min();
            case 3: return std::numeric_limits<std::uint64_t>::max();
            case 4: return 2.5;
            case 5: return std::nan("");
            case 6: return -std::numeric_limits<double>::infinity();
            case 7: return 1e300;
            default: return below(10);
        }
    }

    Json value(int depth) {
        // Kinds 5 and 6 are the containers, so from depth 3 on only plain values are drawn and the
        // recursion ends. A body starts at depth 0 and has at most three containers inside one
        // another, with no more than 4 * 4 * 4 = 64 values at the bottom.
        int kind = below(depth >= 3 ? 5 : 7);
        switch (kind) {
            case 0: return nullptr;
            case 1: return chance(2);
            case 2: return number();
            // Two of the kinds give text, so strings come up twice as often as any other plain
            // kind.
            case 3:
            case 4: return text();
            case 5: {
                Json a = Json::array();
                int n = below(4);
                for (int i = 0; i < n; ++i) a.push_back(value(depth + 1));
                return a;
            }
            default: {
                Json o = Json::object();
                int n = below(5);
                // A key drawn twice overwrites its earlier value, so the object may end up with
                // fewer than n members.
                for (int i = 0; i < n; ++i) o[chance(6) ? text() : pick(body_keys())] = value(depth + 1);
                return o;
            }
        }
    }

    // Every draw comes from this one generator. Adding a draw or changing the length of a table
    // therefore changes the later requests of every seed.
    std::mt19937_64 rng_;
};

// "" when the reply keeps the contract for any request: a known status, and
// for every status but 200 a body that is exactly {"error": text}.
inline std::string fuzz_reply_problem(const FuzzRequest& req, const ApiResponse& r) {
    const int s = r.status;
    if (s != 200 && s != 400 && s != 404 && s != 409 && s != 500) return "unexpected status " + std::to_string(s);
    if (s != 200) {
        // The object test comes first so that the lookups after it run only on an object that has
        // the key.
        if (!r.body.is_object() || r.body.size() != 1 || !r.body.contains("error") || !r.body["error"].is_string()) {
            return "error reply without a single error text: " + json_dump(r.body);
        }
    }
    bool known_method = req.method == "GET" || req.method == "POST" || req.method == "PATCH" || req.method == "DELETE";
    // The method is compared exactly, so "get" counts as unknown and must give 404 "Not found".
    // The status is tested before the body: a 404 body has passed the check above, while a 200
    // body may have no "error" to look up.
    if (!known_method && !(s == 404 && r.body["error"] == "Not found")) return "unknown method was routed";
    return {};
}

// A small library to work on: sounds of a few shapes and two collections.
inline Status seed_fuzz_library(CoreState& core) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    // Expects an empty library: the links added at the end rely on the collections and sounds
    // being numbered from 1.
    std::string sql = "INSERT INTO collections (name) VALUES ('One'), ('Two');";
    // The remainders vary the rows. Sound 5 is Foley, tagged "rain" and "t5", lasts 1.5, has size
    // 2000 and was played once; sound 6 is Ambience, lasts 2.5, has size 0 and was not played.
    for (int i = 1; i <= 12; ++i) {
        std::string n = std::to_string(i);
        sql += "INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size, times_played) "
               "VALUES ('Sound " + n + " rain door', 'f" + n + ".mp3', '" + core.paths.library_dir + "/f" + n +
               ".mp3', '" + (i % 2 ? "Foley" : "Ambience") + "', '[\"rain\",\"t" + n + "\"]', " +
               std::to_string(i % 4) + ".5, " + std::to_string(1000 * (i % 3)) + ", " + std::to_string(i % 2) +
               ");";
    }
    // Sounds 4 to 12 stay outside both collections, so requests can meet members and non-members.
    sql += "INSERT INTO collection_sounds (collection_id, sound_id) VALUES (1, 1), (1, 2), (2, 3);";
    return core.db.exec(sql);
}

// The schema objects that must survive any request.
inline Result<std::int64_t> schema_object_count(CoreState& core) {
    // Declared before the statement, so the lock is still held when the statement is destroyed.
    std::lock_guard<std::mutex> lock(core.db_mutex);
    auto stmt = core.db.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('sounds', 'collections', 'collection_sounds', "
        "'sounds_fts', 'sounds_ai', 'sounds_ad', 'sounds_au')");
    if (!stmt) return std::move(stmt).take_error();
    // A COUNT without grouping gives exactly one row, so a single step is enough; with every
    // listed object present it holds 7.
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    return stmt->column_int64(0);
}

}  // namespace nb::test

// The search route against its own two statements: generated libraries with
// many ties (repeated names, play counts, durations and dates), and random
// requests over every filter and sort. Whatever plan the route picks, its
// page and total must be exactly those of the page and counting statements
// run as they are written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/file_import.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "core/router/match_sets.h"
#include "core/router/search.h"
#include "core/safety.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace nb {
namespace {

// Words of several scripts: Latin with and without accents, German, Cyrillic,
// Greek, Korean, Japanese, Chinese and full-width Latin.
const std::vector<std::string> kWords = {
    "rain",     "rainy",   "rainfall", "road",      "roar",      "door",         "doors",
    "slam",     "slow",    "drone",    "dog",       "whoosh",    "wind",         "water",
    "café",     "caféine", "über",     "Geräusch",  "Türknall",  "straße",       "дождь",
    "дверь",    "βροχή",   "빗소리",    "빗방울",     "문",        "ドア",          "ドアノブ",
    "雨",       "雨音",    "ｒａｉｎ",  "ｄｏｏｒ",   "a1",        "x_2",          "ß"};
const std::vector<std::string> kCategories = {"Ambience", "Foley", "foley", "Realistic", "Cinematic", "UI / Digital"};
const std::vector<std::string> kTags = {"loud", "quiet", "loop", "one-shot", "wet", "dry", "ドア", "빗소리", "rain"};
const std::vector<std::string> kSorts = {"date_desc", "date_asc",     "name_asc",      "name_desc",
                                         "most_played", "duration_asc", "duration_desc", "size", ""};
const std::vector<std::string> kDurations = {"under_1s", "1_5s", "5_15s", "15_60s", "over_60s", "all", ""};

template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

bool chance(std::mt19937& rng, int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; }

std::string date(std::mt19937& rng) {
    // Few distinct dates, so that many sounds share one.
    std::uniform_int_distribution<int> day(1, 20), hour(0, 3);
    char buf[32];
    std::snprintf(buf, sizeof buf, "2024-03-%02d %02d:00:00", day(rng), hour(rng));
    return buf;
}

// Ids `id_step` apart after `id_base`: a library whose ids spread over a
// large range has its full-text matches gathered in several ranges at once.
void seed(Database& db, std::mt19937& rng, int sounds, std::int64_t id_step, std::int64_t id_base = 0) {
    ASSERT_TRUE(db.exec("BEGIN").ok());
    auto insert = db.prepare(
        "INSERT INTO sounds (id, name, filename, filepath, category, tags, description, duration, waveform_data, "
        "youtube_title, times_played, last_played_at, is_favorite, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, '[0,0.5,1]', ?, ?, ?, ?, ?, ?)");
    ASSERT_TRUE(insert.ok()) << insert.error();
    const std::vector<double> lengths = {0.2, 0.5, 1, 1, 2.5, 4.99, 5, 12, 15, 30, 59.9, 60, 75, 300};
    for (int i = 1; i <= sounds; ++i) {
        std::string name = pick(rng, kWords);
        if (chance(rng, 50)) name += " " + pick(rng, kWords);
        if (chance(rng, 20)) name += " " + std::to_string(i % 7);
        std::string tags = "NULL";
        DbValue tag_value = DbNull{};
        if (chance(rng, 85)) {
            tags = "[\"" + pick(rng, kTags) + "\"";
            if (chance(rng, 40)) tags += ",\"" + pick(rng, kTags) + "\"";
            tag_value = tags + "]";
        }
        const bool played = chance(rng, 40);
        std::vector<DbValue> values = {
            id_base + i * id_step,
            nfkd(name),  // stored the way imports store names
            "f" + std::to_string(i) + ".mp3",
            "/lib/f" + std::to_string(i) + ".mp3",
            pick(rng, kCategories),
            tag_value,
            chance(rng, 30) ? DbValue(pick(rng, kWords) + " take") : DbValue(DbNull{}),
            pick(rng, lengths),
            chance(rng, 10) ? DbValue(pick(rng, kWords)) : DbValue(DbNull{}),
            std::int64_t{played ? std::uniform_int_distribution<int>(1, 4)(rng) : 0},
            played ? DbValue(date(rng)) : DbValue(DbNull{}),
            std::int64_t{chance(rng, 15) ? 1 : 0},
            date(rng),
            date(rng),
        };
        ASSERT_TRUE(insert->bind_all(values).ok());
        ASSERT_TRUE(insert->run().ok()) << db.error_text();
        insert->reset();
    }
    *insert = Statement();
    for (int c = 1; c <= 3; ++c) {
        ASSERT_TRUE(db.exec("INSERT INTO collections (id, name) VALUES (" + std::to_string(c) + ", 'c')").ok());
        const int every = c + 1;
        ASSERT_TRUE(db.exec("INSERT INTO collection_sounds (collection_id, sound_id) SELECT " + std::to_string(c) +
                            ", id FROM sounds WHERE id % " + std::to_string(every * 3) + " < 3")
                        .ok());
    }
    ASSERT_TRUE(db.exec("COMMIT").ok());
}

// A search text of 1 to 12 characters: mostly the start of a stored word
// (possibly of two), sometimes random characters of several scripts.
std::string search_text(std::mt19937& rng) {
    static const std::vector<std::string> chars = {"r", "a", "d", "o", "s", "w", "é", "ü", "ä", "д", "β", "빗",
                                                   "소", "ド", "ア", "雨", "ｒ", "1", " ", ",", "-", "\"", "*"};
    const int length = chance(rng, 30) ? std::uniform_int_distribution<int>(1, 2)(rng)
                                       : std::uniform_int_distribution<int>(1, 12)(rng);
    std::string out;
    if (chance(rng, 70)) {
        out = pick(rng, kWords);
        if (chance(rng, 30)) out += " " + pick(rng, kWords);
    }
    while (out.empty()) {
        for (int i = 0; i < length; ++i) out += pick(rng, chars);
    }
    // Cut to `length` characters, never inside one.
    std::size_t pos = 0;
    for (int n = 0; n < length && pos < out.size(); ++n) {
        ++pos;
        while (pos < out.size() && (static_cast<unsigned char>(out[pos]) & 0xC0) == 0x80) ++pos;
    }
    return out.substr(0, pos);
}

QueryMap random_request(std::mt19937& rng) {
    QueryMap q;
    if (chance(rng, 85)) q["search"] = search_text(rng);
    if (chance(rng, 15)) q["category"] = pick(rng, kCategories);
    if (chance(rng, 10)) q["tags"] = pick(rng, kTags) + (chance(rng, 30) ? ", " + pick(rng, kTags) : "");
    if (chance(rng, 15)) q["duration"] = pick(rng, kDurations);
    if (chance(rng, 10)) q["collection"] = std::to_string(std::uniform_int_distribution<int>(1, 4)(rng));
    if (chance(rng, 10)) q["favorites"] = "true";
    if (chance(rng, 10)) q["recent"] = "true";
    q["sort"] = pick(rng, kSorts);
    const std::vector<std::string> limits = {"5000", "100", "1", "0", "-1", "", "7"};
    q["limit"] = chance(rng, 50) ? pick(rng, limits) : std::to_string(std::uniform_int_distribution<int>(1, 3000)(rng));
    if (chance(rng, 40)) q["offset"] = std::to_string(std::uniform_int_distribution<int>(0, 1500)(rng));
    return q;
}

// The answer of the search's own statements, run as written.
Json answer_of_statements(Database& db, const QueryMap& query) {
    SoundQuery q = build_sound_query(query);
    Json body = Json::object();
    if (q.empty_answer) {
        body["sounds"] = Json::array();
        body["total"] = 0u;
        return body;
    }
    auto rows = query_json_rows(db, q.page_sql, q.page_params);
    if (!rows) return Json("error");
    std::int64_t counted = 0;
    if (auto stmt = db.prepare(q.count_sql)) {
        if (auto n = query_count(*stmt, q.count_params)) counted = *n;
    }
    const std::size_t listed = rows->size();
    body["sounds"] = Json(std::move(*rows));
    body["total"] = counted >= 1 ? static_cast<std::uint64_t>(counted) : listed;
    // A page read in a transaction of its own says which library it was read
    // from; one read inside the caller's transaction cannot vouch for it.
    if (sqlite3_get_autocommit(db.handle()) != 0) {
        auto identity = library_identity(db);
        if (!identity) return Json("error");
        put_library(body, *identity);
    }
    return body;
}

// The ids of a page and its total, for a readable failure.
std::string page_ids(const Json& body) {
    std::string out;
    const Json page = json_expanded(body);
    for (const auto& s : page.at("sounds")) out += std::to_string(s.at("id").get<std::int64_t>()) + " ";
    return out + "total " + json_dump(body.at("total"));
}

// Whether the route answers `query` as the search's own statements do; the
// route's answer in `body` when given.
::testing::AssertionResult answers_as_the_statements(CoreState& core, const QueryMap& query, Json* body = nullptr) {
    auto got = search_sounds(core, query);
    if (!got.ok()) return ::testing::AssertionFailure() << "the search failed: " << got.error();
    const Json expected = answer_of_statements(core.db, query);
    if (body) *body = got->body;
    if (json_dump(got->body) == json_dump(expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << got->status << "\n"
                                         << page_ids(got->body) << "\n" << page_ids(expected);
}

// A new library file in `dir`, open in `core`.
void open_library(CoreState& core, const test::TempDir& dir) {
    auto db = open_library_db(dir.file("nimbrel.db"));
    ASSERT_TRUE(db.ok()) << db.error();
    core.db = std::move(db).value();
}

// The same with `sounds` generated sounds of ids 1, 2, ...
void open_seeded_library(CoreState& core, const test::TempDir& dir, unsigned rng_seed, int sounds) {
    ASSERT_NO_FATAL_FAILURE(open_library(core, dir));
    std::mt19937 rng(rng_seed);
    seed(core.db, rng, sounds, 1);
}

// One library per case, so that the four run side by side.
class SearchDifferential : public ::testing::TestWithParam<unsigned> {};

TEST_P(SearchDifferential, EveryAnswerIsThatOfTheSearchStatements) {
    const unsigned library = GetParam();
    // Searches whose matches are many (an eighth of the library or more) and
    // few (under 20), so that every way to the answer was taken.
    int many = 0;
    int few = 0;
    test::TempDir dir;
    CoreState core;
    ASSERT_NO_FATAL_FAILURE(open_library(core, dir));
    std::mt19937 rng(1000 + library);
    const int sounds = 1500 + 500 * static_cast<int>(library);
    seed(core.db, rng, sounds, library == 3 ? 61 : 1);
    for (int i = 0; i < 500; ++i) {
        const QueryMap query = random_request(rng);
        std::string label;
        for (const auto& [k, v] : query) label += k + "=" + v + "&";
        auto got = search_sounds(core, query);
        ASSERT_TRUE(got.ok()) << label;
        const Json expected = answer_of_statements(core.db, query);
        ASSERT_EQ(got->status == 200, expected != Json("error")) << label;
        if (got->status != 200) continue;
        ASSERT_EQ(json_dump(got->body), json_dump(expected)) << label << "\n" << page_ids(got->body) << "\n"
                                                              << page_ids(expected);
        // The reply's text equals the statements' answer, so the page is
        // read from that answer rather than parsed again from the reply.
        const auto total = expected.at("total").get<std::int64_t>();
        if (!query.contains("search") || expected.at("sounds").empty()) continue;
        if (total * 8 >= sounds) ++many;
        if (total < 20) ++few;
    }
    EXPECT_GT(many, 10);
    EXPECT_GT(few, 10);
}

INSTANTIATE_TEST_SUITE_P(FourLibraries, SearchDifferential, ::testing::Range(0u, 4u));

// A search of one character matches most of a library: its page is taken by
// walking the sort order's index past a set of the matches, gathered in
// ranges of ids side by side. Every sort and a few pages of it, in a library
// whose ids start high enough for several ranges, then with a sound of a
// negative id, which no set of ids holds.
TEST(SearchDifferentialOneLetter, EveryPageInEverySortIsThatOfTheSearchStatements) {
    test::TempDir dir;
    CoreState core;
    ASSERT_NO_FATAL_FAILURE(open_library(core, dir));
    std::mt19937 rng(77);
    seed(core.db, rng, 3000, 1, 60000);
    const std::vector<std::pair<std::string, std::string>> pages = {{"5000", "0"}, {"100", "0"}, {"7", "40"}};
    for (bool negative_id : {false, true}) {
        if (negative_id) {
            ASSERT_TRUE(core.db
                            .exec("INSERT INTO sounds (id, name, filename, filepath, category, waveform_data, "
                                  "created_at, updated_at) VALUES (-4, 'rainy road', 'n.mp3', '/lib/n.mp3', "
                                  "'Foley', '[0]', '2024-03-05 01:00:00', '2024-03-05 01:00:00')")
                            .ok())
                << core.db.error_text();
        }
        for (const char* letter : {"r", "d", "w", "ü", "ド"}) {
            for (const std::string& sort : kSorts) {
                for (const auto& [limit, offset] : pages) {
                    const QueryMap query = {{"search", letter}, {"sort", sort}, {"limit", limit}, {"offset", offset}};
                    const std::string label = std::string(letter) + " sort=" + sort + " limit=" + limit +
                                              " offset=" + offset + (negative_id ? " with a negative id" : "");
                    ASSERT_TRUE(answers_as_the_statements(core, query)) << label;
                }
            }
        }
    }
}

// The warming before the first keystroke asks, from every connection it reads
// with, whether a list the user waits for has come; once told so it stops at
// that check instead of running to its end.
TEST(WarmSoundSearch, StopsAtItsNextCheckOnceAListIsWaiting) {
    test::TempDir dir;
    CoreState core;
    ASSERT_NO_FATAL_FAILURE(open_library(core, dir));
    ASSERT_TRUE(core.db
                    .exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                          "INSERT INTO sounds (name, filename, filepath, category, waveform_data, created_at, "
                          "updated_at) SELECT 'echo ' || i, 'e' || i || '.mp3', '/lib/e' || i || '.mp3', 'Foley', "
                          "'[0]', '2024-03-05 01:00:00', '2024-03-05 01:00:00' FROM n")
                    .ok())
        << core.db.error_text();
    for (bool waiting : {false, true}) {
        std::atomic<int> checks{0};
        warm_sound_search(core, [&] {
            ++checks;
            return waiting;
        });
        // Each connection reading at the time may be at a check when told.
        constexpr int kConnectionsAtMost = 4;
        if (waiting) {
            EXPECT_GE(checks.load(), 1);
            EXPECT_LE(checks.load(), kConnectionsAtMost);
        } else {
            EXPECT_GT(checks.load(), 4 * kConnectionsAtMost) << "a whole warming checks many times";
        }
    }
    // Stopped or not, the connections answer the next search in full.
    auto got = search_sounds(core, {{"search", "echo"}, {"limit", "3"}});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->body["total"], 20000);
    EXPECT_EQ(Json::parse(json_dump(got->body))["sounds"].size(), 3u);
}

// The first sound (by id) that the full-text query matches, or does not.
std::int64_t first_sound(Database& db, const std::string& match, bool matching) {
    auto stmt = db.prepare(std::string("SELECT min(id) FROM sounds WHERE id ") + (matching ? "" : "NOT ") +
                           "IN (SELECT rowid FROM sounds_fts WHERE sounds_fts MATCH ?)");
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    if (!stmt || !stmt->bind(1, DbValue(match))) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return stmt->column_int64(0);
}

// The matches of a search are kept for the next one only while the library
// stays as it was: whatever writes to it between two identical searches, in
// this process or another connection, shows in the second answer.
TEST(SearchKeptMatches, AWriteBetweenTwoIdenticalSearchesShowsInTheSecond) {
    test::TestLibrary lib;
    CoreState& core = *lib.core();
    std::mt19937 rng(5);
    seed(core.db, rng, 800, 1);
    // A tone for each import: the same file's bytes again would be skipped.
    test::TempDir media;
    std::vector<std::string> tones;
    for (int frequency : {440, 660}) {
        const std::string path = media.file(std::to_string(frequency) + ".mp3");
        test::make_tone(path, 0.5, frequency);
        tones.push_back(test::read_file(path));
    }
    const std::string match = search_match_query("w");
    const auto request = [&](const std::string& method, std::int64_t id, const Json& body) {
        const ApiResponse r = lib.request(method, "/api/sounds/" + std::to_string(id), {}, body);
        EXPECT_EQ(r.status, 200) << method << " " << id << ": " << json_dump(r.body);
    };
    const auto run = [&](const std::string& sql) {
        Database& db = core.db;
        EXPECT_TRUE(db.exec(sql).ok()) << sql << ": " << db.error_text();
    };
    struct Write {
        const char* label;
        std::function<void()> before_first_search;
        std::function<void()> write;
    };
    const std::vector<Write> writes = {
        {"an import", {},
         [&] {
             ASSERT_FALSE(tones.empty());
             EXPECT_EQ(import_file_bytes(core, tones.back(), "Wolf Whistle.mp3").status, "imported");
             tones.pop_back();
         }},
        {"a renamed sound", {}, [&] { request("PATCH", first_sound(core.db, match, false), {{"name", "wet wipe"}}); }},
        {"new tags", {}, [&] { request("PATCH", first_sound(core.db, match, false), {{"tags", {"wind"}}}); }},
        {"a deleted sound", {}, [&] { request("DELETE", first_sound(core.db, match, true), nullptr); }},
        {"another connection's write", {},
         [&] {
             auto other = Database::open(core.db.file_name());
             ASSERT_TRUE(other.ok()) << other.error();
             ASSERT_TRUE(other->exec("UPDATE sounds SET name = 'whirr' WHERE id = " +
                                     std::to_string(first_sound(core.db, match, false)))
                             .ok());
         }},
        {"a write rolled back after a search inside it",
         [&] {
             run("BEGIN");
             run("UPDATE sounds SET name = 'whirr' WHERE id = " + std::to_string(first_sound(core.db, match, false)));
         },
         [&] { run("ROLLBACK"); }},
    };
    for (const char* sort : {"name_asc", "date_desc"}) {
        const QueryMap query = {{"search", "w"}, {"sort", sort}, {"limit", "30"}};
        for (const Write& w : writes) {
            const std::string label = std::string(w.label) + ", sort " + sort;
            if (w.before_first_search) w.before_first_search();
            auto first = search_sounds(core, query);
            ASSERT_TRUE(first.ok()) << label;
            ASSERT_EQ(json_dump(first->body), json_dump(answer_of_statements(core.db, query))) << label;
            w.write();
            Json second;
            EXPECT_TRUE(answers_as_the_statements(core, query, &second)) << label;
            EXPECT_NE(json_dump(second), json_dump(first->body)) << label << ": the write changes the answer";
        }
    }
}

// The warming after start keeps the matches of the first keystrokes with the
// most matches, in every script, each exactly what the full-text query
// answers now. A full-width letter matches its plain one's words too.
TEST(WarmSoundSearch, KeepsTheMatchesOfTheBroadestFirstKeystrokesInEveryScript) {
    test::TempDir dir;
    CoreState core;
    ASSERT_NO_FATAL_FAILURE(open_seeded_library(core, dir, 9, 1500));
    warm_sound_search(core);

    // Every letter, and how the seed's other words start as typed.
    std::vector<std::string> keystrokes = {"ü", "ß", "д", "β", "빗", "문", "ド", "雨", "ｒ", "ｄ"};
    for (char c = 'a'; c <= 'z'; ++c) keystrokes.emplace_back(1, c);
    std::vector<std::pair<std::int64_t, std::string>> letters;  // (matches, full-text query)
    for (const std::string& key : keystrokes) {
        const std::string match = search_match_query(key);
        auto stmt = core.db.prepare("SELECT count(*) FROM sounds_fts WHERE sounds_fts MATCH ?");
        ASSERT_TRUE(stmt.ok());
        auto n = query_count(*stmt, {DbValue(match)});
        ASSERT_TRUE(n.ok()) << n.error();
        letters.emplace_back(*n, match);
    }
    std::sort(letters.rbegin(), letters.rend());
    auto stamp = core.db.data_stamp();
    ASSERT_TRUE(stamp.ok()) << stamp.error();
    // Ties with the first letter left out may go either way.
    const std::int64_t left_out = letters[kKeptMatchSets].first;
    ASSERT_GT(letters.front().first, left_out) << "the seed's letters differ in their matches";
    for (const auto& [count, match] : letters) {
        if (count <= left_out) break;
        auto kept = find_match_set(core.match_sets, *stamp, match);
        ASSERT_TRUE(kept) << match << " (" << count << " matches) is not kept";
        EXPECT_EQ(kept->count, count) << match;
        std::int64_t bits = 0;
        for (std::uint64_t word : kept->ids.words) bits += std::popcount(word);
        EXPECT_EQ(bits, count) << match;
    }
}

// The matches kept for `search` that answer for the library as it is now.
std::shared_ptr<const MatchSet> kept_for_now(CoreState& core, const std::string& search) {
    std::lock_guard<std::mutex> lock(core.db_mutex);
    SteadyRead reading(core.db);
    auto stamp = core.db.data_stamp();
    if (!reading.began() || !stamp) return nullptr;
    return find_match_set(core.match_sets, *stamp, search_match_query(search));
}

// A play counted or a favorite marked changes no text the full-text index
// holds: the kept matches stay, and the answers are still the statements'.
TEST(SearchKeptMatches, APlayOrAFavoriteKeepsThemAndTheAnswersStayTheStatements) {
    test::TestLibrary lib;
    CoreState& core = *lib.core();
    std::mt19937 rng(7);
    seed(core.db, rng, 800, 1);
    struct Write {
        const char* label;
        const char* method;
        const char* path_end;
        Json body;
    };
    const Write writes[] = {
        {"a play counted", "POST", "/play", nullptr},
        {"a favorite marked", "PATCH", "", {{"is_favorite", true}}},
        {"a subcategory set", "PATCH", "", {{"subcategory", "Gusts"}}},
    };
    for (const char* sort : {"most_played", "date_desc"}) {
        const QueryMap query = {{"search", "w"}, {"sort", sort}, {"limit", "30"}};
        for (const Write& w : writes) {
            const std::string label = std::string(w.label) + ", sort " + sort;
            auto first = search_sounds(core, query);
            ASSERT_TRUE(first.ok()) << label;
            const auto set = kept_for_now(core, "w");
            ASSERT_TRUE(set) << label;
            // The last sound of the page, so that a play moves it up.
            const Json page = json_expanded(first->body);
            const auto id = page.at("sounds").back().at("id").get<std::int64_t>();
            const ApiResponse r = lib.request(w.method, "/api/sounds/" + std::to_string(id) + w.path_end, {}, w.body);
            ASSERT_EQ(r.status, 200) << label << ": " << json_dump(r.body);
            EXPECT_EQ(kept_for_now(core, "w"), set) << label << ": the matches were dropped";
            EXPECT_TRUE(answers_as_the_statements(core, query)) << label;
        }
    }
}

// Once a write has dropped the kept matches, they are gathered again from
// the library as it is now, unless a list is waiting.
TEST(SearchKeptMatches, ThoseAWriteDroppedAreGatheredAgainFromTheLibraryAsItIsNow) {
    test::TempDir dir;
    CoreState core;
    ASSERT_NO_FATAL_FAILURE(open_seeded_library(core, dir, 11, 1500));
    const std::vector<std::string> searches = {"w", "d", "rain"};
    for (const std::string& search : searches) ASSERT_TRUE(search_sounds(core, {{"search", search}}).ok()) << search;
    for (bool list_waiting : {true, false}) {
        // New matches for "w" and "d", as an import would add.
        const std::string file = list_waiting ? "wd1.mp3" : "wd2.mp3";
        ASSERT_TRUE(core.db
                        .exec("INSERT INTO sounds (name, filename, filepath, category, waveform_data) VALUES "
                              "('wind down', '" + file + "', '/lib/" + file + "', 'Foley', '[0]')")
                        .ok())
            << core.db.error_text();
        regather_match_sets(core, [&] { return list_waiting; });
        for (const std::string& search : searches) {
            const auto set = kept_for_now(core, search);
            if (list_waiting) {
                EXPECT_EQ(set, nullptr) << search << " gathered while a list waited";
                continue;
            }
            ASSERT_TRUE(set) << search << " was not gathered again";
            const Json expected = answer_of_statements(core.db, {{"search", search}});
            EXPECT_EQ(set->count, expected.at("total").get<std::int64_t>()) << search;
        }
    }
}

// A list stops once its answer is no longer wanted, and only then: asked
// throughout a search that is still wanted, it changes nothing, and after a
// search that stopped the next one is answered in full.
TEST(SearchGivingWay, StopsOnlyOnceItsAnswerIsNoLongerWanted) {
    test::TempDir dir;
    CoreState core;
    ASSERT_NO_FATAL_FAILURE(open_seeded_library(core, dir, 11, 3000));
    const std::vector<QueryMap> queries = {
        {{"limit", "5000"}},
        {{"search", "w"}, {"limit", "5000"}},
        {{"search", "wind"}, {"sort", "name_asc"}, {"limit", "5000"}},
        {{"search", "d"}, {"category", "Foley"}, {"limit", "100"}},
    };
    constexpr int kNever = -1;
    for (const QueryMap& query : queries) {
        for (int wanted_for : {0, 3, kNever}) {
            std::string label = "checks wanted " + std::to_string(wanted_for) + ":";
            for (const auto& [k, v] : query) label += " " + k + "=" + v;
            std::atomic<int> checks{0};
            auto got = search_sounds(core, query, [&] { return ++checks > wanted_for && wanted_for != kNever; });
            ASSERT_TRUE(got.ok()) << label;
            EXPECT_GT(checks.load(), 0) << label << ": never asked";
            if (wanted_for == kNever) {
                EXPECT_EQ(got->status, 200) << label;
                EXPECT_EQ(json_dump(got->body), json_dump(answer_of_statements(core.db, query))) << label;
                continue;
            }
            EXPECT_EQ(got->status, 409) << label;
            EXPECT_EQ(json_dump(got->body), R"({"error":"Superseded by a newer list"})") << label;
            auto again = search_sounds(core, query);
            ASSERT_TRUE(again.ok()) << label;
            EXPECT_EQ(json_dump(again->body), json_dump(answer_of_statements(core.db, query))) << label;
        }
    }
}

}  // namespace
}  // namespace nb

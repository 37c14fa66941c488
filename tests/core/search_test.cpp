/*
 * Checks the sound search from the text a user types to the reply sent back. The first tests take
 * the pieces alone: words turned into a full-text query, CJK text spaced in C++ and in SQL,
 * request parameters turned into a page statement and a count statement with their bound values.
 * The later ones share a fixture that fills a library file with six sounds before each test and
 * compares the ids, total, status and JSON that search_sounds gives. Where a test needs other
 * sounds, it empties the table and inserts into sounds alone, so the search index has to follow
 * those writes by itself.
 */
#include "core/router/search.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/cjk_text.h"
#include "core/js.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "core/safety.h"
#include "support/test_support.h"

namespace nb {
namespace {

TEST(FtsQueryTerms, WordsBecomeQuotedPrefixTermsJoinedByAnd) {
    struct Case {
        std::string search;
        std::string expected;
    };
    // The spacing of CJK text happens inside the quotes. "Door雨slam" holds no separator, so it
    // stays one term, the phrase "Door 雨 slam", while 雷 after the space becomes a second term
    // joined by AND. The star after a phrase makes a prefix of its last word only.
    const std::vector<Case> cases = {
        {"rain", "\"rain\"*"},
        {"rain, heavy", "\"rain\"* AND \"heavy\"*"},
        // '-' separates words, '_' and digits belong to them, non-ASCII letters count.
        {"Rain-drop_2 \xC4\x89ielo", "\"Rain\"* AND \"drop_2\"* AND \"\xC4\x89ielo\"*"},
        // Numbers of every numeric category: U+216B (letter number), U+00BD (other number).
        {"\xE2\x85\xAB+\xC2\xBD", "\"\xE2\x85\xAB\"* AND \"\xC2\xBD\"*"},
        // Double quotes and FTS operators never reach the query text.
        {"a\"b OR c*", "\"a\"* AND \"b\"* AND \"OR\"* AND \"c\"*"},
        {"!!! ... ---", ""},
        {"", ""},
        // A run of CJK characters is the phrase of its characters.
        {"雨の音", "\"雨 の 音\"*"},
        {"Door雨slam 雷", "\"Door 雨 slam\"* AND \"雷\"*"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fts_query_terms(c.search), c.expected) << c.search;
    }
    // Such a query is asked of the table whose words are those characters.
    EXPECT_STREQ(fts_table_of(search_match_query("rain door")), "sounds_fts");
    // One CJK character anywhere sends the whole query to sounds_cjk, so "rain" is then looked up
    // in that table too.
    EXPECT_STREQ(fts_table_of(search_match_query("rain 雨")), "sounds_cjk");
}

// The index side spaces CJK text in SQL, the search side in C++: both give
// the tokenizer the same words.
TEST(CjkText, TheIndexAndTheSearchSpaceTextAlike) {
    auto db = Database::open_memory();
    ASSERT_TRUE(db.ok());
    // The numbered parameter lets the expression name its argument as often as it likes while a
    // single bind fills it.
    auto stmt = db->prepare("SELECT " + cjk_spaced_sql("?1"));
    ASSERT_TRUE(stmt.ok()) << stmt.error();
    // Splits at the plain space only and drops empty pieces, so the two sides may differ in how
    // many spaces they put in but not in where words begin and end. Tabs and line breaks stay
    // inside a word, which the JSON case below relies on.
    const auto words = [](std::string_view text) {
        std::vector<std::string> out;
        std::string word;
        for (char c : text) {
            if (c != ' ') {
                word += c;
            } else if (!word.empty()) {
                out.push_back(std::move(word));
                // A moved-from string holds an unspecified value, so it is cleared before the next
                // word is gathered in it.
                word.clear();
            }
        }
        // The last word has no space after it to push it out in the loop.
        if (!word.empty()) out.push_back(word);
        return out;
    };
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"雨の音", {"雨", "の", "音"}},
        {"abc雨def ghi", {"abc", "雨", "def", "ghi"}},
        {"ドア", {"ト", "゙", "ア"}},                  // kana stored decomposed
        {"빗소", {"ᄇ", "ᅵ", "ᆺ", "ᄉ", "ᅩ"}},  // Hangul jamo
        {"𠀋ｶx", {"𠀋", "ｶ", "x"}},                   // beyond the basic plane, half-width
        {"rain on roof", {"rain", "on", "roof"}},
        {"café ü", {"café", "ü"}},
        // Letters and signs that share their first UTF-8 byte with CJK ones
        // (Vietnamese, a ligature, full-width Latin, mathematical letters,
        // an emoji, a dash) stay inside their words.
        {"Việt ﬁx Ａｂ 𝐀𝐁 a😀b x—y", {"Việt", "ﬁx", "Ａｂ", "𝐀𝐁", "a😀b", "x—y"}},
        // What JSON must escape is taken as it is.
        {"雨\"引\\x\n\t\x01", {"雨", "\"", "引", "\\x\n\t\x01"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(words(cjk_spaced(c.text)), c.words) << c.text;
        // Text has CJK in it exactly when spacing changes its words: "雨の音" is one word before and
        // three after, "rain on roof" is three both times. A new case therefore needs a CJK
        // character that touches another character, since "雨" alone splits the same way before and
        // after and this line would expect false.
        EXPECT_EQ(has_cjk(c.text), words(c.text) != c.words) << c.text;
        // SQLite refuses to bind to a statement that has been stepped and not reset, so each round
        // starts with a reset.
        stmt->reset();
        ASSERT_TRUE(stmt->bind(1, DbValue(c.text)).ok());
        ASSERT_TRUE(*stmt->step());
        EXPECT_EQ(words(stmt->column_text(0)), c.words) << c.text;
    }
    // Every code point on either side of each edge of the set, each between
    // two letters.
    std::string edges = "a";
    std::size_t cjk_edges = 0;
    for (char32_t c = 0x80; c <= 0x32400; ++c) {
        // An edge lies where a code point and the one before it differ in membership, whichever of
        // the two is inside. Both are added, so a range that is one code point too wide or too
        // narrow on the SQL side changes the words.
        if (is_cjk_code_point(c) == is_cjk_code_point(c - 1)) continue;
        ++cjk_edges;
        for (char32_t side : {char32_t(c - 1), c}) {
            utf8_append(edges, side);
            edges += 'a';
        }
    }
    stmt->reset();
    ASSERT_TRUE(stmt->bind(1, DbValue(edges)).ok());
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(words(stmt->column_text(0)), words(cjk_spaced(edges)));
    // Of the two sides of an edge exactly one is CJK, and it cuts the text once: it is a word
    // itself, and the letter after it starts another. With one edge that opens a range, "a",
    // outside, "a", inside, "a" gives three words, the first made of the first three characters,
    // which is 1 + 2 * 1.
    EXPECT_EQ(words(cjk_spaced(edges)).size(), 1 + 2 * cjk_edges);

    // A null must come out as null and not as empty text, as columns such as the description may
    // hold no value.
    stmt->reset();
    ASSERT_TRUE(stmt->bind(1, DbValue(DbNull{})).ok());
    ASSERT_TRUE(*stmt->step());
    EXPECT_TRUE(stmt->column_is_null(0));
}

// The view is taken by reference and shortened from the front. A call skips separators, takes one
// word and stops right behind it, so the comma after "one" is left for the next call to skip.
// Callers can loop until no value comes back, which happens here when a lone space remains.
TEST(FtsQueryTerms, PrefixTermAdvancesPastEachWord) {
    std::string_view rest = "  one,two ";
    auto first = fts_prefix_term(rest);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "\"one\"*");
    EXPECT_EQ(rest, ",two ");
    auto second = fts_prefix_term(rest);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, "\"two\"*");
    EXPECT_FALSE(fts_prefix_term(rest).has_value());
}

// Parameters as text, so lists of them compare and print.
std::vector<std::string> describe(const std::vector<DbValue>& params) {
    std::vector<std::string> out;
    for (const auto& v : params) {
        // The type is written in front of the value, so the integer 7 and the text "7" do not
        // compare equal. A type that is not expected here becomes "other" and fails the
        // comparison.
        if (std::holds_alternative<DbNull>(v)) out.push_back("null");
        else if (auto* i = std::get_if<std::int64_t>(&v)) out.push_back("int " + std::to_string(*i));
        else if (auto* t = std::get_if<std::string>(&v)) out.push_back("text " + *t);
        else out.push_back("other");
    }
    return out;
}

// The placeholders are bare question marks, filled by position, so the order of the values must be
// the order in which the conditions stand in the SQL: collection, search text, category, then
// limit and offset. A condition added in one place and not at the same place in the other would
// shift the values after it.
TEST(BuildSoundQuery, CollectionWithSearchBindsIdThenTextThenFilters) {
    QueryMap q = {{"collection", "7"}, {"search", "door"}, {"category", "Foley"}, {"limit", "5"}};
    SoundQuery sq = build_sound_query(q);
    ASSERT_FALSE(sq.empty_answer);
    EXPECT_EQ(sq.page_sql,
              "SELECT s.* FROM sounds s INNER JOIN collection_sounds cs ON cs.sound_id = s.id"
              " WHERE cs.collection_id = ? AND s.id IN (SELECT rowid FROM sounds_fts WHERE"
              " sounds_fts MATCH ?) AND s.category = ? ORDER BY s.created_at DESC, s.id DESC"
              " LIMIT ? OFFSET ?");
    // A search from the end limited to position 0 tests whether the text starts with this prefix.
    EXPECT_EQ(sq.count_sql.rfind("SELECT COUNT(*) as count FROM sounds s INNER JOIN", 0), 0u);
    EXPECT_EQ(sq.count_sql.find("ORDER BY"), std::string::npos);
    const std::vector<std::string> filters = {"int 7", "text \"door\"*", "text Foley"};
    // The count statement takes the filters alone. The page statement takes the same values
    // followed by the limit and the offset, which is 0 when the request names none.
    EXPECT_EQ(describe(sq.count_params), filters);
    std::vector<std::string> page = filters;
    page.push_back("int 5");
    page.push_back("int 0");
    EXPECT_EQ(describe(sq.page_params), page);

    // Unreadable numbers are bound as null rather than guessed.
    SoundQuery bad = build_sound_query({{"collection", "abc"}, {"limit", "x"}});
    // A null collection equals no row's collection, so that search finds nothing. A null limit is
    // not left to SQLite: search_sounds answers such a request with status 400, as a later test
    // shows.
    EXPECT_EQ(describe(bad.page_params), (std::vector<std::string>{"null", "null", "int 0"}));
}

// A small library whose rows differ in every column the search looks at.
class SearchRoute : public ::testing::Test {
protected:
    void SetUp() override {
        // The library is a file and not a memory database because the CJK test opens it a second
        // time by its name, through a connection of its own.
        auto db = open_library_db(dir_.file("data/nimbrel.db"));
        ASSERT_TRUE(db.ok()) << db.error();
        core_.db = std::move(db).value();
        //          id name                 category       tags                 dur   played last_played            fav created               updated
        add_sound(1, "Heavy Rain Loop", "Ambience", "[\"rain\",\"weather\"]", "45.0", 3, "'2024-03-05 10:00:00'", 1,
                  "2024-01-01 10:00:00", "2024-01-01 10:00:00");
        add_sound(2, "Door Slam Metal", "Foley", "[\"door\",\"metal\"]", "0.5", 0, "NULL", 0, "2024-01-02 10:00:00",
                  "2024-01-02 10:00:00");
        add_sound(3, "Wooden Door Creak", "Foley", "[\"door\",\"wood\"]", "2.5", 5, "'2024-03-01 10:00:00'", 0,
                  "2024-01-03 10:00:00", "2024-01-03 10:00:00");
        // This sound has the same creation time as sound 3, so their order shows the tie broken by
        // id: 4 before 3 with the newest first, 3 before 4 with the oldest first. It was played
        // but has no time of last play, so the recent list places it by its edit of February 15,
        // between sound 3 (March 1) and sound 6 (February 1).
        add_sound(4, "Whoosh Fast", "Transitions", "[\"whoosh\"]", "1.0", 1, "NULL", 1, "2024-01-03 10:00:00",
                  "2024-02-15 10:00:00");
        // The null tags keep this sound out of tag filters, even the one for an empty piece. The
        // lower-case category is distinct from "Foley", and the capital letter in the name is
        // searched for in lower case.
        add_sound(5, "Thunder \xC4\x88ielo", "foley", "NULL", "75.0", 0, "NULL", 0, "2024-01-05 10:00:00",
                  "2024-01-05 10:00:00");
        add_sound(6, "Drone Tension", "Cinematic", "[\"drone\"]", "15.0", 2, "'2024-02-01 10:00:00'", 0,
                  "2024-01-04 10:00:00", "2024-01-04 10:00:00");
        exec("INSERT INTO collections (id, name) VALUES (1, 'Doors')");
        // Thunder is in the collection of doors so that the collection alone (5, 3, 2) and the
        // collection with a search for "door" (3, 2) give different answers.
        exec("INSERT INTO collection_sounds (collection_id, sound_id) VALUES (1, 2), (1, 3), (1, 5)");
    }

    // A failed ASSERT leaves this function only, and the caller goes on. When that happens during
    // SetUp, GoogleTest does not run the test body.
    void exec(const std::string& sql) {
        auto st = core_.db.exec(sql);
        ASSERT_TRUE(st.ok()) << st.error() << "\n" << sql;
    }

    void add_sound(int id, const std::string& name, const std::string& category, const std::string& tags,
                   const std::string& duration, int played, const std::string& last_played, int fav,
                   const std::string& created, const std::string& updated) {
        // The values are pasted into the SQL, so none may hold a single quote. Tags get their
        // quotes here unless they are the word NULL, while last_played has to arrive as finished
        // SQL, either quoted or NULL.
        const std::string tags_sql = tags == "NULL" ? tags : "'" + tags + "'";
        exec("INSERT INTO sounds (id, name, filename, filepath, category, tags, description, duration, "
             "waveform_data, times_played, last_played_at, is_favorite, created_at, updated_at) VALUES (" +
             std::to_string(id) + ", '" + name + "', 'f" + std::to_string(id) + ".mp3', '/lib/f" +
             std::to_string(id) + ".mp3', '" + category + "', " + tags_sql + ", 'desc', " + duration +
             ", '[0.1,0.5,1]', " + std::to_string(played) + ", " + last_played + ", " + std::to_string(fav) +
             ", '" + created + "', '" + updated + "')");
    }

    static std::vector<std::int64_t> ids_of(const Json& body) {
        std::vector<std::int64_t> ids;
        // The reply carries its sounds as raw JSON text, so it has to be expanded before single
        // records and their fields can be read.
        const Json page = json_expanded(body);
        for (const auto& s : page.at("sounds")) ids.push_back(s.at("id").get<std::int64_t>());
        return ids;
    }

    // Members are destroyed in reverse order, so core_ and its open database go before the folder
    // that holds the file. Keep dir_ declared first.
    test::TempDir dir_;
    CoreState core_;
};

TEST_F(SearchRoute, FiltersSortsAndPages) {
    struct Case {
        QueryMap query;
        std::vector<std::int64_t> ids;
        // Counts what matches before paging: a limit of 2 lists two ids with a total of 6, and an
        // offset of 10 lists none with the same total.
        std::uint64_t total;
    };
    using V = std::vector<std::int64_t>;
    // Sounds 4 and 6 last exactly 1.0 and 15.0 seconds and are found in "1_5s" and "15_60s", so a
    // range includes its lower bound and not its upper one. An unknown sort falls back to newest
    // first, and a limit of -1 means no limit. A search of white space lists everything, whereas
    // one of punctuation finds nothing.
    const std::vector<Case> cases = {
        {{}, V{5, 6, 4, 3, 2, 1}, 6},
        {{{"sort", "date_asc"}}, V{1, 2, 3, 4, 6, 5}, 6},
        {{{"sort", "name_asc"}}, V{2, 6, 1, 5, 4, 3}, 6},
        {{{"sort", "name_desc"}}, V{3, 4, 5, 1, 6, 2}, 6},
        {{{"sort", "most_played"}, {"limit", "4"}}, V{3, 1, 6, 4}, 6},
        {{{"sort", "duration_asc"}}, V{2, 4, 3, 6, 1, 5}, 6},
        {{{"sort", "duration_desc"}}, V{5, 1, 6, 3, 4, 2}, 6},
        {{{"sort", "size"}}, V{5, 6, 4, 3, 2, 1}, 6},
        // Exact category comparison; request text is only ever a bound value.
        {{{"category", "Foley"}}, V{3, 2}, 2},
        {{{"category", "foley"}}, V{5}, 1},
        {{{"category", "' OR 1=1 --"}}, V{}, 0},
        {{{"favorites", "true"}}, V{4, 1}, 2},
        {{{"favorites", "TRUE"}}, V{5, 6, 4, 3, 2, 1}, 6},
        // Recent: played sounds only, by last play falling back to the last edit.
        {{{"recent", "true"}}, V{1, 3, 4, 6}, 4},
        {{{"recent", "true"}, {"sort", "date_asc"}}, V{6, 4, 3, 1}, 4},
        {{{"recent", "true"}, {"sort", "name_asc"}}, V{6, 1, 4, 3}, 4},
        {{{"recent", "1"}}, V{5, 6, 4, 3, 2, 1}, 6},
        {{{"tags", "door, metal"}}, V{2}, 1},
        // An empty piece matches every sound whose tags are not null.
        {{{"tags", "door,"}}, V{3, 2}, 2},
        {{{"tags", ","}}, V{6, 4, 3, 2, 1}, 5},
        {{{"duration", "under_1s"}}, V{2}, 1},
        {{{"duration", "1_5s"}}, V{4, 3}, 2},
        {{{"duration", "5_15s"}}, V{}, 0},
        {{{"duration", "15_60s"}}, V{6, 1}, 2},
        {{{"duration", "over_60s"}}, V{5}, 1},
        {{{"duration", "all"}}, V{5, 6, 4, 3, 2, 1}, 6},
        {{{"search", "door"}}, V{3, 2}, 2},
        {{{"search", "Do"}}, V{3, 2}, 2},
        {{{"search", "rain, heavy"}}, V{1}, 1},
        {{{"search", "weather"}}, V{1}, 1},
        {{{"search", "\xC4\x89ielo"}}, V{5}, 1},
        {{{"search", "door\""}}, V{3, 2}, 2},
        {{{"search", "door"}, {"category", "Foley"}, {"duration", "1_5s"}}, V{3}, 1},
        {{{"search", "door"}, {"sort", "name_asc"}}, V{2, 3}, 2},
        {{{"search", "\"); DROP TABLE sounds; --"}}, V{}, 0},
        // White space alone is no search at all.
        {{{"search", " \xE3\x80\x80 "}}, V{5, 6, 4, 3, 2, 1}, 6},
        {{{"search", "!!!"}, {"category", "Foley"}}, V{}, 0},
        {{{"limit", "2"}}, V{5, 6}, 6},
        {{{"limit", "2"}, {"offset", "2"}}, V{4, 3}, 6},
        {{{"offset", "10"}}, V{}, 6},
        {{{"limit", "20px"}}, V{5, 6, 4, 3, 2, 1}, 6},
        {{{"limit", "-1"}, {"offset", "1"}}, V{6, 4, 3, 2, 1}, 6},
        {{{"limit", "0"}}, V{}, 6},
        {{{"collection", "1"}}, V{5, 3, 2}, 3},
        {{{"collection", "1"}, {"sort", "name_asc"}}, V{2, 5, 3}, 3},
        {{{"collection", "1"}, {"search", "door"}}, V{3, 2}, 2},
        {{{"collection", "1"}, {"search", "door"}, {"tags", "wood"}}, V{3}, 1},
        {{{"collection", "abc"}}, V{}, 0},
        {{{"collection", "2"}}, V{}, 0},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& [k, v] : c.query) label += k + "=" + v + " ";
        auto r = search_sounds(core_, c.query);
        // ASSERT guards what the next lines read from the result, while the EXPECT checks let the
        // remaining cases run, named by the label.
        ASSERT_TRUE(r.ok()) << label << r.error();
        ASSERT_EQ(r->status, 200) << label << json_dump(r->body);
        EXPECT_EQ(ids_of(r->body), c.ids) << label;
        EXPECT_EQ(r->body.at("total"), c.total) << label;
    }
    // The hostile search above left the library whole.
    auto all = search_sounds(core_, {});
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->body.at("total"), 6u);
}

TEST_F(SearchRoute, TypedTextFindsNamesStoredDecomposedInEveryScript) {
    exec("DELETE FROM sounds");
    // Names as imports store them: compatibility-decomposed.
    const std::vector<std::string> names = {"빗소리 여름", "ドアを閉める", "rain heavy", "Geräusch Tür", "雨"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The ids start at 1 and also make the day of the creation date, so the default order,
        // newest first, is the order of falling ids. The date text has room for one digit, which
        // allows ids up to 9.
        const int id = static_cast<int>(i) + 1;
        auto stmt = core_.db.prepare(
            "INSERT INTO sounds (id, name, filename, filepath, category, tags, created_at) "
            "VALUES (?, ?, ?, '/f', 'Foley', ?, ?)");
        ASSERT_TRUE(stmt.ok());
        // Tags are kept as typed, composed.
        const std::string tags = id == 5 ? "[\"빗소리\"]" : "[]";
        // Name and tag hold the same Korean word in two forms, decomposed in sound 1 and composed
        // in sound 5. One typed text has to find both, so neither the typed form nor the
        // decomposed form alone would be enough.
        ASSERT_TRUE(stmt->bind_all({DbValue(std::int64_t{id}), DbValue(nfkd(names[i])),
                                    DbValue("f" + std::to_string(id)), DbValue(tags),
                                    DbValue("2024-01-0" + std::to_string(id) + " 00:00:00")})
                        .ok());
        ASSERT_TRUE(stmt->run().ok());
    }
    struct Case {
        std::string search;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases = {
        {"빗소리", {5, 1}},    // the name decomposed, the tag as typed
        {"빗", {5, 1}},
        {"ドア", {2}},
        {"ド", {2}},
        {"ｒａｉｎ", {3}},     // full-width letters
        {"ＲＡＩＮ ｈｅａ", {3}},
        {"geräusch", {4}},
        {"tür", {4}},
        {"Tu\xCC\x88r", {4}},  // typed decomposed
        {"雨", {5}},
        {"ドアを閉める", {2}},
    };
    for (const auto& c : cases) {
        auto r = search_sounds(core_, {{"search", c.search}});
        ASSERT_TRUE(r.ok()) << c.search << r.error();
        ASSERT_EQ(r->status, 200) << c.search << json_dump(r->body);
        EXPECT_EQ(ids_of(r->body), c.ids) << c.search;
        // Nothing is paged here, so the total must be the number of ids listed.
        EXPECT_EQ(r->body.at("total"), c.ids.size()) << c.search;
    }
}

// Chinese and Japanese write words without spaces: a word typed is found
// inside a longer run of characters, in every column the search reads,
// alone or beside other words, and the index follows every write, whoever
// makes it.
TEST_F(SearchRoute, CjkWordsAreFoundInsideRunsOfCharacters) {
    exec("DELETE FROM sounds");
    struct Row {
        int id;
        const char* name;
        const char* tags;
        const char* description;
        const char* youtube_title;
    };
    const std::vector<Row> rows = {
        {1, "雨の音", "[]", nullptr, nullptr},                                 // rain's sound
        {2, "雷", "[]", nullptr, nullptr},                                              // thunder
        {3, "爆発する", "[]", nullptr, nullptr},                            // to explode
        {4, "ガラスが割れる", "[]", nullptr, nullptr},          // glass breaks
        {5, "远处的轰鸣声", "[]", nullptr, nullptr},                // a distant roar
        {6, "Door 雨 slam", "[]", nullptr, nullptr},
        {7, "rain on roof", "[\"木の扉\"]", "静かな夜", nullptr},  // wooden door; a quiet night
        {8, "Storm", "[]", nullptr, "雨音 ASMR"},                                  // rain sound
    };
    for (const Row& r : rows) {
        auto stmt = core_.db.prepare(
            "INSERT INTO sounds (id, name, filename, filepath, category, tags, description, youtube_title, "
            "created_at) VALUES (?, ?, ?, '/f', ?, ?, ?, ?, ?)");
        ASSERT_TRUE(stmt.ok());
        // A null pointer is stored as SQL NULL. The test comes first because a std::string must
        // not be built from a null pointer.
        const auto text = [](const char* t) { return t ? DbValue(std::string(t)) : DbValue(DbNull{}); };
        // Odd ids are "Foley" and even ones "Weather", so the search for 雨 in "Weather" keeps
        // sounds 8 and 6 and drops 1.
        ASSERT_TRUE(stmt->bind_all({DbValue(std::int64_t{r.id}), DbValue(std::string(r.name)),
                                    DbValue("f" + std::to_string(r.id)), DbValue(r.id % 2 ? "Foley" : "Weather"),
                                    text(r.tags), text(r.description), text(r.youtube_title),
                                    DbValue("2024-01-0" + std::to_string(r.id) + " 00:00:00")})
                        .ok());
        ASSERT_TRUE(stmt->run().ok());
    }
    // SetUp has already used collection id 1.
    exec("INSERT INTO collections (id, name) VALUES (2, 'Rain')");
    exec("INSERT INTO collection_sounds (collection_id, sound_id) VALUES (2, 1), (2, 8)");
    struct Case {
        QueryMap query;
        std::vector<std::int64_t> ids;
    };
    using V = std::vector<std::int64_t>;
    // The filters and sorts are repeated here because these searches read the other table. In the
    // last case the names sort as "Door 雨 slam", "Storm", "雨の音", and the limit of 2 cuts off the
    // third.
    const std::vector<Case> cases = {
        {{{"search", "雷"}}, V{2}},
        {{{"search", "爆発"}}, V{3}},
        {{{"search", "の音"}}, V{1}},
        {{{"search", "割れる"}}, V{4}},
        {{{"search", "轰鸣"}}, V{5}},
        {{{"search", "雨"}}, V{8, 6, 1}},
        {{{"search", "の扉"}}, V{7}},        // in the tags
        {{{"search", "静か"}}, V{7}},        // in the description
        {{{"search", "音 雨"}}, V{8, 1}},   // two words, anywhere
        {{{"search", "音雨"}}, V{}},        // one word: these two in this order
        {{{"search", "雨 slam"}}, V{6}},
        {{{"search", "asmr 雨音"}}, V{8}},
        {{{"search", "rain"}}, V{7}},
        {{{"search", "雨"}, {"category", "Weather"}}, V{8, 6}},
        {{{"search", "雨"}, {"collection", "2"}}, V{8, 1}},
        {{{"search", "雨"}, {"sort", "name_asc"}, {"limit", "2"}}, V{6, 8}},
    };
    const auto check = [&](const std::string& when) {
        for (const auto& c : cases) {
            std::string label = when;
            for (const auto& [k, v] : c.query) label += " " + k + "=" + v;
            auto r = search_sounds(core_, c.query);
            ASSERT_TRUE(r.ok()) << label << r.error();
            ASSERT_EQ(r->status, 200) << label << json_dump(r->body);
            EXPECT_EQ(ids_of(r->body), c.ids) << label;
        }
    };
    check("as inserted");

    // Other programs write the library with SQLite alone, without this
    // program's functions: the index follows them too.
    sqlite3* plain = nullptr;
    // The create flag is left out, so a wrong path fails here and does not make an empty database.
    // If keeping the index needed a function that this program registers on its own connections,
    // the writes below would fail for want of it.
    ASSERT_EQ(sqlite3_open_v2(core_.db.file_name().c_str(), &plain, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const int rc = sqlite3_exec(plain,
                                "UPDATE sounds SET name = '雷鳴' WHERE id = 2;"  // thunderclap
                                "UPDATE sounds SET name = 'Door slam' WHERE id = 6;"
                                "DELETE FROM sounds WHERE id = 5;"
                                "INSERT INTO sounds (id, name, filename, filepath, category, created_at) VALUES "
                                "(9, '小雨', 'f9', '/f', 'Foley', '2024-01-09 00:00:00')",  // drizzle
                                nullptr, nullptr, nullptr);
    sqlite3_close_v2(plain);
    // The result is checked after the close, so the second connection does not stay open when the
    // writes fail.
    ASSERT_EQ(rc, SQLITE_OK);
    const std::vector<std::pair<std::string, V>> after = {
        {"鳴", V{2}}, {"雷", V{2}}, {"雨", V{9, 8, 1}}, {"轰鸣", V{}}, {"Door", V{6}}};
    // Sound 2 is found by the new character and still by the old one, sound 6 has lost 雨 but keeps
    // "Door", sound 9 is new, and the deleted sound 5 is gone. An index that missed an update, an
    // insert or a delete would fail at least one of these.
    for (const auto& [search, ids] : after) {
        auto r = search_sounds(core_, {{"search", search}});
        ASSERT_TRUE(r.ok()) << search;
        EXPECT_EQ(ids_of(r->body), ids) << "after other programs' writes: " << search;
    }
}

TEST_F(SearchRoute, AnswersSoundRecordsUnderSoundsThenTotal) {
    auto r = search_sounds(core_, {{"search", "heavy"}});
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& body = r->body;
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body.begin().key(), "sounds");
    EXPECT_TRUE(body.at("total").is_number_unsigned());
    // The library the page was read from, which a change made from it names.
    const auto identity = library_identity(core_.db);
    // Two things are checked before the double dereference below: that the identity could be read,
    // and that the library has one.
    ASSERT_TRUE(identity && *identity);
    EXPECT_EQ(body.at(kLibraryField), **identity);
    // The page leaves as the texts it was written in, the stored compact
    // waveform in them as it stands.
    ASSERT_TRUE(body.at("sounds").is_array());
    // This has to be checked before json_expanded, which turns the raw parts into ordinary
    // records.
    for (const Json& part : body.at("sounds")) EXPECT_TRUE(json_is_raw_items(part));
    const std::string page = json_dump(body.at("sounds"));
    EXPECT_NE(page.find(R"("waveform_data":[0.1,0.5,1])"), std::string_view::npos) << page;
    const Json sound = json_expanded(body).at("sounds").at(0);
    EXPECT_EQ(sound.at("tags"), Json::parse(R"(["rain","weather"])"));
    EXPECT_EQ(sound.at("waveform_data"), Json::parse("[0.1,0.5,1]"));
    EXPECT_EQ(sound.at("is_favorite"), true);
    EXPECT_EQ(sound.at("duration"), 45);
}

// The kind of every number, so an unsigned 1, a signed 1 and a double 1.0
// are told apart.
std::string kinds(const Json& v) {
    if (!v.is_array()) return v.is_null() ? "null" : "other";
    std::string out;
    for (const auto& e : v) {
        // The unsigned test comes first because is_number_integer is also true for unsigned
        // numbers. In the other order no element would ever give 'u'.
        out += e.is_number_unsigned() ? 'u' : e.is_number_integer() ? 'i' : e.is_number_float() ? 'f' : 'o';
    }
    return out;
}

TEST_F(SearchRoute, StoredWaveformsReadBackAsTheGeneralParserReadsThem) {
    // The list mixes plain arrays, numbers at and just past the 64-bit limits, exponents beyond
    // the range of a double, and text that is not valid JSON. The expected values are computed by
    // the general parser below, so a new text can be added without working out its result.
    const std::vector<std::string> texts = {
        "[0,0.5,1]",
        "[]",
        "[-0,-3,1e2,0.13,2.5E-3,1E+2,100]",
        "[18446744073709551615,18446744073709551616]",
        "[-9223372036854775808,-9223372036854775809]",
        "[1e-400,1e400]",
        "[ 1, 2 ]",
        "[\"a\",1]",
        "[01]",
        "[1,]",
        "[1.]",
        "[-]",
        "[.5]",
        "[1,,2]",
        "[1 2]",
        "5",
    };
    exec("DELETE FROM sounds");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto stmt = core_.db.prepare(
            "INSERT INTO sounds (id, name, filename, filepath, category, waveform_data, created_at) "
            "VALUES (?, 'w', ?, '/w', 'Foley', ?, '2024-01-01 00:00:00')");
        ASSERT_TRUE(stmt.ok());
        ASSERT_TRUE(stmt->bind_all({DbValue(static_cast<std::int64_t>(i + 1)),
                                    DbValue("w" + std::to_string(i)), DbValue(texts[i])})
                        .ok());
        ASSERT_TRUE(stmt->run().ok());
    }
    // The sounds share one creation time, so this order falls back to rising ids, and the record
    // at i belongs to the text at i.
    auto r = search_sounds(core_, {{"sort", "date_asc"}});
    ASSERT_TRUE(r.ok()) << r.error();
    const Json page = json_expanded(r->body).at("sounds");
    // A waveform that cannot be parsed must not drop its sound from the page. The loop below also
    // indexes by this count.
    ASSERT_EQ(page.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Json& got = page[i].at("waveform_data");
        // What a reader of the reply gets for what the general parser read.
        const Json expected = json_parse(json_dump(json_parse(texts[i]).value_or(Json()))).value_or(Json());
        // Text that does not parse, such as "[1,]", is expected as null. The number 5 is valid
        // JSON but no array, so its value is compared here and its kind is just "other".
        EXPECT_EQ(json_dump(got), json_dump(expected)) << texts[i];
        EXPECT_EQ(kinds(got), kinds(expected)) << texts[i];
    }
}

TEST_F(SearchRoute, UnreadablePageSizeIsRefusedAsTheCallersMistake) {
    // The long numbers do not fit in 64 bits and are refused like letters are, not cut to the
    // nearest limit. Trailing letters are no reason to refuse: "20px" is accepted in the paging
    // test.
    for (const QueryMap& q : {QueryMap{{"limit", "abc"}}, QueryMap{{"offset", "x"}},
                              QueryMap{{"limit", "99999999999999999999"}}, QueryMap{{"offset", "-99999999999999999999"}}}) {
        testing::internal::CaptureStderr();
        auto r = search_sounds(core_, q);
        // The capture ends before the first ASSERT. A return with it still running would break the
        // next CaptureStderr, as GoogleTest allows one at a time.
        const std::string log = testing::internal::GetCapturedStderr();
        // The refusal is an ordinary reply with status 400 and not a failed result, and nothing is
        // logged for it.
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->status, 400);
        EXPECT_EQ(r->body, Json::parse(R"({"error":"limit and offset must be whole numbers"})"));
        EXPECT_EQ(log, "");
    }
}

TEST(SearchRouteNoDatabase, SearchWithoutWordsNeverQueries) {
    // A connection without tables: any statement would fail.
    CoreState core;
    auto mem = Database::open_memory();
    ASSERT_TRUE(mem.ok());
    core.db = std::move(mem).value();

    // The unreadable limit would give status 400 if it were looked at, so a 200 shows that a
    // search without words is answered before paging is considered.
    auto empty = search_sounds(core, {{"search", "-- !!"}, {"collection", "3"}, {"limit", "abc"}});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->status, 200);
    // This reply has no library field, unlike one read from a library, since reading the identity
    // would need the database.
    EXPECT_EQ(json_dump(empty->body), R"({"sounds":[],"total":0})");

    testing::internal::CaptureStderr();
    auto real = search_sounds(core, {{"search", "rain"}});
    // Ends the capture and drops its text, so that an error expected here does not clutter the
    // test output.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(real.ok());
    // The counterpart of the check above: on the same connection a search with a word does reach
    // the database and fails, so the earlier 200 was not luck.
    EXPECT_EQ(real->status, 500);
}

}  // namespace
}  // namespace nb

/*
 * Checks the answers behind the category list, the user's own collections and the smart
 * collections by calling their handlers directly and comparing status, JSON values and often key
 * order. Most tests share a fixture that opens a fresh library database in a temporary folder and
 * fills it with plain SQL, so each starts empty. The category counts are also tested on a full
 * core state, because that test needs the connection's mutex held while another thread asks. A
 * refusal comes back as a successful result carrying a 400 or 404 status, so tests check ok()
 * first and the status after.
 */
#include "core/router/collections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "core/core_state.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "support/test_support.h"

namespace nb {
namespace {

class CollectionsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests may use core_.db without
    // checking it. The library can be remembered only after the connection has been moved into
    // core_.
    void SetUp() override {
        auto db = open_library_db(dir_.file("data/nimbrel.db"));
        ASSERT_TRUE(db.ok()) << db.error();
        core_.db = std::move(db).value();
        // As the program does when it opens its library.
        remember_library_read(core_);
    }

    // ASSERT_TRUE returns from this helper only: a failed statement marks the test as failed, but
    // the calling test goes on with the rows it has.
    void exec(const std::string& sql) {
        auto st = core_.db.exec(sql);
        ASSERT_TRUE(st.ok()) << st.error() << "\n" << sql;
    }

    // `created` is an SQL expression, so a test can place a sound in time.
    void add_sound(int id, const std::string& category, double duration, int played,
                   const std::string& created = "CURRENT_TIMESTAMP") {
        // The values are pasted into the SQL text, so `category` must hold no single quote.
        // `created` goes in unquoted: a fixed time has to bring its own quotes, while
        // CURRENT_TIMESTAMP or a datetime() call is evaluated by SQLite.
        exec("INSERT INTO sounds (id, name, filename, filepath, category, duration, times_played, created_at) "
             "VALUES (" + std::to_string(id) + ", 'Sound " + std::to_string(id) + "', 'f" + std::to_string(id) +
             ".mp3', '/lib/f" + std::to_string(id) + ".mp3', '" + category + "', " + std::to_string(duration) +
             ", " + std::to_string(played) + ", " + created + ")");
    }

    // Gives the first column of the first row, so the query must return at least one row, as a
    // COUNT(*) without grouping does even on an empty table.
    std::int64_t scalar(const std::string& sql) {
        auto stmt = core_.db.prepare(sql);
        EXPECT_TRUE(stmt.ok());
        auto row = stmt->step();
        EXPECT_TRUE(row.ok() && *row);
        return stmt->column_int64(0);
    }

    // Declared before core_ so that it is destroyed after it: the database connection goes first,
    // then the folder its file lies in.
    test::TempDir dir_;
    CoreState core_;
};

// With no sounds at all, every category and smart collection is still listed, with a count of 0,
// so the lists come from fixed tables and not from the rows.
TEST_F(CollectionsTest, EmptyLibraryListsTheFixedTreeAndSixSmartCollections) {
    auto cats = get_categories(core_);
    ASSERT_TRUE(cats.ok()) << cats.error();
    const Json& body = cats->body;
    // Key order is part of what is checked: the JSON type keeps insertion order, and the
    // categories must come first.
    EXPECT_EQ(body.begin().key(), "categories");
    EXPECT_EQ(body.at("totalCount"), 0);
    const std::vector<std::string> names = {"Ambience", "Foley",     "Transitions", "Cinematic",
                                            "UI / Digital", "Musical", "Realistic", "Vocals"};
    ASSERT_EQ(body.at("categories").size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Json& c = body.at("categories")[i];
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        // It pins name, count and subcategories in that order without spelling out each category's
        // subcategories.
        EXPECT_EQ(json_dump(c).rfind("{\"name\":\"" + names[i] + "\",\"count\":0,\"subcategories\":[", 0), 0u)
            << json_dump(c);
    }
    EXPECT_EQ(body.at("categories")[5].at("subcategories"),
              Json::parse(R"(["Sting","Jingle","Accent","Drum Fill","Cymbal"])"));

    // No parameters at all asks for the list; a later test shows that an empty id does the same.
    auto smart = smart_collections(core_, {});
    ASSERT_TRUE(smart.ok()) << smart.error();
    std::vector<std::string> ids;
    for (const auto& c : smart->body.at("collections")) {
        ids.push_back(c.at("id"));
        EXPECT_EQ(c.at("count"), 0);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"short", "long", "popular", "recent", "unplayed", "cinematic"}));
    // Compared as text, so the order of the fields and the exact query are pinned as well as their
    // values.
    EXPECT_EQ(json_dump(smart->body.at("collections")[0]),
              R"({"id":"short","name":"Quick Hits","description":"Under 2 seconds","icon":"zap",)"
              R"("query":"SELECT * FROM sounds WHERE duration < 2 AND duration > 0 ORDER BY duration ASC","count":0})");
}

TEST_F(CollectionsTest, CategoryCountsAreExactAndTheTotalCountsEverything) {
    add_sound(1, "Foley", 1, 0);
    add_sound(2, "Foley", 1, 0);
    // Differs from "Foley" only in case. It must not be added to that count, yet it is one of the
    // five in the total.
    add_sound(3, "foley", 1, 0);
    add_sound(4, "Uncategorized", 1, 0);
    add_sound(5, "UI / Digital", 1, 0);
    auto cats = get_categories(core_);
    ASSERT_TRUE(cats.ok()) << cats.error();
    EXPECT_EQ(cats->body.at("totalCount"), 5);
    std::map<std::string, std::int64_t> listed;
    for (const auto& c : cats->body.at("categories")) listed[c.at("name")] = c.at("count");
    // Still the eight fixed categories: "foley" and "Uncategorized" get no entry of their own. The
    // listed counts therefore add up to 3 while the total is 5.
    EXPECT_EQ(listed.size(), 8u);
    EXPECT_EQ(listed["Foley"], 2);
    EXPECT_EQ(listed["UI / Digital"], 1);
    EXPECT_EQ(listed["Ambience"], 0);
}

// A list or a search holds the library's connection while it runs; the
// count over the whole library, seconds long at a million sounds, must
// neither wait for it nor make it wait, and still count what was written
// just before.
TEST(CategoryCounts, AreAnsweredWhileTheLibraryConnectionIsHeld) {
    test::TempDir dir;
    auto made = create_core_state(app_paths_for_root(dir.path()));
    ASSERT_TRUE(made.ok()) << made.error();
    CoreState& core = **made;
    // Declared outside the block that holds the lock. The destructor of a future from std::async
    // waits for its task, so if the wait below fails and the test returns, the mutex has to be
    // released first; otherwise a task waiting for that mutex would never end and the test would
    // hang.
    std::future<RouteResult> answer;
    std::string expected;
    {
        std::lock_guard<std::mutex> held(core.db_mutex);
        const std::vector<std::string> categories = {"Foley", "Foley", "Vocals"};
        for (std::size_t i = 0; i < categories.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            ASSERT_TRUE(core.db.exec("INSERT INTO sounds (name, filename, filepath, category) VALUES ('s" + n +
                                     "', 'f" + n + ".mp3', '/lib/f" + n + ".mp3', '" + categories[i] + "')")
                            .ok());
        }
        // Read through the connection this thread already holds, after the three inserts, so the
        // expected body includes them.
        auto counts = category_counts(core.db);
        ASSERT_TRUE(counts.ok()) << counts.error();
        // With the library the counts were read from.
        Json body = category_tree_json(*counts);
        put_library(body, library_identity(core.db).value());
        expected = json_dump(body);
        // get_categories runs on a thread of its own while this one keeps db_mutex; called here
        // directly, a version that locks the mutex would block with no time limit.
        answer = std::async(std::launch::async, [&core] { return get_categories(core); });
        // The minute is only a limit for failure: a ready answer ends the wait at once.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the categories waited for the library's connection";
    }
    RouteResult got = answer.get();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(json_dump(got->body), expected);
    // The expected text was built with the program's own functions, so these two literal checks
    // make sure it really holds the new rows: two Foley sounds and three in all.
    EXPECT_NE(expected.find("\"name\":\"Foley\",\"count\":2,"), std::string::npos) << expected;
    EXPECT_NE(expected.find("\"totalCount\":3"), std::string::npos) << expected;
}

TEST_F(CollectionsTest, CreateCollectionChecksTheNameAndFillsDefaults) {
    struct Case {
        const char* body;
        int status;
        const char* name;  // expected stored name; unused for refusals
        Json description;
        const char* color;
    };
    // Empty text, 0, null, false and a missing name are refused, and so is a body that is not an
    // object. Other names are kept as text: 7 becomes "7", an array becomes its JSON, and spaces
    // alone count as a name. A description that is empty or not text is stored as null, and an
    // empty color gives way to the default.
    const std::vector<Case> cases = {
        {R"({"name":"Doors"})", 200, "Doors", nullptr, "#22D3EE"},
        {R"({"name":"Hits","description":"big","color":"#FF0000"})", 200, "Hits", "big", "#FF0000"},
        {R"({"name":7,"description":5,"color":""})", 200, "7", nullptr, "#22D3EE"},
        {R"({"name":"   ","description":""})", 200, "   ", nullptr, "#22D3EE"},
        {R"({"name":["a",1]})", 200, R"(["a",1])", nullptr, "#22D3EE"},
        {R"({"name":""})", 400, "", nullptr, ""},
        {R"({"name":0})", 400, "", nullptr, ""},
        {R"({"name":null})", 400, "", nullptr, ""},
        {R"({"name":false})", 400, "", nullptr, ""},
        {R"({"description":"no name"})", 400, "", nullptr, ""},
        {R"(["name"])", 400, "", nullptr, ""},
    };
    for (const auto& c : cases) {
        auto r = create_collection(core_, Json::parse(c.body));
        ASSERT_TRUE(r.ok()) << c.body << r.error();
        ASSERT_EQ(r->status, c.status) << c.body;
        if (c.status == 400) {
            EXPECT_EQ(r->body, Json::parse(R"({"error":"Name is required"})"));
            continue;
        }
        const Json& row = r->body;
        std::vector<std::string> keys;
        for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "color", "created_at"}));
        EXPECT_EQ(row.at("name"), c.name) << c.body;
        EXPECT_EQ(row.at("description"), c.description) << c.body;
        EXPECT_EQ(row.at("color"), c.color) << c.body;
    }
    // One row for each of the five accepted cases, so the refusals wrote nothing.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM collections"), 5);
}

TEST_F(CollectionsTest, ListsCollectionsNewestFirstWithTheirSizes) {
    add_sound(1, "Foley", 1, 0);
    add_sound(2, "Foley", 1, 0);
    // The ids run in a different order from the dates, so sorting by id in either direction would
    // fail: descending ids would give Middle, New, Old.
    exec("INSERT INTO collections (id, name, created_at) VALUES (1, 'Old', '2024-01-01 00:00:00'),"
         " (2, 'New', '2024-06-01 00:00:00'), (3, 'Middle', '2024-03-01 00:00:00')");
    exec("INSERT INTO collection_sounds (collection_id, sound_id) VALUES (1, 1), (1, 2), (3, 2)");
    auto r = get_collections(core_);
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> order;
    std::vector<std::int64_t> sizes;
    for (const auto& c : r->body.at("collections")) {
        order.push_back(c.at("name"));
        sizes.push_back(c.at("sound_count"));
        // The size must be the last key, after the collection's own columns.
        EXPECT_EQ(std::prev(c.end()).key(), "sound_count");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"New", "Middle", "Old"}));
    EXPECT_EQ(sizes, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST(SoundIdFromBody, ReadsNumbersAndTexts) {
    struct Case {
        Json value;
        std::optional<std::int64_t> id;
    };
    // Fractions are cut toward zero, so -3.7 gives -3 and not -4. Text is read as far as its
    // leading number goes, after any space. Numbers beyond 64 bits stop at the nearest limit,
    // since converting such a double directly is undefined in C++.
    const std::vector<Case> cases = {
        {12, 12},
        {12.9, 12},
        {-3.7, -3},
        {"12abc", 12},
        {" 7", 7},
        {"abc", std::nullopt},
        {true, std::nullopt},
        {Json::array(), std::nullopt},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(sound_id_from_body(c.value), c.id) << c.value;
}

TEST_F(CollectionsTest, AddsAndRemovesMembers) {
    add_sound(12, "Foley", 1, 0);
    exec("INSERT INTO collections (id, name) VALUES (1, 'Doors')");
    // A lambda, so that the count is read afresh at each call.
    auto members = [&] { return scalar("SELECT COUNT(*) FROM collection_sounds WHERE collection_id = 1"); };

    struct Case {
        const char* body;
        int status;
    };
    // Zero is refused although it is a number, and a null body is answered like one without the
    // field.
    const std::vector<Case> refusals = {
        {R"({"soundId":"abc"})", 400}, {R"({"soundId":true})", 400}, {R"({"soundId":0})", 400},
        {R"({"soundId":""})", 400},    {R"({})", 400},               {R"(null)", 400},
    };
    for (const auto& c : refusals) {
        auto r = add_sound_to_collection(core_, 1, Json::parse(c.body));
        ASSERT_TRUE(r.ok()) << c.body;
        EXPECT_EQ(r->status, c.status) << c.body;
        EXPECT_EQ(r->body, Json::parse(R"({"error":"soundId is required"})")) << c.body;
    }
    EXPECT_EQ(members(), 0);

    // The same sound given three ways stays one member.
    for (const char* body : {R"({"soundId":"12abc"})", R"({"soundId":12.9})", R"({"soundId":12})"}) {
        auto r = add_sound_to_collection(core_, 1, Json::parse(body));
        ASSERT_TRUE(r.ok()) << body << r.error();
        EXPECT_EQ(json_dump(r->body), R"({"success":true})");
    }
    EXPECT_EQ(members(), 1);

    // Unknown either side: the caller's mistake, and nothing is added.
    auto no_collection = add_sound_to_collection(core_, 99, Json::parse(R"({"soundId":12})"));
    ASSERT_TRUE(no_collection.ok()) << no_collection.error();
    EXPECT_EQ(no_collection->status, 404);
    EXPECT_EQ(json_dump(no_collection->body), R"({"error":"Collection not found"})");
    auto no_sound = add_sound_to_collection(core_, 1, Json::parse(R"({"soundId":13})"));
    ASSERT_TRUE(no_sound.ok()) << no_sound.error();
    EXPECT_EQ(no_sound->status, 404);
    EXPECT_EQ(json_dump(no_sound->body), R"({"error":"Sound not found"})");
    EXPECT_EQ(members(), 1);

    auto removed = remove_sound_from_collection(core_, 1, 12);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(json_dump(removed->body), R"({"success":true})");
    EXPECT_EQ(members(), 0);
    // Removing a sound that is no longer a member succeeds too, so a repeated request does no
    // harm.
    auto again = remove_sound_from_collection(core_, 1, 12);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(json_dump(again->body), R"({"success":true})");
}

TEST_F(CollectionsTest, SmartCollectionsCountAndOpen) {
    // 80 played sounds: the list counts all of them, the opened collection stops at 50.
    for (int i = 1; i <= 80; ++i) add_sound(i, "Foley", 10, i, "'2020-01-01 00:00:00'");
    add_sound(81, "Cinematic", 1.5, 0);                        // short, recent, unplayed, cinematic
    add_sound(82, "Transitions", 45, 0);                       // long, recent, unplayed, cinematic
    add_sound(83, "Ambience", 0, 0, "datetime('now', '-8 days')");  // unplayed only: zero length, too old

    // An empty id counts as none given, so this returns the list and not a 404.
    auto list = smart_collections(core_, {{"id", ""}});
    ASSERT_TRUE(list.ok()) << list.error();
    std::map<std::string, std::int64_t> counts;
    for (const auto& c : list->body.at("collections")) counts[c.at("id")] = c.at("count");
    // The 80 sounds of 10 seconds are neither short nor long, and their 2020 date keeps them out
    // of recent. Unplayed is 81, 82 and 83; cinematic takes both the Cinematic and the Transitions
    // sound.
    EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{
                          {"short", 1}, {"long", 1}, {"popular", 80}, {"recent", 2}, {"unplayed", 3}, {"cinematic", 2}}));

    auto popular = smart_collections(core_, {{"id", "popular"}});
    ASSERT_TRUE(popular.ok()) << popular.error();
    const Json& body = popular->body;
    EXPECT_EQ(body.at("name"), "Most Played");
    EXPECT_EQ(body.at("count"), 50);
    ASSERT_EQ(body.at("sounds").size(), 50u);
    // Sound i was played i times, so the most played comes first and the 50 kept are 80 down to
    // 31.
    EXPECT_EQ(body.at("sounds")[0].at("id"), 80);
    // SQLite has no boolean type of its own, so the flag has to be turned into true or false for
    // the JSON.
    EXPECT_TRUE(body.at("sounds")[0].at("is_favorite").is_boolean());
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "name", "description", "icon", "query", "count", "sounds", kLibraryField}));

    auto cinematic = smart_collections(core_, {{"id", "cinematic"}});
    ASSERT_TRUE(cinematic.ok());
    EXPECT_EQ(cinematic->body.at("count"), 2);

    // Ids are matched exactly, including case.
    auto wrong_case = smart_collections(core_, {{"id", "Popular"}});
    ASSERT_TRUE(wrong_case.ok());
    EXPECT_EQ(wrong_case->status, 404);
    EXPECT_EQ(wrong_case->body, Json::parse(R"({"error":"Not found"})"));
}

// The count query keeps the FROM and WHERE parts and replaces the rest. Without a row limit in it,
// the list can show 80 for a collection that opens with 50 sounds.
TEST(SmartCollectionCountSql, DropsSelectListAndOrder) {
    const auto& table = smart_collection_table();
    EXPECT_EQ(smart_collection_count_sql(table[0]),
              "SELECT COUNT(*) as count FROM sounds WHERE duration < 2 AND duration > 0");
    EXPECT_EQ(smart_collection_count_sql(table[2]), "SELECT COUNT(*) as count FROM sounds WHERE times_played > 0");
}

}  // namespace
}  // namespace nb

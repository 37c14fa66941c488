/*
 * Exercises the routes that edit, play, fetch, compare and delete single sounds. A typical test
 * seeds a TestLibrary, sends a request through it, and then checks both the reply and what is left
 * in the row and on disk, since a correct status alone would not show a half-done change. Rows are
 * read back as raw columns, because the reply form converts tags, flags and numbers. Direct SQL
 * sets up what no request would: old timestamps, edits by another program, a trigger that refuses.
 * The last test also shares two globals with a stage hook, which has to be installed before the
 * request and removed after it.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "core/archive/merge.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "core/router/duplicates.h"
#include "core/router/sound_routes.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/replaced_library.h"

namespace nb {
namespace {

using test::sound_seed;
using test::TestLibrary;

// ---- PATCH /api/sounds/{id} ----

TEST(SoundRoutesTest, PatchStoresEachValueKindByItsRule) {
    // The body is sent as it stands and the column is read raw, so each row shows the conversion a
    // value goes through on its way to the database.
    struct Case {
        const char* body;
        const char* column;
        Json stored;  // the raw column value afterwards
    };
    // A flag is stored by truthiness, not by what a text says: "false" and an empty list give 1,
    // while 0, an empty text and null give 0. A number for a text column is bound as a real, so 5
    // ends up as the text "5.0", whereas true is bound as an integer and ends up as "1". Lists and
    // objects are stored as compact JSON with their keys in the order sent.
    const std::vector<Case> cases = {
        {R"({"is_favorite": "false"})", "is_favorite", 1},
        {R"({"is_favorite": 0})", "is_favorite", 0},
        {R"({"is_favorite": ""})", "is_favorite", 0},
        {R"({"is_favorite": []})", "is_favorite", 1},
        {R"({"is_favorite": null})", "is_favorite", 0},
        {R"({"is_favorite": 0.5})", "is_favorite", 1},
        {R"({"tags": ["door", "wood"]})", "tags", "[\"door\",\"wood\"]"},
        {R"({"tags": "[\"rain\"]"})", "tags", "[\"rain\"]"},  // a text holding a list reads back as it
        {R"({"tags": null})", "tags", nullptr},
        {R"({"description": {"b": 1, "a": [true, null]}})", "description", "{\"b\":1,\"a\":[true,null]}"},
        {R"({"name": 5})", "name", "5.0"},
        {R"({"category": true})", "category", "1"},  // text affinity keeps the integer as text
        {R"({"subcategory": null})", "subcategory", nullptr},
        {R"({"subcategory": "Doors"})", "subcategory", "Doors"},
        {R"({"description": 2.5})", "description", "2.5"},
        {R"({"name": "Ünïcode \"quoted\" '; DROP TABLE sounds; --"})", "name",
         "Ünïcode \"quoted\" '; DROP TABLE sounds; --"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        TestLibrary lib;
        // The seed begins as a favourite with a subcategory, so that a stored 0 or null can only
        // come from the PATCH and not from a default.
        test::SoundSeed seed = sound_seed("Before");
        seed.subcategory = "Old";
        seed.is_favorite = true;
        std::int64_t id = lib.add_sound(seed);
        // CURRENT_TIMESTAMP counts whole seconds, so a row added and patched within one second
        // would show no change. An old date makes the new stamp visible.
        lib.exec("UPDATE sounds SET updated_at = '2000-01-01 00:00:00'");
        ApiResponse r = lib.request("PATCH", "/api/sounds/" + std::to_string(id), {}, Json::parse(c.body));
        ASSERT_EQ(r.status, 200) << r.body.dump();
        EXPECT_EQ(lib.column(id, c.column), c.stored);
        EXPECT_EQ(r.body["id"], id);
        EXPECT_NE(lib.column(id, "updated_at"), "2000-01-01 00:00:00");
    }
}

// Checks the statement itself, without a database. The body names category before name and the SQL
// keeps that order; id, times_played and filename are dropped, so a caller can neither redirect
// the update to row 9 nor alter a counter or a file name.
TEST(SoundRoutesTest, PatchAssignsInBodyOrderAndIgnoresOtherKeys) {
    auto update = build_sound_update(
        Json::parse(R"({"id": 9, "category": "Foley", "times_played": 7, "name": "Door", "filename": "x"})"), 42);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->sql, "UPDATE sounds SET category = ?, name = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?");
    // Two values and the row's id make three parameters; the timestamp is written into the SQL and
    // takes none. The id must come last, to match the placeholder in the WHERE clause.
    ASSERT_EQ(update->params.size(), 3u);
    EXPECT_EQ(std::get<std::string>(update->params[0]), "Foley");
    EXPECT_EQ(std::get<std::string>(update->params[1]), "Door");
    EXPECT_EQ(std::get<std::int64_t>(update->params[2]), 42);
}

// Bodies that are not objects get the same answer as an object without a usable key. Keys are
// matched by exact case, so "Name" and "NAME" do not count as name.
TEST(SoundRoutesTest, PatchRefusesBodiesWithoutEditableFieldsAndWritesNothing) {
    TestLibrary lib;
    std::int64_t id = lib.add_sound(sound_seed("Keep"));
    lib.exec("UPDATE sounds SET updated_at = '2000-01-01 00:00:00'");
    for (const char* body : {R"({"id": 3})", "{}", "[]", "null", R"("name")", R"({"Name": "x", "NAME": "y"})"}) {
        SCOPED_TRACE(body);
        ApiResponse r = lib.request("PATCH", "/api/sounds/" + std::to_string(id), {}, Json::parse(body));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, Json({{"error", "No valid fields to update"}}));
    }
    // An update always sets updated_at, as the statement in the test above shows, so the old date
    // still standing means that no update ran.
    EXPECT_EQ(lib.column(id, "updated_at"), "2000-01-01 00:00:00");
    EXPECT_EQ(lib.column(id, "name"), "Keep");
}

// Tags are read back as none when they are not a list of texts: such tags
// are refused, and nothing of the body is saved, so that a later save does
// not replace the tags the user never saw go.
TEST(SoundRoutesTest, PatchRefusesTagsThatWouldReadBackAsNone) {
    TestLibrary lib;
    test::SoundSeed seed = sound_seed("Keep");
    seed.tags = R"(["door","wood"])";
    std::int64_t id = lib.add_sound(seed);
    // The last text is the subtle one: once the body is parsed it holds a quoted word, which is
    // itself valid JSON but a text and not a list. A list with one number among its texts is
    // refused whole rather than stored without the number.
    for (const char* tags : {R"("plain, text")", "5", R"(["door", 2])", R"({"a": "b"})", "true", R"("\"door\"")"}) {
        SCOPED_TRACE(tags);
        // The name is valid and comes before the tags, so a route that wrote field by field would
        // already have renamed the sound when it met the bad tags.
        ApiResponse r = lib.request("PATCH", "/api/sounds/" + std::to_string(id), {},
                                    Json::parse(std::string(R"({"name": "New", "tags": )") + tags + "}"));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, Json({{"error", R"(tags must be a list of texts, such as ["door", "wood"])"}}));
        EXPECT_EQ(lib.column(id, "tags"), R"(["door","wood"])");
        EXPECT_EQ(lib.column(id, "name"), "Keep");
    }
}

// An id without a row is no error for PATCH: it answers 200 with a null body, unlike DELETE, which
// answers 404. A null is refused for name and category, though the first test stores one for
// subcategory and for tags.
TEST(SoundRoutesTest, PatchOfMissingRowAnswersNullAndANullNameOrCategoryIsRefused) {
    TestLibrary lib;
    std::int64_t id = lib.add_sound(sound_seed("Keep"));
    ApiResponse missing = lib.request("PATCH", "/api/sounds/999", {}, Json::parse(R"({"name": "x"})"));
    EXPECT_EQ(missing.status, 200);
    EXPECT_TRUE(missing.body.is_null());

    lib.exec("UPDATE sounds SET updated_at = '2000-01-01 00:00:00'");
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {R"({"name": null})", "name cannot be null"},
        {R"({"category": null})", "category cannot be null"},
        // Nothing of a body with one refused field is written.
        {R"({"description": "new", "category": null})", "category cannot be null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ApiResponse r = lib.request("PATCH", "/api/sounds/" + std::to_string(id), {}, Json::parse(c.body));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, Json({{"error", c.error}}));
    }
    EXPECT_EQ(lib.column(id, "name"), "Keep");
    EXPECT_EQ(lib.column(id, "category"), "Foley");
    EXPECT_EQ(lib.column(id, "description"), nullptr);
    EXPECT_EQ(lib.column(id, "updated_at"), "2000-01-01 00:00:00");
}

// A PATCH that names under "base" the fields as its caller read them
// changes them only while the sound still has them: a change made elsewhere
// meanwhile is refused with the sound as it is, never undone, and a field
// the caller did not name is left as the other change made it.
TEST(SoundRoutesTest, PatchWithABaseChangesOnlyWhatTheSoundStillHas) {
    // The status decides which members matter: changed is compared only for a 409, while column
    // and stored are checked in each case, so a refusal also has to prove what it left alone.
    struct Case {
        const char* name;
        const char* elsewhere;  // SQL another program ran after the caller read the sound
        const char* body;
        int status;
        std::vector<std::string> changed;  // named by a refusal
        const char* column;
        Json stored;
    };
    // Two cases rest on how values are compared. The seed's tags are stored with a space after the
    // comma, yet a base list of the same texts matches them. The name X'42FF' is a B and a byte
    // that is not valid UTF-8; a reader gets it as B and U+FFFD, so a base of that form matches
    // too, and such a sound can still be renamed.
    const std::vector<Case> cases = {
        {"a description over a rename elsewhere", "UPDATE sounds SET name = 'Explosion Distant'",
         R"({"description": "From the hill", "base": {"description": null}})", 200, {}, "name", "Explosion Distant"},
        {"the description itself", "UPDATE sounds SET name = 'Explosion Distant'",
         R"({"description": "From the hill", "base": {"description": null}})", 200, {}, "description",
         "From the hill"},
        {"a rename over a rename elsewhere", "UPDATE sounds SET name = 'Explosion Distant'",
         R"({"name": "Mine", "description": "x", "base": {"name": "Big Explosion Far", "description": null}})", 409,
         {"name"}, "name", "Explosion Distant"},
        {"nothing of a refused body is written", "UPDATE sounds SET name = 'Explosion Distant'",
         R"({"name": "Mine", "description": "x", "base": {"name": "Big Explosion Far", "description": null}})", 409,
         {"name"}, "description", nullptr},
        {"tags compared as lists, not as their stored text", "",
         R"({"tags": ["boom"], "base": {"tags": ["boom", "far"]}})", 200, {}, "tags", "[\"boom\"]"},
        {"a tag added elsewhere", R"(UPDATE sounds SET tags = '["boom","far","near"]')",
         R"({"tags": ["boom"], "base": {"tags": ["boom", "far"]}})", 409, {"tags"}, "tags",
         "[\"boom\",\"far\",\"near\"]"},
        {"text compared as a reader reads it", "UPDATE sounds SET name = CAST(X'42FF' AS TEXT)",
         R"({"name": "Mine", "base": {"name": "B\ufffd"}})", 200, {}, "name", "Mine"},
        {"no base: made as before", "UPDATE sounds SET name = 'Explosion Distant'", R"({"name": "Mine"})", 200, {},
         "name", "Mine"},
        {"a base that is not an object", "", R"({"name": "Mine", "base": ["name"]})", 400, {}, "name",
         "Big Explosion Far"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        test::SoundSeed seed = sound_seed("Big Explosion Far");
        seed.tags = R"(["boom", "far"])";
        const std::int64_t id = lib.add_sound(seed);
        // An empty text means that nobody else touched the sound; the base is then compared with
        // the seed itself.
        if (*c.elsewhere) lib.exec(c.elsewhere);
        ApiResponse r = lib.request("PATCH", "/api/sounds/" + std::to_string(id), {}, Json::parse(c.body));
        ASSERT_EQ(r.status, c.status) << r.body.dump();
        EXPECT_EQ(lib.column(id, c.column), c.stored);
        if (c.status != 409) continue;
        EXPECT_EQ(r.body["changed"], Json(c.changed));
        // The refusal's sound is held against a fresh GET, so a caller can take it as the new base
        // without asking again. The first changed field is the one compared.
        const Json now = lib.request("GET", "/api/sounds/" + std::to_string(id)).body;
        EXPECT_EQ(r.body["sound"][c.changed[0]], now[c.changed[0]]) << "the sound as it is comes with the refusal";
    }
}

// The sound is seeded under another name, so the hit can only come from an index entry that the
// PATCH renewed. The search is for the start of the word, which shows that prefixes match.
TEST(SoundRoutesTest, PatchedTextIsFoundByFullTextSearch) {
    TestLibrary lib;
    std::int64_t id = lib.add_sound(sound_seed("Plain"));
    lib.request("PATCH", "/api/sounds/" + std::to_string(id), {}, Json::parse(R"({"name": "Thunderclap"})"));
    ApiResponse r = lib.request("GET", "/api/sounds", {{"search", "thunder"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["total"], 1);
}

// Time the thread spends waiting or displaced by other processes is not counted, so two readings
// around a call give the work done on this thread alone. A request that did its work on another
// thread would seem to cost nothing.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The library's triggers index text in Chinese, Japanese or Korean a second
// time, each such character spaced apart, while the save holds the write
// lock. That work happens inside SQLite's own functions, where no count of
// its steps sees it, so the save of a long CJK name is weighed in this
// thread's CPU time against the save of a Latin name of as many bytes, with
// a wide margin: a cost growing with the square of the length is hundreds of
// times the Latin one at this length. The cheapest of a few saves counts: a
// busy machine slows some of them, not all.
TEST(SoundRoutesTest, ALongCjkNameSavesAtAboutTheCostOfALatinOneAndItsWordsAreFound) {
    constexpr std::size_t kChars = 100000;
    constexpr double kMarginOverLatin = 60;
    std::string cjk = "雨の音";
    // Each character here takes three bytes in UTF-8, so size / 3 is the count so far and picks
    // the next filler in turn: at 9 bytes the count is 3, and 3 % 5 takes the fourth one. The loop
    // stops at 99998 characters, and the two added below make exactly kChars, or 300000 bytes. The
    // filler shares no character with the words searched for later.
    for (const char* filler = "山川木林森"; cjk.size() < (kChars - 2) * 3;) {
        cjk.append(filler + (cjk.size() / 3 % 5) * 3, 3);
    }
    cjk += "風鈴";
    std::string latin;
    while (latin.size() < cjk.size()) latin += "rain on a roof ";
    latin.resize(cjk.size());

    TestLibrary lib;
    const std::int64_t id = lib.add_sound(sound_seed("Plain"));
    const std::string path = "/api/sounds/" + std::to_string(id);
    // The name is put back to the short one first, outside the timed part, so each measured save
    // replaces the same small index entry and not the long one left by the save before.
    const auto save_cost = [&](const std::string& name) {
        EXPECT_EQ(lib.request("PATCH", path, {}, Json{{"name", "Plain"}}).status, 200);
        const double start = thread_cpu_seconds();
        const ApiResponse r = lib.request("PATCH", path, {}, Json{{"name", name}});
        const double cost = thread_cpu_seconds() - start;
        EXPECT_EQ(r.status, 200);
        return cost;
    };
    // The Latin cost is the yardstick, so it is taken as the least of three saves in any case; one
    // slow reading would otherwise widen the limit for the CJK name.
    double latin_cost = save_cost(latin);
    for (int i = 0; i < 2; ++i) latin_cost = std::min(latin_cost, save_cost(latin));
    double cjk_cost = save_cost(cjk);
    // Saves are repeated only while the cost is over the margin, up to three in all. A first save
    // within it settles the matter.
    for (int i = 0; i < 2 && cjk_cost > kMarginOverLatin * latin_cost; ++i) {
        cjk_cost = std::min(cjk_cost, save_cost(cjk));
    }
    EXPECT_LE(cjk_cost, kMarginOverLatin * latin_cost) << "CJK " << cjk_cost << " s, Latin " << latin_cost << " s";
    ASSERT_EQ(lib.column(id, "name"), cjk);

    // Words at the start and at the end of the name are found; one it does
    // not hold is not.
    for (const auto& [word, found] : std::vector<std::pair<std::string, bool>>{
             {"の音", true}, {"雨", true}, {"風鈴", true}, {"鈴風", false}, {"の雨", false}}) {
        // The name holds both characters of each word that must not be found, but not side by side
        // in that order. A search that only asked for the characters to be present would answer 1
        // for them.
        ApiResponse r = lib.request("GET", "/api/sounds", {{"search", word}});
        ASSERT_EQ(r.status, 200) << word;
        EXPECT_EQ(r.body["total"], found ? 1 : 0) << word;
    }
}

// ---- POST /api/sounds/{id}/play and GET /api/sounds/{id} ----

TEST(SoundRoutesTest, PlayCountsOnExistingRowsAndSucceedsOnMissingOnes) {
    // Playing is a count, not an edit: it raises times_played and sets last_played_at but leaves
    // updated_at alone. An id that is not even a number still gets success, so a caller cannot
    // tell from the reply whether a play was counted.
    TestLibrary lib;
    std::int64_t id = lib.add_sound(sound_seed("Played"));
    lib.exec("UPDATE sounds SET updated_at = '2000-01-01 00:00:00'");
    for (int i = 0; i < 2; ++i) {
        ApiResponse r = lib.request("POST", "/api/sounds/" + std::to_string(id) + "/play");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, Json({{"success", true}}));
    }
    EXPECT_EQ(lib.column(id, "times_played"), 2);
    EXPECT_TRUE(lib.column(id, "last_played_at").is_string());
    EXPECT_EQ(lib.column(id, "updated_at"), "2000-01-01 00:00:00");

    ApiResponse missing = lib.request("POST", "/api/sounds/abc/play");
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, Json({{"success", true}}));
}

// The columns hold tags as text and the favourite flag as 0 or 1; the reply has to give a list and
// a boolean.
TEST(SoundRoutesTest, GetAnswersTheSoundForm) {
    TestLibrary lib;
    test::SoundSeed seed = sound_seed("Rain", 2.0);
    seed.tags = R"(["rain","night"])";
    seed.is_favorite = true;
    std::int64_t id = lib.add_sound(seed);
    ApiResponse r = lib.request("GET", "/api/sounds/" + std::to_string(id));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["tags"], Json::parse(R"(["rain","night"])"));
    EXPECT_EQ(r.body["is_favorite"], true);
    // The duration is compared as printed text, because as JSON numbers 2 and 2.0 are equal and
    // the difference would not show. A whole number of seconds is sent without a fraction.
    EXPECT_EQ(r.body["duration"].dump(), "2");
}

// ---- duplicates ----

std::vector<std::vector<std::string>> group_names(const ApiResponse& r) {
    // Reduces the reply to names in the order it gives them, and on the way checks that each count
    // and the total agree with the lists they describe.
    std::vector<std::vector<std::string>> out;
    for (const auto& g : r.body["duplicates"]) {
        std::vector<std::string> names;
        for (const auto& s : g["sounds"]) names.push_back(s["name"].get<std::string>());
        EXPECT_EQ(g["count"], names.size());
        out.push_back(names);
    }
    EXPECT_EQ(r.body["totalGroups"], out.size());
    return out;
}

// Sounds are taken in order of duration and each is held against the first member of the open
// group. It joins if the duration differs by less than 1 second and the size by less than 0.2;
// otherwise it opens a group of its own, and a group of one is not reported.
TEST(DuplicatesTest, GroupsByTheFirstMemberWithStrictLimits) {
    struct Sound {
        std::string name;
        std::optional<double> duration;
        std::int64_t size;
    };
    struct Case {
        std::string what;
        std::vector<Sound> sounds;
        std::vector<std::vector<std::string>> groups;
    };
    // In the chain, c is 0.8 s from b but 1.6 s from a, the first member, so it stays out. For the
    // size limit, 120000 against 100000 is 20000 / 100000 = 0.2 and just fails; taken against the
    // larger size it would be 0.17 and pass. The sound x between a and b closes a's group, and b
    // is then compared with x, so the two alike sounds are not found.
    const std::vector<Case> cases = {
        {"empty library", {}, {}},
        {"single sound", {{"a", 1.0, 100}}, {}},
        {"close pair", {{"a", 3.0, 100000}, {"b", 3.5, 110000}}, {{"a", "b"}}},
        {"duration differs by exactly 1", {{"a", 3.0, 100000}, {"b", 4.0, 100000}}, {}},
        {"size ratio exactly 0.2", {{"a", 3.0, 100000}, {"b", 3.5, 120000}}, {}},
        {"chain compares with the first member",
         {{"a", 1.0, 5000}, {"b", 1.8, 5000}, {"c", 2.6, 5000}},
         {{"a", "b"}}},
        {"zero sizes never group", {{"a", 2.0, 0}, {"b", 2.0, 0}}, {}},
        {"null duration counts as zero and sorts first",
         {{"late", 5.0, 700}, {"nul", std::nullopt, 700}, {"zero", 0.0, 700}},
         {{"nul", "zero"}}},
        {"non-matching sound between splits groups",
         {{"a", 1.0, 1000}, {"x", 1.2, 5000}, {"b", 1.4, 1000}},
         {}},
        {"two groups",
         {{"a", 1.0, 1000}, {"b", 1.1, 1050}, {"c", 10.0, 1000}, {"d", 10.5, 1100}, {"e", 10.9, 1000}},
         {{"a", "b"}, {"c", "d", "e"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestLibrary lib;
        for (const auto& s : c.sounds) lib.add_sound(sound_seed(s.name, s.duration, s.size));
        ApiResponse r = lib.request("GET", "/api/sounds/duplicates");
        ASSERT_EQ(r.status, 200);
        // The order of the reply's keys is checked as well, which a comparison of the values would
        // not do.
        EXPECT_EQ(r.body.begin().key(), "totalGroups");
        EXPECT_EQ(group_names(r), c.groups);
    }
}

// Members come in the same form as a single sound, with tags as a list and the flag as a boolean,
// so a client can show them without fetching each one.
TEST(DuplicatesTest, GroupMembersAreWholeSounds) {
    TestLibrary lib;
    lib.add_sound(sound_seed("a", 3.0, 1000));
    lib.add_sound(sound_seed("b", 3.0, 1000));
    ApiResponse r = lib.request("GET", "/api/sounds/duplicates");
    ASSERT_EQ(r.body["duplicates"].size(), 1u);
    const Json& first = r.body["duplicates"][0]["sounds"][0];
    EXPECT_TRUE(first.contains("filepath"));
    EXPECT_TRUE(first["tags"].is_array());
    EXPECT_TRUE(first["is_favorite"].is_boolean());
}

// ---- DELETE /api/sounds/{id} ----

TEST(DeleteSoundTest, RemovesRowFileMembershipsAndIndexEntry) {
    // The sound is given a real file, a place in a collection and an entry in the search index, so
    // that the one delete has each of them to clear. The second sound shows that only the named
    // row goes.
    TestLibrary lib;
    test::SoundSeed seed = sound_seed("Thunder");
    seed.write_file = true;
    std::int64_t id = lib.add_sound(seed);
    std::int64_t other = lib.add_sound(sound_seed("Other"));
    std::string file = lib.column(id, "filepath").get<std::string>();
    ASSERT_TRUE(std::filesystem::exists(file));
    ApiResponse coll = lib.request("POST", "/api/collections", {}, Json::parse(R"({"name": "Mine"})"));
    ASSERT_EQ(coll.status, 200);
    std::string coll_path = "/api/collections/" + std::to_string(coll.body["id"].get<std::int64_t>()) + "/sounds";
    ASSERT_EQ(lib.request("POST", coll_path, {}, Json({{"soundId", id}})).status, 200);

    ApiResponse r = lib.request("DELETE", "/api/sounds/" + std::to_string(id));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, Json({{"success", true}}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(lib.column(id, "id").is_null());
    EXPECT_EQ(lib.request("GET", "/api/sounds", {{"search", "thunder"}}).body["total"], 0);
    EXPECT_EQ(lib.request("GET", "/api/collections").body["collections"][0]["sound_count"], 0);
    EXPECT_EQ(lib.request("GET", "/api/sounds/" + std::to_string(other)).status, 200);
}

// Unlike a play, a delete of an id that is not a number or has no row is answered with 404. The
// bare path is refused earlier, by the router, and so has a different text.
TEST(DeleteSoundTest, MissingIdsAnswer404AndChangeNothing) {
    TestLibrary lib;
    lib.add_sound();
    for (const char* path : {"/api/sounds/999", "/api/sounds/abc", "/api/sounds/"}) {
        SCOPED_TRACE(path);
        ApiResponse r = lib.request("DELETE", path);
        if (std::string(path) == "/api/sounds/") {
            EXPECT_EQ(r.status, 404);  // one segment: no such DELETE route
            EXPECT_EQ(r.body, Json({{"error", "Not found"}}));
        } else {
            EXPECT_EQ(r.status, 404);
            EXPECT_EQ(r.body, Json({{"error", "Sound not found"}}));
        }
    }
    EXPECT_EQ(lib.column(1, "id"), 1);
}

// A delete removes a file only if it lies in the library. The row goes all the same, since a sound
// whose file is elsewhere or missing could otherwise never be taken off the list.
TEST(DeleteSoundTest, FilesOutsideTheLibraryOrAlreadyGoneLeaveOnlyTheRowDeleted) {
    TestLibrary lib;
    std::string outside = lib.root() + "/outside.mp3";
    test::write_file(outside, "keep me");
    test::SoundSeed away = sound_seed("Away");
    away.filepath = outside;
    std::int64_t away_id = lib.add_sound(away);
    test::SoundSeed sneaky = sound_seed("Sneaky");
    // Compared as plain text this path begins with the library's folder, but the ".." leads out of
    // it to the same outside file. The check has to go by where the path ends up.
    sneaky.filepath = lib.root() + "/sfx-library/../outside.mp3";
    std::int64_t sneaky_id = lib.add_sound(sneaky);
    std::int64_t gone_id = lib.add_sound(sound_seed("Gone"));  // its file was never written

    for (std::int64_t id : {away_id, sneaky_id, gone_id}) {
        ApiResponse r = lib.request("DELETE", "/api/sounds/" + std::to_string(id));
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(lib.column(id, "id").is_null());
    }
    EXPECT_EQ(test::read_file(outside), "keep me");
}

TEST(DeleteSoundTest, AFailedRowDeleteLeavesTheFile) {
    TestLibrary lib;
    test::SoundSeed seed = sound_seed("Guarded");
    seed.write_file = true;
    std::int64_t id = lib.add_sound(seed);
    std::string file = lib.column(id, "filepath").get<std::string>();
    // The trigger makes SQLite refuse the row's deletion after the request is under way. The row
    // and its file must stay together, so the file has to be found under its name afterwards, and
    // the trigger's own text reaches the caller.
    lib.exec("CREATE TRIGGER no_delete BEFORE DELETE ON sounds BEGIN SELECT RAISE(ABORT, 'deletion refused'); END;");
    ApiResponse r = lib.request("DELETE", "/api/sounds/" + std::to_string(id));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, Json({{"error", "deletion refused"}}));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(lib.column(id, "id"), id);
}

// The opposite failure to the test above: here the file is what cannot go, and the row must
// outlive it, or the entry on disk would be left with nothing in the list pointing to it.
TEST(DeleteSoundTest, AFileThatCannotBeRemovedKeepsTheRowAndSaysWhy) {
    TestLibrary lib;
    // A folder where the file should be: no file to remove, so the sound stays.
    std::string dir_path = lib.root() + "/sfx-library/folder.mp3";
    std::filesystem::create_directory(dir_path);
    test::SoundSeed seed = sound_seed("Stuck");
    seed.filepath = dir_path;
    std::int64_t id = lib.add_sound(seed);
    ApiResponse r = lib.request("DELETE", "/api/sounds/" + std::to_string(id));
    EXPECT_EQ(r.status, 409);
    // The reason is built with os_error_text, so the test expects the same words for EISDIR as the
    // route gives, whatever the platform calls it.
    EXPECT_EQ(r.body, Json({{"error", "The sound's file could not be removed from " + lib.root() + "/sfx-library (" +
                                          os_error_text(EISDIR) + "), so the sound was kept."}}));
    EXPECT_EQ(lib.column(id, "id"), id);
    EXPECT_TRUE(std::filesystem::is_directory(dir_path));
}

// ---- A change by id meeting a replacement of the library ----

const char* g_change_stage = nullptr;
// What to run once when the route reaches the stage named by g_change_stage. It is empty again
// after it has run, and the test reads that as proof that the stage was reached.
std::function<void()> g_at_change;
// The hook is a plain function and cannot capture, so it takes its work from the globals. Stages
// other than the chosen one are passed over. The callback is emptied before it is called, so a
// second arrival at the same stage does not start another replacement.
void run_at_change_stage(const char* stage) {
    if (g_change_stage == nullptr || std::string_view(stage) != g_change_stage || !g_at_change) return;
    std::exchange(g_at_change, nullptr)();
}

// Another process replaces the library while a route that read a sound's
// row is on its way to change the sound, and the archive gives the sound's
// id to a sound of its own. The new library's sound is neither deleted nor
// renamed, the route that read the replaced row says so, and every
// row ends with its file and every file with its row. A delete has moved
// its file away from its name before it removes the row, so the
// replacement never keeps that file: it brings its own copy.
TEST(SoundChangeTest, AChangeByIdNeverReachesASoundOfALibraryThatReplacedTheOneItRead) {
    // One row of the table is one moment at which the replacement starts. The first two expect the
    // route to notice that the row it read is gone; in the third the row is already removed, so
    // the delete has done its work and reports success.
    struct Case {
        const char* name;
        const char* stage;
        const char* request;  // after the sound's path
        bool same_bytes;      // the archive brings the sound's own file under its name
        int status;
        Json body;
        const char* refusal;  // of the replacement; null: it replaced the library
        std::vector<std::string> names;  // of the rows afterwards
    };
    const Case cases[] = {
        {"a delete that read the row", "delete-read", "", false, 409, {{"error", kLibraryReplacedSinceReadText}},
         nullptr, {"Theirs"}},
        {"a re-categorisation that read the row", "recategorize-read", "/recategorize", false, 409,
         {{"error", kLibraryReplacedSinceReadText}}, nullptr, {"Theirs"}},
        {"a delete between its row and its file", "delete-row-removed", "", true, 200, {{"success", true}}, nullptr,
         {"Theirs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        const std::string library = lib.core()->paths.library_dir;
        // A second core state on the same paths plays the other program; it has its own view of
        // the library and shares only what is on disk with the first.
        auto other = create_core_state(lib.core()->paths);
        ASSERT_TRUE(other) << other.error();
        test::SoundSeed seed = sound_seed("Mine");
        seed.write_file = true;
        const std::int64_t id = lib.add_sound(seed);
        const std::string filename = lib.column(id, "filename").get<std::string>();

        // The archive's sound takes both the id and the file name of the seeded one, so a route
        // that trusted either alone would hit the wrong sound. With same_bytes even the contents
        // agree, and only the bookkeeping tells the two files apart.
        const test::TheirArchive archive = test::archive_taking_id(
            lib.root() + "/archive", id, filename,
            c.same_bytes ? test::read_file(library + "/" + filename) : std::string("their sound"));

        // Declared outside the callback because the replacement is started in the middle of the
        // request, while its result is collected only after the route has answered.
        std::future<Result<std::int64_t>> replacing;
        g_change_stage = c.stage;
        g_at_change = [&] { replacing = test::start_replacing_by_second_program(**other, archive, {library}); };
        set_sound_change_stage_hook(run_at_change_stage);
        const bool deleting = std::string_view(c.request).empty();
        ApiResponse reply = lib.request(deleting ? "DELETE" : "POST", "/api/sounds/" + std::to_string(id) + c.request);
        // The hook is taken out before anything else is requested, so that later reads do not pass
        // through it.
        set_sound_change_stage_hook(nullptr);
        // This has to stop the test before the get() below: if the callback never ran, the future
        // holds no result to wait for, and calling get() on it is undefined.
        ASSERT_FALSE(g_at_change) << "the route never reached the stage";
        auto replaced = replacing.get();

        EXPECT_EQ(reply.status, c.status) << reply.body.dump();
        EXPECT_EQ(reply.body, c.body);
        if (c.refusal) {
            EXPECT_FALSE(replaced);
            EXPECT_EQ(replaced ? std::string("replaced") : replaced.error(), c.refusal);
        } else {
            EXPECT_TRUE(replaced) << replaced.error();
        }

        std::vector<std::string> names, files_of_rows;
        const Json rows = test::library_rows(*lib.core())["sounds"];
        for (const Json& row : rows) {
            names.push_back(row.value("name", ""));
            // Paths are made relative to the library so that they can be compared with the listing
            // of the folder. The two lists must be equal, which catches a leftover file as well as
            // a row whose file is missing.
            files_of_rows.push_back(std::filesystem::relative(row.value("filepath", ""), library).string());
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(files_of_rows, test::files_under(library)) << "a row without its file, or a file without its row";
    }
}

}  // namespace
}  // namespace nb

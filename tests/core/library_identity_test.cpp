// A program that read the library before another program put a library in
// its place: its changes by id reach none of the new library's sounds.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/archive/merge.h"
#include "core/library.h"
#include "core/library_identity.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/replaced_library.h"

namespace nb {
namespace {

using test::TestLibrary;

// What the test looks at in a library: its rows and what its sounds' files hold.
Json library_state(CoreState& core) {
    Json state = test::library_rows(core);
    Json files = Json::object();
    for (const std::string& rel : test::files_under(core.paths.library_dir)) {
        files[rel] = std::hash<std::string>{}(test::read_file(core.paths.library_dir + "/" + rel));
    }
    state["files"] = std::move(files);
    return state;
}

// `text` with each "{id}" in it made `id`.
std::string with_id(std::string text, std::int64_t id) {
    for (auto at = text.find("{id}"); at != std::string::npos; at = text.find("{id}")) {
        text.replace(at, 4, std::to_string(id));
    }
    return text;
}

// Every change by id, each as a request: "{id}" stands for the sound's id,
// in the body too.
struct ChangeById {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
};
const ChangeById kChangesById[] = {
    {"delete", "DELETE", "/api/sounds/{id}", "null"},
    {"trim", "POST", "/api/sounds/trim", R"({"id": {id}, "startTime": 0, "endTime": 0.5})"},
    {"re-categorise", "POST", "/api/sounds/{id}/recategorize", "null"},
    {"rename", "PATCH", "/api/sounds/{id}", R"({"name": "Renamed"})"},
    {"favourite", "PATCH", "/api/sounds/{id}", R"({"is_favorite": true})"},
    {"play count", "POST", "/api/sounds/{id}/play", "null"},
    {"normalise by id", "POST", "/api/sounds/normalize", R"({"ids": [{id}]})"},
    {"add to a collection", "POST", "/api/collections/2/sounds", R"({"soundId": {id}})"},
    {"take out of a collection", "DELETE", "/api/collections/1/sounds/{id}", "null"},
};

// The library of one sound "Mine" (its id given), in collection 1 of two, in
// place of which another program then puts an archive whose sound takes
// that id, with a real file, in collections of the same ids. `listed`: the
// library the list said it was read from.
void replace_under_a_listed_sound(TestLibrary& lib, std::int64_t& id, Json* listed = nullptr) {
    const std::string tone = test::mp3_tone_bytes(440, "2");
    test::SoundSeed seed = test::sound_seed("Mine");
    seed.write_file = true;
    id = lib.add_sound(seed);
    lib.exec("INSERT INTO collections (id, name) VALUES (1, 'One'), (2, 'Two')");
    lib.exec("INSERT INTO collection_sounds (collection_id, sound_id) VALUES (1, " + std::to_string(id) + ")");
    ApiResponse list = lib.request("GET", "/api/sounds");
    ASSERT_EQ(list.status, 200);
    if (listed) *listed = list.body.value(kLibraryField, Json());

    const test::TheirArchive archive =
        test::archive_taking_id(lib.root() + "/archive", id, "theirs.mp3", tone,
                                "INSERT INTO collections (id, name) VALUES (1, 'One'), (2, 'Two'); "
                                "INSERT INTO collection_sounds (collection_id, sound_id) VALUES (1, " +
                                    std::to_string(id) + ")");
    auto replaced = test::replace_by_second_program(lib.core()->paths, archive);
    ASSERT_TRUE(replaced) << replaced.error();
}

// The window (a request console stands in for it) lists the library, then
// another program replaces it with an archive whose sound takes the id of
// the one listed, in collections of the ids listed. Each change by id the
// window then asks for is answered that the library was replaced, and the
// new library stays as it came; once the window has listed the library
// again, its delete reaches the sound it now shows.
TEST(LibraryIdentityTest, AProgramThatListedAReplacedLibraryChangesNoneOfTheNewOnesSounds) {
    for (const ChangeById& c : kChangesById) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        std::int64_t id = 0;
        ASSERT_NO_FATAL_FAILURE(replace_under_a_listed_sound(lib, id));
        const Json before = library_state(*lib.core());
        ASSERT_EQ(before["sounds"].size(), 1u);
        ASSERT_EQ(before["sounds"][0].value("name", ""), "Theirs");

        const std::optional<Json> body = json_parse(with_id(c.body, id));
        ASSERT_TRUE(body);
        ApiResponse reply = lib.request(c.method, with_id(c.path, id), {}, *body);
        EXPECT_EQ(reply.status, 409) << reply.body.dump();
        EXPECT_EQ(reply.body, (Json{{"error", kLibraryReplacedSinceReadText}}));
        EXPECT_EQ(library_state(*lib.core()), before) << "a sound of the new library was changed";

        // Listed again, the window's delete deletes the sound it shows.
        ASSERT_EQ(lib.request("GET", "/api/sounds").status, 200);
        ApiResponse deleted = lib.request("DELETE", "/api/sounds/" + std::to_string(id));
        EXPECT_EQ(deleted.status, 200) << deleted.body.dump();
        const Json after = library_state(*lib.core());
        EXPECT_TRUE(after["sounds"].empty()) << after.dump();
        EXPECT_TRUE(after["files"].empty()) << after.dump();
    }
}

// Two parts of one program: one listed the library before another program
// replaced it, the other listed the new library since. A change by id that
// names the library its list was read from reaches only that library: the
// first part's is answered that the library was replaced, and changes none
// of the new library's sounds, though the program last read the new one;
// the second part's goes through. A library named by anything but a text is
// the caller's mistake.
TEST(LibraryIdentityTest, AChangeNamingTheLibraryItsListWasReadFromReachesNoOther) {
    for (const ChangeById& c : kChangesById) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        std::int64_t id = 0;
        Json listed_before;
        ASSERT_NO_FATAL_FAILURE(replace_under_a_listed_sound(lib, id, &listed_before));
        ASSERT_TRUE(listed_before.is_string());
        ApiResponse new_list = lib.request("GET", "/api/sounds");
        ASSERT_EQ(new_list.status, 200);
        const Json named_now = new_list.body.at(kLibraryField);
        ASSERT_TRUE(named_now.is_string());
        const Json before = library_state(*lib.core());

        Json body = json_parse(with_id(c.body, id)).value_or(Json());
        if (!body.is_object()) body = Json::object();
        for (const Json& refused : {Json(42), Json::array()}) {
            body[kLibraryField] = refused;
            ApiResponse reply = lib.request(c.method, with_id(c.path, id), {}, body);
            EXPECT_EQ(reply.status, 400) << reply.body.dump();
        }
        body[kLibraryField] = listed_before;
        ApiResponse reply = lib.request(c.method, with_id(c.path, id), {}, body);
        EXPECT_EQ(reply.status, 409) << reply.body.dump();
        EXPECT_EQ(reply.body, (Json{{"error", kLibraryReplacedSinceReadText}}));
        EXPECT_EQ(library_state(*lib.core()), before) << "a sound of the new library was changed";

        body[kLibraryField] = named_now;
        reply = lib.request(c.method, with_id(c.path, id), {}, body);
        EXPECT_NE(reply.status, 409) << reply.body.dump();
        EXPECT_NE(reply.status, 400) << reply.body.dump();
    }
}

// A save or a trim refused because its sound changed since its caller read
// it carries the sound as it is now with the library it was read from,
// whether the change named its library (a window) or not (the console).
TEST(LibraryIdentityTest, ARefusalOfAChangeToASoundChangedSinceItWasReadNamesItsLibrary) {
    const ChangeById changes[] = {
        {"a save", "PATCH", "/api/sounds/{id}", R"({"name": "Mine", "base": {"name": "As read"}})"},
        {"a trim", "POST", "/api/sounds/trim",
         R"({"id": {id}, "startTime": 0, "endTime": 0.5, "base": {"duration": 9}})"},
    };
    for (const ChangeById& c : changes) {
        for (const bool named : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", the library named" : ", no library named"));
            TestLibrary lib;
            test::SoundSeed seed = test::sound_seed("As it is");
            seed.write_file = true;
            const std::int64_t id = lib.add_sound(seed);
            const ApiResponse list = lib.request("GET", "/api/sounds");
            ASSERT_EQ(list.status, 200);
            const Json listed = list.body.at(kLibraryField);
            ASSERT_TRUE(listed.is_string());

            Json body = json_parse(with_id(c.body, id)).value_or(Json());
            if (named) body[kLibraryField] = listed;
            const ApiResponse reply = lib.request(c.method, with_id(c.path, id), {}, body);
            ASSERT_EQ(reply.status, 409) << reply.body.dump();
            EXPECT_EQ(reply.body.at("sound").value("name", ""), "As it is");
            EXPECT_EQ(reply.body.value(kLibraryField, Json()), listed);
        }
    }
}

// A library of an earlier version, which has no identity, opens and is given
// one on its first read-write open; it keeps it when opened again, by this
// process or another.
TEST(LibraryIdentityTest, ALibraryWithoutAnIdentityIsGivenOneOnItsFirstOpenAndKeepsIt) {
    test::TempDir dir;
    const std::string path = dir.file("nimbrel.db");
    auto identity_of = [](Database& db) {
        auto identity = library_identity(db);
        EXPECT_TRUE(identity) << identity.error();
        return identity ? *identity : std::nullopt;
    };
    {
        auto db = open_library_db(path);
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(identity_of(*db));
        ASSERT_TRUE(db->exec("DROP TABLE library_identity"));
        EXPECT_EQ(identity_of(*db), std::nullopt);
    }
    auto first = open_library_db(path);
    ASSERT_TRUE(first) << first.error();
    const std::optional<std::string> given = identity_of(*first);
    ASSERT_TRUE(given);
    EXPECT_EQ(given->size(), 36u);
    auto second = open_library_db(path);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(identity_of(*second), given);
}

}  // namespace
}  // namespace nb

/*
 * Sends requests to the router, and to the worker that wraps it, and checks the status, the body
 * and what the library still holds afterwards. The tests that need a library build their own, and
 * the rows of a table run in order on that one library, so an earlier row can affect a later one.
 * Ids count up from 1 in the order things are added, which lets paths name them outright. Path
 * splitting, id reading and body parsing are also called directly, without a library.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "core/library_identity.h"
#include "core/router/router.h"
#include "core/transport.h"
#include "support/library_fixture.h"

namespace nb {
namespace {

using test::TestLibrary;

Json not_found_body() { return Json::parse(R"({"error": "Not found"})"); }

TEST(RouterTest, JsonFromOutsideIsReadOnlyUpToASaneDepth) {
    // Wraps the inner text in that many arrays: a depth of 2 around "1" gives [[1]].
    auto nested = [](std::size_t depth, const std::string& inside) {
        return std::string(depth, '[') + inside + std::string(depth, ']');
    };
    struct Case {
        std::string text;
        bool parses;
    };
    // The limit is inclusive: kMaxJsonDepth arrays parse and one more does not. The last row
    // reaches the limit plus one through the object around its arrays. Its key ends in an escaped
    // backslash, so the quote after that does close the string; a scan taking the quote for an
    // escaped one would count the brackets as text.
    const Case cases[] = {
        {nested(kMaxJsonDepth, "1"), true},
        {nested(kMaxJsonDepth + 1, "1"), false},
        {nested(100000, ""), false},
        {std::string(100000, '{'), false},
        // Brackets inside strings, escaped quotes included, open nothing.
        {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
        {"{\"k\\\\\": " + nested(kMaxJsonDepth, "") + "}", false},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into the trace, as some texts run to 100000 brackets.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(json_parse(c.text).has_value(), c.parses);
    }
}

TEST(RouterTest, RefusesBodiesNestedTooDeeplyOrLargerThanTheLimit) {
    TestLibrary lib;
    // Built and handed on by moving only: a copy of such a value would itself
    // recurse once per level.
    auto nested = [](std::size_t depth) {
        // Starts from the innermost value and wraps outwards, one object a turn: a depth of 2
        // gives {"a":{"a":1}}.
        Json v = 1;
        for (std::size_t i = 0; i < depth; ++i) {
            Json outer = Json::object();
            outer["a"] = std::move(v);
            v = std::move(outer);
        }
        return v;
    };
    auto member = [](const char* key, Json value) {
        Json body = Json::object();
        body[key] = std::move(value);
        return body;
    };
    Json huge = Json::array();
    // 17 strings of 1048576 bytes make 17825792 bytes, nested only two levels deep, so it is the
    // size that must be refused, with 413 and not 400.
    for (int i = 0; i < 17; ++i) huge.push_back(std::string(1u << 20, 'x'));
    struct Case {
        const char* name;
        std::string method, path;
        Json body;
        int status;
    };
    // Filled by push_back of temporaries, which are moved in. A braced list would copy each case
    // out of its initializer_list, and with it the deep values.
    std::vector<Case> cases;
    cases.push_back({"deep settings", "PATCH", "/api/settings", member("a", nested(100000)), 400});
    cases.push_back({"deep normalise list", "POST", "/api/sounds/normalize", member("ids", nested(100000)), 400});
    // Answers 400 and not 404, so the depth is judged before a missing route is reported.
    cases.push_back({"deep body of an unknown route", "POST", "/api/nowhere", nested(100000), 400});
    cases.push_back({"17 MB of paths", "POST", "/api/import/paths", member("paths", std::move(huge)), 413});
    // Exactly at the limit the body is still accepted, the counterpart of the deep rows above.
    cases.push_back({"as deep as allowed", "PATCH", "/api/settings", nested(kMaxJsonDepth), 200});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiResponse reply = handle_api_request(lib.core(), c.method, c.path, {}, c.body);
        EXPECT_EQ(reply.status, c.status) << json_dump(reply.body).substr(0, 200);
    }
}

// Each row is a request at fault by its own content, sent to a library with one sound and one
// empty collection. The checks after the loop show that neither was touched.
TEST(RouterTest, CallerFaultsAnswer4xxAndChangeNothing) {
    TestLibrary lib;
    const auto sound = lib.add_sound(test::sound_seed("Kept"));
    // The first collection gets id 1, which the rows below use in their paths.
    ASSERT_EQ(lib.request("POST", "/api/collections", {}, Json{{"name", "Set"}}).status, 200);
    const std::string downloads = lib.core()->paths.downloads_dir;
    struct Case {
        const char* name;
        std::string method, path;
        QueryMap query;
        Json body;
        int status;
    };
    // The limit of twenty nines is more than 64 bits can hold, and must be refused rather than
    // wrapped or clamped. The NUL is added as a std::string of length 1 so that it stays in the
    // path: code that read the path as a C string would stop there, see the id of the real sound
    // and delete it.
    const Case cases[] = {
        {"import-local outside the downloads", "POST", "/api/sounds/import-local", {},
         Json{{"filePath", downloads + "/../data/nimbrel.db"}}, 400},
        {"downloads delete leading out", "DELETE", "/api/downloads", {}, Json{{"names", {".."}}}, 400},
        {"unknown sound into a collection", "POST", "/api/collections/1/sounds", {}, Json{{"soundId", 999}}, 404},
        {"a sound into an unknown collection", "POST", "/api/collections/77/sounds", {}, Json{{"soundId", sound}},
         404},
        {"a huge limit", "GET", "/api/sounds", {{"limit", "99999999999999999999"}}, Json(), 400},
        {"a trim to 1e300", "POST", "/api/sounds/trim", {}, Json{{"id", sound}, {"startTime", 0}, {"endTime", 1e300}},
         400},
        {"an id with a NUL", "DELETE", "/api/sounds/" + std::to_string(sound) + std::string(1, '\0') + "x", {}, Json(),
         404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiResponse reply = handle_api_request(lib.core(), c.method, c.path, c.query, c.body);
        EXPECT_EQ(reply.status, c.status) << json_dump(reply.body);
    }
    // The sound outlived the DELETE with the NUL, and the collection took in neither the unknown
    // sound nor anything else. Comparing the dumped text also pins the count as a number, since a
    // string would come out in quotes.
    EXPECT_EQ(lib.request("GET", "/api/sounds/" + std::to_string(sound)).status, 200);
    EXPECT_EQ(json_dump(lib.request("GET", "/api/collections").body["collections"][0]["sound_count"]), "0");
}

TEST(RouterTest, MatchesMethodsSegmentsAndIdsAsTheTableSays) {
    TestLibrary lib;
    // Sound n gets id n and the name S followed by n, so a name in a reply tells which id was
    // read. Eleven are needed for the row "0011", which must reach S11.
    for (int i = 1; i <= 11; ++i) lib.add_sound(test::sound_seed("S" + std::to_string(i)));
    struct Case {
        std::string method;
        std::string path;
        int status;
        std::string expect_name;   // "" = no check of the name
        std::string expect_error;  // "" = no error expected
    };
    // The error text tells how far a request got: "Sound not found" means a route matched and its
    // id led to no sound, "Not found" that no route matched at all. So GET of "abc" reaches the id
    // route, while "get", "/api/Sounds/7" and the extra segment match nothing. An id is read from
    // its leading digits, hence "7x" finds S7.
    const std::vector<Case> cases = {
        {"GET", "/api/sounds/7", 200, "S7", ""},
        {"GET", "/api/sounds/7x", 200, "S7", ""},
        {"GET", "/api/sounds/0011", 200, "S11", ""},
        {"GET", "/api/sounds/%20", 404, "", "Sound not found"},
        {"GET", "/api/sounds/abc", 404, "", "Sound not found"},
        {"GET", "/api/sounds/99", 404, "", "Sound not found"},
        {"GET", "/api/sounds/-1", 404, "", "Sound not found"},
        {"PUT", "/api/sounds", 404, "", "Not found"},
        {"get", "/api/sounds", 404, "", "Not found"},
        {"GET", "/api", 404, "", "Not found"},
        {"GET", "/api/", 404, "", "Not found"},
        {"POST", "/api/sounds", 404, "", "Not found"},
        {"PATCH", "/api/sounds", 404, "", "Not found"},
        {"POST", "/api/sounds/duplicates", 404, "", "Not found"},
        {"DELETE", "/api/sounds/duplicates", 404, "", "Sound not found"},
        {"GET", "/api/sounds/7/extra", 404, "", "Not found"},
        {"GET", "/api/Sounds/7", 404, "", "Not found"},
        {"POST", "/api/sounds/7", 404, "", "Not found"},
        {"DELETE", "/api/collections/1/sounds", 404, "", "Not found"},
        {"GET", "/API/sounds", 404, "", "Not found"},
        {"GET", "", 404, "", "Not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        ApiResponse r = lib.request(c.method, c.path);
        EXPECT_EQ(r.status, c.status);
        if (!c.expect_name.empty()) {
            EXPECT_EQ(r.body.value("name", ""), c.expect_name);
        }
        if (!c.expect_error.empty()) {
            // Compares the whole body, so an extra field next to the error would fail too.
            EXPECT_EQ(r.body, Json({{"error", c.expect_error}}));
        }
    }
    // Nothing was deleted by the DELETE of "sounds/duplicates".
    EXPECT_EQ(lib.request("GET", "/api/sounds/1").status, 200);
}

// For GET the fixed word wins over the id route, where "duplicates" would be read as an id and
// answered with 404, as DELETE does in the table above.
TEST(RouterTest, DuplicatesIsAFixedRouteForGet) {
    TestLibrary lib;
    ApiResponse r = lib.request("GET", "/api/sounds/duplicates");
    EXPECT_EQ(r.status, 200);
    ASSERT_TRUE(r.body.is_object());
    EXPECT_TRUE(r.body.value(nb::kLibraryField, Json()).is_string()) << r.body.dump();
    // The library's own field is only checked to be a string. It is taken out here so that the
    // rest can be compared exactly.
    r.body.erase(nb::kLibraryField);
    EXPECT_EQ(r.body, Json::parse(R"({"totalGroups": 0, "duplicates": []})"));
}

// The two import ids are the same number but different strings. Were they parsed, "0012" and "12"
// would name one job.
TEST(RouterTest, JobRoutesListInCreationOrderAndNeverParseTheId) {
    TestLibrary lib;
    {
        // The lock ends with the block, before any request is made: a std::mutex must not be
        // locked again by the thread that holds it, and the routes run below read these same jobs.
        std::lock_guard<std::mutex> lock(lib.core()->import_jobs_mutex);
        ImportJob a;
        a.id = "0012";
        a.url = "https://youtu.be/a";
        ImportJob b;
        b.id = "12";
        b.url = "https://youtu.be/b";
        b.status = "done";
        lib.core()->import_jobs.insert(a.id, a);
        lib.core()->import_jobs.insert(b.id, b);
    }
    {
        std::lock_guard<std::mutex> lock(lib.core()->converter_mutex);
        ConvertJob c;
        c.id = "c1";
        lib.core()->converter.jobs.insert(c.id, c);
    }
    ApiResponse list = lib.request("GET", "/api/import");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.body["jobs"].size(), 2u);
    EXPECT_EQ(list.body["jobs"][0]["id"], "0012");
    EXPECT_EQ(list.body["jobs"][1]["id"], "12");

    ApiResponse padded = lib.request("GET", "/api/import/status/0012");
    EXPECT_EQ(padded.status, 200);
    EXPECT_EQ(padded.body["url"], "https://youtu.be/a");
    EXPECT_EQ(lib.request("GET", "/api/import/status/12").body["url"], "https://youtu.be/b");
    // "012" equals 12 only as a number, so it finds nothing. "c1" is a convert job and "12" an
    // import job, and neither is found through the other's route.
    for (const char* path : {"/api/import/status/012", "/api/import/status/c1", "/api/convert/status/12",
                             "/api/convert/status/%31%32"}) {
        SCOPED_TRACE(path);
        ApiResponse r = lib.request("GET", path);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, Json({{"error", "Job not found"}}));
    }
    EXPECT_EQ(lib.request("GET", "/api/convert/status/c1").body["id"], "c1");
    EXPECT_EQ(lib.request("GET", "/api/convert").body["jobs"].size(), 1u);
}

// Leading digits count and the rest is ignored. Text without a number gives -1, and so does
// 9223372036854775808, which is one more than a signed 64-bit integer holds. A negative number is
// passed on as it is.
TEST(RouterTest, PathIdFollowsParseInt) {
    EXPECT_EQ(path_id("12abc"), 12);
    EXPECT_EQ(path_id("abc"), -1);
    EXPECT_EQ(path_id(""), -1);
    EXPECT_EQ(path_id("-3"), -3);
    EXPECT_EQ(path_id("9223372036854775808"), -1);
}

// A field of the wrong kind is passed over, not refused: path falls back to empty, track to 3 and
// the flags to false. A body that is no object gives all of these defaults.
TEST(RouterTest, ResolveRequestTakesOnlyFieldsOfTheRightKind) {
    struct Case {
        const char* body;
        std::string path;
        std::uint32_t track;
        bool dry_run, align, mute_a1;
    };
    // 2.0 is a floating-point number in JSON and so no valid track, although its value is whole.
    // 4294967298 is 2^32 + 2, and its low 32 bits leave 2.
    const std::vector<Case> cases = {
        {R"({"path": "/x.wav", "track": 2, "dryRun": true, "align": true, "muteA1": true})", "/x.wav", 2, true, true,
         true},
        {R"({"track": 2.0})", "", 3, false, false, false},
        {R"({"track": -1})", "", 3, false, false, false},
        {R"({"track": 4294967298})", "", 2, false, false, false},  // low 32 bits
        {R"({"track": "2", "dryRun": "true", "path": 5})", "", 3, false, false, false},
        {R"([1, 2, 3])", "", 3, false, false, false},
        {R"(null)", "", 3, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ResolveRequest r = parse_resolve_request(Json::parse(c.body));
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.track, c.track);
        EXPECT_EQ(r.dry_run, c.dry_run);
        EXPECT_EQ(r.align, c.align);
        EXPECT_EQ(r.mute_a1, c.mute_a1);
    }
}

TEST(RouterTest, ResolveRouteAnswersTheBridgeOr409) {
    TestLibrary lib;
    // Without a bridge the route refuses with 409, never 500.
    ApiResponse none = lib.request("POST", "/api/resolve/add", {}, Json::parse(R"({"path": "/a.wav"})"));
    EXPECT_EQ(none.status, 409);
    EXPECT_TRUE(none.body["error"].is_string());

    std::vector<std::string> calls;
    // Stands in for the bridge. It notes each call as path, track and the three flags in the order
    // dry run, align, mute, so that the last check sees just what the route passed on.
    lib.core()->add_to_resolve = [&](const std::string& path, std::uint32_t track, bool dry, bool align,
                                     bool mute) -> Result<std::string> {
        calls.push_back(path + "|" + std::to_string(track) + "|" + std::to_string(dry) + std::to_string(align) +
                        std::to_string(mute));
        if (path == "/missing.wav") return err("File not found: /missing.wav");
        return std::string("Added to track A") + std::to_string(track);
    };
    ApiResponse ok = lib.request("POST", "/api/resolve/add", {},
                                 Json::parse(R"({"path": "/a.wav", "track": 2.0, "align": true})"));
    EXPECT_EQ(ok.status, 200);
    // The request said 2.0, which is not taken as a track, so the default of 3 reaches the bridge
    // and comes back in its message.
    EXPECT_EQ(ok.body, Json({{"message", "Added to track A3"}}));
    ApiResponse bad = lib.request("POST", "/api/resolve/add", {}, Json::parse(R"({"path": "/missing.wav"})"));
    EXPECT_EQ(bad.status, 409);
    EXPECT_EQ(bad.body, Json({{"error", "File not found: /missing.wav"}}));
    EXPECT_EQ(calls, (std::vector<std::string>{"/a.wav|3|010", "/missing.wav|3|000"}));
}

TEST(TransportTest, SplitsPathsLikeTheWorker) {
    struct Case {
        std::string path;
        std::vector<std::string> segments;
    };
    // Slashes at both ends are dropped, but an empty segment in the middle stays. A path of
    // nothing but slashes gives one empty segment, not an empty list.
    const std::vector<Case> cases = {
        {"/api/sounds/", {"api", "sounds"}},
        {"api/sounds", {"api", "sounds"}},
        {"/api", {"api"}},
        {"//api//sounds", {"api", "", "sounds"}},
        {"", {""}},
        {"/", {""}},
        {"///", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(split_request_path(c.path), c.segments);
    }
}

TEST(TransportTest, RouteErrorTextsBecome500AndOtherStatusesPassThrough) {
    TestLibrary lib;
    lib.add_sound();
    // Break the table so that the route's statement fails inside the database.
    lib.exec("DROP TABLE collection_sounds; DROP TABLE sounds_fts; DROP TABLE sounds;");
    // The database's own message becomes the error text of the 500.
    ApiResponse r = lib.request("POST", "/api/sounds/1/play");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, Json({{"error", "no such table: sounds"}}));
    // Still 400 with the table gone: a body that is no object is refused before a statement on
    // sounds could fail.
    EXPECT_EQ(lib.request("PATCH", "/api/sounds/1", {}, Json::array()).status, 400);
}

TEST(TransportTest, WorkerSendsTheTaggedReplyAndWakesTheInterface) {
    TestLibrary lib;
    lib.add_sound(test::sound_seed("Rain"));
    auto [tx, rx] = make_channel<ApiReplyOf<int>>();
    int wakes = 0;
    std::mutex wake_mutex;
    // Runs on both worker threads, so the count needs the mutex.
    auto wake = [&] {
        std::lock_guard<std::mutex> lock(wake_mutex);
        ++wakes;
    };
    std::vector<std::thread> workers;
    workers.emplace_back(run_api_request<int>,
                         ApiRequestOf<int>{tx, 41, "GET", "/api/sounds/1", nullptr, lib.core(), {}, wake});
    workers.emplace_back(run_api_request<int>,
                         ApiRequestOf<int>{tx, 42, "GET", "/apis/sounds", nullptr, lib.core(), {}, wake});
    // Once both threads are joined, both replies have been sent and drain finds them. It also
    // makes reading wakes below valid without the lock.
    for (auto& w : workers) w.join();
    auto replies = rx.drain();
    ASSERT_EQ(replies.size(), 2u);
    // The threads may finish in either order, so the replies are put in order of their tags first.
    std::sort(replies.begin(), replies.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
    EXPECT_EQ(replies[0].tag, 41);
    EXPECT_EQ(replies[0].response.body["name"], "Rain");
    EXPECT_EQ(replies[1].tag, 42);
    EXPECT_EQ(replies[1].response.status, 404);
    EXPECT_EQ(replies[1].response.body, not_found_body());
    EXPECT_EQ(wakes, 2);
}

TEST(TransportTest, ReplyAfterTheReceiverIsGoneIsDroppedButStillWakes) {
    TestLibrary lib;
    auto channel = make_channel<ApiReplyOf<int>>();
    // A sender is kept while the next block moves the receiver into a local that dies at its
    // closing brace. From there on nobody can receive.
    ChannelSender<ApiReplyOf<int>> tx = channel.first;
    { auto rx = std::move(channel.second); }
    bool woke = false;
    // Called directly on this thread, so woke can be a plain bool. The request must return
    // normally and wake although its reply goes nowhere.
    run_api_request<int>(ApiRequestOf<int>{tx, 1, "GET", "/api/settings", nullptr, lib.core(), {}, [&] { woke = true; }});
    EXPECT_TRUE(woke);
    // The sender reports the missing receiver by returning false.
    EXPECT_FALSE(tx.send(ApiReplyOf<int>{2, ApiResponse{}}));
}

}  // namespace
}  // namespace nb

/*
 * Exercises the listing, folder and delete routes under /api/downloads against a real folder on
 * disk. Each test fills the downloads folder of a fresh library by writing files directly, sends a
 * request, and compares the JSON reply with literal expectations. The listing tests depend on
 * creation times, so files whose order matters are made with a pause between them. The deletion
 * table builds a new library for each case and also compares what is left on disk, both in the
 * downloads folder and in a neighbouring folder that must stay untouched.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/converter/output_names.h"
#include "base/json_util.h"
#include "core/tools.h"
#include "support/library_fixture.h"
#include "support/test_support.h"

using nb::Json;
using nb::test::TestLibrary;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class Downloads : public ::testing::Test {
protected:
    TestLibrary lib;
    std::string folder() const { return lib.core()->paths.downloads_dir; }
    std::string in_folder(const std::string& name) const { return folder() + "/" + name; }

    // Creates a file and waits long enough that the next one is born later.
    void make(const std::string& name, const std::string& contents = "data") const {
        nb::test::write_file(in_folder(name), contents);
        std::this_thread::sleep_for(15ms);
    }

    // Gives the names directly inside the folder, without descending. The set removes the
    // directory's arbitrary order, and a symbolic link appears under its own name, so tests can
    // compare the whole content in one step.
    std::set<std::string> entries(const std::string& dir) const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }

    // A wrong status is recorded with EXPECT rather than ASSERT, because ASSERT can only be used
    // in functions that return void; the body is returned either way and the caller's own checks
    // go on.
    Json list() const {
        auto reply = lib.request("GET", "/api/downloads");
        EXPECT_EQ(reply.status, 200);
        return reply.body;
    }
};

// statx can succeed on a file system that has no birth times, so the call's result alone isn't
// enough: the STATX_BTIME bit in the returned mask says whether the field was really filled in.
bool filesystem_keeps_birth_times(const std::string& path) {
    struct statx sx {};
    return ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME);
}

// Builds one entry of the listing. Entries are compared as dumped text, so the JSON type counts as
// well as the value: a title "5" differs from the number 5, and an absent detail must be null
// rather than an empty text.
Json expected_file(const std::string& name, const std::string& path, std::uint64_t size, const std::string& format,
                   Json url, Json title, Json bitrate, Json source_file) {
    Json f = Json::object();
    f["name"] = name;
    f["path"] = path;
    f["size"] = size;
    f["format"] = format;
    f["createdAt"] = "";  // compared separately
    f["sourceUrl"] = std::move(url);
    f["title"] = std::move(title);
    f["bitrate"] = std::move(bitrate);
    f["sourceFile"] = std::move(source_file);
    return f;
}

}  // namespace

TEST_F(Downloads, AMissingFolderIsCreatedByTheListingAndTheFolderRoute) {
    fs::remove_all(folder());
    EXPECT_EQ(nb::json_dump(list()), R"({"files":[]})");
    EXPECT_TRUE(fs::is_directory(folder()));

    // Removed a second time so that the folder route has to create it by itself instead of finding
    // the one the listing made.
    fs::remove_all(folder());
    auto reply = lib.request("GET", "/api/downloads/folder");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(nb::json_dump(reply.body), nb::json_dump(Json{{"path", folder()}}));
    EXPECT_TRUE(fs::is_directory(folder()));
}

TEST_F(Downloads, ListsOnlyMediaResultsNewestFirstWithTheirSidecars) {
    const std::int64_t before = nb::now_millis() - 1000;  // file times may lag the clock a little
    make("Old Rain.MP3", "12345");
    // Sidecars are written without the pause: they aren't listed themselves, so their birth times
    // don't affect the order.
    nb::test::write_file(in_folder("Old Rain.MP3.meta.json"),
                         R"({"sourceUrl":"https://youtu.be/x","title":"Old Rain","format":"mp3","bitrate":"192",)"
                         R"("convertedAt":"2024-01-01T00:00:00.000Z"})");
    // An unreadable sidecar must not hide its file. The entry still appears, with all four sidecar
    // details null.
    make("broken.wav", "ab");
    nb::test::write_file(in_folder("broken.wav.meta.json"), "{not json");
    // This sidecar holds awkward values: the number 5 as title is listed as the text "5", the
    // empty bitrate becomes null, and the null sourceUrl stays null.
    make("clip.mp4", "abc");
    nb::test::write_file(in_folder("clip.mp4.meta.json"),
                         R"({"sourceUrl":null,"sourceFile":"holiday.mov","title":5,"bitrate":"","format":"mp4"})");
    // Neither this file nor the next may be listed: one has no media extension, the other is an
    // extension with no name before it. That leaves six of the eight names made here.
    make("notes.txt");
    make(".mp3");
    make("voice.M4a", "");
    // The byte 0xFF is not valid UTF-8, so it can't go into JSON as it is. The listing puts
    // U+FFFD, the bytes EF BF BD, in its place in both the name and the path.
    make("bad\xff name.wav", "x");
    // A directory with a media extension is listed like a file. It is made last, after the pause
    // of the one before, so it comes first in the result.
    fs::create_directory(in_folder("folder.mp3"));
    const std::int64_t after = nb::now_millis() + 1000;

    Json files = list()["files"];
    ASSERT_TRUE(files.is_array());
    ASSERT_EQ(files.size(), 6u) << nb::json_dump(files);

    const std::string bad_name = "bad\xEF\xBF\xBD name.wav";
    const Json null;
    const std::vector<Json> expected = {
        expected_file("folder.mp3", in_folder("folder.mp3"), 0, "mp3", null, null, null, null),
        expected_file(bad_name, in_folder(bad_name), 1, "wav", null, null, null, null),
        expected_file("voice.M4a", in_folder("voice.M4a"), 0, "m4a", null, null, null, null),
        expected_file("clip.mp4", in_folder("clip.mp4"), 3, "mp4", null, "5", null, "holiday.mov"),
        expected_file("broken.wav", in_folder("broken.wav"), 2, "wav", null, null, null, null),
        expected_file("Old Rain.MP3", in_folder("Old Rain.MP3"), 5, "mp3", "https://youtu.be/x", "Old Rain", "192", null),
    };
    // Sorts after any time stamp with a four-digit year below 9999, so the first entry passes the
    // order check.
    std::string previous = "9999";
    for (std::size_t i = 0; i < files.size(); ++i) {
        Json got = files[i];
        SCOPED_TRACE(nb::json_dump(got));
        const std::string created = got.value("createdAt", "");
        // The form is fixed, as in 2024-01-01T00:00:00.000Z: 24 characters, with the dot at index
        // 19. That fixed width is what lets the checks below compare times as plain text.
        EXPECT_EQ(created.size(), 24u);
        EXPECT_EQ(created.back(), 'Z');
        EXPECT_EQ(created[19], '.');
        EXPECT_GE(created, nb::rfc3339_utc_millis(before));
        EXPECT_LE(created, nb::rfc3339_utc_millis(after));
        EXPECT_LE(created, previous) << "newest first";
        previous = created;
        got["createdAt"] = "";
        Json want = expected[i];
        if (i == 0) want["size"] = got["size"];  // a folder's size is the file system's business
        EXPECT_EQ(nb::json_dump(got), nb::json_dump(want));
    }
    EXPECT_TRUE(files[0]["size"].is_number_unsigned());
}

TEST_F(Downloads, OrderFollowsBirthNotModification) {
    make("first.mp3");
    make("second.mp3");
    if (!filesystem_keeps_birth_times(in_folder("first.mp3"))) GTEST_SKIP() << "no birth times here";
    // A later edit of the older file must not move it ahead.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 3600, 0}};
    // UTIME_OMIT leaves the access time alone and only the modification time moves, one hour
    // ahead. Sorting by modification would now put first.mp3 on top.
    ASSERT_EQ(::utimensat(AT_FDCWD, in_folder("first.mp3").c_str(), times, 0), 0);
    Json files = list()["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["name"], "second.mp3");
    EXPECT_EQ(files[1]["name"], "first.mp3");
}

TEST_F(Downloads, DeletionStaysInsideTheFolder) {
    struct Case {
        const char* name;
        Json body;
        int status;
        std::string reply;
        std::set<std::string> left;  // what remains in the downloads folder
    };
    // Every case starts from: a.mp3 (+ sidecar), b.mp3, c.wav.meta.json (an
    // orphan sidecar), link.mp3 -> a file outside, folder.mp3/.
    const std::set<std::string> all = {"a.mp3", "a.mp3.meta.json", "b.mp3", "c.wav.meta.json", "link.mp3",
                                       "folder.mp3"};
    // Expected remainders are written as what goes away, so a case that removes too much or too
    // little shows up as a difference from the full set.
    auto without = [&](std::set<std::string> removed) {
        std::set<std::string> s = all;
        for (const auto& r : removed) s.erase(r);
        return s;
    };
    const std::string escape = R"({"error":"Path escapes allowed directory"})";
    // The count covers media files, not sidecars: in the first case c.wav is missing but its
    // orphan sidecar still goes, and the reply says 1. In the NUL case the explicit length 11
    // keeps the bytes after the NUL in the string, and a.mp3 survives although it comes first,
    // since names are checked before anything is removed.
    const Case cases[] = {
        {"two names, the second missing", Json{{"names", {"a.mp3", "c.wav"}}}, 200, R"({"deleted":1})",
         without({"a.mp3", "a.mp3.meta.json", "c.wav.meta.json"})},
        {"one name", Json{{"name", "b.mp3"}}, 200, R"({"deleted":1})", without({"b.mp3"})},
        {"a folder part with a backslash", Json{{"name", "outside\\b.mp3"}}, 200, R"({"deleted":1})",
         without({"b.mp3"})},
        {"an absolute name", Json{{"names", {"/etc/../outside/b.mp3"}}}, 200, R"({"deleted":1})", without({"b.mp3"})},
        {"a link removes the link only", Json{{"name", "link.mp3"}}, 200, R"({"deleted":1})", without({"link.mp3"})},
        // A listed folder is never removed, and the refusal says so.
        {"a folder is never removed", Json{{"name", "folder.mp3"}}, 500,
         R"j({"error":"Could not delete folder.mp3: Is a directory (os error 21)"})j", all},
        {"a folder among files", Json{{"names", {"folder.mp3", "b.mp3", "gone.mp3"}}}, 500,
         R"j({"error":"Could not delete folder.mp3: Is a directory (os error 21)"})j", without({"b.mp3"})},
        // A name that leads out of the folder is refused before anything is removed.
        {"dot dot", Json{{"name", ".."}}, 400, escape, all},
        {"dot dot after a good name", Json{{"names", {"b.mp3", "x/..", "a.mp3"}}}, 400, escape, all},
        {"the folder itself or nothing", Json{{"names", {"", ".", "/", "x/"}}}, 200, R"({"deleted":0})", all},
        {"empty name", Json{{"name", ""}}, 200, R"({"deleted":0})", all},
        {"names that are not texts", Json{{"names", {1, nullptr, Json::array({"a.mp3"})}}}, 200, R"({"deleted":0})",
         all},
        {"names wins over name when an array", Json{{"names", Json::array()}, {"name", "b.mp3"}}, 200,
         R"({"deleted":0})", all},
        {"name when names is no array", Json{{"names", "a.mp3"}, {"name", "b.mp3"}}, 200, R"({"deleted":1})",
         without({"b.mp3"})},
        {"neither key", Json::object(), 200, R"({"deleted":0})", all},
        {"no body", Json(), 200, R"({"deleted":0})", all},
        {"a NUL inside a name", Json{{"names", {"a.mp3", std::string("b.mp3\0/../x", 11)}}}, 400,
         R"({"error":"Invalid file name: it contains a NUL character"})", all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary fresh;
        const std::string dl = fresh.core()->paths.downloads_dir;
        const std::string outside = fresh.root() + "/outside";
        fs::create_directories(outside);
        for (const char* f : {"a.mp3", "a.mp3.meta.json", "b.mp3", "c.wav.meta.json"}) {
            nb::test::write_file(dl + "/" + f, "x");
        }
        // Has the same name as a file in the downloads folder. Names such as outside\b.mp3 must be
        // cut down to their last part and remove the inner b.mp3, never this one.
        nb::test::write_file(outside + "/b.mp3", "keep");
        nb::test::write_file(outside + "/target.mp3", "keep");
        fs::create_symlink(outside + "/target.mp3", dl + "/link.mp3");
        fs::create_directory(dl + "/folder.mp3");

        auto reply = fresh.request("DELETE", "/api/downloads", {}, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(nb::json_dump(reply.body), c.reply);
        EXPECT_EQ(entries(dl), c.left);
        // Checked for all cases, including the link: its target outside must survive with its
        // contents when the link itself is removed.
        EXPECT_EQ(entries(outside), (std::set<std::string>{"b.mp3", "target.mp3"}));
        EXPECT_EQ(nb::test::read_file(outside + "/target.mp3"), "keep");
        EXPECT_TRUE(fs::exists(fresh.core()->paths.library_dir));
    }
}

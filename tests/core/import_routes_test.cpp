// The two routes that bring files from the disk into the library, run through
// the same request path the program uses.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/categorizer.h"
#include "core/file_import.h"
#include "core/library.h"
#include "core/tools.h"
#include "support/library_fixture.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestLibrary;

// Writes one second of a sine tone. The frequency decides the content, so tests use different
// frequencies for files that must count as different sounds and the same one for duplicates. A
// failed run throws, which ends the test at once rather than letting it go on without its fixture.
void make_tone_at(const std::string& path, int frequency) {
    auto run = run_tool("ffmpeg",
                        {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                         "sine=frequency=" + std::to_string(frequency) + ":duration=1", "-b:a", "64k", "-y", path},
                        std::nullopt, std::chrono::seconds(60));
    if (!run) throw std::runtime_error("ffmpeg could not make a fixture: " + run.error());
}

std::size_t row_count(const TestLibrary& lib) {
    // The mutex is not recursive, so a caller must not already hold db_mutex.
    std::lock_guard<std::mutex> lock(lib.core()->db_mutex);
    auto rows = query_all_json_rows(lib.core()->db, "SELECT id FROM sounds");
    if (!rows) throw std::runtime_error(rows.error());
    return rows->size();
}

TEST(ImportPathsRoute, RefusesABodyWithoutAnyPathText) {
    TestLibrary lib;
    // From a body that is no object at all to a list whose elements are all of the wrong type:
    // each shape leaves no path to work on, and the route answers 400 instead of an empty list of
    // results.
    const Json bodies[] = {
        nullptr,
        Json::array({"/tmp/x.mp3"}),
        Json::object(),
        Json{{"paths", "/tmp/x.mp3"}},
        Json{{"paths", Json::array()}},
        Json{{"paths", Json::array({1, nullptr})}},
    };
    for (const Json& body : bodies) {
        auto reply = lib.request("POST", "/api/import/paths", {}, body);
        EXPECT_EQ(reply.status, 400) << json_dump(body);
        EXPECT_EQ(json_dump(reply.body), R"({"error":"No files provided"})") << json_dump(body);
    }
    // Elements that are not texts are passed over without a result.
    TempDir src;
    // The 7 leaves no trace, while the missing file still gets its own result: a file that cannot
    // be read is a matter for that entry and the request as a whole stays at 200.
    auto reply = lib.request("POST", "/api/import/paths", {},
                             Json{{"paths", Json::array({7, src.file("gone.mp3")})}});
    ASSERT_EQ(reply.status, 200);
    ASSERT_EQ(reply.body["results"].size(), 1u);
    EXPECT_EQ(reply.body["results"][0]["originalName"], "gone.mp3");
}

TEST(ImportPathsRoute, APathWithANulIsAnErrorForThatPathAlone) {
    TestLibrary lib;
    TempDir src;
    // What the part before the NUL names: a real sound, so that opening the
    // cut-short path would import it.
    const std::string secret = src.file("secret.mp3");
    make_tone_at(secret, 400);
    const std::string good = src.file("good.mp3");
    make_tone_at(good, 600);
    // The NUL is added as a one-character string because a literal beginning with it would be
    // taken as empty and the path would lose its ending.
    auto reply = lib.request("POST", "/api/import/paths", {},
                             Json{{"paths", {secret + std::string(1, '\0') + ".mp3", good}}});
    ASSERT_EQ(reply.status, 200);
    const Json& results = reply.body["results"];
    ASSERT_EQ(results.size(), 2u) << json_dump(reply.body);
    EXPECT_EQ(results[0]["status"], "error");
    EXPECT_EQ(results[0]["error"], "Invalid path: it contains a NUL character");
    EXPECT_EQ(results[1]["status"], "imported");
    // One row, for good.mp3: secret.mp3 did not slip in under its shortened path.
    EXPECT_EQ(row_count(lib), 1u);
}

TEST(ImportPathsRoute, AnswersEveryPathInOrderAndTheBatchGoesOn) {
    TestLibrary lib;
    TempDir src;
    const std::string outside_stored = src.file("already-linked.mp3");
    make_tone_at(outside_stored, 400);
    // Known to the library although its file lies outside the library folder, so the import has to
    // recognise it by something other than its location.
    lib.add_sound({.filename = "linked.mp3", .filepath = outside_stored});
    make_tone_at(src.file("Thunder_Storm_01.mp3"), 410);
    make_tone_at(src.file("glass-break.mp3"), 420);
    make_tone_at(src.file("vanishing.mp3"), 430);
    make_tone_at(src.file("tone.wav"), 440);
    fs::create_directory(src.file("folder.mp3"));
    // Removed after the list was made, before the route reaches it.
    fs::remove(src.file("vanishing.mp3"));

    // No such file is ever created. The answer is nevertheless "Already in Nimbrel" and not a
    // missing file, which shows that a path inside the library folder is settled before anything
    // is opened.
    const std::string in_library = lib.core()->paths.library_dir + "/Foley/never-read.mp3";
    // The first path comes again at the end, when its sound has just been added by this same
    // request, so the second mention must be skipped. The failing paths stand in the middle to
    // prove that glass-break.mp3 after them is still imported.
    const Json paths = Json::array({
        src.file("Thunder_Storm_01.mp3"),
        in_library,
        outside_stored,
        src.file("vanishing.mp3"),
        src.file("folder.mp3"),
        src.file("tone.wav"),
        src.file("glass-break.mp3"),
        src.file("Thunder_Storm_01.mp3"),
    });
    auto reply = lib.request("POST", "/api/import/paths", {}, Json{{"paths", paths}});
    ASSERT_EQ(reply.status, 200) << json_dump(reply.body);

    // Whole texts are compared, so the order of the keys counts too. The J in the raw string marks
    // is needed because the texts contain a bracket followed by a quote, as in "(os error 2)",
    // which would end a plain raw string. The display name drops the number of Thunder_Storm_01,
    // and tone.wav keeps its ending as part of the name.
    const char* expected[] = {
        R"J({"originalName":"Thunder_Storm_01.mp3","displayName":"Thunder Storm","category":"Ambience","status":"imported"})J",
        R"J({"originalName":"never-read.mp3","displayName":"Never Read","category":"Uncategorized","status":"skipped","error":"Already in Nimbrel"})J",
        R"J({"originalName":"already-linked.mp3","displayName":"Already Linked","category":"Uncategorized","status":"skipped","error":"Already in Nimbrel"})J",
        R"J({"originalName":"vanishing.mp3","displayName":"Vanishing","category":"Uncategorized","status":"error","error":"No such file or directory (os error 2)"})J",
        R"J({"originalName":"folder.mp3","displayName":"Folder","category":"Uncategorized","status":"error","error":"Is a directory (os error 21)"})J",
        R"J({"originalName":"tone.wav","displayName":"Tone.Wav","category":"Uncategorized","status":"error","error":"Unsupported file type: .wav, so it was not added. The library takes MP3 files: convert it to MP3 on the Converter page and add the converted file."})J",
        R"J({"originalName":"glass-break.mp3","displayName":"Glass Break","category":"Realistic","status":"imported"})J",
        R"J({"originalName":"Thunder_Storm_01.mp3","displayName":"Thunder Storm","category":"Ambience","status":"skipped","error":"Already in Nimbrel"})J",
    };
    const Json& results = reply.body["results"];
    ASSERT_EQ(results.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(json_dump(results[i]), expected[i]) << "path " << i;
    }
    // The linked sound added at the start plus the two imports.
    EXPECT_EQ(row_count(lib), 3u);
    EXPECT_TRUE(fs::exists(lib.core()->paths.library_dir + "/Ambience/Thunder_Storm_01.mp3"));
    EXPECT_TRUE(fs::exists(lib.core()->paths.library_dir + "/Realistic/glass-break.mp3"));
}

// The files are copied and measured ahead on several workers, yet every
// answer and the library come out as when one file follows the other.
TEST(ImportPathsRoute, ManyWorkersGiveTheAnswerAndLibraryOfOne) {
    TempDir src;
    fs::create_directories(src.file("a"));
    fs::create_directories(src.file("b"));
    std::vector<std::string> paths;
    // Makes ten files for 14 paths. Numbers 0 to 4 give Laser_Zap_0 to Laser_Zap_4, 5 to 9 give
    // the same names with _x, and 10 to 13 come back to Laser_Zap_0_x to Laser_Zap_3_x, which
    // exist by then and are listed a second time. Number 9 gets tone 300 like number 0, so two
    // different paths carry one content.
    for (int i = 0; i < 14; ++i) {
        const std::string p = src.file("a/Laser_Zap_" + std::to_string(i % 5) + (i < 5 ? ".mp3" : "_x.mp3"));
        if (!fs::exists(p)) make_tone_at(p, 300 + 10 * (i % 9));  // i and i + 9 share their content
        paths.push_back(p);
    }
    // The same name from another folder with other content, and again with
    // the same content as the first.
    make_tone_at(src.file("b/Laser_Zap_0.mp3"), 990);
    // The special paths are spread among the ordinary ones so that workers meet them while
    // neighbours are in progress. The positions depend on the order of these inserts, as each one
    // shifts what follows it.
    paths.insert(paths.begin() + 3, src.file("b/Laser_Zap_0.mp3"));
    fs::copy_file(src.file("a/Laser_Zap_0.mp3"), src.file("b/Laser_Zap_1.mp3"));
    paths.insert(paths.begin() + 7, src.file("b/Laser_Zap_1.mp3"));
    paths.insert(paths.begin() + 5, src.file("b/vanished.mp3"));
    fs::create_directory(src.file("b/folder.mp3"));
    paths.insert(paths.begin() + 9, src.file("b/folder.mp3"));
    fs::create_symlink(src.file("b/nowhere"), src.file("b/dangling.mp3"));
    paths.insert(paths.begin() + 11, src.file("b/dangling.mp3"));
    // Comes last so that the repeated first path really ends up at index 2, where the check on
    // results[2] expects it.
    paths.insert(paths.begin() + 2, paths.front());

    // What one run leaves behind: the answer as given to the client, and the table rows as texts
    // in the order of their ids.
    struct Outcome {
        Json answer;
        std::vector<std::string> rows;
    };
    // Each run starts from a fresh library holding the same one sound, so the number of workers is
    // the one thing that differs. Tone 330 is also that of path number 3, which is therefore a
    // duplicate of something stored before the import began.
    auto run = [&](std::size_t workers) {
        TestLibrary lib;
        make_tone_at(src.file("known.mp3"), 330);  // the content of paths of tone 330
        fs::copy_file(src.file("known.mp3"), lib.core()->paths.library_dir + "/known.mp3");
        lib.add_sound({.filename = "known.mp3", .filepath = lib.core()->paths.library_dir + "/known.mp3"});
        auto reply = import_paths_with(*lib.core(), Json{{"paths", paths}}, workers);
        // A fatal assertion would need a function returning void, and this one returns a value. A
        // failed import is recorded here and then yields an empty answer.
        EXPECT_TRUE(reply.ok() && reply->status == 200);
        Outcome out{reply ? reply->body : Json(), {}};
        std::lock_guard<std::mutex> lock(lib.core()->db_mutex);
        auto rows = query_all_json_rows(lib.core()->db,
                                        "SELECT id, name, filename, category, duration, file_size, waveform_data, "
                                        "filepath FROM sounds ORDER BY id");
        EXPECT_TRUE(rows.ok());
        if (rows) {
            for (Json r : *rows) {
                // The two runs use libraries in different folders, so full paths would differ even
                // when the results agree.
                r["filepath"] = fs::relative(r["filepath"].get<std::string>(), lib.core()->paths.library_dir).string();
                out.rows.push_back(json_dump(r));
            }
        }
        return out;
    };
    // One worker sets the reference for the six. Since the rows include their ids, the sounds must
    // also have been inserted in the same order.
    const Outcome one = run(1);
    const Outcome many = run(6);
    EXPECT_EQ(json_dump(many.answer), json_dump(one.answer));
    EXPECT_EQ(many.rows, one.rows);

    // The cases are really there: duplicates skipped, a name taken twice, errors.
    const Json& results = one.answer["results"];
    ASSERT_EQ(results.size(), paths.size());
    std::map<std::string, int> statuses;
    for (const Json& r : results) ++statuses[r["status"].get<std::string>()];
    // The vanished file, the folder and the dangling link.
    EXPECT_EQ(statuses["error"], 3);
    // Six are certain from the list itself: the four paths listed twice by the loop, the first
    // path repeated at index 2, and b/Laser_Zap_1.mp3, a byte copy of the first file. Tones that
    // share their content come on top.
    EXPECT_GE(statuses["skipped"], 6);
    EXPECT_EQ(json_dump(results[2]["status"]), "\"skipped\"");
    // b/Laser_Zap_0.mp3 has its own content, so it is no duplicate, but its name is already taken
    // and it must be stored as Laser_Zap_0-1.mp3.
    bool suffixed = false;
    for (const std::string& r : one.rows) suffixed = suffixed || r.find("Laser_Zap_0-1.mp3") != std::string::npos;
    EXPECT_TRUE(suffixed);
    // Each path ends as a new row, a skip or an error, and the 1 is the row of known.mp3 that was
    // there before.
    EXPECT_EQ(one.rows.size() + statuses["skipped"] + statuses["error"], paths.size() + 1);
}

// Files are streamed: a 4 GB file costs no memory, and its neighbours are
// imported whatever happens to it.
TEST(ImportPathsRoute, AHugeFileIsStreamedBesideAGoodOne) {
    TestLibrary lib;
    TempDir src;
    make_tone_at(src.file("door-knock.mp3"), 450);
    const std::string huge = src.file("huge-rumble.mp3");
    {
        std::ofstream(huge).close();
        // The constant is widened first because 4 << 30 does not fit an int. The size, 4294967296,
        // is also one more than 32 bits can hold, so a size cut to 32 bits anywhere would come out
        // as 0.
        fs::resize_file(huge, std::uintmax_t{4} << 30);  // sparse: no disk space taken
    }
    // Decoding 4 GB of silence takes the real tools minutes; these pass
    // everything else on to them.
    const std::string tools = lib.core()->paths.tools_dir + "/" + kFfmpegFolderName;
    fs::create_directories(tools);
    for (const char* tool : {"ffprobe", "ffmpeg"}) {
        const std::string real = "/usr/bin/" + std::string(tool);
        // The script goes through its arguments, and if one names a file above 100000000 bytes it
        // fails at once. Otherwise it hands the unchanged arguments to the real tool. The huge
        // file is thus one whose analysis fails, while door-knock.mp3 is measured as usual.
        test::write_file(tools + "/" + tool,
                         "#!/bin/sh\nfor a; do\n"
                         "  [ -f \"$a\" ] && [ $(stat -c %s \"$a\") -gt 100000000 ] && exit 1\n"
                         "done\nexec " + real + " \"$@\"\n");
        // Without the execute permission the scripts could not be started as tools.
        fs::permissions(tools + "/" + tool, fs::perms::owner_all);
    }

    // ru_maxrss is the highest memory use of the process so far and does not fall again, so the
    // difference shows how far the import pushed the peak up. RUSAGE_SELF leaves out child
    // processes, and the tools' own memory does not count.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    auto reply = lib.request("POST", "/api/import/paths", {},
                             Json{{"paths", Json::array({huge, src.file("door-knock.mp3"), src.file("gone.mp3")})}});
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(reply.status, 200) << json_dump(reply.body);
    const Json& results = reply.body["results"];
    ASSERT_EQ(results.size(), 3u);
    // Imported although both tools refused it: a failed analysis costs the sound its measurements,
    // not its place in the library.
    EXPECT_EQ(results[0]["status"], "imported") << results[0];
    EXPECT_EQ(results[1]["status"], "imported") << results[1];
    EXPECT_EQ(results[2]["status"], "error") << results[2];
    // In kilobytes, the unit of ru_maxrss on Linux: 64 MB, far below the 4 GB that holding the
    // file in memory would take.
    long allowance_kb = 64 * 1024;
#if defined(__SANITIZE_ADDRESS__)
    // The checked build keeps freed blocks in its quarantine (256 MB at most),
    // and a parser that looks for a frame in zeros reallocates as it grows;
    // reading the whole file would still show plainly above this.
    allowance_kb += 320 * 1024;
#endif
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps about four bytes of shadow for every byte touched.
    allowance_kb *= 5;
#endif
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, allowance_kb) << "peak memory grew by more than it may";

    // The copy keeps the holes of the sparse file.
    const std::string stored = lib.core()->paths.library_dir + "/Uncategorized/huge-rumble.mp3";
    struct stat st {};
    ASSERT_EQ(::stat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, std::int64_t{4} << 30);
    // st_blocks counts units of 512 bytes, so the copy may take up less than 1 MB on the disk
    // while its length is the full 4 GB.
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
    EXPECT_EQ(row_count(lib), 2u);
}

// The content test and the insert are one transaction: imports of the same
// bytes at the same moment add it once.
TEST(ImportPathsRoute, SimultaneousImportsOfTheSameContentAddItOnce) {
    TempDir src;
    make_tone_at(src.file("tone.mp3"), 470);
    const std::string bytes = test::read_file(src.file("tone.mp3"));
    // A race may go well by luck, so it is run three times, each on an empty library where the
    // first import has to succeed.
    for (int round = 0; round < 3; ++round) {
        TestLibrary lib;
        // Two cores on one library stand for two processes; two threads on
        // each for two requests.
        auto other = create_core_state(lib.core()->paths);
        ASSERT_TRUE(other) << other.error();
        std::vector<std::thread> threads;
        std::atomic<int> imported{0};
        for (int t = 0; t < 4; ++t) {
            // Even threads use the first core and odd ones the second, so threads compete both
            // within a core and between the two.
            CoreState& core = t % 2 ? **other : *lib.core();
            // t is copied because the loop goes on changing it, and core is bound to the state
            // object itself, not to the loop's local name.
            threads.emplace_back([&, t, &core = core] {
                // The names differ from thread to thread, so the content is the one thing that can
                // give the duplicates away.
                auto r = import_file_bytes(core, bytes, "copy-" + std::to_string(t) + ".mp3");
                if (r.status == "imported") ++imported;
            });
        }
        // Both the counter and the library are read after the last thread has finished.
        for (auto& th : threads) th.join();
        EXPECT_EQ(imported.load(), 1);
        EXPECT_EQ(row_count(lib), 1u);
        std::size_t files = 0;
        // Adds 1 for a regular file and 0 for a folder. A single file means that the threads that
        // lost the race left no copy behind.
        for (auto& e : fs::recursive_directory_iterator(lib.core()->paths.library_dir)) files += e.is_regular_file();
        EXPECT_EQ(files, 1u);
    }
}

TEST(ImportPathsRoute, AnImportedSoundIsFoundByItsWordsRightAway) {
    TestLibrary lib;
    TempDir src;
    make_tone_at(src.file("creaky_attic_door.mp3"), 450);
    make_tone_at(src.file("distant_thunder.mp3"), 460);
    auto reply = lib.request("POST", "/api/import/paths", {},
                             Json{{"paths", {src.file("creaky_attic_door.mp3"), src.file("distant_thunder.mp3")}}});
    ASSERT_EQ(reply.status, 200);

    // "thund" shows that the start of a word is enough, and "creaky door" that the words need not
    // stand side by side. "attic thunder" finds nothing because its words belong to two different
    // sounds: one sound has to match both.
    struct Case {
        std::string search;
        std::vector<std::string> names;
    } cases[] = {
        {"attic", {"Creaky Attic Door"}},
        {"thund", {"Distant Thunder"}},
        {"creaky door", {"Creaky Attic Door"}},
        {"attic thunder", {}},
    };
    for (const auto& c : cases) {
        auto found = lib.request("GET", "/api/sounds", {{"search", c.search}});
        ASSERT_EQ(found.status, 200) << c.search;
        std::vector<std::string> names;
        for (const auto& s : found.body["sounds"]) names.push_back(s["name"]);
        EXPECT_EQ(names, c.names) << c.search;
        if (!c.names.empty()) {
            const Json& s = found.body["sounds"][0];
            EXPECT_EQ(json_expanded(s["waveform_data"]).size(), 200u);
            // The tone lasts one second; the margin allows for small differences in how its length
            // is measured.
            EXPECT_GT(s["duration"].get<double>(), 0.9);
        }
    }
}

TEST(ImportLocalRoute, RefusesBadRequestsAndKeepsTheDownload) {
    TestLibrary lib;
    const std::string downloads = lib.core()->paths.downloads_dir;
    test::write_file(downloads + "/notes.txt", "text");
    test::write_file(downloads + "/noext", "data");
    test::write_file(downloads + "/ok.mp3", "data");
    // Exists, so the refusals of this path below are about where it lies and not about a missing
    // file.
    test::write_file(lib.root() + "/outside.mp3", "data");
    // Audio in a container no import takes, as another program saves it there.
    make_tone_at(downloads + "/rain.mkv", 490);
    make_tone_at(downloads + "/rain.mka", 500);
    // Refused for its type, which the user can change: the types taken and
    // what to do, with a client's status.
    const auto refused_type = [](const std::string& ext) {
        return "Unsupported file type: " + ext +
               ", so it was not added. The library takes MP3, WAV, M4A, OGG, FLAC, AAC and MP4 files: convert it to "
               "one of them on the Converter page and add the converted file.";
    };

    // The path with a NUL begins with ok.mp3, an existing download, so a check that stopped at the
    // NUL would let it through. The length 7 in the file name covers a, the NUL and b.mp3. In the
    // last row the wanted name ends in .mp3, but the type is judged by the file itself, which is
    // .mka.
    struct Case {
        Json body;
        int status;
        std::string error;
    } cases[] = {
        {Json::object(), 400, "File path required"},
        {nullptr, 400, "File path required"},
        {Json{{"filePath", ""}}, 400, "File path required"},
        {Json{{"filePath", 5}}, 400, "File path required"},
        {Json{{"filePath", downloads + "/../outside.mp3"}}, 400, "Path escapes allowed directory"},
        {Json{{"filePath", lib.root() + "/outside.mp3"}}, 400, "Path escapes allowed directory"},
        {Json{{"filePath", "relative/x.mp3"}}, 400, "Path escapes allowed directory"},
        {Json{{"filePath", downloads + "/ok.mp3" + std::string(1, '\0') + "/../../outside.mp3"}}, 400,
         "Invalid path: it contains a NUL character"},
        {Json{{"filePath", downloads + "/ok.mp3"}, {"fileName", std::string("a\0b.mp3", 7)}}, 400,
         "Invalid file name: it contains a NUL character"},
        {Json{{"filePath", downloads + "/missing.mp3"}}, 400, "File not found"},
        {Json{{"filePath", downloads + "/notes.txt"}}, 400, refused_type(".txt")},
        {Json{{"filePath", downloads + "/noext"}}, 400, refused_type("none")},
        {Json{{"filePath", downloads + "/rain.mkv"}}, 400, refused_type(".mkv")},
        {Json{{"filePath", downloads + "/rain.mka"}, {"fileName", "rain.mp3"}}, 400, refused_type(".mka")},
    };
    for (const auto& c : cases) {
        auto reply = lib.request("POST", "/api/sounds/import-local", {}, c.body);
        EXPECT_EQ(reply.status, c.status) << json_dump(c.body);
        EXPECT_EQ(reply.body, Json({{"error", c.error}})) << json_dump(c.body);
    }
    EXPECT_EQ(row_count(lib), 0u);
    // A successful import moves the download away, so a refusal has to leave it where it was for
    // the user to convert or retry.
    EXPECT_TRUE(fs::exists(downloads + "/notes.txt"));
    EXPECT_TRUE(fs::exists(downloads + "/rain.mkv"));
    EXPECT_TRUE(fs::exists(downloads + "/rain.mka"));
    EXPECT_TRUE(fs::exists(lib.root() + "/outside.mp3"));
}

TEST(ImportLocalRoute, MovesTheDownloadIntoTheLibraryUnderItsGivenName) {
    TestLibrary lib;
    const std::string downloads = lib.core()->paths.downloads_dir;
    make_tone_at(downloads + "/Door_Slam-02.mp3", 470);
    make_tone_at(downloads + "/x1.wav", 480);

    // The stored name is built from words of the source name in lower case joined by hyphens:
    // Door_Slam-02 becomes door-slam-02, and Epic Whoosh Transition becomes whoosh-transition,
    // without its first word.
    struct Case {
        std::string file;
        Json file_name;
        std::string filename;
        std::string category;
    } cases[] = {
        // An empty name falls back to the file's own name.
        {"Door_Slam-02.mp3", "", "door-slam-02.mp3", "Realistic"},
        // The name comes from the given name, the extension from the file.
        {"x1.wav", "Epic Whoosh Transition.mp3", "whoosh-transition.wav", "Transitions"},
    };
    for (const auto& c : cases) {
        const std::string path = downloads + "/" + c.file;
        auto reply = lib.request("POST", "/api/sounds/import-local", {},
                                 Json{{"filePath", path}, {"fileName", c.file_name}});
        ASSERT_EQ(reply.status, 200) << json_dump(reply.body);
        // The first key of the reply is checked, so the order in which the keys are written is
        // part of what the test holds fixed.
        EXPECT_EQ(reply.body.begin().key(), "success");
        EXPECT_EQ(reply.body["success"], true);
        const Json& sound = reply.body["sound"];
        EXPECT_EQ(sound["filename"], c.filename);
        EXPECT_EQ(sound["category"], c.category);
        EXPECT_EQ(sound["is_favorite"], false);
        EXPECT_EQ(sound["waveform_data"].size(), 200u);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(fs::exists(sound["filepath"].get<std::string>()));

        // Fetching the sound by its id must give the same object, which shows that the import
        // answered with what it had stored.
        auto again = lib.request("GET", "/api/sounds/" + std::to_string(sound["id"].get<std::int64_t>()));
        EXPECT_EQ(again.body, sound);
    }
}

// A converted "coins.mp3" whose name a sound of another category folder
// already has (a file dropped earlier): file names are unique across
// folders, so the new sound takes the next name free among the rows too.
TEST(ImportLocalRoute, ANameASoundOfAnotherFolderHasIsNumbered) {
    // The expected stem and category come from the same function the program offers for this, so
    // the test stays about numbering and does not break when the naming rules change.
    const MediaAnalysis converted = categorize_file_name("coins.mp3");
    const std::string stem = converted.file_stem;
    // If the category were "Elsewhere" too, the clash would be inside one folder and the case
    // across folders would go untested.
    ASSERT_NE(converted.category, "Elsewhere");
    TempDir src;
    make_tone_at(src.file("coins.mp3"), 520);
    struct Case {
        const char* name;
        std::vector<std::string> taken;  // by sounds in the folder "Elsewhere"
        std::string filename;
    } cases[] = {
        {"its name", {stem + ".mp3"}, stem + "-1.mp3"},
        {"its name and the next", {stem + ".mp3", stem + "-1.mp3"}, stem + "-2.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new library for each case, so that names taken in one do not count in the next.
        TestLibrary lib;
        const std::string elsewhere = lib.core()->paths.library_dir + "/Elsewhere";
        fs::create_directories(elsewhere);
        for (const std::string& name : c.taken) {
            test::SoundSeed seed;
            seed.filename = name;
            seed.filepath = elsewhere + "/" + name;
            seed.category = "Elsewhere";
            seed.write_file = true;
            lib.add_sound(seed);
        }
        const std::string download = lib.core()->paths.downloads_dir + "/coins.mp3";
        // A copy, because the import moves the download away and the next case needs the source
        // again.
        fs::copy_file(src.file("coins.mp3"), download);
        auto reply = lib.request("POST", "/api/sounds/import-local", {},
                                 Json{{"filePath", download}, {"fileName", "coins.mp3"}});
        ASSERT_EQ(reply.status, 200) << json_dump(reply.body);
        const Json& sound = reply.body["sound"];
        EXPECT_EQ(sound["filename"], c.filename);
        EXPECT_EQ(sound["category"], converted.category);
        // No file of that name lies in this folder, so the number comes from the names in the
        // table and not from a clash on the disk.
        EXPECT_EQ(sound["filepath"], lib.core()->paths.library_dir + "/" + converted.category + "/" + c.filename);
        EXPECT_EQ(test::read_file(sound["filepath"].get<std::string>()), test::read_file(src.file("coins.mp3")));
        EXPECT_FALSE(fs::exists(download));
        EXPECT_EQ(row_count(lib), c.taken.size() + 1);
        // The older sounds keep the bytes they were seeded with: none was overwritten by the new
        // file.
        for (const std::string& name : c.taken) EXPECT_EQ(test::read_file(elsewhere + "/" + name), "ID3-test-audio");
    }
}

TEST(ImportLocalRoute, ARelativePathIsTakenFromTheCurrentFolder) {
    TestLibrary lib;
    const std::string downloads = lib.core()->paths.downloads_dir;
    make_tone_at(downloads + "/rel-boom.mp3", 500);
    test::write_file(lib.root() + "/outside.mp3", "data");
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. The replies are therefore collected first
    // and the old folder restored before any check, since a fatal check in between would leave
    // later tests in the wrong place.
    fs::current_path(lib.root());
    // Both paths start from the library's root folder. The first passes through downloads but
    // resolves to outside.mp3 beside it, so it is refused; the second stays inside and is
    // imported.
    struct Case {
        std::string file_path;
        int status;
    } cases[] = {
        {"downloads/../outside.mp3", 400},
        {"./downloads/rel-boom.mp3", 200},
    };
    std::vector<ApiResponse> replies;
    for (const auto& c : cases) {
        replies.push_back(lib.request("POST", "/api/sounds/import-local", {}, Json{{"filePath", c.file_path}}));
    }
    fs::current_path(before);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(cases[i].file_path);
        EXPECT_EQ(replies[i].status, cases[i].status) << json_dump(replies[i].body);
    }
    EXPECT_EQ(replies[0].body, Json({{"error", "Path escapes allowed directory"}}));
    EXPECT_EQ(replies[1].body["sound"]["filename"], "rel-boom.mp3");
    EXPECT_FALSE(fs::exists(downloads + "/rel-boom.mp3"));
    EXPECT_TRUE(fs::exists(lib.root() + "/outside.mp3"));
}

TEST(ImportLocalRoute, AFailedInsertLeavesNoCopyAndKeepsTheDownload) {
    TestLibrary lib;
    const std::string path = lib.core()->paths.downloads_dir + "/boom.mp3";
    make_tone_at(path, 490);
    // The trigger makes the insert fail inside the database, a point that bad input alone would
    // not reach. Its message comes back as the error text with status 500.
    lib.exec("CREATE TRIGGER refuse BEFORE INSERT ON sounds BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    auto reply = lib.request("POST", "/api/sounds/import-local", {}, Json{{"filePath", path}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, Json({{"error", "refused by test"}}));
    // The download has to survive, so that the import can be tried again.
    EXPECT_TRUE(fs::exists(path));
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(lib.core()->paths.library_dir)) {
        if (e.is_regular_file()) ++files;
    }
    // Folders may remain, but no file: a copy without a row would be a sound the library does not
    // know about.
    EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace nb

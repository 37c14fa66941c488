/*
 * Checks how a link becomes a categorised sound: a file in a category folder of the library plus a
 * row in the sounds table. The first tests send links through the API and let yt-dlp fetch from a
 * local server. Later ones use a script that answers the metadata run and the download run
 * separately, which makes retries, broken answers and database failures repeatable. Two tests run
 * a job on their own thread to control the waits between retries, and the last one feeds JSON
 * straight to the metadata parser. Jobs sit in a map under import_jobs_mutex and rows behind
 * db_mutex, so the tests take these locks for direct access.
 */
#include "core/importer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/categorizer.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::TestLibrary;

// The states of a successful import in the order they are passed through. A failed one leaves this
// path at some point and ends in "error", so the failure test writes out its own list.
const std::vector<std::string> kStages = {"pending",    "fetching_metadata",   "categorizing", "downloading",
                                          "converting", "generating_waveform", "done"};

// Imports download into a dot folder inside the library itself, so leftovers are looked for there
// and not in the system's temporary folder.
std::vector<std::string> import_temp_folders(const std::string& library) {
    std::vector<std::string> found;
    for (const auto& name : test::folder_names(library))
        if (name.rfind(".nimbrel-import-", 0) == 0) found.push_back(name);
    return found;
}

// Posts an import and returns the id of its first job, or an empty string when the request was
// refused. It uses EXPECT because gtest's ASSERT macros work only in functions that return
// nothing.
std::string start_import(TestLibrary& lib, const Json& body) {
    ApiResponse r = lib.request("POST", "/api/import", {}, body);
    EXPECT_EQ(r.status, 200) << json_dump(r.body);
    return r.status == 200 ? r.body["jobIds"][0].get<std::string>() : std::string();
}

// ---- The real yt-dlp, downloading from a local server ----

class RealLinkImport : public test::ServedMediaSuite<RealLinkImport> {
public:
    // The file's base name is what the import sees as the title, and it is chosen so that the
    // categorizer has words to work with.
    static void make_media_files(const std::string& d) {
        test::make_media({"-f", "lavfi", "-i", "sine=frequency=200:duration=3", "-c:a", "libmp3lame",
                          d + "/thunder-crack-close.mp3"});
    }
};

TEST_F(RealLinkImport, ALinkBecomesACategorisedSoundFoundInTheLibrary) {
    TestLibrary lib;
    test::install_ytdlp_wrapper(lib.core()->paths.tools_dir, *server_);
    const std::string link = "https://www.youtube.com/watch?v=thunder-crack-close.mp3";
    const std::string id = start_import(lib, Json{{"url", link}});
    auto seen = test::watch_import_job(*lib.core(), id);
    ASSERT_EQ(seen.last.status, "done") << seen.last.error.value_or("");
    // Checks order only, as a short stage may pass between two looks at the job.
    EXPECT_TRUE(test::in_order(seen.statuses, kStages)) << ::testing::PrintToString(seen.statuses);
    EXPECT_EQ(seen.progress.back(), 100u);
    // Stricter than the check for downloads: an equal neighbour fails too. The loop starts at 1
    // because each value is compared with the one before it.
    for (std::size_t i = 1; i < seen.progress.size(); ++i) EXPECT_GT(seen.progress[i], seen.progress[i - 1]);

    // The expectation comes from the categorizer itself, fed with the title alone. The test
    // therefore checks that the import uses its result, and does not break when the categories
    // change.
    const MediaAnalysis expected = categorize_media_item(MediaItem{"thunder-crack-close", "", {}});
    ASSERT_TRUE(seen.last.sound);
    const Json& sound = *seen.last.sound;
    const std::string folder = lib.core()->paths.library_dir + "/" + expected.category;
    std::string name = expected.file_stem;
    // The shown name is the file stem with its dashes turned into blanks: a stem "a-b" is shown as
    // "a b", while the file stays a-b.mp3.
    std::replace(name.begin(), name.end(), '-', ' ');
    EXPECT_EQ(sound["name"], name);
    EXPECT_EQ(sound["filename"], expected.file_stem + ".mp3");
    EXPECT_EQ(sound["filepath"], folder + "/" + expected.file_stem + ".mp3");
    EXPECT_EQ(sound["category"], expected.category);
    EXPECT_EQ(sound["subcategory"], expected.subcategory);
    EXPECT_EQ(sound["youtube_url"], link);
    EXPECT_EQ(sound["youtube_title"], "thunder-crack-close");
    // A plain file from the local server names neither uploader nor channel, so the fallback text
    // is stored.
    EXPECT_EQ(sound["youtube_channel"], "Unknown");
    EXPECT_EQ(sound["file_size"], fs::file_size(sound["filepath"].get<std::string>()));
    // Tested before the size, so that a missing waveform stops the test with a clear message.
    ASSERT_TRUE(sound["waveform_data"].is_array());
    EXPECT_EQ(sound["waveform_data"].size(), 200u);
    EXPECT_EQ(test::probe_audio(sound["filepath"].get<std::string>()).codec, "mp3");
    // The exact listings show that the file was moved out of its temporary folder and that the
    // folder itself is gone.
    EXPECT_EQ(test::folder_names(folder), std::vector<std::string>{expected.file_stem + ".mp3"});
    EXPECT_EQ(import_temp_folders(lib.core()->paths.library_dir), std::vector<std::string>{});

    // The job's own copy of the sound is not enough: the same row has to come back from the list
    // of sounds, and the status request has to return an identical object.
    ApiResponse listed = lib.request("GET", "/api/sounds");
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.body["sounds"].size(), 1u);
    EXPECT_EQ(listed.body["sounds"][0]["id"], sound["id"]);
    EXPECT_EQ(listed.body["sounds"][0]["youtube_url"], link);
    EXPECT_EQ(lib.request("GET", "/api/import/status/" + id).body["sound"], sound);
}

TEST_F(RealLinkImport, ImportsOfOneStemNeverTouchOtherSoundsFiles) {
    TestLibrary lib;
    test::install_ytdlp_wrapper(lib.core()->paths.tools_dir, *server_);
    const MediaAnalysis expected = categorize_media_item(MediaItem{"thunder-crack-close", "", {}});
    const std::string folder = lib.core()->paths.library_dir + "/" + expected.category;
    const std::string stem = expected.file_stem;
    // In a new library the category folder has to be made by hand before files can be put into it.
    // These files have no rows in the database, so the import can learn that their names are taken
    // only from the disk.
    fs::create_directories(folder);
    // Files of earlier sounds, one of them with the counter form of the name.
    test::write_file(folder + "/" + stem + ".mp3", "earlier sound");
    test::write_file(folder + "/" + stem + "-1.mp3", "another earlier sound");

    const std::string link = "https://www.youtube.com/watch?v=thunder-crack-close.mp3";
    // Both links go into one request, so two jobs with the same stem look for a free name at about
    // the same time.
    ApiResponse r = lib.request("POST", "/api/import", {}, Json{{"urls", {link, link}}});
    ASSERT_EQ(r.status, 200);
    // A set, since it is not fixed which job gets which number. Two jobs that chose the same name
    // would leave one entry.
    std::set<std::string> files;
    for (const auto& id : r.body["jobIds"]) {
        auto seen = test::watch_import_job(*lib.core(), id.get<std::string>());
        ASSERT_EQ(seen.last.status, "done") << seen.last.error.value_or("");
        files.insert((*seen.last.sound)["filename"].get<std::string>());
        // Both rows carry the stem's name, not the numbered file name.
        std::string name = stem;
        std::replace(name.begin(), name.end(), '-', ' ');
        EXPECT_EQ((*seen.last.sound)["name"], name);
    }
    // The plain name and -1 are taken by the earlier sounds, so the two imports get -2 and -3.
    EXPECT_EQ(files, (std::set<std::string>{stem + "-2.mp3", stem + "-3.mp3"}));
    // Reading the contents back shows that the old files were not overwritten, which their
    // presence alone would not prove.
    EXPECT_EQ(test::read_file(folder + "/" + stem + ".mp3"), "earlier sound");
    EXPECT_EQ(test::read_file(folder + "/" + stem + "-1.mp3"), "another earlier sound");
    EXPECT_EQ(test::folder_names(folder).size(), 4u);
}

// ---- Stand-ins for what a real run cannot show ----

// A yt-dlp that logs each run's arguments as one line, answers the metadata
// run with `metadata_body` and the download run with `download_body` (which
// may use $dir, the folder of the "-o" template).
std::string fake_ytdlp(const std::string& log, const std::string& metadata_body, const std::string& download_body) {
    // The metadata run is recognised by --dump-json, anything else counts as the download. Both
    // bodies need at least one command, because bash rejects an empty branch; "true" serves for
    // doing nothing. The metadata run has no "-o", so $dir means something only in the download.
    return "#!/bin/bash\n"
           "echo \"$*\" >> '" + log + "'\n"
           "out=''; prev=''; meta=0\n"
           "for a in \"$@\"; do [ \"$prev\" = '-o' ] && out=\"$a\"; [ \"$a\" = '--dump-json' ] && meta=1; prev=\"$a\"; done\n"
           "dir=$(dirname \"$out\")\n"
           "if [ $meta = 1 ]; then\n" + metadata_body + "\nelse\n" + download_body + "\nfi\n";
}

TEST(ImportRetry, OnlyPassingFailuresAreTriedAgainEightRunsInAll) {
    using std::chrono::milliseconds;
    // `runs` counts how often the tool was started, which is 0 when there is none to start.
    struct Case {
        const char* name;
        std::string script;  // empty: no yt-dlp anywhere
        std::string error;
        std::size_t runs;
    };
    // Twice what may be quoted in an error: the expected text keeps the first 500 characters and
    // drops the rest.
    const std::string long_err(1000, 'e');
    const std::vector<Case> cases = {
        {"rate limited", "echo 'ERROR: [youtube] x: HTTP Error 429: Too Many Requests' >&2; exit 1",
         "yt-dlp exited with code 1: ERROR: [youtube] x: HTTP Error 429: Too Many Requests\n", 8},
        {"final at once", "echo 'ERROR: Video unavailable' >&2; exit 1", "yt-dlp exited with code 1: ERROR: Video unavailable\n",
         1},
        {"long error output", "printf '" + long_err + "' >&2; exit 2", "yt-dlp exited with code 2: " + long_err.substr(0, 500),
         1},
        {"crash", "kill -SEGV $$", "yt-dlp exited with code -11: ", 1},
        {"missing", "", "Failed to start yt-dlp: No such file or directory (os error 2)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        const std::string log = lib.root() + "/runs.log";
        test::TempDir empty;
        // Only the last case replaces PATH, with an empty folder, so that a yt-dlp installed on
        // the machine is not found instead. The optional lets the other cases do without the
        // guard, and it is destroyed at the end of each round.
        std::optional<test::EnvGuard> path_guard;
        if (c.script.empty()) path_guard.emplace("PATH", empty.path());
        else test::write_script(lib.core()->paths.tools_dir + "/yt-dlp", fake_ytdlp(log, c.script, c.script));
        std::vector<milliseconds> waits;
        // The arguments select the metadata branch of the script, but both branches hold the same
        // text, so the choice makes no difference here.
        auto out = run_ytdlp_with_retry(lib.core()->paths.tools_dir, {"--dump-json", "--", "https://youtu.be/x"},
                                        [&](milliseconds w) { waits.push_back(w); });
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
        // In the missing case the log was never written, and it has to count as no lines.
        EXPECT_EQ(test::read_lines(log).size(), c.runs);
        std::vector<milliseconds> expected;
        // Waits grow by half a second: eight runs have seven waits, from 1500 to 4500 ms. The
        // condition is k + 1 < runs because runs - 1 would wrap around to a huge number when runs
        // is 0.
        for (std::size_t k = 0; k + 1 < c.runs; ++k) expected.push_back(milliseconds(1500 + 500 * k));
        EXPECT_EQ(waits, expected);
    }
}

// Puts a thousand jobs in at once to show that the limit on running imports holds and that no job
// is lost or stuck while waiting for its turn.
TEST(ImportQueueing, AThousandLinksAllEndWithOnlyAFewRunningAtOnce) {
    TestLibrary lib;
    const std::string running = lib.root() + "/running";
    const std::string counts = lib.root() + "/counts";
    fs::create_directories(running);
    // Each run marks itself while it works, notes how many were working and
    // fails with "ERROR: nope".
    test::EnvGuard running_dir("NB_RUNNING_DIR", running);
    // Both variables are set before the first import starts, because a child process gets its
    // environment when it is started.
    test::EnvGuard counts_file("NB_COUNTS_FILE", counts);
    fs::create_directories(lib.core()->paths.tools_dir);
    // A program built along with the tests takes the place of yt-dlp. The tools folder has to
    // exist first, since copy_file does not create it.
    fs::copy_file(NIMBREL_BIN_DIR "/tests/counting-runner", lib.core()->paths.tools_dir + "/yt-dlp");
    Json links = Json::array();
    for (int i = 0; i < 1000; ++i) links.push_back("https://youtu.be/v" + std::to_string(i));
    ApiResponse r = lib.request("POST", "/api/import", {}, Json{{"urls", links}});
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.body["jobIds"].size(), 1000u);
    ASSERT_TRUE(test::wait_for(
        [&] {
            // Locked anew for each look, so the workers can update their jobs in between. Holding
            // the lock for the whole wait would keep them from finishing.
            std::lock_guard lock(lib.core()->import_jobs_mutex);
            bool all = true;
            lib.core()->import_jobs.for_each([&](const std::string&, const ImportJob& job) {
                all = all && (job.status == "done" || job.status == "error");
            });
            return all;
        },
        std::chrono::seconds(240)));
    std::lock_guard lock(lib.core()->import_jobs_mutex);
    lib.core()->import_jobs.for_each([&](const std::string&, const ImportJob& job) {
        // The error must be the runner's own in every job. Running out of processes or file
        // handles under the load would show up here as another text.
        EXPECT_EQ(job.error, "yt-dlp exited with code 1: ERROR: nope\n");
    });
    int most = 0;
    for (const auto& line : test::read_lines(counts)) most = std::max(most, std::stoi(line));
    // One line per link shows that every job started the tool exactly once, so this failure was
    // not retried and no link was skipped.
    EXPECT_EQ(test::read_lines(counts).size(), 1000u);
    EXPECT_GE(most, 1);
    // The largest count that a run noted is the highest overlap seen. It may stay below the limit
    // on a slow machine, so only the upper bound is strict.
    EXPECT_LE(most, static_cast<int>(kMaxRunningImports));
}

// Keeps one short tone for all tests of the suite, so ffmpeg does not have to make it again each
// time. The scripts copy it as their "download" and leave the original alone.
class FakeLinkImport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new test::TempDir();
        test::make_tone(media_->path() + "/door.mp3", 1.0);
    }
    static void TearDownTestSuite() { delete media_; }
    static test::TempDir* media_;
};
// Owned by the suite: created before its first test and deleted after its last. A static member
// needs this definition outside the class.
test::TempDir* FakeLinkImport::media_ = nullptr;

// One import run on this thread, with `wait` between its retries: the job
// as it ended.
ImportJob run_import_here(TestLibrary& lib, const std::string& link, const std::string& browser,
                          const RetryWait& wait) {
    // The id is made here because the job must be in the map before the run, which finds it by id
    // and writes its progress there.
    const std::string id = new_job_id();
    {
        std::lock_guard lock(lib.core()->import_jobs_mutex);
        ImportJob job;
        job.id = id;
        job.url = link;
        lib.core()->import_jobs.insert(id, job);
    }
    // Returns when the import has ended, so the callers need no waiting or polling. The lock from
    // the block above is already released.
    run_url_import_job(id, link, browser, lib.core(), wait);
    std::lock_guard lock(lib.core()->import_jobs_mutex);
    // The copy is made while the lock is held, and the caller can use it without one.
    return *lib.core()->import_jobs.find(id);
}

TEST_F(FakeLinkImport, MetadataFillsTheRowAndEveryRunCarriesTheOptions) {
    TestLibrary lib;
    // The blanks at both ends must be trimmed. They would show up as double blanks in the logged
    // lines compared below.
    test::EnvGuard extractor("NIMBREL_YTDLP_EXTRACTOR_ARGS", " youtube:player_client=web ");
    const std::string log = lib.root() + "/runs.log";
    // Each field tests a rule: an empty uploader gives way to the channel, the number among the
    // tags is dropped, and the duration of 12 must not reach the row.
    const std::string metadata =
        R"(echo '{"title":"Heavy Door Slam","uploader":"","channel":"Foley Co","duration":12,"tags":["door",5,"slam"],"description":"A door."}')";
    test::write_script(lib.core()->paths.tools_dir + "/yt-dlp",
                       fake_ytdlp(log, metadata, "cp '" + media_->path() + "/door.mp3' \"$dir/output.mp3\""));
    // The leading dash would turn the link into an option if "--" did not stand before it in both
    // runs.
    const std::string link = "-https://www.youtube.com/watch?v=d";
    const ImportJob job = run_import_here(lib, link, "firefox", [](std::chrono::milliseconds) {});
    ASSERT_EQ(job.status, "done") << job.error.value_or("");
    EXPECT_EQ(job.progress, 100u);
    const Json& sound = *job.sound;
    EXPECT_EQ(sound["youtube_title"], "Heavy Door Slam");
    EXPECT_EQ(sound["youtube_channel"], "Foley Co");
    // The length of the audio that came (a 1 s tone), not the site's figure.
    EXPECT_NEAR(sound["duration"].get<double>(), 1.0, 0.1);
    EXPECT_EQ(sound["youtube_url"], link);
    // Title, description and the two text tags are all handed to the categorizer. A field lost on
    // the way could change the category, the description or the tags.
    const MediaAnalysis expected = categorize_media_item(MediaItem{"Heavy Door Slam", "A door.", {"door", "slam"}});
    EXPECT_EQ(sound["category"], expected.category);
    EXPECT_EQ(sound["description"], expected.description);
    EXPECT_EQ(sound["tags"], Json(expected.tags));
    EXPECT_EQ(sound["waveform_data"].size(), 200u);

    const auto runs = test::read_lines(log);
    // One run for the metadata and one for the download, in that order. The lines below read both
    // entries.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0],
              "--dump-json --no-download --cookies-from-browser firefox --extractor-args youtube:player_client=web "
              "--sleep-interval 2 --max-sleep-interval 5 -- " + link);
    // The folder name is made of the process id, the job id and a last part that the test cannot
    // know. The line is therefore compared from the front up to that part, and from the back after
    // it.
    const std::string download_prefix =
        "-x --audio-format mp3 --audio-quality 192K --no-playlist --cookies-from-browser firefox --extractor-args "
        "youtube:player_client=web --sleep-interval 2 --max-sleep-interval 5 -o " + lib.core()->paths.library_dir +
        "/.nimbrel-import-" + std::to_string(::getpid()) + "-" + job.id + "-";
    EXPECT_EQ(runs[1].substr(0, download_prefix.size()), download_prefix);
    const std::string download_suffix = "/output.%(ext)s -- " + link;
    // Keeps the subtraction below from wrapping around if the line is shorter than expected.
    ASSERT_GT(runs[1].size(), download_suffix.size());
    EXPECT_EQ(runs[1].substr(runs[1].size() - download_suffix.size()), download_suffix);
}

TEST_F(FakeLinkImport, FailuresEndAsOneReadableErrorAndLeaveNoFileBehind) {
    // `progress` is where the job must stand still after the failure, and so tells in which step
    // it happened: 10 while reading the metadata, 50 after the download, 85 when the row is
    // stored.
    struct Case {
        const char* name;
        std::string metadata, download;
        std::string browser;
        bool break_database;
        std::string error;  // "…" at the end: a prefix
        std::uint32_t progress;
    };
    const std::string ok_meta = R"(echo '{"title":"Glass Break"}')";
    const std::string ok_download = "cp '" + media_->path() + "/door.mp3' \"$dir/output.mp3\"";
    const std::string age = "ERROR: [youtube] x: Sign in to confirm your age";
    // The sign-in text is explained as it is for downloads, with the tool's message kept below.
    // The playlist row prints two JSON objects where one is expected. A .part file does not count
    // as output. In the last row the sound file is complete before the insert fails, so it has to
    // be removed again.
    const std::vector<Case> cases = {
        {"sign-in wanted", "echo '" + age + "' >&2; exit 1", ok_download, "",
         false,
         "YouTube only shows this to signed-in viewers. Sign in to YouTube in your browser, then choose that browser in "
         "Settings \u2192 Audio tools \u2192 Use sign-ins from.\n\nyt-dlp exited with code 1: " + age + "\n",
         10},
        {"playlist", ok_meta + "; " + ok_meta, ok_download, "", false, "Could not read the link's details: …", 10},
        {"no file", ok_meta, "true", "", false, "Download completed but no output file was found", 50},
        {"only a partial file", ok_meta, "printf x > \"$dir/output.mp3.part\"", "", false,
         "Download completed but no output file was found", 50},
        {"database refuses the row", ok_meta, ok_download, "", true, "no such table: sounds", 85},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        const std::string log = lib.root() + "/runs.log";
        test::write_script(lib.core()->paths.tools_dir + "/yt-dlp", fake_ytdlp(log, c.metadata, c.download));
        // Renamed after the library was opened, so the table is there during setup and missing
        // when the import wants to store its row.
        if (c.break_database) lib.exec("ALTER TABLE sounds RENAME TO sounds_elsewhere");
        const std::string id = start_import(lib, Json{{"url", "https://youtu.be/x"}, {"browser", c.browser}});
        auto seen = test::watch_import_job(*lib.core(), id);
        ASSERT_EQ(seen.last.status, "error");
        ASSERT_TRUE(seen.last.error);
        // The ellipsis takes three bytes in UTF-8, hence the 3 in these lines. Only the text
        // before it is compared, because the rest comes from the JSON library.
        if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "\u2026") == 0) {
            const std::string prefix = c.error.substr(0, c.error.size() - 3);
            EXPECT_EQ(seen.last.error->substr(0, prefix.size()), prefix) << *seen.last.error;
        } else {
            EXPECT_EQ(*seen.last.error, c.error);
        }
        EXPECT_EQ(seen.last.progress, c.progress);
        EXPECT_FALSE(seen.last.sound);
        EXPECT_TRUE(test::in_order(seen.statuses, {"pending", "fetching_metadata", "categorizing", "downloading",
                                                   "converting", "generating_waveform", "error"}));
        // Nothing of the job is left in the library but the category's folder:
        // no file, no temporary folder.
        for (const auto& entry : fs::recursive_directory_iterator(lib.core()->paths.library_dir)) {
            if (entry.is_directory() && entry.path().parent_path() == lib.core()->paths.library_dir &&
                entry.path().filename().string()[0] != '.')
                continue;
            ADD_FAILURE() << "left behind: " << entry.path();
        }
    }
}

// A site that cannot be reached is tried again like any passing failure
// (here without the waits between runs), and only then said in the user's
// words, with the tool's own text kept under it.
TEST_F(FakeLinkImport, AnUnreachableSiteEndsInTheUsersWordsAfterItsRetries) {
    TestLibrary lib;
    const std::string log = lib.root() + "/runs.log";
    // The text contains single quotes, so the script below puts it in double quotes. That works
    // because it holds no dollar sign, backtick, backslash or double quote.
    const std::string offline =
        "ERROR: [generic] Unable to download webpage: <urlopen error [Errno -2] Name or service not known> "
        "(caused by URLError(gaierror(-2, 'Name or service not known')))";
    test::write_script(lib.core()->paths.tools_dir + "/yt-dlp",
                       fake_ytdlp(log, "echo \"" + offline + "\" >&2; exit 1", "true"));
    int waits = 0;
    const ImportJob job = run_import_here(lib, "https://youtu.be/x", "", [&](std::chrono::milliseconds) { ++waits; });
    EXPECT_EQ(job.status, "error");
    EXPECT_EQ(job.error.value_or(""),
              "Could not reach the site. Check your internet connection and try again.\n\nyt-dlp exited with code 1: " +
                  offline + "\n");
    // Still at the metadata step: the download body "true" is never reached.
    EXPECT_EQ(job.progress, 10u);
    // Eight runs have seven waits between them, and none after the last.
    EXPECT_EQ(waits, 7);
    EXPECT_EQ(test::read_lines(log).size(), 8u);
}

// Once the row is stored it refers to the file. Removing the file because of a later error would
// leave a sound in the library that cannot be played.
TEST_F(FakeLinkImport, AFileWhoseRowIsInStaysEvenWhenReadingTheRowBackFails) {
    TestLibrary lib;
    test::write_script(lib.core()->paths.tools_dir + "/yt-dlp",
                       fake_ytdlp(lib.root() + "/runs.log", R"(echo '{"title":"Glass Break"}')",
                                  "cp '" + media_->path() + "/door.mp3' \"$dir/output.mp3\""));
    // Rows go into the table behind a view that cannot be read, so the INSERT
    // succeeds and the read-back fails.
    lib.exec("ALTER TABLE sounds RENAME TO sounds_kept");
    // The view takes over the name that the rename has just freed. Its condition calls
    // json_extract on text that is not JSON, so reading fails with "malformed JSON". The trigger
    // is needed because SQLite does not insert into a view without one.
    lib.exec("CREATE VIEW sounds AS SELECT * FROM sounds_kept WHERE json_extract('x', '$') IS NULL");
    lib.exec("CREATE TRIGGER sounds_insert INSTEAD OF INSERT ON sounds BEGIN "
             "INSERT INTO sounds_kept (name, filename, filepath, category, subcategory, tags, description, duration, "
             "file_size, waveform_data, youtube_url, youtube_title, youtube_channel) VALUES (NEW.name, NEW.filename, "
             "NEW.filepath, NEW.category, NEW.subcategory, NEW.tags, NEW.description, NEW.duration, NEW.file_size, "
             "NEW.waveform_data, NEW.youtube_url, NEW.youtube_title, NEW.youtube_channel); END");
    const std::string id = start_import(lib, Json{{"url", "https://youtu.be/x"}});
    auto seen = test::watch_import_job(*lib.core(), id);
    ASSERT_EQ(seen.last.status, "error");
    EXPECT_EQ(seen.last.error, "malformed JSON");
    EXPECT_FALSE(seen.last.sound);

    std::vector<std::string> stored;
    {
        std::lock_guard lock(lib.core()->db_mutex);
        // Asks the renamed table directly, since the view would fail here just as it did for the
        // import.
        auto stmt = lib.core()->db.prepare("SELECT filepath FROM sounds_kept");
        ASSERT_TRUE(stmt) << stmt.error();
        while (true) {
            // A step has three outcomes: an error, which stops the test, false when there are no
            // more rows, and true when a row can be read.
            auto row = stmt->step();
            ASSERT_TRUE(row) << row.error();
            if (!*row) break;
            stored.push_back(stmt->column_text(0));
        }
    }
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_TRUE(fs::is_regular_file(stored[0])) << stored[0];
    // The same size as the tone shows that the complete file was kept, not an empty or cut one.
    EXPECT_EQ(fs::file_size(stored[0]), fs::file_size(media_->path() + "/door.mp3"));
}

// ---- Metadata ----

TEST(ImportMetadata, EachFieldFallsBackOnItsOwn) {
    // Each case lists all five fields, so a row also proves that one bad field leaves the others
    // alone.
    struct Case {
        const char* json;
        std::string title, channel, description;
        double duration;
        std::vector<std::string> tags;
    };
    // An empty string or 0 as uploader counts as missing, and the channel is asked next. The
    // number 5 does not: it is taken, turns out not to be text and gives "Unknown" although a
    // channel is there. A duration in quotes counts as 0, tags keep only their strings, and valid
    // JSON that is not an object gives all the fallbacks.
    const std::vector<Case> cases = {
        {R"({})", "Unknown", "Unknown", "", 0, {}},
        {R"({"title":"","uploader":"","channel":"Chan"})", "Unknown", "Chan", "", 0, {}},
        {R"({"title":"T","uploader":"Up","channel":"Chan"})", "T", "Up", "", 0, {}},
        {R"({"uploader":5,"channel":"Chan"})", "Unknown", "Unknown", "", 0, {}},
        {R"({"uploader":0,"channel":"Chan"})", "Unknown", "Chan", "", 0, {}},
        {R"({"channel":""})", "Unknown", "Unknown", "", 0, {}},
        {R"({"duration":12})", "Unknown", "Unknown", "", 12, {}},
        {R"({"duration":12.5})", "Unknown", "Unknown", "", 12.5, {}},
        {R"({"duration":"12"})", "Unknown", "Unknown", "", 0, {}},
        {R"({"description":"","tags":["a",1,null,"b"]})", "Unknown", "Unknown", "", 0, {"a", "b"}},
        {R"({"description":7,"tags":"a"})", "Unknown", "Unknown", "", 0, {}},
        {R"(["title"])", "Unknown", "Unknown", "", 0, {}},
        {R"("text")", "Unknown", "Unknown", "", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The line break is added because the tool ends its output with one, and it must not count
        // as a second document.
        auto meta = parse_import_metadata(std::string(c.json) + "\n");
        ASSERT_TRUE(meta) << meta.error();
        EXPECT_EQ(meta->title, c.title);
        EXPECT_EQ(meta->channel, c.channel);
        EXPECT_EQ(meta->description, c.description);
        EXPECT_EQ(meta->duration, c.duration);
        EXPECT_EQ(meta->tags, c.tags);
    }
    // Nothing at all, two documents and one that breaks off: these are errors, unlike odd values
    // inside valid JSON.
    for (const char* bad : {"", "{\"title\":\"a\"}\n{\"title\":\"b\"}\n", "{\"title\":"}) {
        auto meta = parse_import_metadata(bad);
        ASSERT_FALSE(meta) << bad;
        EXPECT_EQ(meta.error().rfind("Could not read the link's details: ", 0), 0u) << meta.error();
        // The JSON library starts its messages with a bracketed tag of its own, which must not
        // reach the user.
        EXPECT_EQ(meta.error().find("[json.exception"), std::string::npos) << meta.error();
    }
}

}  // namespace
}  // namespace nb

/*
 * Checks how a pasted link becomes a media file with a sidecar in the downloads folder, from the
 * whole program down to single helpers. The first tests post links to the API and let yt-dlp fetch
 * from a local server, then look at the finished job and at the disk. The next ones put a shell
 * script in yt-dlp's place and call the download or the job runner directly, for failures, retries
 * and odd output. The last ones feed plain values to the helpers that read progress, catch the
 * title, pick the output and build the command line. Jobs live in a map guarded by
 * converter_mutex, so a job is inserted before its run starts and read under that lock wherever
 * workers may be active.
 */
#include "core/converter/link_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <re2/re2.h>

#include "core/converter/convert_job.h"
#include "core/converter/output_names.h"
#include "core/converter/queue.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::sidecar_without_time;
using test::TestLibrary;

// Checks what has to hold once a test's jobs have ended, whether they succeeded or failed: no
// temporary folder among the downloads, no worker still counted and no output path still reserved.
// Call it without holding converter_mutex, because it takes that lock itself.
void expect_clean_queue(TestLibrary& lib) {
    // Searching backwards from position 0 can match only at position 0, so rfind works here as a
    // "starts with" test.
    for (const auto& name : test::folder_names(lib.core()->paths.downloads_dir))
        EXPECT_NE(name.rfind(".nimbrel-convert-", 0), 0u) << name;
    // A worker counts itself out just after its job reads "done".
    EXPECT_TRUE(test::wait_for(
        [&] {
            std::lock_guard lock(lib.core()->converter_mutex);
            return lib.core()->converter.running == 0;
        },
        std::chrono::seconds(10)));
    // Taken after the wait and not before it: the polling above locks the same mutex, and a worker
    // could not count itself out while this thread held it.
    std::lock_guard lock(lib.core()->converter_mutex);
    EXPECT_TRUE(lib.core()->converter.reserved_paths.empty());
}

// ---- The real yt-dlp, downloading from a local server ----

class RealLinkDownload : public test::ServedMediaSuite<RealLinkDownload> {
public:
    // The class hands itself to its base as a template argument, which lets the base call this
    // static function without an object. The file names matter: the links below end in them, and
    // the part before the dot comes back as the title.
    static void make_media_files(const std::string& d) {
        test::make_media({"-f", "lavfi", "-i", "sine=frequency=500:duration=2", "-c:a", "aac", d + "/rain.m4a"});
        // Two generated inputs, picture and tone, go into one file. The AAC sound track is what
        // the mp4 case later finds when it probes the finished download.
        test::make_media({"-f", "lavfi", "-i", "color=c=red:s=160x120:d=2", "-f", "lavfi", "-i",
                          "sine=frequency=300:duration=2", "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", d + "/clip.mp4"});
    }
};

TEST_F(RealLinkDownload, LinksBecomeFilesWithSidecarsOrOneReadableError) {
    // An empty error_part marks a case that must succeed. Otherwise the first three strings are
    // not looked at, and error_part has to occur somewhere in the job's error.
    struct Case {
        Json body;
        std::string file_name, codec, sidecar, error_part;
    };
    const std::string yt = "https://www.youtube.com/watch?v=rain.m4a";
    const std::string tt = "https://www.tiktok.com/@someone/video/clip.mp4";
    // The codec is that of the sound, so the mp4 case expects "aac". The sidecar holds what was
    // made and not what was asked for: the flac request is recorded as mp3, and a bitrate that is
    // not usable is recorded as null.
    const std::vector<Case> cases = {
        {Json{{"url", yt}, {"format", "mp3"}, {"bitrate", "128"}}, "rain.mp3", "mp3",
         R"({"sourceUrl":"https://www.youtube.com/watch?v=rain.m4a","title":"rain","format":"mp3","bitrate":"128"})", ""},
        {Json{{"url", tt}, {"format", "mp4"}, {"videoQuality", "best"}}, "clip.mp4", "aac",
         R"({"sourceUrl":"https://www.tiktok.com/@someone/video/clip.mp4","title":"clip","format":"mp4","bitrate":null})", ""},
        // Formats other than mp4 are audio downloads; the bitrate is yt-dlp's to read.
        {Json{{"url", yt}, {"format", "flac"}, {"bitrate", "lots"}}, "rain.mp3", "mp3",
         R"({"sourceUrl":"https://www.youtube.com/watch?v=rain.m4a","title":"rain","format":"mp3","bitrate":null})", ""},
        {Json{{"url", "https://www.youtube.com/watch?v=missing.mp3"}}, "", "", "", "HTTP Error 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json_dump(c.body));
        // A new library for each case keeps the exact folder listings below valid. With a shared
        // one, the flac case would find rain.mp3 already there and end up as "rain (1).mp3".
        TestLibrary lib;
        test::install_ytdlp_wrapper(lib.core()->paths.tools_dir, *server_);
        ApiResponse r = lib.request("POST", "/api/convert", {}, c.body);
        ASSERT_EQ(r.status, 200) << json_dump(r.body);
        auto seen = test::watch_convert_job(*lib.core(), r.body["jobIds"][0].get<std::string>());
        ASSERT_TRUE(seen.found);
        // No single run shows all five states, since "done" and "error" exclude each other. This
        // is therefore a check of order and not of completeness.
        EXPECT_TRUE(test::in_order(seen.statuses, {"pending", "downloading", "converting", "done", "error"}))
            << ::testing::PrintToString(seen.statuses);
        EXPECT_TRUE(test::never_falls(seen.progress)) << ::testing::PrintToString(seen.progress);
        const ConvertJob& job = seen.last;
        const std::string downloads = lib.core()->paths.downloads_dir;
        if (c.error_part.empty()) {
            ASSERT_EQ(job.status, "done") << job.message;
            EXPECT_EQ(job.progress, 100.0);
            EXPECT_EQ(job.message, "Saved: " + c.file_name);
            EXPECT_EQ(job.file_path, downloads + "/" + c.file_name);
            EXPECT_EQ(test::probe_audio(downloads + "/" + c.file_name).codec, c.codec);
            EXPECT_EQ(sidecar_without_time(downloads + "/" + c.file_name), c.sidecar);
            // The exact listing also proves that no partial or intermediate file was left beside
            // the two wanted ones.
            EXPECT_EQ(test::folder_names(downloads), (std::vector<std::string>{c.file_name, c.file_name + ".meta.json"}));
        } else {
            EXPECT_EQ(job.status, "error");
            // Stops the test here if there is no error text, because the next lines dereference
            // it.
            ASSERT_TRUE(job.error);
            EXPECT_NE(job.error->find(c.error_part), std::string::npos) << *job.error;
            EXPECT_EQ(job.message, *job.error);
            EXPECT_EQ(test::folder_names(downloads), std::vector<std::string>{});
        }
        expect_clean_queue(lib);
    }
}

TEST_F(RealLinkDownload, TwoDownloadsOfOneTitleGetTwoNames) {
    TestLibrary lib;
    test::install_ytdlp_wrapper(lib.core()->paths.tools_dir, *server_);
    const std::string yt = "https://www.youtube.com/watch?v=rain.m4a";
    // One request with the same link twice makes two jobs that may run side by side, so both may
    // want rain.mp3 at the same moment. Neither format nor bitrate is sent, and the sidecars show
    // what is used then: mp3 at 192.
    ApiResponse r = lib.request("POST", "/api/convert", {}, Json{{"urls", {yt, yt}}});
    ASSERT_EQ(r.status, 200);
    // A set, because either job may get the plain name. If both had taken the same one, the set
    // would hold a single entry and the comparison below would fail.
    std::set<std::string> names;
    for (const auto& id : r.body["jobIds"]) {
        auto seen = test::watch_convert_job(*lib.core(), id.get<std::string>());
        ASSERT_EQ(seen.last.status, "done") << seen.last.message;
        names.insert(*seen.last.file_name);
        EXPECT_EQ(sidecar_without_time(*seen.last.file_path),
                  R"({"sourceUrl":"https://www.youtube.com/watch?v=rain.m4a","title":"rain","format":"mp3","bitrate":"192"})");
    }
    EXPECT_EQ(names, (std::set<std::string>{"rain.mp3", "rain (1).mp3"}));
    expect_clean_queue(lib);
}

// ---- Stand-ins for what a real run cannot show ----

// A yt-dlp that logs each run's arguments as one line, finds the folder of
// its "-o" template and then runs `body`.
std::string fake_ytdlp(const std::string& log, const std::string& body) {
    // "$*" joins the arguments with blanks, which gives one log line per run. The loop remembers
    // the previous argument, so the one after "-o" is the output template, and its folder is in
    // $dir by the time `body` runs. The log path stands in single quotes and must not contain one.
    // The exit status of `body` becomes that of the tool.
    return "#!/bin/bash\n"
           "echo \"$*\" >> '" + log + "'\n"
           "out=''; prev=''\n"
           "for a in \"$@\"; do [ \"$prev\" = '-o' ] && out=\"$a\"; prev=\"$a\"; done\n"
           "dir=$(dirname \"$out\")\n" +
           body;
}

// What one direct call leaves to check: its result, the pauses it asked for, one logged line per
// start of the tool, and a copy of the job as it stood at the end.
struct DirectRun {
    Status outcome;
    std::vector<std::chrono::seconds> waits;
    std::vector<std::string> runs;
    ConvertJob job;
};

// Calls the download itself (no queue), with waits only recorded.
DirectRun run_download(TestLibrary& lib, const std::string& body, const std::string& link, const std::string& format) {
    const std::string log = lib.root() + "/runs.log";
    test::write_script(lib.core()->paths.tools_dir + "/yt-dlp", fake_ytdlp(log, body));
    ConvertTask task;
    task.id = new_job_id();
    task.url = link;
    task.format = format;
    // Both settings are filled in whatever the format is. An mp3 command line uses the bitrate and
    // an mp4 one the height, as the argument tests at the end show.
    task.bitrate = "192";
    task.video_quality = "1080";
    {
        // The job has to be in the map before the download starts, because progress and the final
        // name are written to it by id. The inner block ends the lock before the download runs.
        std::lock_guard lock(lib.core()->converter_mutex);
        ConvertJob job;
        job.id = task.id;
        job.url = link;
        job.format = format;
        lib.core()->converter.jobs.insert(task.id, job);
    }
    DirectRun out;
    const std::string temp = convert_temp_folder(lib.core()->paths.downloads_dir, task.id);
    // Filled in by the download when it claims an output path. The claim outlives the call, so
    // whoever called has to give it back, as is done below.
    std::optional<std::string> reserved;
    // Everything but "mp4" is treated as an mp3 download here. The last argument stands in for
    // sleeping, so a case with five runs and ten seconds of pauses finishes at once.
    out.outcome = download_with_ytdlp(temp, lib.core(), task, temp + "/output.%(ext)s", format == "mp4" ? "mp4" : "mp3",
                                      reserved, [&](std::chrono::seconds s) { out.waits.push_back(s); });
    if (reserved) release_output_path(*lib.core(), *reserved);
    out.runs = test::read_lines(log);
    // Taken only after the reservation has been released. The job is copied while the lock is
    // held, so the caller can read it freely afterwards.
    std::lock_guard lock(lib.core()->converter_mutex);
    out.job = *lib.core()->converter.jobs.find(task.id);
    return out;
}

TEST(FakeLinkDownload, RetriesOnlyPassingFailuresWithGrowingPauses) {
    using std::chrono::seconds;
    // `failure` is the full text the download returns. The rows show where it comes from: standard
    // error first, then standard output, and the exit code when both are empty.
    struct Case {
        const char* name;
        std::string link;
        std::string body;
        std::string failure;
        std::size_t runs;
        bool sleep_requests;  // runs after the first start with the pause group
    };
    // The mixed case is deliberate: the host has to be recognised as TikTok regardless of case, or
    // the retries would lack the --sleep-requests group.
    const std::string tt = "https://www.TikTok.com/@u/video/1";
    const std::string yt = "https://www.youtube.com/watch?v=1";
    // A passing failure such as 429 gets five runs, any other a single one. The "blocked" row
    // holds both kinds of text, and the final one wins: "Private Account" stops the retries
    // although "Read timed out" is there too. The crash row ends by signal 11 (SIGSEGV), which is
    // reported as code -11.
    const std::vector<Case> cases = {
        {"tiktok 429", tt, "echo 'ERROR: [TikTok] 1: HTTP Error 429: Too Many Requests' >&2; exit 1\n",
         "ERROR: [TikTok] 1: HTTP Error 429: Too Many Requests\n", 5, true},
        {"youtube 429", yt, "echo 'ERROR: [youtube] 1: HTTP Error 429' >&2; exit 1\n", "ERROR: [youtube] 1: HTTP Error 429\n",
         5, false},
        {"blocked", yt, "echo 'Read timed out. Private Account' >&2; exit 1\n", "Read timed out. Private Account\n", 1, false},
        {"not passing", yt, "echo 'ERROR: Unsupported URL: x' >&2; exit 1\n", "ERROR: Unsupported URL: x\n", 1, false},
        {"silent failure", yt, "exit 1\n", "Process exited with code 1", 1, false},
        {"standard output only", yt, "echo oops; exit 2\n", "oops\n", 1, false},
        {"crash", yt, "kill -SEGV $$\n", "Process exited with code -11", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        DirectRun run = run_download(lib, c.body, c.link, "mp3");
        ASSERT_FALSE(run.outcome);
        EXPECT_EQ(run.outcome.error(), c.failure);
        ASSERT_EQ(run.runs.size(), c.runs);
        std::vector<seconds> expected_waits;
        // The pause before run i+1 is i seconds: five runs give 1, 2, 3 and 4, and a single run
        // gives none.
        for (std::size_t i = 1; i < c.runs; ++i) expected_waits.push_back(seconds(i));
        EXPECT_EQ(run.waits, expected_waits);
        for (std::size_t i = 0; i < run.runs.size(); ++i) {
            // An ordinary command line starts with --no-playlist, so the pause group must come
            // right before it. For TikTok, run 0 goes without the group and runs 1 to 4 have it.
            const bool paused = run.runs[i].rfind("--sleep-requests 1 --no-playlist", 0) == 0;
            EXPECT_EQ(paused, c.sleep_requests && i > 0) << run.runs[i];
            // The link must close the line, right after "-- ". The three extra characters are
            // those two dashes and the blank: a link of 33 characters is compared with the last
            // 36. The length is tested first because the subtraction is unsigned and would wrap on
            // a shorter line.
            EXPECT_TRUE(run.runs[i].size() >= c.link.size() + 3 &&
                        run.runs[i].compare(run.runs[i].size() - c.link.size() - 3, std::string::npos, "-- " + c.link) == 0)
                << run.runs[i];
        }
        // A failed download only returns its error and leaves the job as it was. Turning it into
        // status "error" is up to run_convert_job, tested further down.
        EXPECT_EQ(run.job.status, "downloading");
        EXPECT_EQ(run.job.progress, 5.0);
    }
}

TEST(FakeLinkDownload, OutputKeepsItsRealKindAndTitleFromTheStream) {
    struct Case {
        const char* name;
        std::string format;
        std::string body;
        std::string file_name;  // "media_" means media_<milliseconds>.<ext>
        std::string sidecar_format;
        // Json and not a string, because the expected value may be null: a bitrate is recorded for
        // an mp3 file, but not for m4a or mp4.
        Json bitrate;
    };
    const std::string title = "echo '__NIMBREL_TITLE__Song: Title #1'\n";
    // Well past the 64 KiB the runner keeps of standard output.
    const std::string flood = "for i in $(seq 1 4000); do echo \"[download]  50.0% of 10.00MiB at 1.00MiB/s ETA 00:05 line $i\"; done\n";
    // The colon and the # of the title do not survive into the file name. The flood is at least
    // 4000 lines of 60 bytes, about 240,000 bytes, so the title has to be caught while the stream
    // passes and not looked up afterwards in the part that was kept.
    const std::vector<Case> cases = {
        {"mp3 left", "mp3", title + "printf x > \"$dir/output.mp3\"\n", "Song Title 1.mp3", "mp3", "192"},
        {"only m4a left", "mp3", title + "printf x > \"$dir/output.m4a\"\n", "Song Title 1.m4a", "m4a", nullptr},
        {"mp3 preferred", "mp3", title + "printf x > \"$dir/output.webm\"; printf x > \"$dir/output.mp3\"\n",
         "Song Title 1.mp3", "mp3", "192"},
        {"video", "mp4", title + "printf x > \"$dir/output.mp4\"; printf x > \"$dir/output.f1.mp4.part\"\n",
         "Song Title 1.mp4", "mp4", nullptr},
        {"title before a long output", "mp3", title + flood + "printf x > \"$dir/output.mp3\"\n", "Song Title 1.mp3", "mp3", "192"},
        {"blank title", "mp3", "echo '__NIMBREL_TITLE__   '\nprintf x > \"$dir/output.mp3\"\n", "media_", "mp3", "192"},
        {"no title line", "mp3", "printf x > \"$dir/output.mp3\"\n", "media_", "mp3", "192"},
        {"title with blanks", "mp3", "printf '__NIMBREL_TITLE__   Rain  \\r\\n'\nprintf x > \"$dir/output.mp3\"\n",
         "Rain.mp3", "mp3", "192"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        DirectRun run = run_download(lib, c.body, "https://youtu.be/x", c.format);
        ASSERT_TRUE(run.outcome) << run.outcome.error();
        ASSERT_TRUE(run.job.file_name);
        const std::string name = *run.job.file_name;
        if (c.file_name == "media_") {
            // The generated name contains the clock, so only its shape can be checked.
            // Milliseconds since 1970 have 13 digits for any present-day date. Both rows that get
            // here ask for mp3, hence the fixed ending.
            static const RE2 generated(R"(media_\d{13}\.mp3)");
            EXPECT_TRUE(RE2::FullMatch(name, generated)) << name;
        } else {
            EXPECT_EQ(name, c.file_name);
        }
        EXPECT_EQ(run.job.status, "done");
        EXPECT_EQ(run.job.message, "Saved: " + name);
        // The sidecar's title is the cleaned name and not the text from the stream: "Song Title
        // 1.mp3" gives "Song Title 1". The generated media_ names serve as titles in the same way.
        const std::string stem = name.substr(0, name.rfind('.'));
        Json expected = {{"sourceUrl", "https://youtu.be/x"}, {"title", stem}, {"format", c.sidecar_format}, {"bitrate", c.bitrate}};
        // Compared as text, so the order of the keys counts as well as their values.
        EXPECT_EQ(sidecar_without_time(*run.job.file_path), json_dump(expected));
    }
}

// Goes through run_convert_job, one level above the download, because that is where a failure is
// put on the job and the temporary folder is cleared away.
TEST(FakeLinkDownload, FailureTextsGetTheirExplanationOnTheJob) {
    struct Case {
        std::string browser;
        std::string stderr_text;
        std::string error;
    };
    const std::string age = "ERROR: [youtube] abc: Sign in to confirm your age";
    // A recognised failure gets its explanation first, then a blank line and the tool's own text.
    // The same sign-in error reads differently with and without a chosen browser. The last row is
    // not recognised, so it stays alone, freed of its colour codes. The line break that the script
    // prints is gone from the end in all four.
    const std::vector<Case> cases = {
        {"firefox", age,
         "YouTube still wants a sign-in. Make sure you're signed in to YouTube in Firefox, then try again.\n\n" + age},
        {"", age,
         "YouTube only shows this to signed-in viewers. Sign in to YouTube in your browser, then choose that browser in "
         "Settings \u2192 Audio tools \u2192 Use sign-ins from.\n\n" + age},
        {"chrome", "ERROR: could not find chrome cookies database",
         "Couldn't read your Chrome sign-ins. Close the browser and try again. If it still fails, Chromium browsers often "
         "block this: sign in with Firefox and choose it in Settings \u2192 Audio tools.\n\n"
         "ERROR: could not find chrome cookies database"},
        {"", "\x1b[0;31mERROR:\x1b[0m Unsupported URL", "ERROR: Unsupported URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stderr_text);
        TestLibrary lib;
        const std::string log = lib.root() + "/runs.log";
        // The text is an argument of printf and not its format, so a % or a backslash in it would
        // stay as it is. It must not contain a single quote.
        std::string body = "printf '%s\\n' '" + c.stderr_text + "' >&2; exit 1\n";
        test::write_script(lib.core()->paths.tools_dir + "/yt-dlp", fake_ytdlp(log, body));
        ConvertTask task;
        task.id = new_job_id();
        task.url = "https://www.youtube.com/watch?v=abc";
        task.format = "mp3";
        task.bitrate = "192";
        task.video_quality = "1080";
        task.browser = c.browser;
        {
            std::lock_guard lock(lib.core()->converter_mutex);
            ConvertJob job;
            job.id = task.id;
            lib.core()->converter.jobs.insert(task.id, job);
        }
        run_convert_job(task, lib.core());
        // `find` gives a pointer into the map, so the lock stays held for as long as `job` is
        // read.
        std::lock_guard lock(lib.core()->converter_mutex);
        const ConvertJob* job = lib.core()->converter.jobs.find(task.id);
        EXPECT_EQ(job->status, "error");
        EXPECT_EQ(job->error, c.error);
        EXPECT_EQ(job->message, c.error);
        const auto runs = test::read_lines(log);
        ASSERT_EQ(runs.size(), 1u);
        // Both sides are truth values: the option has to be in the logged line exactly when a
        // browser was chosen. Searching up to --print also fixes its place in the command.
        EXPECT_EQ(runs[0].find("--cookies-from-browser " + c.browser + " --print") != std::string::npos, !c.browser.empty());
        EXPECT_FALSE(fs::exists(convert_temp_folder(lib.core()->paths.downloads_dir, task.id)));
    }
}

// ---- Helpers of the download ----

TEST(YtdlpProgressLine, DownloadAndPostProcessingLinesMoveTheJob) {
    // `start` is the job's progress before the chunk arrives. Status and message start out as
    // "downloading" and "Downloading..." in every case.
    struct Case {
        const char* name;
        std::string format;
        double start;
        std::string chunk;
        std::string status;
        double progress;
        std::string message;
    };
    // A percentage p becomes 5 + 0.84 * p: 45.3 gives 43.052, 20 gives 21.8 and 100 gives 89,
    // which leaves room for the steps that follow. Progress never goes down: 10 % would be 13.4,
    // so a job at 60 stays there while its message still changes. A percentage on a line without
    // the [download] mark is ignored.
    const std::vector<Case> cases = {
        {"45.3 %", "mp3", 5, "[download]  45.3% of 3.00MiB at 1.00MiB/s ETA 00:02\n", "downloading", 43.052,
         "Downloading... 45.3%"},
        {"100 %", "mp3", 5, "[download] 100% of 3.00MiB in 00:00:02\r\n", "downloading", 89, "Downloading... 100%"},
        {"destination line", "mp3", 5, "[download] Destination: /tmp/output.m4a\n", "downloading", 5, "Downloading..."},
        {"never lower", "mp3", 60, "[download]  10.0% of 3.00MiB\n", "downloading", 60, "Downloading... 10%"},
        {"two lines, both count", "mp3", 5, "[download]  10.0% of 3MiB\n[download]  20.0% of 3MiB\n", "downloading", 21.8,
         "Downloading... 20%"},
        {"extract audio", "mp3", 50, "[ExtractAudio] Destination: output.mp3\n", "converting", 90, "Converting to MP3..."},
        {"merger on video", "mp4", 95, "[Merger] Merging formats into \"output.mp4\"\n", "converting", 95,
         "Finalizing video..."},
        {"other text", "mp3", 5, "[youtube] abc: Downloading webpage 50%\n", "downloading", 5, "Downloading..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare state is enough here, as the function needs only the job map. No worker exists,
        // so the test reads and writes the map without locking.
        CoreState core;
        ConvertJob job;
        job.id = "j";
        job.format = c.format;
        job.status = "downloading";
        job.progress = c.start;
        job.message = "Downloading...";
        core.converter.jobs.insert("j", job);
        ytdlp_progress_line(core, "j", c.chunk);
        const ConvertJob* after = core.converter.jobs.find("j");
        EXPECT_EQ(after->status, c.status);
        EXPECT_DOUBLE_EQ(after->progress, c.progress);
        EXPECT_EQ(after->message, c.message);
    }
}

TEST(TitleCatcher, FindsTheFirstMarkedLineHoweverTheStreamIsCut) {
    // The wanted line sits behind a first line of 70,000 bytes and before a second marked one. Its
    // blanks must come back untouched, since trimming happens later, and only the "\r\n" is
    // dropped. The accented letter takes two bytes, which the smallest cut separates.
    const std::string stream = std::string(70000, 'x') + "\n[download] 1%\n__NIMBREL_TITLE__  Thunder \xc3\xa9 Roll \r\n"
                               "__NIMBREL_TITLE__Second\n" + std::string(9000, 'y');
    // The cuts aim at borders: 1 splits everything, 17 is the length of the marker itself, and
    // 70001 ends the first piece exactly after the first line break.
    for (std::size_t cut : {1u, 7u, 17u, 4096u, 8192u, 70001u}) {
        TitleCatcher catcher;
        for (std::size_t at = 0; at < stream.size(); at += cut) catcher.feed(std::string_view(stream).substr(at, cut));
        catcher.finish();
        ASSERT_TRUE(catcher.title()) << cut;
        EXPECT_EQ(*catcher.title(), "  Thunder \xc3\xa9 Roll ") << cut;
    }
    // Here the marker is split between two calls and no line break follows, so the title is
    // complete only once `finish` closes the last line.
    TitleCatcher last_line;
    last_line.feed("noise\n__NIMBREL_TI");
    last_line.feed("TLE__End");
    last_line.finish();
    EXPECT_EQ(last_line.title(), "End");
    // A line break inside the marker makes two ordinary lines of it, so the pieces must not be
    // joined across it.
    TitleCatcher none;
    none.feed("__NIMBREL_TITL\nE__No\n");
    none.finish();
    EXPECT_FALSE(none.title());
}

TEST(PickDownloadOutput, PrefersTheWantedKindAndSkipsPartials) {
    struct Case {
        std::vector<std::string> names;
        std::string ext;
        std::optional<std::string> picked;
    };
    // The wanted extension wins wherever it stands in the list and in either case, as output.MP4
    // shows. Without it another finished file is taken; for mp4 that is output.f2.webm, although
    // output.m4a comes earlier. Names ending in .part, or not starting with "output.", do not
    // count, and with nothing left the result is empty.
    const std::vector<Case> cases = {
        {{"output.webm", "output.mp3"}, "mp3", "output.mp3"},
        {{"output.m4a"}, "mp3", "output.m4a"},
        {{"output.MP4", "output.f1.webm"}, "mp4", "output.MP4"},
        {{"output.webm.part", "output.m4a", "output.f2.webm"}, "mp4", "output.f2.webm"},
        {{"output.mp3.part", "other.mp3", "output"}, "mp3", std::nullopt},
        {{}, "mp3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_download_output(c.names, c.ext), c.picked);
}

TEST(YtdlpDownloadArgs, AudioAndVideoCommandLines) {
    ConvertTask audio;
    // The leading dash would make yt-dlp read this link as an option. The "--" placed before it in
    // the expected list prevents that.
    audio.url = "-https://youtu.be/x";
    audio.format = "mp3";
    audio.bitrate = "320";
    audio.browser = "firefox";
    const std::vector<std::string> base = {"--no-playlist", "--no-warnings", "--newline", "--progress", "--retries", "10",
                                           "--fragment-retries", "10", "--extractor-retries", "3", "--file-access-retries",
                                           "3", "--concurrent-fragments", "4"};
    // The vectors are compared whole, so the order of the options is fixed along with their
    // values. The bitrate "320" is passed on as "320K".
    std::vector<std::string> expected = base;
    for (const char* a : {"--cookies-from-browser", "firefox", "--print", "before_dl:__NIMBREL_TITLE__%(title)s", "-o",
                          "/t/output.%(ext)s", "--format", "bestaudio[ext=m4a]/bestaudio/best", "--extract-audio",
                          "--audio-format", "mp3", "--audio-quality", "320K", "--", "-https://youtu.be/x"})
        expected.push_back(a);
    EXPECT_EQ(ytdlp_download_args(audio, "/t/output.%(ext)s", "mp3"), expected);

    ConvertTask video;
    video.url = "https://youtu.be/x";
    video.format = "mp4";
    video.video_quality = "1080";
    // Starts again from the shared options. No browser is set on this task, so the cookie option
    // must be absent altogether and not present with an empty value.
    expected = base;
    for (const char* a : {"--print", "before_dl:__NIMBREL_TITLE__%(title)s", "-o", "/t/output.%(ext)s", "--format",
                          "bestvideo[height<=1080][ext=mp4]+bestaudio[ext=m4a]/best[height<=1080][ext=mp4]/"
                          "best[height<=1080]/best",
                          "--merge-output-format", "mp4", "--", "https://youtu.be/x"})
        expected.push_back(a);
    EXPECT_EQ(ytdlp_download_args(video, "/t/output.%(ext)s", "mp4"), expected);
    // "best" drops the height filter from each alternative. The last two, best[height<=1080] and
    // best, then read the same, which explains the doubled ending.
    EXPECT_EQ(ytdlp_video_format("best"), "bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best/best");
}

}  // namespace
}  // namespace nb

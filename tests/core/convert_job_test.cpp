/*
 * Runs audio conversions end to end, through the request route and real or scripted ffmpeg
 * programs, then compares the last job record with what is left in the downloads folder. The
 * fixture makes its media once, convert() posts the paths and watches each returned job to its
 * end, and the test bodies check the outcome. Worker threads change the same converter state, so a
 * test that looks at jobs, reserved names or the running count while workers may be alive takes
 * converter_mutex first. The plain tests at the end call the progress, argument, failure text and
 * file name helpers directly, without starting a process.
 */
#include "core/converter/convert_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <re2/re2.h>

#include "core/converter/queue.h"
#include "core/job_routes.h"
#include "support/database_bytes.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::sidecar_without_time;
using test::TestLibrary;

// Media made once by the real ffmpeg for the whole suite.
class ConvertJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new test::TempDir();
        const std::string d = media_->path();
        test::make_tone(d + "/tone.wav", 2.0);
        test::make_tone(d + "/Rain.wav", 1.0, 880);
        // The clip carries a video stream beside its AAC sound, so converting it shows that the
        // picture is dropped and only the sound is kept.
        test::make_media({"-f", "lavfi", "-i", "color=c=blue:s=160x120:d=2", "-f", "lavfi", "-i",
                          "sine=frequency=300:duration=2", "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", d + "/clip.mp4"});
        // With a video stream and no sound, this file is readable but gives the audio map nothing
        // to match, which is what leads to the "no audio" error.
        test::make_media({"-f", "lavfi", "-i", "color=c=black:s=160x120:d=1", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", d + "/silent.mp4"});
        // Plain text under an audio extension. The route still answers 200 for it, so the refusal
        // has to come from ffmpeg and show up in the job record.
        test::write_file(d + "/song.wav", "this is a text file, not audio\n");
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    static std::string media(const std::string& name) { return media_->path() + "/" + name; }

    // Starts file conversions through the route and waits for each job's end.
    static std::vector<test::Observed<ConvertJob>> convert(TestLibrary& lib, const Json& body) {
        ApiResponse r = lib.request("POST", "/api/convert/files", {}, body);
        // An ASSERT can't be used in a function that returns a value, so the failure is recorded
        // here and the early return below keeps the loop from looking for jobIds in an error body.
        // Callers then see an empty list, which is why they assert its size before they index it.
        EXPECT_EQ(r.status, 200) << json_dump(r.body);
        std::vector<test::Observed<ConvertJob>> out;
        if (r.status != 200) return out;
        // The jobs are watched one after another although they run in the background, so a later
        // one may have moved on, or even ended, before its own watch begins.
        for (const auto& id : r.body["jobIds"]) out.push_back(test::watch_convert_job(*lib.core(), id.get<std::string>()));
        return out;
    }

    static test::TempDir* media_;
};

test::TempDir* ConvertJobTest::media_ = nullptr;

std::vector<std::string> temp_folders(const std::string& downloads) {
    std::vector<std::string> found;
    for (const auto& name : test::folder_names(downloads))
        if (name.rfind(".nimbrel-convert-", 0) == 0) found.push_back(name);
    return found;
}

TEST_F(ConvertJobTest, RealConversionsEndDoneWithTheirFileAndSidecarOrWithOneReadableError) {
    struct Case {
        std::string source;
        std::string format, bitrate;
        // Success: the file name, the codec and the sidecar without its time.
        std::string file_name, codec, sidecar;
        // Failure: the error text.
        std::string error;
    };
    // The requested bitrate and the recorded one differ on purpose in this table. A wav or m4a
    // sidecar holds null whatever was asked for, and an mp3 keeps 128 but turns 256 into 320. Rows
    // with an error text leave the file name, codec and sidecar empty because nothing may be
    // written.
    const std::vector<Case> cases = {
        {"tone.wav", "wav", "192", "tone.wav", "pcm_s24le",
         R"({"sourceFile":"tone.wav","title":"tone","format":"wav","bitrate":null})", ""},
        {"tone.wav", "mp3", "128", "tone.mp3", "mp3",
         R"({"sourceFile":"tone.wav","title":"tone","format":"mp3","bitrate":"128"})", ""},
        {"clip.mp4", "m4a", "192", "clip.m4a", "aac",
         R"({"sourceFile":"clip.mp4","title":"clip","format":"m4a","bitrate":null})", ""},
        {"clip.mp4", "mp3", "256", "clip.mp3", "mp3",
         R"({"sourceFile":"clip.mp4","title":"clip","format":"mp3","bitrate":"320"})", ""},
        {"silent.mp4", "wav", "320", "", "", "", "This file has no audio to convert"},
        {"song.wav", "mp3", "320", "", "", "",
         "ffmpeg couldn't read this file \u2014 it may be damaged or not really audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.format);
        // Each case gets its own library, so the folder listings below can be compared exactly and
        // no name is numbered because of an earlier case.
        TestLibrary lib;
        auto jobs = convert(lib, Json{{"paths", {media(c.source)}}, {"format", c.format}, {"bitrate", c.bitrate}});
        ASSERT_EQ(jobs.size(), 1u);
        const auto& seen = jobs[0];
        ASSERT_TRUE(seen.found);
        // The list gives the allowed order, not a set that must all be seen: a job ends in either
        // "done" or "error", and polling can miss a short state.
        EXPECT_TRUE(test::in_order(seen.statuses, {"pending", "converting", "done", "error"}))
            << ::testing::PrintToString(seen.statuses);
        EXPECT_TRUE(test::never_falls(seen.progress)) << ::testing::PrintToString(seen.progress);
        const ConvertJob& job = seen.last;
        const std::string downloads = lib.core()->paths.downloads_dir;
        // The job reports its end before it clears its scratch folder.
        const auto cleared_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The deadline keeps a folder that is never cleared from hanging the test; the loop then
        // ends and the last check of the case reports the leftover.
        while (!temp_folders(downloads).empty() && std::chrono::steady_clock::now() < cleared_by) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (c.error.empty()) {
            ASSERT_EQ(job.status, "done") << job.message;
            // Progress read from ffmpeg stops at 95, as the "beyond the end" case below shows, so
            // exactly 100 means the job went through its finishing step.
            EXPECT_EQ(job.progress, 100.0);
            EXPECT_EQ(job.message, "Saved: " + c.file_name);
            EXPECT_EQ(job.file_name, c.file_name);
            EXPECT_EQ(job.file_path, downloads + "/" + c.file_name);
            EXPECT_FALSE(job.error);
            test::ProbedAudio audio = test::probe_audio(downloads + "/" + c.file_name);
            EXPECT_EQ(audio.codec, c.codec);
            // The rate comes from the fixed "-ar 48000" argument and so is the same for each
            // source and format.
            EXPECT_EQ(audio.sample_rate, "48000");
            EXPECT_EQ(sidecar_without_time(downloads + "/" + c.file_name), c.sidecar);
            // Comparing the whole listing, not just looking for the two names, also catches a
            // stray partial file.
            EXPECT_EQ(test::folder_names(downloads),
                      (std::vector<std::string>{c.file_name, c.file_name + ".meta.json"}));
        } else {
            EXPECT_EQ(job.status, "error");
            EXPECT_EQ(job.error, c.error);
            EXPECT_EQ(job.message, c.error);
            // A failed job must not point at a file, and the downloads folder must be as empty as
            // before it ran.
            EXPECT_FALSE(job.file_path);
            EXPECT_EQ(test::folder_names(downloads), std::vector<std::string>{});
        }
        EXPECT_EQ(temp_folders(downloads), std::vector<std::string>{});
    }
}

TEST_F(ConvertJobTest, ALongConversionReportsItsPercentageOnTheWay) {
    TestLibrary lib;
    const std::string source = lib.root() + "/long.wav";
    // Five minutes of tone keep ffmpeg busy long enough for the polling below to catch figures
    // between the start and the end.
    test::make_tone(source, 300.0);
    ApiResponse r = lib.request("POST", "/api/convert/files", {}, Json{{"paths", {source}}, {"format", "mp3"}});
    ASSERT_EQ(r.status, 200);
    const std::string id = r.body["jobIds"][0].get<std::string>();
    std::vector<std::string> messages;
    std::vector<double> figures;
    ASSERT_TRUE(test::wait_for(
        [&] {
            // The job pointer is used only while this lock is held, since a worker updates the
            // same record. Each value is stored only when it differs from the last one, so the
            // lists show changes and not the number of polls.
            std::lock_guard lock(lib.core()->converter_mutex);
            const ConvertJob* job = lib.core()->converter.jobs.find(id);
            if (messages.empty() || messages.back() != job->message) messages.push_back(job->message);
            if (figures.empty() || figures.back() != job->progress) figures.push_back(job->progress);
            return job_is_finished(*job);
        },
        std::chrono::seconds(120)));
    // The wait can succeed only after its first poll has stored a message and a figure, so back()
    // has an element here.
    EXPECT_EQ(messages.back(), "Saved: long.mp3");
    static const RE2 percent(R"(Converting to MP3\.\.\. (\d+)%)");
    int shown = 0;
    for (const auto& m : messages) shown += RE2::FullMatch(m, percent) ? 1 : 0;
    EXPECT_GT(shown, 0) << ::testing::PrintToString(messages);
    // Both ends are left out because 5 is the figure a conversion starts from and 95 is the cap
    // while ffmpeg runs; only a value strictly between them proves that the progress lines were
    // followed.
    EXPECT_TRUE(std::any_of(figures.begin(), figures.end(), [](double p) { return p > 5 && p < 95; }))
        << ::testing::PrintToString(figures);
    EXPECT_TRUE(test::never_falls(figures));
}

TEST_F(ConvertJobTest, SameNamesGetNumberedAndNothingIsOverwritten) {
    TestLibrary lib;
    const std::string downloads = lib.core()->paths.downloads_dir;
    fs::create_directories(downloads);
    // Someone else's file and a partial download already hold two names.
    test::write_file(downloads + "/Rain.mp3", "not ours");
    // A ".part" file blocks the name it would become. "Rain.mp3" is taken and "Rain (1).mp3" is
    // held by this partial file, so the first free number is 2.
    test::write_file(downloads + "/Rain (1).mp3.part", "partial");
    auto jobs = convert(lib, Json{{"paths", {media("Rain.wav"), media("Rain.wav"), media("Rain.wav")}}, {"format", "mp3"}});
    ASSERT_EQ(jobs.size(), 3u);
    // The three jobs may run side by side and claim their names in any order, so the names are
    // compared as a set and not job by job.
    std::set<std::string> names;
    for (const auto& seen : jobs) {
        ASSERT_EQ(seen.last.status, "done") << seen.last.message;
        names.insert(*seen.last.file_name);
        const std::string sidecar = sidecar_without_time(*seen.last.file_path);
        EXPECT_EQ(sidecar, R"({"sourceFile":"Rain.wav","title":"Rain","format":"mp3","bitrate":"320"})");
    }
    EXPECT_EQ(names, (std::set<std::string>{"Rain (2).mp3", "Rain (3).mp3", "Rain (4).mp3"}));
    EXPECT_EQ(test::read_file(downloads + "/Rain.mp3"), "not ours");
    // A later job takes the next free name; released names do not linger.
    auto later = convert(lib, Json{{"paths", {media("Rain.wav")}}, {"format", "mp3"}});
    ASSERT_EQ(later.size(), 1u);
    // Numbers 2 to 4 now exist as files, so the next name is 5 even after their reservations have
    // been given back.
    EXPECT_EQ(later[0].last.file_name, "Rain (5).mp3");
    // A job gives its name back just after its record reads "done".
    EXPECT_TRUE(test::wait_for(
        [&] {
            std::lock_guard lock(lib.core()->converter_mutex);
            return lib.core()->converter.reserved_paths.empty();
        },
        std::chrono::seconds(10)));
}

// A link standing at the name of the sidecar a conversion writes, to the
// library or to a file elsewhere, is replaced by the sidecar: what it leads
// to keeps every byte.
TEST_F(ConvertJobTest, ALinkAtTheSidecarsNameIsReplacedAndWhatItLeadsToKeptWhole) {
    struct Case {
        const char* name;
        bool to_library;  // else to a file outside the program's folders
        bool hard;        // else a symbolic link
    };
    const Case cases[] = {
        {"a link to the library", true, false},
        {"a link to a file elsewhere", false, false},
        {"a hard link to a file elsewhere", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        const std::string downloads = lib.core()->paths.downloads_dir;
        const std::string outside = lib.root() + "/elsewhere.txt";
        test::write_file(outside, "the user's own notes\n");
        const std::string target = c.to_library ? lib.core()->paths.db_path : outside;
        // Called once before and once after the conversion, so both snapshots of the target are
        // read in the same way.
        auto bytes = [&] { return c.to_library ? test::database_bytes(target) : test::read_file(target); };
        const std::string before = bytes();
        ASSERT_FALSE(before.empty());
        const std::string sidecar = downloads + "/tone.wav.meta.json";
        // Writing in place through either kind of link would change the target: a symbolic link is
        // followed, and a hard link shares the same inode. Only replacing the name itself leaves
        // the target alone.
        ASSERT_EQ(c.hard ? ::link(target.c_str(), sidecar.c_str()) : ::symlink(target.c_str(), sidecar.c_str()), 0);

        auto jobs = convert(lib, Json{{"paths", {media("tone.wav")}}, {"format", "wav"}});
        ASSERT_EQ(jobs.size(), 1u);
        ASSERT_EQ(jobs[0].last.status, "done") << jobs[0].last.message;
        EXPECT_EQ(jobs[0].last.file_name, "tone.wav");

        const std::string after = bytes();
        // Compared with == inside EXPECT_TRUE so that a failure prints the first 40 bytes and not
        // a whole database.
        EXPECT_TRUE(after == before) << "it now begins " << ::testing::PrintToString(after.substr(0, 40));
        struct stat st {};
        // lstat looks at the name itself. stat would follow a surviving symbolic link and report
        // its target as a regular file.
        ASSERT_EQ(::lstat(sidecar.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A sidecar still sharing its inode with the file elsewhere would count two links, so one
        // link proves that the hard link was replaced.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(sidecar_without_time(downloads + "/tone.wav"),
                  R"({"sourceFile":"tone.wav","title":"tone","format":"wav","bitrate":null})");
        EXPECT_EQ(lib.request("GET", "/api/sounds").status, 200);
    }
}

TEST_F(ConvertJobTest, BrokenMissingOrCrashingFfmpegEndsTheJobWithAClearError) {
    struct Case {
        const char* name;
        std::string script;  // the tools folder's ffmpeg; empty: no ffmpeg anywhere
        std::string error;
    };
    // The scripts stand in for ffmpeg's ways to fail. A crash, or an exit code of 0 with no output
    // file, has no text to show and gets the general message. In "last three lines" the trailing
    // blanks and the carriage return go, leaving "one", "two", an empty line and "four"; the empty
    // line counts, so the last three are "two", "" and "four". Colour codes are removed before the
    // text is shown.
    const std::vector<Case> cases = {
        {"crash", "#!/bin/sh\nkill -SEGV $$\n", "ffmpeg failed to convert the file"},
        {"last three lines", "#!/bin/sh\nprintf 'one\\ntwo\\r\\n\\nfour\\n  ' >&2\nexit 1\n", "two\n\nfour"},
        {"success without output", "#!/bin/sh\nexit 0\n", "ffmpeg failed to convert the file"},
        {"escape codes", "#!/bin/sh\nprintf '\\033[31mError opening output\\033[0m\\n' >&2\nexit 8\n",
         "Error opening output"},
        {"missing", "", "Failed to start ffmpeg: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        std::optional<test::EnvGuard> path_guard;
        test::TempDir empty;
        // An empty folder as PATH, with nothing put in the tools folder, leaves no ffmpeg to be
        // found. The guard is optional so that the scripted cases keep the normal PATH.
        if (c.script.empty()) path_guard.emplace("PATH", empty.path());
        else test::write_script(lib.core()->paths.tools_dir + "/ffmpeg/ffmpeg", c.script);
        auto jobs = convert(lib, Json{{"paths", {media("tone.wav")}}, {"format", "wav"}});
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].last.status, "error");
        EXPECT_EQ(jobs[0].last.error, c.error);
        EXPECT_EQ(test::folder_names(lib.core()->paths.downloads_dir), std::vector<std::string>{});
        // The worker counts itself out just after its job reads "error".
        EXPECT_TRUE(test::wait_for(
            [&] {
                std::lock_guard lock(lib.core()->converter_mutex);
                return lib.core()->converter.running == 0;
            },
            std::chrono::seconds(10)));
    }
}

TEST_F(ConvertJobTest, ASourceGoneBeforeItsTurnFailsAtOnceWithoutATemporaryFolder) {
    TestLibrary lib;
    ConvertTask task;
    task.id = new_job_id();
    task.format = "mp3";
    task.bitrate = "192";
    task.source_path = lib.root() + "/deleted.wav";
    {
        // The record is inserted by hand because the job is run directly, without the route or the
        // queue. The lock ends with this block, so it isn't held while the job runs on this same
        // thread.
        std::lock_guard lock(lib.core()->converter_mutex);
        ConvertJob job;
        job.id = task.id;
        job.format = "mp3";
        lib.core()->converter.jobs.insert(task.id, job);
    }
    run_convert_job(task, lib.core());
    std::lock_guard lock(lib.core()->converter_mutex);
    const ConvertJob* job = lib.core()->converter.jobs.find(task.id);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->status, "error");
    EXPECT_EQ(job->error, "The file no longer exists");
    EXPECT_EQ(job->progress, 0.0);
    // The scratch folder's name is built from the job id, so this exact path shows whether the job
    // got as far as creating one.
    EXPECT_FALSE(fs::exists(lib.core()->paths.downloads_dir + "/.nimbrel-convert-" + task.id));
}

TEST(FfmpegProgress, ChunksMoveProgressAndMessageOnlyForwards) {
    struct Case {
        const char* name;
        double duration;
        double start_progress;
        std::string chunk;
        double progress;
        std::string message;
    };
    // Progress is 5 plus 90 times the converted share, capped at 95: 300 of 600 seconds gives 5 +
    // 45 = 50, and 2 of 10 seconds gives 5 + 18 = 23. The message shows the plain share, so that
    // second case reads 20%. In "never lower" the stored progress stays at 80 while the message
    // still shows 10%. A duration of 0 or a chunk without out_time_us changes nothing.
    const std::vector<Case> cases = {
        {"half of ten minutes", 600, 5, "frame=1\nout_time_us=300000000\nprogress=continue\n", 50, "Converting to WAV... 50%"},
        {"last figure of a chunk", 10, 5, "out_time_us=1000000\nout_time_us=2000000\n", 23, "Converting to WAV... 20%"},
        {"never lower", 10, 80, "out_time_us=1000000\n", 80, "Converting to WAV... 10%"},
        {"beyond the end", 2, 5, "out_time_us=9000000\n", 95, "Converting to WAV... 100%"},
        {"rounds half away from zero", 10, 5, "out_time_us=50000\n", 5.45, "Converting to WAV... 1%"},
        {"no duration", 0, 5, "out_time_us=1000000\n", 5, "Converting to WAV..."},
        {"no figure", 10, 5, "out_time=00:00:01.000000\nprogress=end\n", 5, "Converting to WAV..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreState core;
        ConvertJob job;
        job.id = "j";
        job.status = "converting";
        job.progress = c.start_progress;
        job.message = "Converting to WAV...";
        core.converter.jobs.insert("j", job);
        ffmpeg_progress_line(core, "j", "WAV", c.duration, c.chunk);
        ffmpeg_progress_line(core, "gone", "WAV", c.duration, c.chunk);  // a pruned job is left alone
        const ConvertJob* after = core.converter.jobs.find("j");
        EXPECT_DOUBLE_EQ(after->progress, c.progress);
        EXPECT_EQ(after->message, c.message);
    }
}

TEST(FfmpegArguments, CodecsFollowTheFormat) {
    EXPECT_EQ(ffmpeg_codec_args("mp3", "320"),
              (std::vector<std::string>{"-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "1", "-id3v2_version", "3"}));
    // The requested 128 is not used here: m4a has a fixed rate of 256k, and wav below takes no
    // bitrate at all.
    EXPECT_EQ(ffmpeg_codec_args("m4a", "128"),
              (std::vector<std::string>{"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart"}));
    EXPECT_EQ(ffmpeg_codec_args("wav", "128"), (std::vector<std::string>{"-c:a", "pcm_s24le"}));
    // "-map 0:a:0" picks the first audio stream and makes ffmpeg fail when there is none, which
    // yields the "matches no streams" text tested below. "-progress pipe:1" sends the out_time_us
    // lines to standard output, apart from the errors on standard error.
    const auto args = ffmpeg_convert_args("/in/-rain.wav", "wav", "320", "/tmp/out.wav");
    const std::vector<std::string> expected = {
        "-nostdin", "-hide_banner", "-v", "error", "-y", "-progress", "pipe:1", "-nostats", "-i", "/in/-rain.wav",
        "-map", "0:a:0", "-vn", "-sn", "-dn", "-map_metadata", "-1", "-map_chapters", "-1", "-ar", "48000",
        "-c:a", "pcm_s24le", "/tmp/out.wav"};
    EXPECT_EQ(args, expected);
}

TEST(FfmpegFailureText, PicksTheFirstMatchingExplanationElseTheLastThreeLines) {
    const std::string unreadable = "ffmpeg couldn't read this file \u2014 it may be damaged or not really audio";
    // Order and letter case both matter. The first input holds two known phrases and the missing
    // stream wins; the lowercase "invalid data found" matches no phrase and comes back as it is.
    // Without a match the last three lines are kept, so "a" is dropped from four lines.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Stream map '0:a:0' matches no streams.\nInvalid data found", "This file has no audio to convert"},
        {"x.mp3: Invalid data found when processing input", unreadable},
        {"Decoder: could not find codec parameters", unreadable},
        {"Unknown input format: 'abc'", unreadable},
        {"invalid data found", "invalid data found"},
        {"a\nb\nc\nd", "b\nc\nd"},
        {"a\r\nb", "a\nb"},
        {"", "ffmpeg failed to convert the file"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(ffmpeg_failure_text(input), expected) << input;
}

TEST(SourceFileName, IsTheLastNamingComponent) {
    // A trailing slash or "." is skipped to reach the name before it, while "..", the root and an
    // empty path give an empty name. A backslash is an ordinary character here, and the extension
    // stays.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b/Rain Storm.wav", "Rain Storm.wav"}, {"/a/b/", "b"}, {"/a/b/.", "b"},
        {"/a/..", ""}, {"/", ""}, {"", ""}, {"a\\b.wav", "a\\b.wav"}, {"take.2.aiff", "take.2.aiff"}};
    for (const auto& [path, name] : cases) EXPECT_EQ(source_file_name(path), name) << path;
}

}  // namespace
}  // namespace nb

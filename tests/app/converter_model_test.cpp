// The Link Converter page's requests and replies, without a window: the link
// box's checks, a real file conversion from submission to the downloads list
// and into the library, and each reply's effect on the page's state.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/model/converter_replies.h"
#include "app/model/converter_requests.h"
#include "app/model/dispatcher.h"
#include "app/model/job_polling.h"
#include "app_fixture.h"
#include "support/library_files.h"
#include "support/media_tools.h"

using namespace nb;
using nb::test::AppFixture;
using nb::test::reply_of;

namespace {

// A yt-dlp that fails at once, so that link jobs the tests start end quickly
// and never reach the network.
void install_failing_ytdlp(AppFixture& f) {
    // The script writes its error to stderr and exits with 1, so a link job that runs it ends with
    // status "error". Install it before the first convert_links of a test, since a worker may
    // start the job at once.
    nb::test::write_script(f.core->paths.tools_dir + "/yt-dlp", "#!/bin/sh\necho 'ERROR: offline' >&2\nexit 1\n");
}

// Applies replies as they arrive, polling running conversions as the frame
// does, until `done` holds (60 s at most).
bool run_frames_until(AppFixture& f, const std::function<bool()>& done) {
    // The condition is tested before the time limit and before any polling, so one that already
    // holds returns true without taking a reply. A false return means the limit passed, and
    // callers assert on it.
    App& app = *f.app;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        // The model's clock moves only when the test moves it. A round adds 0.5 s of app time but
        // waits at most 100 ms for a reply, so polls that are spaced by app time come due without
        // the test sitting through the real interval.
        app.frame_time += 0.5;
        poll_convert_jobs(app);
        // At most one reply is applied in a round, so `done` is tested between two replies and
        // later ones stay in the channel. A reply taken here is gone for a following f.receive or
        // f.apply, so count on those only after the condition has covered the replies still
        // expected.
        if (auto reply = app.backend.reply_rx.recv_for(std::chrono::milliseconds(100))) {
            handle_api_response(app, std::move(*reply));
        }
    }
    return true;
}

// Builds a list entry without making a file: the path under /downloads is made up. A test that
// needs the bytes writes them itself and replaces `path`, as the batch test below does.
ui::DownloadFile download(const std::string& name) {
    ui::DownloadFile d;
    d.name = name;
    d.path = "/downloads/" + name;
    d.format = "wav";
    d.created_at = "2026-01-01T00:00:00Z";
    return d;
}

}  // namespace

// Each case runs convert_links on a fresh fixture and follows one of two ways. With no supported
// link the box keeps its text and nothing is sent; otherwise the supported links go out as one
// submission, whose rows are then followed until the offline yt-dlp has failed them.
TEST(ConverterRequests, LinkBoxChecks) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> link_error;
        std::optional<std::string> notice;
        std::size_t sent_links;
    };
    // The blank case ends in U+3000, the ideographic space, which has to count as white space too.
    // In "one of three" the middle link is stripped of its surrounding spaces and sent, while the
    // other two lines are counted as skipped: 3 lines, 1 sent, "Skipped 2".
    const std::vector<Case> cases = {
        {"empty", "", "Paste at least one link to begin.", std::nullopt, 0},
        {"blank lines", "  \n\t\n\u3000", "Paste at least one link to begin.", std::nullopt, 0},
        {"unsupported only", "https://example.com/a\nnot a link", "Add a supported TikTok, Instagram, or YouTube link.",
         std::nullopt, 0},
        {"one of three", "https://example.com/a\n  https://youtu.be/abc  \nhello", std::nullopt,
         "Skipped 2 unsupported links.", 1},
        {"one of two", "https://youtu.be/abc\nhello", std::nullopt, "Skipped 1 unsupported link.", 1},
        {"all supported", "https://youtu.be/a\nhttps://www.tiktok.com/@x/video/1", std::nullopt, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        AppFixture f;
        install_failing_ytdlp(f);
        App& app = *f.app;
        app.converter.links_text = c.text;
        // A leftover error shows that the check replaces or clears it: the cases that send
        // something expect no error at all.
        app.converter.link_error = "old";
        convert_links(app);
        EXPECT_EQ(app.converter.link_error, c.link_error) << c.name;
        EXPECT_EQ(app.converter.converter_notice.has_value(), c.notice.has_value()) << c.name;
        if (app.converter.converter_notice && c.notice) {
            EXPECT_EQ(app.converter.converter_notice->first, NoticeKind::Info) << c.name;
            EXPECT_EQ(app.converter.converter_notice->second, *c.notice) << c.name;
        }
        // Nothing was submitted here, so the case has to stop before f.receive(1) below, which
        // would wait for a reply that cannot come.
        if (c.sent_links == 0) {
            EXPECT_EQ(app.converter.links_text, c.text) << c.name << ": the box is emptied only when something is sent";
            EXPECT_FALSE(app.converter.converting) << c.name;
            EXPECT_TRUE(f.quiet()) << c.name;
            continue;
        }
        EXPECT_TRUE(app.converter.links_text.empty()) << c.name;
        EXPECT_TRUE(app.converter.converting) << c.name;
        // The whole box makes one pending submission, whatever the number of links; the links are
        // its `sources`. That is why a single start reply is received below even for two links.
        ASSERT_EQ(app.converter.pending_conversions.size(), 1u) << c.name;
        EXPECT_EQ(app.converter.pending_conversions[0].sources.size(), c.sent_links) << c.name;
        // The core takes the links; each becomes a queued row, which then fails
        // through the offline yt-dlp and ends the converting state.
        auto start = f.receive(1);
        ASSERT_EQ(start.size(), 1u);
        handle_api_response(app, std::move(start[0]));
        ASSERT_EQ(app.converter.convert_jobs.size(), c.sent_links) << c.name;
        EXPECT_EQ(app.converter.convert_jobs[0].message, "Queued") << c.name;
        // The expected first link follows from the row count: the cases with one supported link
        // use "abc", the case with two starts with "a".
        EXPECT_EQ(app.converter.convert_jobs[0].url, app.converter.convert_jobs.size() == 1
                                                        ? std::string("https://youtu.be/abc")
                                                        : std::string("https://youtu.be/a"))
            << c.name;
        EXPECT_TRUE(run_frames_until(f, [&] { return !app.converter.converting; })) << c.name;
        EXPECT_EQ(app.converter.convert_jobs[0].status, "error") << c.name;
        EXPECT_TRUE(app.converter.job_finished_at.count(app.converter.convert_jobs[0].id)) << c.name;
    }
}

// Takes one real file through the chain: the extension check, the conversion job, the polling, the
// refreshed downloads list and the add to the library. The steps depend on one another, so a
// failure early on stops the test through the ASSERT lines.
TEST(ConverterRequests, FileConversionToTheDownloadsListAndTheLibrary) {
    AppFixture f;
    App& app = *f.app;
    nb::test::TempDir media;
    // The name has a space and a capital extension on purpose. The extension must be matched
    // without regard to case, the row must show the name as it is, and the converted file must
    // keep the stem: "Door Knock.MP3" becomes "Door Knock.wav".
    const std::string tone = media.file("Door Knock.MP3");
    nb::test::make_tone(media.file("tone.mp3"), 1.0);
    std::filesystem::rename(media.file("tone.mp3"), tone);
    nb::test::write_file(media.file("notes.txt"), "x");
    // A name that is just ".mp3" has no extension by path_extension, so this file is skipped along
    // with notes.txt. That gives the 2 in the toast, while the tone is still submitted.
    nb::test::write_file(media.file(".mp3"), "x");

    app.frame_time = 2.0;
    convert_files(app, {tone, media.file("notes.txt"), media.file(".mp3")});
    ASSERT_TRUE(app.toast.has_value());
    EXPECT_EQ(app.toast->text, "2 files skipped \xE2\x80\x94 not an audio or video file");
    EXPECT_EQ(app.converter.converter_tab, "files");
    EXPECT_TRUE(app.converter.converting);

    // The end of the job comes before the refreshed list. Waiting for `downloads_requested` to
    // fall as well means that no list reply is left in the channel, which would upset the count of
    // four replies applied further down.
    ASSERT_TRUE(run_frames_until(f, [&] {
        return !app.converter.converting && !app.converter.download_files.empty() &&
               !app.converter.downloads_requested;
    }));
    ASSERT_EQ(app.converter.convert_jobs.size(), 1u);
    const ui::ConvertJob& job = app.converter.convert_jobs[0];
    EXPECT_EQ(job.status, "done");
    EXPECT_EQ(job.url, "Door Knock.MP3");
    ASSERT_EQ(app.converter.download_files.size(), 1u);
    // This is a copy, not a reference: adding the file asks for the downloads again, and that
    // reply replaces the vector the entry lives in.
    const ui::DownloadFile file = app.converter.download_files[0];
    EXPECT_EQ(file.name, "Door Knock.wav");
    EXPECT_EQ(file.source_file, "Door Knock.MP3");
    EXPECT_EQ(nb::test::probe_audio(file.path).sample_rate, "48000");

    add_download_to_library(app, file, true);
    // The add's reply has to be first, because the three refreshes are sent when it is handled.
    // Only the front is checked, as the refreshes run on their own workers.
    std::vector<RequestKind> kinds = f.apply(4);  // the add, then categories, sounds and downloads
    ASSERT_TRUE(app.converter.converter_notice.has_value());
    EXPECT_EQ(app.converter.converter_notice->first, NoticeKind::Success);
    EXPECT_EQ(app.converter.converter_notice->second, "Door Knock.wav was added to your library.");
    EXPECT_EQ(kinds.front(), RequestKind::AddDownloadToLibrary);
    ASSERT_EQ(app.sounds.size(), 1u);
    // The library derives both names from "Door Knock.wav": the shown name is the stem in lower
    // case, and the file name also has its space turned into a hyphen.
    EXPECT_EQ(app.sounds[0].name, "door knock");
    EXPECT_EQ(app.sounds[0].filename, "door-knock.wav");
}

// "Add 3 to library" of the selected downloads, one of which another window
// deleted meanwhile: the two there are added, and one notice says so and
// names the one that could not be, with why.
TEST(ConverterRequests, AddingTheSelectedDownloadsTellsWhatWasAddedAndWhatWasNot) {
    AppFixture f;
    App& app = *f.app;
    const std::string folder = f.core->paths.downloads_dir;
    std::filesystem::create_directories(folder);
    std::vector<ui::DownloadFile> chosen;
    int frequency = 300;
    for (const char* name : {"a-knock.mp3", "b-bell.mp3", "c-horn.mp3"}) {
        // The frequency rises before each use, giving 450, 600 and 750, so the three files have
        // different contents. The file written again further down uses 1000 and differs from them
        // too.
        nb::test::write_file(folder + "/" + name, nb::test::mp3_tone_bytes(frequency += 150, "0.3"));
        ui::DownloadFile d = download(name);
        d.path = folder + "/" + name;
        d.format = "mp3";
        chosen.push_back(d);
    }
    // The file goes after `chosen` was filled, so the batch still names it and the refusal has to
    // come from the core.
    std::filesystem::remove(folder + "/b-bell.mp3");

    add_downloads_to_library(app, chosen);
    ASSERT_TRUE(run_frames_until(f, [&] { return app.converter.converter_notice.has_value(); }));
    EXPECT_EQ(app.converter.converter_notice->first, NoticeKind::Error);
    EXPECT_EQ(app.converter.converter_notice->second,
              "a-knock.mp3 and c-horn.mp3 were added to your library. b-bell.mp3 could not be added (File not found).");
    // The notice can come before the refreshes it sets off. This second wait lets the two new
    // sounds and the downloads list arrive, so that the next batch starts from a settled state.
    ASSERT_TRUE(run_frames_until(f, [&] { return app.sounds.size() == 2 && !app.converter.downloads_requested; }));

    // A batch all of whose downloads are there says so in one notice.
    app.converter.converter_notice.reset();
    // The notice was reset above so that the next wait cannot end on the first batch's text.
    // chosen[1] still points to this path, so writing the file again is enough to make the same
    // entry addable.
    nb::test::write_file(folder + "/b-bell.mp3", nb::test::mp3_tone_bytes(1000, "0.3"));
    add_downloads_to_library(app, {chosen[1]});
    ASSERT_TRUE(run_frames_until(f, [&] { return app.converter.converter_notice.has_value(); }));
    EXPECT_EQ(app.converter.converter_notice->first, NoticeKind::Success);
    EXPECT_EQ(app.converter.converter_notice->second, "b-bell.mp3 was added to your library.");
}

TEST(ConverterRequests, PathExtensionsAndTracks) {
    // The result is in lower case and comes from the last dot of the last path part. So "x.tar.xz"
    // gives "xz", the dot in the folder "/a.b" does not count, and a name that merely starts with
    // a dot has no extension.
    const std::vector<std::pair<std::string, std::optional<std::string>>> extensions = {
        {"/a/b.MP3", "mp3"}, {"/a/clip.Mov", "mov"}, {"/a/noext", std::nullopt}, {"/a/.mp3", std::nullopt},
        {"..", std::nullopt}, {"/a.b/c", std::nullopt},  {"x.tar.xz", "xz"},      {"ümlaut.FLAC", "flac"},
    };
    for (const auto& [path, expected] : extensions) EXPECT_EQ(path_extension(path), expected) << path;

    // The setting is rounded with halves going up and then held within 1 to 24: 2.5 gives 3, 1.49
    // gives 1, 23.5 gives 24, while 0 and -2.5 are raised to 1 and 30 is cut to 24.
    const std::vector<std::pair<double, int>> tracks = {{2.5, 3}, {0, 1}, {30, 24}, {-2.5, 1}, {1.49, 1}, {23.5, 24}};
    for (const auto& [setting, track] : tracks) EXPECT_EQ(resolve_track_number(setting), track) << setting;

    EXPECT_TRUE(is_audio_output_format("M4A"));
    EXPECT_FALSE(is_audio_output_format("mp4"));
}

TEST(ConverterRequests, ResolveSendsOncePerDownloadAndCarriesTheChosenTrack) {
    AppFixture f;
    App& app = *f.app;
    app.settings.resolve_track = 2.5f;
    send_to_resolve(app, download("a.wav"), false);
    // The second call is dropped although its last argument differs, because the waiting set is
    // keyed by the download's name. One entry, one reply and then quiet prove that a single
    // request went out.
    send_to_resolve(app, download("a.wav"), true);
    EXPECT_EQ(app.converter.resolve_in_flight.size(), 1u);
    auto replies = f.receive(1);
    ASSERT_EQ(replies.size(), 1u);
    // The tag carries the name back, which is how the handler knows which entry to take out of the
    // waiting set.
    EXPECT_EQ(replies[0].tag.text, "a.wav");
    EXPECT_TRUE(f.quiet());
    // The file does not exist, so the bridge refuses; the row stops waiting
    // and the banner and the toast say why.
    app.frame_time = 9.0;
    handle_api_response(app, std::move(replies[0]));
    EXPECT_TRUE(app.converter.resolve_in_flight.empty());
    ASSERT_TRUE(app.converter.converter_notice.has_value());
    EXPECT_EQ(app.converter.converter_notice->first, NoticeKind::Error);
    ASSERT_TRUE(app.toast.has_value());
    EXPECT_EQ(app.toast->text, app.converter.converter_notice->second);
}

TEST(ConverterReplies, SubmissionsAreMatchedByTheirOwnReply) {
    AppFixture f;
    App& app = *f.app;
    // The submissions are set by hand as sequence number, sources and format, so no worker runs
    // and the test decides the order of the replies.
    app.converter.pending_conversions = {{7, {"https://youtu.be/a", "https://youtu.be/b"}, "mp4"},
                                         {8, {"c.mov"}, "wav"}};
    app.converter.converting = true;
    app.frame_time = 10.25;
    // The second submission's refusal comes first.
    handle_api_response(app, reply_of(RequestTag::with_seq(RequestKind::StartConvert, 8), 400,
                                      R"({"error": "File not found: c.mov"})"));
    ASSERT_EQ(app.converter.convert_jobs.size(), 1u);
    // An error row made locally has no id from the core, so it takes one from the frame time:
    // 10.25 gives "err-10.25".
    EXPECT_EQ(app.converter.convert_jobs[0].id, "err-10.25");
    EXPECT_EQ(app.converter.convert_jobs[0].url, "c.mov");
    EXPECT_EQ(app.converter.convert_jobs[0].format, "wav");
    EXPECT_EQ(app.converter.convert_jobs[0].error, "File not found: c.mov");
    EXPECT_FALSE(app.converter.converting);

    // Ids are paired with the sources by position. There are three ids for two links, so j1 and j2
    // get their links and j3 gets a row with an empty url, still in the submission's own format.
    // The rows go after the error row, hence the indexes from 1.
    handle_api_response(app, reply_of(RequestTag::with_seq(RequestKind::StartConvert, 7), 200,
                                      R"({"jobIds": ["j1", "j2", "j3"]})"));
    ASSERT_EQ(app.converter.convert_jobs.size(), 4u);
    EXPECT_EQ(app.converter.convert_jobs[1].url, "https://youtu.be/a");
    EXPECT_EQ(app.converter.convert_jobs[2].url, "https://youtu.be/b");
    EXPECT_EQ(app.converter.convert_jobs[3].url, "");
    EXPECT_EQ(app.converter.convert_jobs[3].format, "mp4");
    EXPECT_TRUE(app.converter.pending_conversions.empty());

    // An unknown submission: format "mp3", no urls; the fallback text on a bare failure.
    handle_api_response(app, reply_of(RequestTag::with_seq(RequestKind::StartConvert, 99), 500, "null"));
    EXPECT_EQ(app.converter.convert_jobs.back().format, "mp3");
    EXPECT_EQ(app.converter.convert_jobs.back().message,
              "Conversion could not be started. Check your connection and try again.");

    // Local error rows are never polled.
    std::size_t position = 0;
    std::vector<std::string> due;
    // `position` keeps its value between calls and is moved on by the function, which is what
    // brings the loop to an end. The list holds five rows here, an error row at either end, and
    // just the three in between are due.
    while (auto id = next_convert_job_to_poll(app.converter.convert_jobs, position, app.converter.status_poll_times,
                                              app.converter.status_requests_in_flight, app.frame_time)) {
        due.push_back(*id);
    }
    EXPECT_EQ(due, (std::vector<std::string>{"j1", "j2", "j3"}));
}

// Two submissions through the real worker threads, the first held up in the
// core by its job list until the second, refused at once, has been answered:
// each reply still lands on its own submission.
TEST(ConverterReplies, RepliesInTheOtherOrderKeepTheirOwnLinksAndFormats) {
    AppFixture f;
    install_failing_ytdlp(f);
    App& app = *f.app;
    nb::test::TempDir media;
    // The lock must be taken before convert_links, or the link submission could be answered first.
    // While it is held, this thread must not call anything in the core that takes the same mutex,
    // or it would block itself.
    std::unique_lock<std::mutex> jobs(f.core->converter_mutex);
    app.converter.links_text = "https://youtu.be/first\nhttps://www.tiktok.com/@x/video/2";
    app.converter.link_format = "mp4";
    convert_links(app);
    app.converter.file_format = "m4a";
    // The name has a video extension, so it passes the page's own check and is submitted. The file
    // does not exist, so the core is the one that refuses it, with status 400.
    convert_files(app, {media.file("missing take.mov")});
    ASSERT_EQ(app.converter.pending_conversions.size(), 2u);
    // Submissions are queued in the order they were made, so the first entry is the link one. Its
    // number is kept because handling the replies empties the queue.
    const std::uint64_t link_seq = app.converter.pending_conversions[0].seq;

    // The file submission is refused without touching the job list, so its
    // reply is the only one that can come while the list is held.
    std::vector<ApiReply> replies = f.receive(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].tag.seq, link_seq);
    EXPECT_EQ(replies[0].response.status, 400);
    // The link worker can go on only from here; receiving before the unlock would wait for a reply
    // that cannot come.
    jobs.unlock();
    auto later = f.receive(1);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].tag.seq, link_seq);
    replies.push_back(std::move(later[0]));
    // The replies are applied in the order they arrived, refusal first. This is why the file's row
    // stands above the link rows although the links were submitted earlier.
    for (auto& reply : replies) handle_api_response(app, std::move(reply));

    struct Row {
        std::string url, format, status;
        bool operator==(const Row&) const = default;
    };
    auto rows = [&] {
        std::vector<Row> out;
        for (const auto& j : app.converter.convert_jobs) out.push_back({j.url, j.format, j.status});
        return out;
    };
    // The link rows are still "pending" whatever the jobs have done in the core by now, since a
    // row changes through status replies and none has been asked for yet.
    EXPECT_EQ(rows(), (std::vector<Row>{{"missing take.mov", "m4a", "error"},
                                        {"https://youtu.be/first", "mp4", "pending"},
                                        {"https://www.tiktok.com/@x/video/2", "mp4", "pending"}}));
    EXPECT_EQ(app.converter.convert_jobs[0].error, "File not found: missing take.mov");
    EXPECT_TRUE(app.converter.pending_conversions.empty());

    // The link jobs run (and fail offline) under the rows they were given.
    ASSERT_TRUE(run_frames_until(f, [&] {
        // The refused row is already in "error", so the wait is really for the two link jobs.
        return std::none_of(app.converter.convert_jobs.begin(), app.converter.convert_jobs.end(),
                            [](const ui::ConvertJob& j) { return j.status != "done" && j.status != "error"; });
    }));
    const auto finished = rows();
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished[1], (Row{"https://youtu.be/first", "mp4", "error"}));
    EXPECT_EQ(finished[2], (Row{"https://www.tiktok.com/@x/video/2", "mp4", "error"}));
}

TEST(ConverterReplies, StatusReplies) {
    struct Case {
        const char* name;
        bool has_row;
        std::uint16_t status;
        std::string body;
        std::string url_after;       // of the row, when there is one
        bool finished;               // a finish time is recorded
        bool refresh;                // the downloads are asked for
    };
    // An empty url in a reply leaves the row's own in place, and a finished job counts even when
    // its row was cleared. The last case says "done" but lacks fields, so the reply is ignored as
    // a whole: no finish time, no refresh and the row stays as it was.
    const std::vector<Case> cases = {
        {"progress", true, 200,
         R"({"id":"j","url":"","format":"wav","status":"converting","progress":40,"message":"Converting"})",
         "old-url", false, false},
        {"done keeps the url when empty", true, 200,
         R"({"id":"j","url":"","format":"wav","status":"done","progress":100,"message":"Done","filePath":"/d/x.wav","fileName":"x.wav"})",
         "old-url", true, true},
        {"error with url", true, 200,
         R"({"id":"j","url":"new-url","format":"wav","status":"error","progress":0,"message":"Failed","error":"bad"})",
         "new-url", true, false},
        {"cleared row, done", false, 200,
         R"({"id":"j","url":"","format":"wav","status":"done","progress":100,"message":"Done"})", "", true, true},
        {"core forgot the job", true, 404, R"({"error":"Job not found"})", "old-url", false, false},
        {"undecodable", true, 200, R"({"id":"j","status":"done"})", "old-url", false, false},
    };
    for (const auto& c : cases) {
        AppFixture f;
        App& app = *f.app;
        app.frame_time = 5.0;
        app.converter.converting = true;
        // Stands for a poll that was already sent. The entry has to go on failed and undecodable
        // replies as well, because the choice of the next job to poll looks at this set.
        app.converter.status_requests_in_flight = {"j"};
        if (c.has_row) {
            ui::ConvertJob row;
            row.id = "j";
            row.url = "old-url";
            row.format = "wav";
            row.status = "pending";
            row.message = "Queued";
            app.converter.convert_jobs = {row};
        }
        handle_api_response(app, reply_of(RequestTag::with_text(RequestKind::ConvertStatus, "j"), c.status, c.body));
        EXPECT_TRUE(app.converter.status_requests_in_flight.empty()) << c.name;
        if (c.has_row) EXPECT_EQ(app.converter.convert_jobs[0].url, c.url_after) << c.name;
        else EXPECT_TRUE(app.converter.convert_jobs.empty()) << c.name;
        EXPECT_EQ(app.converter.job_finished_at.count("j") == 1, c.finished) << c.name;
        // With one job, the converting state ends exactly when a finish is recorded. A 404 or an
        // unreadable reply is no finish, so the state stays up.
        EXPECT_EQ(app.converter.converting, !c.finished) << c.name;
        EXPECT_EQ(app.converter.downloads_requested, c.refresh) << c.name;
        // Takes the refresh's reply where one was asked for, so that its worker has answered
        // before this case's fixture goes away.
        f.receive(c.refresh ? 1 : 0);
    }
}

TEST(ConverterReplies, DownloadsListDeletionAddAndResolve) {
    AppFixture f;
    App& app = *f.app;
    // One selected name is in the list that comes next and one is not, so the reply must keep
    // "a.wav" and drop "gone.wav" from the selection.
    app.converter.selected_downloads = {"a.wav", "gone.wav"};
    app.converter.download_files = {download("old.wav")};

    // A sidecar value of another kind is read as text; the list is kept whole.
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::DownloadList), 200, R"({"files":[
        {"name":"a.wav","path":"/d/a.wav","size":10,"format":"wav","createdAt":"t","bitrate":320,"title":null},
        {"name":"b.mp3","path":"/d/b.mp3","size":2.5,"format":"mp3","createdAt":"t","sourceUrl":"https://youtu.be/x"}]})"));
    ASSERT_EQ(app.converter.download_files.size(), 2u);
    // The number 320 becomes the text "320", while a null title counts as no title. Neither makes
    // the list fail to decode, nor does the fractional size of the second entry.
    EXPECT_EQ(app.converter.download_files[0].bitrate, "320");
    EXPECT_EQ(app.converter.download_files[0].title, std::nullopt);
    EXPECT_EQ(app.converter.selected_downloads, (std::unordered_set<std::string>{"a.wav"}));
    EXPECT_TRUE(app.converter.downloads_loaded);

    // A failed list keeps the old one and says why; one without "files" empties it.
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::DownloadList), 500, "{}"));
    EXPECT_EQ(app.converter.download_files.size(), 2u);
    EXPECT_EQ(app.converter.converter_notice->second, "Could not load downloads");
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::DownloadList), 200, "{}"));
    EXPECT_TRUE(app.converter.download_files.empty());
    EXPECT_TRUE(app.converter.selected_downloads.empty());

    // A deletion closes the dialog whatever its answer, shows a refusal and asks again.
    app.converter.converter_notice.reset();
    app.dialog = ConfirmDialog{};
    handle_api_response(app, reply_of(RequestTag::of(RequestKind::DeleteDownloads), 400,
                                      R"({"error":"Invalid file name"})"));
    EXPECT_FALSE(app.dialog.has_value());
    ASSERT_TRUE(app.converter.converter_notice.has_value());
    EXPECT_EQ(app.converter.converter_notice->second, "Invalid file name");
    EXPECT_TRUE(app.converter.downloads_requested);
    // The reply is received but not applied, so `downloads_requested` stays true. That is why it
    // is set back by hand before the next step, which has to raise it anew.
    f.receive(1);

    // An unannounced add that fails shows nothing but still refreshes.
    app.converter.converter_notice.reset();
    app.converter.downloads_requested = false;
    // The empty tag text is what makes this add an unannounced one, so not even a fallback text
    // may appear for the failure.
    handle_api_response(app, reply_of(RequestTag::with_text(RequestKind::AddDownloadToLibrary, ""), 400, "{}"));
    EXPECT_FALSE(app.converter.converter_notice.has_value());
    EXPECT_TRUE(app.converter.downloads_requested);
    f.receive(1);

    // Resolve: the body's message, else the fixed text, in the banner and the toast.
    app.frame_time = 4.0;
    app.converter.resolve_in_flight = {"a.wav"};
    handle_api_response(app, reply_of(RequestTag::with_text(RequestKind::SendToResolve, "a.wav"), 200, "{}"));
    EXPECT_TRUE(app.converter.resolve_in_flight.empty());
    EXPECT_EQ(app.converter.converter_notice->second, "Added to DaVinci Resolve");
    EXPECT_EQ(app.toast->text, "Added to DaVinci Resolve");
    // The waiting set is already empty when this second reply comes. Its message is shown all the
    // same, so showing the result does not depend on the entry being there.
    handle_api_response(app, reply_of(RequestTag::with_text(RequestKind::SendToResolve, "a.wav"), 200,
                                      R"({"message":"Added to track 3"})"));
    EXPECT_EQ(app.converter.converter_notice->first, NoticeKind::Success);
    EXPECT_EQ(app.toast->text, "Added to track 3");
}

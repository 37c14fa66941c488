// Playback control on the App with a real player on SDL's dummy device and
// a real library: play counts, the queue, pause and resume, the end of a
// track, seeking, looping, reopen failures, the level and the hover preview.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "app/app_fixture.h"
#include "app/audio/playback.h"
#include "app/audio/player.h"
#include "app/model/library_requests.h"
#include "app/model/library_shown.h"
#include "audio/audio_support.h"
#include "base/os_error.h"
#include "core/file_import.h"
#include "support/failing_disk.h"
#include "support/replaced_library.h"

using namespace nb;
using namespace std::chrono_literals;
using nb::test::make_tone_file;
using nb::test::wait_until;

namespace {

struct Playback {
    nb::test::DummyAudio audio;
    nb::test::AppFixture f;
    App& app = *f.app;

    Playback() {
        app.player = create_audio_player();
        install_player_hooks(app.hooks);
    }

    // A sound as the window's list shows it: of the library in place.
    ui::Sound sound(std::int64_t id, const std::string& path) {
        ui::Sound s;
        s.id = id;
        s.name = "s" + std::to_string(id);
        s.filepath = path;
        s.library = f.library();
        return s;
    }

    std::int64_t times_played(std::int64_t id) {
        std::lock_guard<std::mutex> lock(f.core->db_mutex);
        auto stmt = f.core->db.prepare("SELECT times_played FROM sounds WHERE id = ?");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, id));
        auto row = stmt->step();
        EXPECT_TRUE(row && *row);
        return stmt->column_int64(0);
    }

    // Runs the frame step until the track is no longer playing.
    bool tick_until_stopped(std::chrono::milliseconds limit) {
        return wait_until([&] {
            update_playback(app);
            return !app.playing;
        }, limit);
    }
};

}  // namespace

TEST(Playback, EveryStartedPlayIsCountedEvenAFailedOne) {
    Playback p;
    std::string good = make_tone_file(p.f.dir, "good.mp3", 1.0);
    std::string gone = p.f.dir.file("gone.mp3");
    struct Case {
        const char* name;
        std::string path;
        bool plays;
    };
    for (const Case& c : {Case{"plays", good, true}, Case{"file deleted", gone, false}}) {
        std::int64_t id = p.f.add_sound(c.name);
        testing::internal::CaptureStderr();
        play_sound(p.app, p.sound(id, c.path), true);
        std::string printed = testing::internal::GetCapturedStderr();

        ASSERT_TRUE(p.app.current) << c.name;
        EXPECT_EQ(p.app.current->id, id) << "the sound is current either way";
        EXPECT_EQ(p.app.playing, c.plays) << c.name;
        EXPECT_EQ(p.app.position, 0.0);
        if (c.plays) {
            EXPECT_NEAR(p.app.duration, 1.0, 0.05);
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_EQ(p.app.duration, 0.0);
            EXPECT_EQ(printed, "Could not open " + gone + ": No such file or directory (os error 2)\n");
        }
        auto replies = p.f.receive(1);
        ASSERT_EQ(replies.size(), 1u);
        RequestTag counted = RequestTag::for_sound(RequestKind::CountPlay, id);
        counted.library = p.f.library();
        EXPECT_EQ(replies[0].tag, counted);
        EXPECT_EQ(replies[0].response.status, 200);
        EXPECT_EQ(p.times_played(id), 1) << c.name;
    }

    // Ids of 0 and below (the converter's files) and plays without the flag
    // are never counted.
    play_sound(p.app, p.sound(0, good), true);
    play_sound(p.app, p.sound(-4, good), true);
    std::int64_t uncounted = p.f.add_sound("uncounted");
    play_sound(p.app, p.sound(uncounted, good), false);
    EXPECT_TRUE(p.f.quiet());
    EXPECT_EQ(p.times_played(uncounted), 0);
}

TEST(Playback, PlayingFromTheListMakesTheQueueAndTogglesTheCurrentTrack) {
    Playback p;
    std::string tone = make_tone_file(p.f.dir, "tone.wav", 5.0);
    p.app.sounds = {p.sound(1, tone), p.sound(2, tone), p.sound(3, tone)};
    play_from_list(p.app, p.app.sounds[1]);
    EXPECT_EQ(p.app.play_queue, (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_TRUE(p.app.current);
    EXPECT_EQ(p.app.current->id, 2);
    EXPECT_TRUE(p.app.playing);
    auto* first_sink = p.app.player.main.get();

    // The shown list changed: the queue follows it, and the same sound
    // pauses and resumes instead of starting over.
    p.app.sounds = {p.sound(3, tone), p.sound(2, tone)};
    play_from_list(p.app, p.app.sounds[1]);
    EXPECT_EQ(p.app.play_queue, (std::vector<std::int64_t>{3, 2}));
    EXPECT_FALSE(p.app.playing);
    ASSERT_TRUE(p.app.player.main);
    EXPECT_TRUE(p.app.player.main->is_paused());
    play_from_list(p.app, p.app.sounds[1]);
    EXPECT_TRUE(p.app.playing);
    EXPECT_FALSE(p.app.player.main->is_paused());
    EXPECT_EQ(p.app.player.main.get(), first_sink) << "not restarted";
    p.f.receive(1);  // the one counted play (id 2 is not in the library: 404)
    EXPECT_TRUE(p.f.quiet());
}

TEST(Playback, PreviousAndNextFollowTheQueueWithoutWrapping) {
    Playback p;
    std::string tone = make_tone_file(p.f.dir, "tone.wav", 2.0);
    struct Case {
        const char* name;
        std::int64_t current;
        int step;
        std::vector<std::int64_t> listed;
        std::int64_t expected;  // current id afterwards
    };
    const std::vector<Case> cases = {
        {"next", 2, +1, {1, 2, 3}, 3},
        {"previous", 2, -1, {1, 2, 3}, 1},
        {"next at the end", 3, +1, {1, 2, 3}, 3},
        {"previous at the start", 1, -1, {1, 2, 3}, 1},
        {"next no longer listed", 2, +1, {1, 2}, 2},
        {"current not queued", 9, +1, {1, 2, 3, 9}, 9},
    };
    for (const Case& c : cases) {
        p.app.play_queue = {1, 2, 3};
        p.app.sounds.clear();
        for (auto id : c.listed) p.app.sounds.push_back(p.sound(id, tone));
        play_sound(p.app, p.sound(c.current, tone), false);
        play_adjacent(p.app, c.step);
        ASSERT_TRUE(p.app.current);
        EXPECT_EQ(p.app.current->id, c.expected) << c.name;
        EXPECT_EQ(p.app.play_queue, (std::vector<std::int64_t>{1, 2, 3})) << c.name << ": the queue stays";
        EXPECT_TRUE(p.app.playing) << c.name;
    }
    // Without a current track nothing happens.
    stop_playback(p.app);
    play_adjacent(p.app, +1);
    EXPECT_FALSE(p.app.current);
}

TEST(Playback, AtTheEndTheTrackStaysAndPlayStartsItAgain) {
    Playback p;
    std::string tone = make_tone_file(p.f.dir, "short.wav", 0.4);
    play_sound(p.app, p.sound(5, tone), false);
    ASSERT_TRUE(p.app.playing);
    EXPECT_TRUE(update_playback(p.app)) << "a playing track repaints every frame";
    ASSERT_TRUE(p.tick_until_stopped(5s));
    EXPECT_EQ(p.app.position, 0.0);
    ASSERT_TRUE(p.app.current);
    ASSERT_TRUE(p.app.player.main) << "the run-out sink is kept";
    EXPECT_TRUE(p.app.player.main->empty());
    EXPECT_FALSE(update_playback(p.app)) << "nothing to repaint while stopped";

    toggle_playback(p.app);
    EXPECT_TRUE(p.app.playing);
    ASSERT_TRUE(p.app.player.main);
    EXPECT_FALSE(p.app.player.main->empty());
    EXPECT_NEAR(p.app.duration, 0.4, 0.01);
    EXPECT_TRUE(wait_until(
        [&] {
            update_playback(p.app);
            return p.app.position > 0.0;
        },
        5s))
        << "the position moves once the device plays";
    EXPECT_LT(p.app.position, 0.4);
}

// A FLAC whose STREAMINFO states 18 days for 1.5 s of audio: the seek bar
// spans the length the library lists (what the file decodes to), not the
// header's, from the start and after the track is opened again; so does a
// sound listed near its header's length.
TEST(Playback, TheSeekBarSpansTheListedLengthOfASoundWhoseHeaderStatesDays) {
    Playback p;
    std::string tone = make_tone_file(p.f.dir, "tone.flac", 1.5);
    std::string flac = nb::test::read_file(tone);
    ASSERT_EQ(flac.substr(0, 4), "fLaC");
    // The 36-bit sample count, after "fLaC" and the block's header.
    flac[8 + 13] = static_cast<char>(flac[8 + 13] | 0x0F);
    flac.replace(8 + 14, 4, "\xFF\xFF\xFF\xFF");
    const std::string days = p.f.dir.file("days.flac");
    nb::test::write_file(days, flac);

    ui::Sound damaged = p.sound(7, days);
    damaged.duration = 1.5;
    play_sound(p.app, damaged, false);
    ASSERT_TRUE(p.app.playing);
    EXPECT_NEAR(p.app.duration, 1.5, 0.01);
    ASSERT_TRUE(p.tick_until_stopped(10s));
    toggle_playback(p.app);
    ASSERT_TRUE(p.app.playing);
    EXPECT_NEAR(p.app.duration, 1.5, 0.01) << "opened again";

    ui::Sound whole = p.sound(8, tone);
    whole.duration = 1.4;  // a listing a little off the header is the bar's all the same
    play_sound(p.app, whole, false);
    ASSERT_TRUE(p.app.playing);
    EXPECT_NEAR(p.app.duration, 1.4, 0.01);
}

// A raw AAC stream states no length, and a VBR MP3 without a length header
// only a guess from its first frames' bit rate, which the decoder does not
// count: the seek bar spans the length the library lists, and a seek on it
// moves playback to that place in the sound.
TEST(Playback, ASoundThatStatesNoLengthIsSoughtOnABarOfItsListedLength) {
    Playback p;
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"raw.aac", {"-f", "adts"}},
        {"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Sound sound = p.sound(9, make_tone_file(p.f.dir, c.name, 6.0, 440, c.options));
        sound.duration = 6.0;
        play_sound(p.app, sound, false);
        ASSERT_TRUE(p.app.playing);
        EXPECT_DOUBLE_EQ(p.app.duration, 6.0);

        // Time is the device's (see AudioPlayer.PositionFollowsTheClock).
        AudioSink& sink = *p.app.player.main;
        auto device_seconds = [&] { return double(p.app.player.output->frames_taken()) / audio::kMixRate; };
        const double asked = device_seconds();
        seek_to(p.app, 4.5);
        ASSERT_TRUE(wait_until([&] { return sink.seek_filled(); }, 20s));
        const double filled = device_seconds();
        ASSERT_TRUE(wait_until([&] { return device_seconds() - filled >= 0.4; }, 20s));
        // The position is the sound's time of what has played.
        EXPECT_TRUE(update_playback(p.app));
        EXPECT_GT(p.app.position, 4.5 + 0.4 - 0.25);
        EXPECT_LT(p.app.position, 4.5 + (device_seconds() - asked) + 0.05);
        ASSERT_TRUE(p.tick_until_stopped(20s));
        EXPECT_NEAR(sink.position(), 6.0, 0.1) << "played to the end from there";
    }
}

TEST(Playback, SeekingAfterTheEndWaitsForPlayAndResumesThere) {
    Playback p;
    std::string tone = make_tone_file(p.f.dir, "tone.flac", 5.0);
    play_sound(p.app, p.sound(5, tone), false);
    seek_to(p.app, 4.8);
    ASSERT_TRUE(p.tick_until_stopped(5s));

    seek_to(p.app, 3.0);
    EXPECT_EQ(p.app.position, 3.0);
    EXPECT_FALSE(p.app.playing) << "a seek alone never starts sound";
    ASSERT_TRUE(p.app.player.main);
    EXPECT_TRUE(p.app.player.main->is_paused());
    std::this_thread::sleep_for(250ms);
    EXPECT_NEAR(p.app.player.main->position(), 3.0, 0.01);

    toggle_playback(p.app);
    EXPECT_TRUE(p.app.playing);
    auto resumed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    update_playback(p.app);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
    EXPECT_GT(p.app.position, 3.0 + elapsed - 0.25);
    EXPECT_LT(p.app.position, 3.0 + elapsed + 0.03);
}

TEST(Playback, SeekingWhilePausedStaysPaused) {
    Playback p;
    std::string tone = make_tone_file(p.f.dir, "tone.mp3", 5.0);
    play_sound(p.app, p.sound(5, tone), false);
    toggle_playback(p.app);
    ASSERT_FALSE(p.app.playing);
    for (double t : {2.0, -1.0}) {
        seek_to(p.app, t);
        EXPECT_EQ(p.app.position, t) << "stored as asked";
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(p.app.player.main->is_paused());
        EXPECT_NEAR(p.app.player.main->position(), std::max(t, 0.0), 0.01);
    }
}

TEST(Playback, ALoopingTrackStartsAgainAtItsEnd) {
    Playback p;
    std::string tone = make_tone_file(p.f.dir, "short.wav", 0.3);
    p.app.looping = true;
    play_sound(p.app, p.sound(5, tone), false);
    int restarts = 0;
    double last = 0.0;
    auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_TRUE(update_playback(p.app));
        if (p.app.position < last) ++restarts;
        last = p.app.position;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(p.app.playing);
    EXPECT_GE(restarts, 2);
}

TEST(Playback, ATrackThatCannotBeReopenedShowsAsStopped) {
    struct Case {
        const char* name;
        bool looping;
    };
    for (const Case& c : {Case{"play after the end", false}, Case{"loop point", true}}) {
        Playback p;
        std::string tone = make_tone_file(p.f.dir, "short.wav", 0.3);
        p.app.looping = c.looping;
        play_sound(p.app, p.sound(5, tone), false);
        ASSERT_TRUE(p.app.playing);
        ASSERT_EQ(::unlink(tone.c_str()), 0);

        testing::internal::CaptureStderr();
        ASSERT_TRUE(p.tick_until_stopped(5s)) << c.name;
        if (!c.looping) toggle_playback(p.app);
        std::string printed = testing::internal::GetCapturedStderr();

        EXPECT_FALSE(p.app.playing) << c.name;
        EXPECT_EQ(p.app.position, 0.0) << c.name;
        EXPECT_TRUE(p.app.current) << c.name;
        EXPECT_EQ(printed, "Could not open " + tone + ": No such file or directory (os error 2)\n") << c.name;
        EXPECT_FALSE(update_playback(p.app)) << c.name << ": the frame loop rests";
    }
}

// A looping track whose file the disk stops reading three quarters of the
// way through (a failing disk, a network share that went away), sought to
// shortly before that: the play stops where the file could no longer be
// read, with the reason shown, and that is not taken for the end of the
// track to loop from.
TEST(Playback, ATrackWhoseFileCannotBeReadOnStopsThereWithTheReason) {
    const std::optional<std::string> failing = nb::test::failing_files_here();
    if (!failing) {
        // Noise, which FLAC cannot make small: the opening of the file reads
        // no more than its first half second.
        nb::test::TempDir dir;
        nb::test::make_media({"-f", "lavfi", "-i", "anoisesrc=sample_rate=44100:amplitude=0.3:duration=3",
                              dir.file("noise.flac")});
        nb::test::run_on_failing_disk({.files = {dir.file("noise.flac")}, .past = 0.75});
        return;
    }
    Playback p;
    p.app.looping = true;
    play_sound(p.app, p.sound(5, *failing), false);
    ASSERT_TRUE(p.app.playing);
    seek_to(p.app, 2.0);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(p.tick_until_stopped(10s));
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string why = "Could not decode " + *failing + ": the file could not be read (" + os_error_text(EIO) + ")";
    EXPECT_EQ(printed, why + "\n");
    ASSERT_TRUE(p.app.toast);
    EXPECT_EQ(p.app.toast->text, why);
    EXPECT_GE(p.app.position, 2.0);
    EXPECT_LT(p.app.position, 2.9) << "the track was played to its end";
}

// A track of the library loops when another program puts another library
// in its place, which takes the track's file away: at the loop's end the
// window says the library was replaced, stops the track and shows the
// library in place, rather than that the file could not be opened.
TEST(Playback, ALoopingTrackOfALibraryReplacedSaysSoAndStops) {
    Playback p;
    const std::int64_t id = p.f.add_sound("Loop");
    const std::string path = p.f.core->paths.library_dir + "/Loop.mp3";
    nb::test::make_tone(path, 0.3);
    reload_sounds(p.app);
    p.f.settle();
    ASSERT_EQ(p.app.sounds.size(), 1u);
    p.app.looping = true;
    play_sound(p.app, p.app.sounds[0], false);
    ASSERT_TRUE(p.app.playing);

    const auto archive = nb::test::archive_taking_id(p.f.dir.file("archive"), id, "theirs.mp3",
                                                     nb::test::mp3_tone_bytes(440, "1"));
    auto replaced = nb::test::replace_by_second_program(p.f.core->paths, archive);
    ASSERT_TRUE(replaced) << replaced.error();
    ASSERT_FALSE(std::filesystem::exists(path)) << "the replacement left the track's file";

    testing::internal::CaptureStderr();
    ASSERT_TRUE(p.tick_until_stopped(5s));
    testing::internal::GetCapturedStderr();
    p.f.settle();
    EXPECT_FALSE(p.app.current) << "the track of the library replaced is still the current one";
    ASSERT_TRUE(p.app.toast);
    EXPECT_EQ(p.app.toast->text, kShownLibraryReplacedText);
    ASSERT_EQ(p.app.sounds.size(), 1u);
    EXPECT_EQ(p.app.sounds[0].name, "Theirs");
}

TEST(Playback, LevelFollowsThePeakUnderThePlayhead) {
    struct Case {
        const char* name;
        std::optional<std::vector<float>> peaks;
        double position;
        double duration;
        bool playing;
        float target;
    };
    const std::vector<Case> cases = {
        {"last peak at the end", std::vector<float>{0.2f, 0.8f}, 2.0, 2.0, true, 1.0f},
        {"first peak at the start", std::vector<float>{0.2f, 0.8f}, 0.0, 2.0, true, std::pow(0.25f, 0.7f)},
        {"all silent", std::vector<float>{0.0f, 0.0f, 0.0f}, 1.0, 2.0, true, 0.0f},
        {"quiet peaks are scaled to the loudest", std::vector<float>{0.004f, 0.002f}, 1.5, 2.0, true,
         std::pow(0.2f, 0.7f)},
        {"before the start", std::vector<float>{0.5f, 1.0f}, -3.0, 2.0, true, std::pow(0.5f, 0.7f)},
        {"paused", std::vector<float>{0.2f, 0.8f}, 1.5, 2.0, false, 0.0f},
        {"unknown duration", std::vector<float>{0.2f, 0.8f}, 1.5, 0.0, true, 0.0f},
        {"no peaks", std::nullopt, 1.5, 2.0, true, 0.0f},
        {"empty peaks", std::vector<float>{}, 1.5, 2.0, true, 0.0f},
    };
    nb::test::AppFixture f;
    App& app = *f.app;
    for (const Case& c : cases) {
        ui::Sound s;
        s.id = 1;
        s.waveform_data = c.peaks;
        app.current = s;
        app.position = c.position;
        app.duration = c.duration;
        app.playing = c.playing;
        EXPECT_NEAR(playback_level_target(app), c.target, 1e-5) << c.name;
        std::string seen_id;
        double seen_time = 0;
        float level = playback_level(app, [&](std::string_view id, float target, double seconds) {
            seen_id = id;
            seen_time = seconds;
            return target / 2;
        });
        EXPECT_NEAR(level, c.target / 2, 1e-5) << c.name << ": the animation's value is returned";
        EXPECT_FALSE(seen_id.empty());
        EXPECT_DOUBLE_EQ(seen_time, 0.12);
    }
    app.current.reset();
    EXPECT_EQ(playback_level_target(app), 0.0f);
}

TEST(Playback, HoverPreviewStartsAfterHalfASecondAndIsCutAtTwoAndAHalf) {
    Playback p;
    std::string tone = make_tone_file(p.f.dir, "tone.wav", 6.0);
    p.app.sounds = {p.sound(7, tone), p.sound(8, tone)};
    p.app.settings.hover_preview = true;
    struct Step {
        double at;                      // frame time
        std::optional<double> repaint;  // delay asked for
        bool previewing;                // a preview sink plays
        HoverPreviewState state;
    };
    const std::vector<Step> steps = {
        {10.0, 0.06, false, HoverPreviewState::Waiting},
        {10.45, 0.06, false, HoverPreviewState::Waiting},
        {10.5, 0.1, true, HoverPreviewState::Previewing},
        {12.0, 0.1, true, HoverPreviewState::Previewing},
        {12.5, std::nullopt, false, HoverPreviewState::Previewing},
        {13.0, std::nullopt, false, HoverPreviewState::Previewing},
    };
    p.app.hover_preview = HoverPreview{8, 10.0, HoverPreviewState::Waiting};
    for (const Step& s : steps) {
        p.app.frame_time = s.at;
        EXPECT_EQ(update_hover_preview(p.app), s.repaint) << s.at;
        EXPECT_EQ(p.app.hover_preview.state, s.state) << s.at;
        EXPECT_EQ(static_cast<bool>(p.app.player.preview), s.previewing) << s.at;
        if (s.previewing) EXPECT_FLOAT_EQ(p.app.player.preview->volume(), 0.4f);
    }
}

TEST(Playback, HoverPreviewSkipsThePlayingTrackAndStopsWhenTurnedOff) {
    Playback p;
    std::string tone = make_tone_file(p.f.dir, "tone.wav", 6.0);
    p.app.sounds = {p.sound(7, tone), p.sound(8, tone)};
    p.app.settings.hover_preview = true;

    // The card of the track that plays: no preview, but the wait is over.
    play_sound(p.app, p.sound(7, tone), false);
    p.app.hover_preview = HoverPreview{7, 1.0, HoverPreviewState::Waiting};
    p.app.frame_time = 1.6;
    update_hover_preview(p.app);
    EXPECT_EQ(p.app.hover_preview.state, HoverPreviewState::Previewing);
    EXPECT_FALSE(p.app.player.preview);

    // A sound no longer listed is skipped the same way.
    p.app.hover_preview = HoverPreview{99, 1.0, HoverPreviewState::Waiting};
    update_hover_preview(p.app);
    EXPECT_EQ(p.app.hover_preview.state, HoverPreviewState::Previewing);
    EXPECT_FALSE(p.app.player.preview);

    // Turning the setting off cuts a running preview at once; the main
    // track plays on.
    p.app.hover_preview = HoverPreview{8, 1.0, HoverPreviewState::Waiting};
    update_hover_preview(p.app);
    ASSERT_TRUE(p.app.player.preview);
    p.app.settings.hover_preview = false;
    EXPECT_EQ(update_hover_preview(p.app), std::nullopt);
    EXPECT_EQ(p.app.hover_preview.state, HoverPreviewState::Idle);
    EXPECT_FALSE(p.app.player.preview);
    EXPECT_TRUE(p.app.playing);
    EXPECT_FALSE(p.app.player.main->empty());
}

TEST(Playback, StopDropsTheTrackButKeepsQueueAndPreview) {
    Playback p;
    std::string tone = make_tone_file(p.f.dir, "tone.wav", 3.0);
    p.app.sounds = {p.sound(7, tone)};
    play_from_list(p.app, p.app.sounds[0]);
    ASSERT_TRUE(play_preview(p.app.player, tone, 0.4f, 0.0));
    stop_playback(p.app);
    EXPECT_FALSE(p.app.current);
    EXPECT_FALSE(p.app.player.main);
    EXPECT_FALSE(p.app.playing);
    EXPECT_EQ(p.app.position, 0.0);
    EXPECT_EQ(p.app.duration, 0.0);
    EXPECT_EQ(p.app.player.main_duration, 0.0);
    EXPECT_EQ(p.app.play_queue, std::vector<std::int64_t>{7});
    EXPECT_TRUE(p.app.player.preview);
    p.f.receive(1);
}

// The library folder moved while the program was closed: once the start's
// look has brought the rows over, a sound of the list plays from the folder
// it is in now.
TEST(Playback, ALibraryFolderMovedBeforeTheStartPlaysItsSounds) {
    nb::test::DummyAudio audio;
    nb::test::TempDir dir;
    const std::string tone = make_tone_file(dir, "tone.wav", 1.0);
    {
        auto core = create_core_state(app_paths_for_root(dir.file("Nimbrel")));
        ASSERT_TRUE(core) << core.error();
        auto id = add_file_to_library(**core, tone, "Door Knock.wav");
        ASSERT_TRUE(id) << id.error();
    }
    std::filesystem::create_directories(dir.file("moved"));
    std::filesystem::rename(dir.file("Nimbrel"), dir.file("moved/Nimbrel"));
    const AppPaths paths = app_paths_for_root(dir.file("moved/Nimbrel"));
    auto core = create_core_state(paths);
    ASSERT_TRUE(core) << core.error();
    App app = new_app(*core, AppHooks{}, [] {});
    app.player = create_audio_player();
    install_player_hooks(app.hooks);

    send_start_requests(app);
    // What the frames do: apply the replies and take the look's report.
    const bool listed_there = wait_until(
        [&] {
            drain_backend_responses(app);
            take_library_files_report(app);
            return app.sounds.size() == 1 && app.sounds[0].filepath.rfind(paths.library_dir + "/", 0) == 0;
        },
        60s);
    ASSERT_TRUE(listed_there) << (app.sounds.empty() ? std::string("nothing listed") : app.sounds[0].filepath);
    testing::internal::CaptureStderr();
    play_from_list(app, app.sounds[0]);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(app.playing) << printed;
    EXPECT_EQ(printed, "");
    EXPECT_NEAR(app.duration, 1.0, 0.05);
    stop_playback(app);
    app.backend.requests->wait_idle(60.0);
}

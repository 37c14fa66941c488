// The audio player on SDL's dummy device (paced in real time): position,
// seeking, the end of a track, the independence of the two sinks, volume,
// durations by format, and the failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "app/audio/player.h"
#include "base/database_files.h"
#include "core/db.h"
#include "audio/audio_support.h"

using namespace nb;
using namespace std::chrono_literals;
using nb::test::DummyAudio;
using nb::test::make_tone_file;
using nb::test::TempDir;
using nb::test::wait_until;

namespace {

AudioPlayer dummy_player() {
    AudioPlayer player = create_audio_player();
    EXPECT_TRUE(player.output) << player.output_error.value_or("");
    return player;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(AudioPlayer, PositionFollowsTheClock) {
    DummyAudio audio;
    TempDir dir;
    std::string path = make_tone_file(dir, "tone.mp3", 5.0);
    AudioPlayer player = dummy_player();
    ASSERT_TRUE(player.output);

    auto played = play_main(player, path);
    ASSERT_TRUE(played) << played.error();
    ASSERT_TRUE(player.main);
    // The clock is the device's: the frames it has taken. The dummy device
    // paces itself with sleeps, so on a busy machine it falls behind the wall
    // clock, and the position must follow the device, not the wall.
    auto device_seconds = [&] { return double(player.output->frames_taken()) / audio::kMixRate; };
    ASSERT_TRUE(wait_until([&] { return player.main->position() > 0.1; }, 10s)) << "playback did not start";
    const double position_before = player.main->position();
    const double device_before = device_seconds();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return device_seconds() - device_before >= 1.0; }, 20s));
    const double position = player.main->position() - position_before;
    const double device = device_seconds() - device_before;
    // Two device buffers (about 21 ms each) of slack: one callback may run
    // between the two readings of each pair.
    EXPECT_NEAR(position, device, 2.0 * player.output->buffer_frames() / audio::kMixRate + 1e-9);
    // And the device keeps time at all: no faster than the wall clock.
    EXPECT_LE(device, seconds_since(start) + 0.05);

    player.main->pause();
    double paused_at = player.main->position();
    std::this_thread::sleep_for(300ms);
    EXPECT_NEAR(player.main->position(), paused_at, 0.03) << "a paused sink must not move";
    EXPECT_FALSE(player.main->empty());
}

TEST(AudioPlayer, SeekLandsWhereAsked) {
    DummyAudio audio;
    TempDir dir;
    std::string path = make_tone_file(dir, "tone.flac", 10.0);
    AudioPlayer player = dummy_player();
    ASSERT_TRUE(player.output);
    ASSERT_TRUE(play_main(player, path));

    // Time is the device's (see PositionFollowsTheClock).
    auto device_seconds = [&] { return double(player.output->frames_taken()) / audio::kMixRate; };
    const double one_buffer = double(player.output->buffer_frames()) / audio::kMixRate;
    for (double target : {6.0, 1.5, 8.25}) {
        const double asked = device_seconds();
        ASSERT_TRUE(player.main->try_seek(target));
        EXPECT_DOUBLE_EQ(player.main->position(), target) << "reads as the target at once";
        // Until the decoder has samples from the new place the device plays
        // silence and the position rightly stands still; on a busy machine
        // that wait is not the seek's fault, so the play is timed from it.
        ASSERT_TRUE(wait_until([&] { return player.main->seek_filled(); }, 20s));
        const double filled = device_seconds();
        ASSERT_TRUE(wait_until([&] { return device_seconds() - filled >= 0.4; }, 20s));
        double position = player.main->position();
        const double now = device_seconds();
        EXPECT_GT(position, target + (now - filled) - 0.25) << target;
        EXPECT_LT(position, target + (now - asked) + one_buffer + 0.01) << target;
    }

    // A place far past the end simply ends the track.
    ASSERT_TRUE(player.main->try_seek(1e300));
    EXPECT_TRUE(wait_until([&] { return player.main->empty(); }, 3s));
    EXPECT_LE(player.main->position(), 1e9);
}

TEST(AudioPlayer, ATrackRunsOutAndStaysInPlace) {
    DummyAudio audio;
    TempDir dir;
    std::string path = make_tone_file(dir, "short.wav", 0.4);
    AudioPlayer player = dummy_player();
    ASSERT_TRUE(player.output);
    auto played = play_main(player, path);
    ASSERT_TRUE(played);
    EXPECT_NEAR(*played, 0.4, 0.01);
    EXPECT_FALSE(player.main->empty());

    ASSERT_TRUE(wait_until([&] { return player.main->empty(); }, 5s)) << "the sink never ran out";
    ASSERT_TRUE(player.main) << "a run-out sink stays until replaced or stopped";
    EXPECT_NEAR(player.main->position(), 0.4, 0.05);
    EXPECT_FALSE(player.main->try_seek(0.1)) << "nothing is left to seek in";

    stop_main(player);
    EXPECT_FALSE(player.main);
    EXPECT_EQ(player.main_duration, 0.0);
}

TEST(AudioPlayer, MainAndPreviewAreIndependent) {
    DummyAudio audio;
    TempDir dir;
    std::string long_tone = make_tone_file(dir, "long.mp3", 20.0);
    std::string short_tone = make_tone_file(dir, "short.mp3", 0.5, 880);
    AudioPlayer player = dummy_player();
    ASSERT_TRUE(player.output);
    set_volume(player, 0.7f);
    ASSERT_TRUE(play_main(player, long_tone));

    // A preview from 12.5 s into the long file, at its own volume.
    ASSERT_TRUE(play_preview(player, long_tone, 0.4f, 12.5));
    ASSERT_TRUE(player.preview);
    auto at = preview_position(player);
    ASSERT_TRUE(at);
    EXPECT_GE(*at, 12.5);
    EXPECT_LT(*at, 12.8);
    EXPECT_FLOAT_EQ(player.preview->volume(), 0.4f);
    EXPECT_FLOAT_EQ(player.main->volume(), 0.7f);

    // Seeking and stopping the preview leaves the main sink alone.
    double main_before = player.main->position();
    ASSERT_TRUE(player.preview->try_seek(2.0));
    std::this_thread::sleep_for(300ms);
    stop_preview(player);
    EXPECT_FALSE(player.preview);
    EXPECT_FALSE(preview_position(player));
    double main_after = player.main->position();
    EXPECT_GT(main_after, main_before + 0.15) << "the main track went on";
    EXPECT_LT(main_after, 2.0) << "the preview's seek did not move the main track";

    // A preview that has played to its end reports no position, though its
    // sink still exists; the main track plays on.
    set_volume(player, 0.2f);
    ASSERT_TRUE(play_preview(player, short_tone, 0.4f, 0.0));
    ASSERT_TRUE(wait_until([&] { return !preview_position(player); }, 5s));
    EXPECT_TRUE(player.preview);
    EXPECT_FALSE(player.main->empty());
    EXPECT_FLOAT_EQ(player.main->volume(), 0.2f);
    EXPECT_FLOAT_EQ(player.preview->volume(), 0.4f) << "the player's volume is for the main sink only";

    // And stopping the main track leaves a running preview alone.
    ASSERT_TRUE(play_preview(player, long_tone, 0.4f, 0.0));
    stop_main(player);
    double p0 = preview_position(player).value_or(-1);
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(preview_position(player).value_or(-1), p0 + 0.15);
}

TEST(AudioPlayer, VolumeIsClampedAndUsedByTheNextTrack) {
    struct Case {
        float in;
        float stored;
    };
    const Case cases[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.35f, 0.35f}, {1.0f, 1.0f},
                          {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    DummyAudio audio;
    TempDir dir;
    std::string path = make_tone_file(dir, "tone.wav", 1.0);
    AudioPlayer player = dummy_player();
    ASSERT_TRUE(player.output);
    for (const Case& c : cases) {
        set_volume(player, c.in);
        EXPECT_FLOAT_EQ(player.volume, c.stored) << c.in;
        ASSERT_TRUE(play_main(player, path));
        EXPECT_FLOAT_EQ(player.main->volume(), c.stored) << c.in;
        set_volume(player, 0.5f);
        EXPECT_FLOAT_EQ(player.main->volume(), 0.5f) << "the live sink follows";
    }
}

TEST(AudioPlayer, DurationComesFromTheContainer) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        double duration;  // 0: unknown
    };
    const std::vector<Case> cases = {
        {"tone.mp3", {}, 2.0},
        {"tone.wav", {}, 2.0},
        {"tone.flac", {}, 2.0},
        {"tone.m4a", {"-c:a", "aac"}, 2.0},
        // Without the Xing header only a guess from the bit rate exists.
        {"noheader.mp3", {"-write_xing", "0"}, 0.0},
        {"tone.aac", {"-f", "adts"}, 0.0},
    };
    DummyAudio audio;
    TempDir dir;
    AudioPlayer player = dummy_player();
    ASSERT_TRUE(player.output);
    for (const Case& c : cases) {
        std::string path = make_tone_file(dir, c.name, 2.0, 440, c.options);
        auto played = play_main(player, path);
        ASSERT_TRUE(played) << c.name << ": " << played.error();
        EXPECT_NEAR(*played, c.duration, 0.06) << c.name;
        EXPECT_EQ(player.main_duration, *played) << c.name;
        ASSERT_TRUE(wait_until([&] { return player.main->position() > 0.1; }, 3s)) << c.name << " does not play";
    }
}

namespace {

// Where ffmpeg's decode of `path` ends, in seconds of the file's time from
// the start of its audio: what "ffmpeg -i path -f null -" reports last.
double ffmpeg_decode_end(const std::string& path) {
    auto out = run_process_captured("ffmpeg", {"-nostdin", "-v", "quiet", "-i", path, "-f", "null", "-", "-progress",
                                               "pipe:1"},
                                    std::nullopt, std::chrono::seconds(60));
    EXPECT_TRUE(out) << out.error();
    if (!out) return 0.0;
    const std::string key = "out_time_us=";
    const std::size_t at = out->stdout_bytes.rfind(key);
    if (at == std::string::npos) return 0.0;
    return std::stod(out->stdout_bytes.substr(at + key.size())) / 1e6;
}

// Seconds of audio ffmpeg decodes `path` to, however many of its packets do
// not decode (past its default error rate, ffmpeg fails after writing all).
double ffmpeg_decoded_seconds(const std::string& path) {
    auto out = run_process_captured("ffmpeg", {"-nostdin", "-v", "quiet", "-max_error_rate", "1", "-i", path, "-f",
                                               "s16le", "-ac", "1", "-ar", "48000", "-"},
                                    std::nullopt, std::chrono::seconds(60));
    EXPECT_TRUE(out) << out.error();
    return out ? static_cast<double>(out->stdout_bytes.size() / 2) / 48000.0 : 0.0;
}

// Bytes as no encoder writes them, the same on every run.
void scramble(std::string& bytes, std::size_t from, std::size_t to, std::mt19937& random) {
    for (std::size_t i = from; i < to; ++i) bytes[i] = static_cast<char>(random() & 0xFF);
}

}  // namespace

// A FLAC whose second frame has a damaged header: the frames after it decode,
// and the player plays them as ffmpeg does rather than stopping at the damage.
TEST(AudioPlayer, AFlacPlaysOnPastADamagedFrameHeader) {
    DummyAudio audio;
    TempDir dir;
    const std::string whole = nb::test::read_file(make_tone_file(dir, "whole.flac", 1.5));
    // Past the metadata blocks ("fLaC", then each block's flag byte and
    // 24-bit length) the first frame starts; the second starts with the same
    // sync code, block size and channel bytes.
    std::size_t at = 4;
    for (bool last = false; !last && at + 4 <= whole.size();) {
        const auto* b = reinterpret_cast<const unsigned char*>(whole.data() + at);
        last = (b[0] & 0x80) != 0;
        at += 4 + ((std::size_t(b[1]) << 16) | (std::size_t(b[2]) << 8) | b[3]);
    }
    ASSERT_LT(at + 4, whole.size());
    ASSERT_EQ(whole.substr(at, 2), "\xFF\xF8") << "no frame where the metadata ends";
    const std::size_t second = whole.find(whole.substr(at, 4), at + 4);
    ASSERT_NE(second, std::string::npos);
    std::string damaged = whole;
    damaged[second + 2] = static_cast<char>(damaged[second + 2] ^ 0xFF);  // its block size and rate
    const std::string path = dir.file("damaged.flac");
    nb::test::write_file(path, damaged);
    ASSERT_GT(ffmpeg_decode_end(path), 1.0) << "ffmpeg decodes past the damage";

    AudioPlayer player = dummy_player();
    ASSERT_TRUE(player.output);
    auto played = play_main(player, path);
    ASSERT_TRUE(played) << played.error();
    ASSERT_TRUE(wait_until([&] { return player.main->empty(); }, 30s)) << "the track never ended";
    EXPECT_NEAR(player.main->position(), ffmpeg_decoded_seconds(path), 0.05);
}

// Damage that nothing decodes through, longer than the few hundred failures
// a codec may have with nothing new read between: 300 frames in a row of a
// raw AAC stream (7 s), and 6.5 s of an M4A's audio bytes. The player plays
// on to where ffmpeg's decode ends, its position counting the audio that
// decoded: the stretch skipped takes no time.
TEST(AudioPlayer, PlaysThroughALongDamagedStretchToWhereFfmpegsDecodeEnds) {
    DummyAudio audio;
    TempDir dir;
    std::mt19937 random(76);
    std::string aac = nb::test::read_file(make_tone_file(dir, "whole.aac", 9.0, 440, {"-f", "adts"}));
    // Every frame keeps its 7-byte header, so the stream's frames and times
    // stay where they were; what they carry does not decode.
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    for (std::size_t at = 0; at + 7 <= aac.size();) {
        const auto* b = reinterpret_cast<const unsigned char*>(aac.data() + at);
        ASSERT_TRUE(b[0] == 0xFF && (b[1] & 0xF0) == 0xF0) << "no ADTS frame at " << at;
        const std::size_t length = (std::size_t(b[3] & 0x03) << 11) | (std::size_t(b[4]) << 3) | (b[5] >> 5);
        frames.emplace_back(at, length);
        at += length;
    }
    ASSERT_GT(frames.size(), 350u);
    for (std::size_t i = 43; i < 343; ++i) scramble(aac, frames[i].first + 7, frames[i].first + frames[i].second, random);
    const std::string damaged_aac = dir.file("damaged.aac");
    nb::test::write_file(damaged_aac, aac);

    std::string m4a = nb::test::read_file(make_tone_file(dir, "whole.m4a", 9.0, 440, {"-c:a", "aac"}));
    const std::size_t mdat = m4a.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    const std::size_t audio_at = mdat + 4;
    const std::size_t audio_size = (std::size_t(static_cast<unsigned char>(m4a[mdat - 4])) << 24 |
                                    std::size_t(static_cast<unsigned char>(m4a[mdat - 3])) << 16 |
                                    std::size_t(static_cast<unsigned char>(m4a[mdat - 2])) << 8 |
                                    std::size_t(static_cast<unsigned char>(m4a[mdat - 1]))) - 8;
    ASSERT_LE(audio_at + audio_size, m4a.size());
    scramble(m4a, audio_at + audio_size * 2 / 9, audio_at + audio_size * 17 / 18, random);
    const std::string damaged_m4a = dir.file("damaged.m4a");
    nb::test::write_file(damaged_m4a, m4a);

    AudioPlayer player = dummy_player();
    ASSERT_TRUE(player.output);
    for (const std::string& path : {damaged_aac, damaged_m4a}) {
        SCOPED_TRACE(path);
        ASSERT_GT(ffmpeg_decode_end(path), 8.5) << "ffmpeg decodes past the damage";
        auto played = play_main(player, path);
        ASSERT_TRUE(played) << played.error();
        ASSERT_TRUE(wait_until([&] { return player.main->empty(); }, 30s)) << "the track never ended";
        EXPECT_NEAR(player.main->position(), ffmpeg_decoded_seconds(path), 0.05);
    }
}

TEST(AudioPlayer, FilesThatCannotPlayLeaveNoMainSink) {
    DummyAudio audio;
    TempDir dir;
    std::string good = make_tone_file(dir, "good.mp3", 3.0);
    std::string empty = dir.file("empty.mp3");
    nb::test::write_file(empty, "");
    std::string corrupt = dir.file("corrupt.mp3");
    nb::test::write_file(corrupt, std::string(4096, '\0') + "definitely not audio at all");
    std::string missing = dir.file("gone.mp3");
    // Headers that state what no audio has: a rate of 134 MHz would be
    // resampled for minutes, and no channels leave nothing to decode.
    const std::string wav = nb::test::read_file(make_tone_file(dir, "tone.wav", 1.0));
    std::string megahertz = dir.file("megahertz.wav");
    nb::test::write_file(megahertz, nb::test::wav_stating(wav, {.sample_rate = 134217728}));
    std::string no_channels = dir.file("no channels.wav");
    nb::test::write_file(no_channels, nb::test::wav_stating(wav, {.channels = 0}));
    // Text whose first word reads as the start of a tag: the libraries take
    // its letters for sizes.
    std::string text = dir.file("notes.mp3");
    nb::test::write_file(text, "ID3 tags are read first, then the frames.\n");
    // A row may name the library's own database, which nothing but SQLite
    // opens while it is in use.
    auto library = Database::open(dir.file("library.db"));
    ASSERT_TRUE(library && library->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x)")) << library.error();
    const std::string in_use = library->file_name();
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {missing, "Could not open " + missing + ": No such file or directory (os error 2)"},
        {empty, "Could not decode " + empty + ": the file is empty"},
        {corrupt, "Could not decode " + corrupt + ": the format is not recognised"},
        {text, "Could not decode " + text + ": it is damaged or it is not audio"},
        {dir.path(), "Could not decode " + dir.path() + ": it is a folder, not a file"},
        {megahertz, "Could not decode " + megahertz +
                        ": it is damaged (its header states a sample rate of 134217728 Hz, which no audio has)"},
        {no_channels, "Could not decode " + no_channels + ": it is damaged (its header states no channels)"},
        {in_use, "Could not open " + in_use + ": " + kOpenDatabaseFileText},
    };
    AudioPlayer player = dummy_player();
    ASSERT_TRUE(player.output);
    for (const Case& c : cases) {
        ASSERT_TRUE(play_main(player, good));
        ASSERT_TRUE(play_preview(player, good, 0.4f, 0.0));
        auto played = play_main(player, c.path);
        ASSERT_FALSE(played) << c.path;
        EXPECT_EQ(played.error(), c.error);
        EXPECT_FALSE(player.main) << "the track that played before is gone too";
        EXPECT_EQ(player.main_duration, 0.0);

        auto preview = play_preview(player, c.path, 0.4f, 0.0);
        ASSERT_FALSE(preview);
        EXPECT_EQ(preview.error(), c.error);
        EXPECT_FALSE(player.preview);
    }
}

TEST(AudioPlayer, WithoutAnOutputTheFileIsStillCheckedFirst) {
    TempDir dir;
    std::string good = make_tone_file(dir, "good.wav", 0.5);
    AudioPlayer player = make_audio_player(err("no device here"));
    EXPECT_FALSE(player.output);
    EXPECT_EQ(player.output_error, "No audio output: no device here");
    EXPECT_EQ(player.volume, 1.0f);

    auto played = play_main(player, good);
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error(), "No audio output: no device here");
    auto missing = play_main(player, dir.file("gone.wav"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Could not open ", 0), 0u) << missing.error();
    auto preview = play_preview(player, good, 0.4f, 1.0);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error(), "No audio output");
    EXPECT_FALSE(player.main);
    EXPECT_FALSE(player.preview);
    EXPECT_FALSE(preview_position(player));
}

TEST(AudioPlayer, NoDeviceIsAFailureTextNotACrash) {
    // A driver name SDL does not know stands for a machine without sound.
    nb::test::EnvGuard driver("SDL_AUDIODRIVER", std::string("no-such-driver"));
    AudioPlayer player = create_audio_player();
    EXPECT_FALSE(player.output);
    ASSERT_TRUE(player.output_error);
    EXPECT_EQ(player.output_error->rfind("No audio output: ", 0), 0u) << *player.output_error;
    EXPECT_GT(player.output_error->size(), std::string("No audio output: ").size());
}

TEST(AudioPlayer, TheDefaultDriverSaysNothingOnStandardError) {
    // Whatever this machine has (a sound server, a bare card, or nothing),
    // opening the default output only reports through the failure text.
    nb::test::EnvGuard driver("SDL_AUDIODRIVER", std::nullopt);
    testing::internal::CaptureStderr();
    {
        AudioPlayer player = create_audio_player();
        EXPECT_TRUE(player.output || player.output_error);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The player's clock is the sound's time: its decoded samples counted from
// the first, as the listing counts them. Files whose timestamps or header
// say otherwise (a stretch garbled in the middle of an M4A, an MP3 whose
// length header counts three times its frames, a raw AAC stream with 300
// frames in a row that do not decode) are read, sought and shown on that
// one axis, and played to where ffmpeg's decode ends; a seek in a long
// sound lands at its sample at once; a file whose name tells its format
// plays as it is listed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/app_fixture.h"
#include "app/audio/playback.h"
#include "app/audio/player.h"
#include "audio/audio_support.h"

using namespace nb;
using namespace std::chrono_literals;
using nb::test::TempDir;
using nb::test::wait_until;

namespace {

// Noise, so that any stretch of it is found in one place only.
std::string make_noise(const TempDir& dir, const std::string& name, double seconds,
                       const std::vector<std::string>& options) {
    const std::string path = dir.file(name);
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "anoisesrc=color=white:sample_rate=44100:amplitude=0.5:seed=5:duration=" +
                                         std::to_string(seconds)};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    nb::test::make_media(args);
    return path;
}

// An M4A whose audio bytes from a third to two thirds are garbled: those
// packets do not decode, and the timestamps of what follows run ahead of
// the audio by the stretch lost.
std::string garbled_m4a(const TempDir& dir) {
    std::string m4a = nb::test::read_file(make_noise(dir, "whole.m4a", 6.0, {"-c:a", "aac"}));
    const std::size_t mdat = m4a.find("mdat");
    EXPECT_NE(mdat, std::string::npos);
    std::size_t size = 0;
    for (std::size_t i = mdat - 4; i < mdat; ++i) size = size << 8 | static_cast<unsigned char>(m4a[i]);
    const std::size_t audio_at = mdat + 4, audio_size = size - 8;
    std::mt19937 random(31);
    for (std::size_t i = audio_at + audio_size / 3; i < audio_at + audio_size * 2 / 3; ++i)
        m4a[i] = static_cast<char>(random() & 0xFF);
    const std::string path = dir.file("garbled.m4a");
    nb::test::write_file(path, m4a);
    return path;
}

// A VBR MP3 whose length header counts three times the frames it holds.
std::string mp3_stating_three_times(const TempDir& dir) {
    const std::string made = make_noise(dir, "vbr.mp3", 4.0, {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "1"});
    const std::string path = dir.file("three times the frames.mp3");
    nb::test::write_file(path, nb::test::more_mp3_frames(nb::test::read_file(made), 3));
    return path;
}

// The sound's time axis as ffmpeg decodes it: mono at the mixer's rate,
// however many of its packets do not decode (past its default share of
// them, ffmpeg fails after writing all).
std::vector<float> ffmpeg_decode(const std::string& path) {
    auto r = run_process_captured("ffmpeg", {"-nostdin", "-v", "quiet", "-max_error_rate", "1", "-i", path, "-f",
                                             "f32le", "-ac", "1", "-ar", std::to_string(audio::kMixRate), "-"},
                                  std::nullopt, std::chrono::seconds(60));
    EXPECT_TRUE(r && r->code == 0) << path;
    std::vector<float> samples(r ? r->stdout_bytes.size() / sizeof(float) : 0);
    if (!samples.empty()) std::memcpy(samples.data(), r->stdout_bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Where in `whole` the stretch `piece` lies, searched within `reach` frames
// of `guess`: the start that matches it best.
std::int64_t found_at(const std::vector<float>& whole, const std::vector<float>& piece, std::int64_t guess,
                      std::int64_t reach) {
    std::int64_t best_at = -1;
    double best = -1.0;
    for (std::int64_t at = std::max<std::int64_t>(guess - reach, 0); at <= guess + reach; ++at) {
        if (at + static_cast<std::int64_t>(piece.size()) > static_cast<std::int64_t>(whole.size())) break;
        double dot = 0.0, norm = 0.0;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            dot += double(piece[i]) * whole[static_cast<std::size_t>(at) + i];
            norm += double(whole[static_cast<std::size_t>(at) + i]) * whole[static_cast<std::size_t>(at) + i];
        }
        const double score = norm > 0.0 ? dot / std::sqrt(norm) : 0.0;
        if (score > best) {
            best = score;
            best_at = at;
        }
    }
    return best_at;
}

// A raw AAC stream of which 300 frames in a row do not decode: each keeps
// its header, so the stream's frames and times stay where they were, but
// what they carry is garbled. Past them, 3 s of its audio decode.
std::string aac_with_300_damaged_frames(const TempDir& dir) {
    std::string aac = nb::test::read_file(make_noise(dir, "whole.aac", 10.0, {"-c:a", "aac", "-f", "adts"}));
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    for (std::size_t at = 0; at + 7 <= aac.size();) {
        const auto* b = reinterpret_cast<const unsigned char*>(aac.data() + at);
        EXPECT_TRUE(b[0] == 0xFF && (b[1] & 0xF0) == 0xF0) << "no ADTS frame at " << at;
        const std::size_t length = (std::size_t(b[3] & 0x03) << 11) | (std::size_t(b[4]) << 3) | (b[5] >> 5);
        if (length < 7) break;
        frames.emplace_back(at, length);
        at += length;
    }
    EXPECT_GT(frames.size(), 400u);
    std::mt19937 random(76);
    for (std::size_t i = 43; i < 343 && i < frames.size(); ++i) {
        for (std::size_t at = frames[i].first + 7; at < frames[i].first + frames[i].second; ++at)
            aac[at] = static_cast<char>(random() & 0xFF);
    }
    const std::string path = dir.file("damaged.aac");
    nb::test::write_file(path, aac);
    return path;
}

struct Fixture {
    const char* name;
    std::string (*make)(const TempDir&);
};

const Fixture kMisleadingFiles[] = {
    {"garbled M4A", garbled_m4a},
    {"MP3 stating three times its frames", mp3_stating_three_times},
    {"raw AAC with 300 damaged frames in a row", aac_with_300_damaged_frames},
};

}  // namespace

// A seek lands at that time of the decoded audio, ahead of where the decode
// stands and behind it, and a read from the start counts every frame on
// without a gap, to the length ffmpeg decodes.
TEST(SoundTime, TheDecoderCountsAndSeeksTheDecodedAudio) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;
    for (const Fixture& f : kMisleadingFiles) files.emplace_back(f.name, f.make(dir));
    files.emplace_back("clean OGG", make_noise(dir, "clean.ogg", 3.0, {"-c:a", "libvorbis"}));
    for (const auto& [name, path] : files) {
        SCOPED_TRACE(name);
        const std::vector<float> decoded = ffmpeg_decode(path);
        ASSERT_GT(decoded.size(), std::size_t(audio::kMixRate));
        const auto total = static_cast<std::int64_t>(decoded.size());

        auto decoder = audio::Decoder::open(path);
        ASSERT_TRUE(decoder) << decoder.error();
        std::vector<float> chunk(4096 * audio::kMixChannels);
        std::int64_t counted = 0;
        for (;;) {
            const audio::Decoder::Decoded run = (*decoder)->read(chunk.data(), 4096);
            if (run.frames == 0) break;
            ASSERT_EQ(run.at, counted) << "the frames follow each other from the first";
            counted += static_cast<std::int64_t>(run.frames);
        }
        EXPECT_NEAR(counted, total, audio::kMixRate / 1000) << "as long as ffmpeg's decode";

        // From the end back to three quarters, on to nine tenths, back to a fifth.
        for (const double fraction : {0.75, 0.9, 0.2}) {
            const double seconds = fraction * static_cast<double>(total) / audio::kMixRate;
            ASSERT_TRUE((*decoder)->seek(seconds));
            std::vector<float> stereo(4096 * audio::kMixChannels);
            const audio::Decoder::Decoded run = (*decoder)->read(stereo.data(), 4096);
            ASSERT_EQ(run.frames, 4096u) << fraction;
            const std::int64_t target = std::llround(seconds * audio::kMixRate);
            EXPECT_NEAR(run.at, target, 1) << fraction;
            // Past the resampler's first few frames, the left channel.
            std::vector<float> piece;
            for (std::size_t i = 1024; i < 4096; ++i) piece.push_back(stereo[i * audio::kMixChannels]);
            EXPECT_NEAR(found_at(decoded, piece, target + 1024, audio::kMixRate / 4), target + 1024,
                        audio::kMixRate / 500)
                << fraction << ": the audio heard is not the audio at that time";
        }
    }
}

namespace {

}  // namespace

// A seek in a long sound lands at its sample at once: once the sound has been
// decoded from the top (as its listing and its first play decode it), a seek
// to nine tenths of a 20-minute MP3 and FLAC, and from there back to a tenth,
// hands out the very samples that decode gave at that place, and reads a
// small part of the file around the target, never the file from its start.
TEST(SoundTime, ASeekInALongSoundLandsAtItsSampleAtOnce) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {{"long.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}}, {"long.flac", {}}};
    constexpr double kTargets[] = {1080.0, 120.0};
    constexpr std::size_t kWindow = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<std::string> args = {"-f", "lavfi", "-i",
                                         "anoisesrc=color=pink:sample_rate=8000:amplitude=0.1:seed=7:duration=1200"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);
        nb::test::make_media(args);

        // The decode from the top, and what it hands out at each target.
        std::vector<std::vector<float>> expected(std::size(kTargets), std::vector<float>(kWindow * audio::kMixChannels));
        {
            auto top = audio::Decoder::open(path);
            ASSERT_TRUE(top) << top.error();
            constexpr std::size_t kChunk = 1 << 16;
            std::vector<float> chunk(kChunk * audio::kMixChannels);
            for (audio::Decoder::Decoded run; (run = (*top)->read(chunk.data(), kChunk)).frames > 0;) {
                for (std::size_t i = 0; i < std::size(kTargets); ++i) {
                    const std::int64_t from = std::llround(kTargets[i] * audio::kMixRate);
                    for (std::int64_t at = std::max(from, run.at);
                         at < std::min<std::int64_t>(from + kWindow, run.at + std::int64_t(run.frames)); ++at) {
                        for (int ch = 0; ch < audio::kMixChannels; ++ch)
                            expected[i][std::size_t(at - from) * audio::kMixChannels + ch] =
                                chunk[std::size_t(at - run.at) * audio::kMixChannels + ch];
                    }
                }
            }
        }

        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
        auto decoder = audio::Decoder::open(path);
        ASSERT_TRUE(decoder) << decoder.error();
        std::vector<float> got(kWindow * audio::kMixChannels);
        for (std::size_t i = 0; i < std::size(kTargets); ++i) {
            SCOPED_TRACE(kTargets[i]);
            const std::int64_t before = nb::test::bytes_read_by_this_thread();
            ASSERT_TRUE((*decoder)->seek(kTargets[i]));
            const audio::Decoder::Decoded run = (*decoder)->read(got.data(), kWindow);
            const std::int64_t read = nb::test::bytes_read_by_this_thread() - before;
            ASSERT_EQ(run.frames, kWindow);
            EXPECT_EQ(run.at, std::llround(kTargets[i] * audio::kMixRate));
            EXPECT_LT(read, size / 20) << "the seek read " << read << " of the file's " << size << " bytes";
            // Past the resampler's first samples, which begin afresh at the target.
            std::size_t differing = 0;
            for (std::size_t j = 256 * audio::kMixChannels; j < got.size(); ++j)
                if (std::fabs(got[j] - expected[i][j]) > 1e-6f) ++differing;
            EXPECT_EQ(differing, 0u) << "the samples heard are not those at that place";
        }
    }
}

// What the window shows of the current track, for files whose header or
// timestamps state more than decodes: the length is the listed one, the
// position never passes it, and the progress of the cards, the list, the
// details panel and the transport bar is that position over that length.
// A seek at three quarters of the bar lands at three quarters of the audio
// and plays the last quarter, to the end of the bar; so does the trim's
// preview of that quarter.
TEST(SoundTime, TheWindowShowsTheTrackOnItsListedLengthAndSeeksOnIt) {
    nb::test::DummyAudio audio;
    nb::test::AppFixture f;
    App& app = *f.app;
    app.player = create_audio_player();
    ASSERT_TRUE(app.player.output) << app.player.output_error.value_or("");
    install_player_hooks(app.hooks);
    auto device_seconds = [&] { return double(app.player.output->frames_taken()) / audio::kMixRate; };

    for (const Fixture& fixture : kMisleadingFiles) {
        SCOPED_TRACE(fixture.name);
        ui::Sound sound;
        sound.id = 3;
        sound.filepath = fixture.make(f.dir);
        // The listing counts what decodes.
        sound.duration = double(ffmpeg_decode(sound.filepath).size()) / audio::kMixRate;
        sound.library = f.library();
        ASSERT_GT(sound.duration, 2.0);
        ui::Sound other = sound;
        other.id = 4;

        play_sound(app, sound, false);
        ASSERT_TRUE(app.playing);
        EXPECT_DOUBLE_EQ(app.duration, sound.duration) << "the bar spans the listed length, not the header's";

        // Time is the device's (see AudioPlayer.PositionFollowsTheClock):
        // all that plays after the seek plays after this reading.
        const double target = 0.75 * app.duration;
        const double asked = device_seconds();
        seek_to(app, target);
        AudioSink& sink = *app.player.main;
        bool beyond = false;
        const bool ended = wait_until(
            [&] {
                const bool more = update_playback(app);
                if (app.playing) {
                    beyond = beyond || app.position > app.duration;
                    EXPECT_FLOAT_EQ(played_fraction(app, sound), float(app.position / app.duration));
                    EXPECT_EQ(played_fraction(app, other), 0.0f);
                    // Where the seek landed and what the device has played since.
                    EXPECT_LT(app.position, target + (device_seconds() - asked) + 0.05);
                }
                return !more;
            },
            30s);
        ASSERT_TRUE(ended) << "the track never ended";
        EXPECT_FALSE(beyond) << "the position passed the listed length";
        EXPECT_GT(device_seconds() - asked, 0.25 * sound.duration - 0.05) << "playback stopped before the audio ended";
        EXPECT_NEAR(sink.position(), sound.duration, 0.05) << "the track ended elsewhere than its listed end";

        // The trim's preview of the last quarter goes through the same seek:
        // it plays from there to the listed end, and no further.
        ASSERT_TRUE(play_preview(app.player, sound.filepath, 1.0f, target));
        ASSERT_TRUE(wait_until([&] { return !preview_position(app.player); }, 30s)) << "the preview never ended";
        ASSERT_TRUE(app.player.preview);
        EXPECT_NEAR(app.player.preview->position(), sound.duration, 0.05);
    }
    stop_playback(app);
}

// An ADTS stream behind an ID3 tag of over 1 MiB (a large cover picture)
// probes as MP3 by its content alone; its name tells it is AAC, and the
// player reads it so, as the listing did.
TEST(SoundTime, AFileWhoseNameTellsItsFormatPlays) {
    nb::test::DummyAudio audio;
    TempDir dir;
    constexpr std::size_t kTagBytes = 1200000;
    std::string tag = std::string("ID3\x03\x00\x00", 6);
    for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<char>((kTagBytes >> shift) & 0x7f));
    tag.append(kTagBytes, '\0');
    const std::string plain = make_noise(dir, "plain.aac", 2.0, {"-c:a", "aac", "-f", "adts"});
    const std::string path = dir.file("tagged.aac");
    nb::test::write_file(path, tag + nb::test::read_file(plain));

    AudioPlayer player = create_audio_player();
    ASSERT_TRUE(player.output) << player.output_error.value_or("");
    auto played = play_main(player, path);
    ASSERT_TRUE(played) << played.error();
    ASSERT_TRUE(wait_until([&] { return player.main->position() > 0.3; }, 20s)) << "it does not play";

    auto decoder = audio::Decoder::open(path);
    ASSERT_TRUE(decoder) << decoder.error();
    std::vector<float> chunk(4096 * audio::kMixChannels);
    std::int64_t counted = 0;
    for (audio::Decoder::Decoded run; (run = (*decoder)->read(chunk.data(), 4096)).frames > 0;)
        counted += static_cast<std::int64_t>(run.frames);
    EXPECT_NEAR(double(counted) / audio::kMixRate, nb::test::decoded_seconds(plain), 0.01) << "all of its audio";
}

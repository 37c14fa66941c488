// A rewrite hands its encoder the very samples the list counts: every audio
// track a file holds is cut or levelled on the range chosen on the listed
// one, a stream whose rate or layout changes is cut at the samples chosen,
// and a raw AAC stream starts where it did after a levelling at another
// rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json_util.h"
#include "core/sound_time/loudness.h"
#include "core/sound_time/media_analysis.h"
#include "core/sound_time/sound_decoder.h"
#include "core/tools.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/test_support.h"

// For the index of the stream a decode reads.
extern "C" {
#include <libavformat/avformat.h>
}

using nb::Json;
using namespace std::chrono_literals;

// Named, not anonymous: the suites are compiled several to a unit.
namespace rewrite_tracks_test {

// One audio track of a file as ffmpeg decodes it: its first channel, at
// the rate it decodes at.
struct Track {
    std::vector<std::int16_t> samples;
    int rate = 0;
    int channels = 0;

    double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0; }
    // The level of the stretch from `from` to `to` seconds, in dB of full
    // scale (RMS).
    double level(double from, double to) const {
        const auto a = static_cast<std::size_t>(std::max(0.0, from * rate));
        const auto b = std::min(samples.size(), static_cast<std::size_t>(to * rate));
        if (b <= a) return -200;
        double sum = 0;
        for (std::size_t i = a; i < b; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        return 10 * std::log10(sum / static_cast<double>(b - a) / (32768.0 * 32768.0) + 1e-20);
    }
};

// The audio tracks of the file, in its order.
std::vector<Track> tracks_of(const std::string& path) {
    std::vector<Track> tracks;
    std::vector<std::pair<int, int>> shapes;  // rate, channels
    auto probed = nb::run_process_captured("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                                                       "stream=sample_rate,channels", "-of", "csv=p=0", path},
                                           std::nullopt, 60s);
    if (!probed || probed->code != 0) return tracks;
    for (std::size_t at = 0; at < probed->stdout_bytes.size();) {
        const std::size_t end = probed->stdout_bytes.find('\n', at);
        const std::string line = probed->stdout_bytes.substr(at, end - at);
        if (const std::size_t comma = line.find(','); comma != std::string::npos) {
            shapes.emplace_back(std::atoi(line.c_str()), std::atoi(line.c_str() + comma + 1));
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    for (std::size_t n = 0; n < shapes.size(); ++n) {
        Track t;
        t.rate = shapes[n].first;
        t.channels = shapes[n].second;
        auto r = nb::run_process_captured("ffmpeg",
                                          {"-nostdin", "-v", "quiet", "-i", path, "-map", "0:a:" + std::to_string(n),
                                           "-af", "pan=mono|c0=c0", "-ar", std::to_string(t.rate), "-f", "s16le", "-"},
                                          std::nullopt, 60s);
        if (r && r->code == 0) {
            t.samples.resize(r->stdout_bytes.size() / 2);
            for (std::size_t i = 0; i < t.samples.size(); ++i) {
                t.samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(r->stdout_bytes[2 * i]) |
                                                         static_cast<unsigned char>(r->stdout_bytes[2 * i + 1]) << 8);
            }
        }
        tracks.push_back(std::move(t));
    }
    return tracks;
}

// Where a sound starts: its first sample past a third of its loudest.
double onset(const Track& t) {
    int loudest = 0;
    for (auto s : t.samples) loudest = std::max(loudest, std::abs(int{s}));
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
        if (std::abs(int{t.samples[i]}) * 3 > loudest) return static_cast<double>(i) / t.rate;
    }
    return -1;
}

class RewriteTracks : public ::testing::Test {
protected:
    nb::test::TestLibrary lib;
    nb::test::TempDir made;
    std::string in_library(const std::string& name) const { return lib.core()->paths.library_dir + "/" + name; }
    std::int64_t add(const std::string& name, const std::string& file) {
        nb::test::write_file(in_library(name), nb::test::read_file(file));
        nb::test::SoundSeed seed;
        seed.filename = name;
        seed.duration = nb::sound_length(in_library(name)).value_or(0);
        return lib.add_sound(seed);
    }
    nb::ApiResponse trim(std::int64_t id, double start, double end) const {
        return lib.request("POST", "/api/sounds/trim", {}, Json{{"id", id}, {"startTime", start}, {"endTime", end}});
    }
    nb::ApiResponse normalize(std::int64_t id) const {
        return lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {id}}});
    }
    double listed(std::int64_t id) const { return lib.column(id, "duration").get<double>(); }
};

}  // namespace rewrite_tracks_test

using rewrite_tracks_test::RewriteTracks;
using rewrite_tracks_test::Track;

// An M4A with two default audio tracks, as a camera or a two-microphone
// recorder writes them: a mono one rising 6 dB a second and a stereo one
// falling. Trimmed from 1 s to 5 s, each track keeps its own seconds 1 to 5,
// the listed one first; levelled, both keep their balance and the listed
// one is level.
TEST_F(RewriteTracks, EveryTrackOfAFileIsCutAndLevelledOnTheRangeOfTheListedOne) {
    const std::string source = made.file("two.m4a");
    nb::test::make_media({"-f", "lavfi", "-i", "aevalsrc=0.01*pow(2\\,t)*sin(2*PI*440*t):s=44100:d=6", "-f", "lavfi",
                          "-i", "aevalsrc=0.5*pow(2\\,-t)*sin(2*PI*660*t)|0.5*pow(2\\,-t)*sin(2*PI*660*t):s=44100:d=6",
                          "-map", "0:a", "-map", "1:a", "-c:a", "aac", "-b:a", "128k", "-disposition:a:0", "default",
                          "-disposition:a:1", "default", source});
    // The track the list, the waveform and the player read.
    nb::SoundDecoder probe;
    ASSERT_TRUE(probe.open(source));
    const int listed_track = probe.stream()->index;
    const std::vector<Track> before = rewrite_tracks_test::tracks_of(source);
    ASSERT_EQ(before.size(), 2u);
    const Track& listed_before = before[static_cast<std::size_t>(listed_track)];
    const Track& other_before = before[static_cast<std::size_t>(1 - listed_track)];

    const auto trimmed = add("trimmed.m4a", source);
    const auto reply = trim(trimmed, 1, 5);
    ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
    const std::vector<Track> cut = rewrite_tracks_test::tracks_of(in_library("trimmed.m4a"));
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].channels, listed_before.channels);
    EXPECT_EQ(cut[1].channels, other_before.channels);
    for (std::size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const Track& was = n == 0 ? listed_before : other_before;
        EXPECT_NEAR(cut[n].seconds(), 4, 0.05);
        for (double at : {0.2, 1.7, 3.4}) {
            EXPECT_NEAR(cut[n].level(at, at + 0.4), was.level(at + 1, at + 1.4), 1) << at;
        }
    }
    EXPECT_NEAR(reply.body["duration"].get<double>(), 4, 0.05);

    const auto levelled = add("levelled.m4a", source);
    EXPECT_EQ(nb::json_dump(normalize(levelled).body), R"({"success":true,"normalized":1})");
    const std::vector<Track> after = rewrite_tracks_test::tracks_of(in_library("levelled.m4a"));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].channels, listed_before.channels);
    EXPECT_EQ(after[1].channels, other_before.channels);
    const double balance_before = listed_before.level(0, 6) - other_before.level(0, 6);
    EXPECT_NEAR(after[0].level(0, 6) - after[1].level(0, 6), balance_before, 1);
    const auto measured = nb::measure_loudness(in_library("levelled.m4a"), 44100);
    ASSERT_TRUE(measured && measured->integrated);
    EXPECT_NEAR(*measured->integrated, -16, 1);
}

// A file of one track only is refused in words where it holds more tracks
// than its type can: nothing is lost.
TEST_F(RewriteTracks, AFileTypeOfOneTrackHoldingSeveralIsLeftAsItWasAndToldWhy) {
    // An MP4 named .mp3 is read as the MP4 it is, and written as an MP3.
    const std::string source = made.file("two.mp4");
    nb::test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
                          "sine=frequency=660:duration=2", "-map", "0:a", "-map", "1:a", "-c:a", "aac", source});
    const auto id = add("two.mp3", source);
    const std::string bytes = nb::test::read_file(in_library("two.mp3"));
    const auto reply = trim(id, 0.5, 1.5);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body.value("error", ""),
              "The sound's file holds 2 audio tracks and a .mp3 file holds only one, so rewriting it would lose all "
              "but one; the sound was left as it was");
    EXPECT_EQ(nb::test::read_file(in_library("two.mp3")), bytes);
}

// Two MP3s at 44.1 and 48 kHz joined end to end, each second 6 dB louder
// than the one before, and a chained Ogg whose second part has another rate
// and layout: the range is cut at the samples chosen on the decoded audio,
// and a range to the listed end keeps all that follows its start.
TEST_F(RewriteTracks, AStreamWhoseRateChangesIsCutAtTheSamplesChosen) {
    const std::string first = made.file("first.mp3"), second = made.file("second.mp3");
    nb::test::make_media_each(
        {{"-f", "lavfi", "-i", "aevalsrc=0.02*pow(2\\,floor(t))*sin(2*PI*440*t):s=44100:d=3", "-c:a", "libmp3lame",
          "-b:a", "192k", first},
         {"-f", "lavfi", "-i", "aevalsrc=0.16*pow(2\\,floor(t))*sin(2*PI*440*t):s=48000:d=3", "-c:a", "libmp3lame",
          "-b:a", "192k", second}});
    const std::string joined = made.file("joined.mp3");
    nb::test::write_file(joined, nb::test::read_file(first) + nb::test::read_file(second));

    const auto id = add("steps.mp3", joined);
    const auto reply = trim(id, 1, 5);
    ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
    const std::vector<Track> cut = rewrite_tracks_test::tracks_of(in_library("steps.mp3"));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_NEAR(cut[0].seconds(), 4, 0.03);
    for (int second = 0; second < 4; ++second) {
        // Second 1 + `second` of the source: a sine of 0.02 * 2^(1 + second).
        const double expected = 20 * std::log10(0.02 * std::pow(2, 1 + second) / std::sqrt(2));
        EXPECT_NEAR(cut[0].level(second + 0.25, second + 0.75), expected, 1) << second;
    }

    const auto whole = add("to the end.mp3", joined);
    const double length = listed(whole);
    ASSERT_EQ(trim(whole, 1, length).status, 200);
    EXPECT_NEAR(nb::sound_length(in_library("to the end.mp3")).value_or(0), length - 1, 0.03);

    const std::string loud = made.file("loud.ogg"), quiet = made.file("quiet.ogg");
    nb::test::make_media_each(
        {{"-f", "lavfi", "-i", "anoisesrc=color=pink:sample_rate=44100:amplitude=0.3:duration=8:seed=1", "-ac", "2",
          "-c:a", "libvorbis", loud},
         {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050:duration=4", "-c:a", "libvorbis", quiet}});
    const std::string chained = made.file("chained.ogg");
    nb::test::write_file(chained, nb::test::read_file(loud) + nb::test::read_file(quiet));
    for (double start : {0.2, 9.0}) {
        SCOPED_TRACE(start);
        const std::string name = "chained " + std::to_string(start) + ".ogg";
        const auto ogg = add(name, chained);
        const double ogg_length = listed(ogg);
        ASSERT_NEAR(ogg_length, 12, 0.05);
        const auto done = trim(ogg, start, ogg_length);
        ASSERT_EQ(done.status, 200) << nb::json_dump(done.body);
        EXPECT_NEAR(nb::sound_length(in_library(name)).value_or(0), ogg_length - start, 0.03);
    }
}

// A raw AAC stream cannot state its encoder's delay, so every decoder plays
// it: a levelling, written at 44.1 kHz, leaves out as much of the old delay
// as the new encoder puts back, counted at the rate written.
TEST_F(RewriteTracks, ARawAacStreamStartsWhereItDidAfterALevellingAtAnotherRate) {
    for (int rate : {8000, 22050, 44100}) {
        SCOPED_TRACE(rate);
        const std::string source = made.file("click-" + std::to_string(rate) + ".aac");
        nb::test::make_media({"-f", "lavfi", "-i",
                              "aevalsrc=if(gte(t\\,0.5)\\,0.05*sin(2*PI*300*t)\\,0):s=" + std::to_string(rate) +
                                  ":d=1.5",
                              "-c:a", "aac", "-f", "adts", source});
        const std::string name = "click-" + std::to_string(rate) + ".aac";
        const auto id = add(name, source);
        const double before = rewrite_tracks_test::onset(rewrite_tracks_test::tracks_of(in_library(name)).at(0));
        // Half a second in, and the old encoder's delay (128 ms at 8 kHz).
        ASSERT_NEAR(before, 0.56, 0.08);
        EXPECT_EQ(nb::json_dump(normalize(id).body), R"({"success":true,"normalized":1})");
        const std::vector<Track> after = rewrite_tracks_test::tracks_of(in_library(name));
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].rate, 44100);
        EXPECT_NEAR(rewrite_tracks_test::onset(after[0]), before, 0.002);
    }
}

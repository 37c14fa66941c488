// What reaches the device: SDL's disk driver writes the mixed stream to a
// file (float stereo at 48 kHz, paced in real time), and the tests measure
// the tone in it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/audio/player.h"
#include "audio/audio_support.h"

using namespace nb;
using namespace std::chrono_literals;
using nb::test::EnvGuard;
using nb::test::make_tone_file;
using nb::test::TempDir;
using nb::test::wait_until;

namespace {

constexpr double kRate = 48000.0;

struct Capture {
    std::vector<float> left;  // the left channel of every frame written
};

Capture read_capture(const std::string& path) {
    std::string bytes = nb::test::read_file(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    Capture c;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) c.left.push_back(samples[i]);
    return c;
}

// The stretch of samples louder than a whisper, from the first to the last.
std::pair<std::size_t, std::size_t> sounding_range(const std::vector<float>& s) {
    std::size_t first = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::fabs(s[i]) > 0.01f) {
            first = std::min(first, i);
            last = i;
        }
    }
    return {first, last};
}

// The frequency of a steady tone from its upward zero crossings.
// The tone's frequency by its rising zero crossings, counted over what
// sounds: where a busy machine kept the decoder from the device for a
// moment, the device wrote a buffer of silence, which changes no pitch.
double tone_frequency(const std::vector<float>& s, std::size_t from, std::size_t to) {
    constexpr std::size_t kGap = 32;  // samples of exact silence no tone holds
    std::vector<float> sounding;
    sounding.reserve(to - from);
    std::size_t silent = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] == 0.0f) {
            ++silent;
            continue;
        }
        if (silent > 0 && silent < kGap) sounding.insert(sounding.end(), silent, 0.0f);
        silent = 0;
        sounding.push_back(s[i]);
    }
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = 1; i < sounding.size(); ++i) {
        if (sounding[i - 1] < 0.0f && sounding[i] >= 0.0f) {
            if (count == 0) first = i;
            last = i;
            ++count;
        }
    }
    if (count < 2) return 0.0;
    return static_cast<double>(count - 1) * kRate / static_cast<double>(last - first);
}

// Plays `path` on the disk device (from `seek` seconds when above 0) until
// its sink runs out; answers the left channel that was written. A seek is
// made before the sink plays, as the preview makes its own: one made once
// the track played would let a busy machine's device take the track's first
// frames before it.
Capture play_to_end(const TempDir& dir, const std::string& path, double seek, float volume) {
    std::string out = dir.file("captured.raw");
    {
        EnvGuard driver("SDL_AUDIODRIVER", std::string("disk"));
        EnvGuard file("SDL_DISKAUDIOFILE", out);
        AudioPlayer player = create_audio_player();
        EXPECT_TRUE(player.output) << player.output_error.value_or("");
        if (!player.output) return {};
        std::shared_ptr<AudioSink> sink;
        if (seek > 0.0) {
            auto played = play_preview(player, path, volume, seek);
            EXPECT_TRUE(played) << (played ? "" : played.error());
            if (!played) return {};
            sink = player.preview;
        } else {
            set_volume(player, volume);
            auto played = play_main(player, path);
            EXPECT_TRUE(played) << (played ? "" : played.error());
            if (!played) return {};
            sink = player.main;
        }
        EXPECT_TRUE(wait_until([&] { return sink->empty(); }, 15s)) << "the track never ended";
        std::this_thread::sleep_for(100ms);  // the device writes out its last buffer
    }
    return read_capture(out);
}

}  // namespace

TEST(AudioCapture, AnMp3PlayedToTheEndLeavesItsToneInTheOutput) {
    TempDir dir;
    std::string path = make_tone_file(dir, "a440.mp3", 1.5, 440);
    Capture c = play_to_end(dir, path, 0.0, 1.0f);
    auto [first, last] = sounding_range(c.left);
    ASSERT_LT(first, last) << "nothing but silence was written";
    double seconds = static_cast<double>(last - first) / kRate;
    EXPECT_NEAR(seconds, 1.5, 0.08) << "the whole track, and only once";
    EXPECT_NEAR(tone_frequency(c.left, first, last), 440.0, 2.0);

    // ffmpeg's sine source has an amplitude of 1/8.
    float peak = 0.0f;
    for (std::size_t i = first; i < last; ++i) peak = std::max(peak, std::fabs(c.left[i]));
    EXPECT_NEAR(peak, 0.125f, 0.02f);
}

TEST(AudioCapture, VolumeScalesWhatIsWritten) {
    TempDir dir;
    std::string path = make_tone_file(dir, "a440.wav", 0.6, 440);
    Capture c = play_to_end(dir, path, 0.0, 0.5f);
    auto [first, last] = sounding_range(c.left);
    ASSERT_LT(first, last);
    float peak = 0.0f;
    for (std::size_t i = first; i < last; ++i) peak = std::max(peak, std::fabs(c.left[i]));
    EXPECT_NEAR(peak, 0.0625f, 0.006f);
}

TEST(AudioCapture, ASeekSkipsTheFirstPartWithoutPlayingIt) {
    TempDir dir;
    // 440 Hz for the first 2 s, then 880 Hz up to 3.5 s.
    std::string path = dir.file("two_tones.mp3");
    nb::test::make_media({"-f", "lavfi", "-i",
                          "aevalsrc=0.125*sin(2*PI*if(lt(t\\,2)\\,440\\,880)*t):s=44100:d=3.5", path});
    Capture c = play_to_end(dir, path, 2.5, 1.0f);
    auto [first, last] = sounding_range(c.left);
    ASSERT_LT(first, last);
    double seconds = static_cast<double>(last - first) / kRate;
    EXPECT_NEAR(seconds, 1.0, 0.08) << "only the part after 2.5 s is played";
    EXPECT_NEAR(tone_frequency(c.left, first, last), 880.0, 4.0) << "none of the 440 Hz part leaked out";
}

#include "core/sound_time/media_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/sound_time/loudness.h"
#include "core/sound_time/media_analysis.h"
#include "support/media_tools.h"
#include "support/test_support.h"

using nb::test::TempDir;

// Headers that state what no audio has: a rate of megahertz (which the
// libraries would resample for minutes) or of a few hertz (hours of
// samples), more channels than the resampler takes, no channels at all.
// Every decode here refuses such a track when it opens it, in words, and
// the check the routes ask before handing a file to the tools says why.
TEST(AudioTrackDecoder, AHeaderStatingWhatNoAudioHasIsRefusedInWords) {
    TempDir dir;
    const std::string tone = dir.file("tone.wav");
    nb::test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", tone});
    const std::string wav = nb::test::read_file(tone);
    struct Case {
        const char* name;
        nb::test::WavStates states;
        std::string statement;  // what the header states, in words
        bool for_the_tools;     // whether the routes' check refuses it too
    };
    const std::vector<Case> cases = {
        {"134 MHz", {.sample_rate = 134217728}, "its header states a sample rate of 134217728 Hz, which no audio has",
         true},
        {"2 Hz", {.sample_rate = 2}, "its header states a sample rate of 2 Hz, which no audio has", true},
        {"200 channels", {.channels = 200}, "its header states 200 channels, more than the 64 a sound may have", true},
        // Nothing to decode, and nothing for the tools to spend time on.
        {"no channels", {.channels = 0}, "its header states no channels", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".wav");
        nb::test::write_file(path, nb::test::wav_stating(wav, c.states));

        nb::MediaInput in;
        ASSERT_TRUE(nb::open_media_input(path, in));
        nb::AudioTrackDecoder track;
        auto opened = track.open(in.format);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "it is damaged (" + c.statement + ")");

        auto checked = nb::check_stated_audio(path);
        EXPECT_EQ(checked.ok(), !c.for_the_tools);
        if (c.for_the_tools) {
            EXPECT_EQ(checked.error(), "The file is damaged: " + c.statement);
        }

        const auto measured = nb::measure_media(path).value();
        EXPECT_TRUE(measured.opened);
        EXPECT_FALSE(measured.peaks.has_value());
        EXPECT_FALSE(nb::measure_loudness(path).value().has_value());
    }

    // The figures a recording may have pass, at their bounds too.
    for (const nb::test::WavStates& states :
         {nb::test::WavStates{.sample_rate = 8000}, nb::test::WavStates{.sample_rate = 768000},
          nb::test::WavStates{.channels = 1}}) {
        const std::string path = dir.file("possible.wav");
        nb::test::write_file(path, nb::test::wav_stating(wav, states));
        nb::MediaInput in;
        ASSERT_TRUE(nb::open_media_input(path, in));
        nb::AudioTrackDecoder track;
        auto opened = track.open(in.format);
        EXPECT_TRUE(opened) << opened.error();
        EXPECT_TRUE(nb::check_stated_audio(path));
    }
}

// 17 MiB of packets that do not decode, between a quiet second and a loud
// one: the one decode the measures read through reads on through the
// damage to the loud second, as ffmpeg does.
TEST(SoundDecoder, ReadsThroughALongDamagedStretch) {
    TempDir dir;
    const std::string quiet = dir.file("quiet.aac");
    const std::string loud = dir.file("loud.aac");
    nb::test::make_media_each({{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-af",
                                "volume=-30dB", "-f", "adts", quiet},
                               {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-f", "adts",
                                loud}});
    const std::string head = nb::test::read_file(quiet);
    const std::string tail = nb::test::read_file(loud);
    // ADTS frames of the longest length the header can state, whose first
    // element is a channel pair the mono stream never announced: each is a
    // packet, and none decodes.
    constexpr std::size_t kFrame = 8191;
    std::string damaged = head.substr(0, 7);
    damaged[3] = static_cast<char>((damaged[3] & 0xFC) | (kFrame >> 11));
    damaged[4] = static_cast<char>((kFrame >> 3) & 0xFF);
    damaged[5] = static_cast<char>((damaged[5] & 0x1F) | ((kFrame & 0x07) << 5));
    damaged += '\x20';
    damaged.resize(kFrame, '\0');
    std::string bytes = head;
    while (bytes.size() <= std::size_t{17} << 20) bytes += damaged;
    bytes += tail;
    const std::string path = dir.file("damaged.aac");
    nb::test::write_file(path, bytes);

    const auto loudness = nb::measure_loudness(path).value();
    ASSERT_TRUE(loudness.has_value());
    EXPECT_GT(loudness->true_peak, -25.0) << "the loud second was never reached";
    const auto measured = nb::measure_media(path).value();
    ASSERT_TRUE(measured.peaks.has_value());
    EXPECT_GT(measured.peaks->back(), 10 * measured.peaks->front());
}

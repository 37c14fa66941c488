#include "core/media_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/loudness.h"
#include "core/media_analysis.h"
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

        const auto measured = nb::measure_media(path);
        EXPECT_TRUE(measured.opened);
        EXPECT_FALSE(measured.peaks.has_value());
        EXPECT_FALSE(nb::measure_loudness(path).has_value());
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

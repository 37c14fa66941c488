/*
 * Compares the library's own loudness meter with ffmpeg's ebur128 filter over sounds that ffmpeg
 * generates, then checks the meter's filter coefficients and the gain worked out from a measure.
 * The two comparing tests first write all their sounds to a temporary directory in one batch, then
 * measure them file by file, so a sound must exist before either meter opens it. The ffmpeg
 * reading comes from a child process and is parsed from its text output. The coefficient and gain
 * tests use fixed numbers and touch no file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/sound_time/loudness.h"
#include "core/tools.h"
#include "platform/process.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

// ffmpeg's own EBU R128 meter on a file, true peak included.
std::optional<nb::LoudnessMeasure> ffmpeg_meter(const std::string& path) {
    // Being static, the search of the path runs once for all calls. When it finds nothing, the
    // bare name is left for the process launch to resolve.
    static const std::string ffmpeg = nb::platform::find_program_on_path("ffmpeg").value_or("ffmpeg");
    auto run = nb::run_process_captured(ffmpeg, nb::ebur128_measure_args(path), std::nullopt, 60000ms);
    // A run that did not start or ended with an error gives no reading, which the callers'
    // assertions turn into a test failure rather than a skipped comparison.
    if (!run || run->code != 0) return std::nullopt;
    // The summary is read from stderr, where ffmpeg writes its log.
    return nb::parse_ebur128_summary(run->stderr_text);
}

struct Signal {
    const char* name;
    const char* file;    // the extension picks the container
    std::string source;  // an ffmpeg lavfi source
    std::string filter;  // applied to it; empty for none
    bool measurable;     // whether any 400 ms block passes the gates
};

// Generated sounds of the kinds a library holds, at several rates and
// channel layouts, each measured here and by ffmpeg's ebur128 filter.
TEST(LoudnessMeter, AgreesWithFfmpegsEbur128Meter) {
    // The noise sources carry fixed seeds, so repeated runs measure the same noise. The doubled
    // backslashes reach ffmpeg as one, which keeps the commas of if(lt(...)) inside the expression
    // instead of ending the filter there. In the stepped tone the last two seconds have amplitude
    // 0.005 against 0.5, 40 dB lower: above the absolute gate, but far enough down for the
    // relative gate to drop them.
    const Signal signals[] = {
        {"stereo 1 kHz tone at 48 kHz", "tone.wav", "sine=frequency=1000:sample_rate=48000:duration=3",
         "volume=-6dB,aformat=channel_layouts=stereo", true},
        {"pink noise with fades at 44.1 kHz", "pink.wav",
         "anoisesrc=color=pink:sample_rate=44100:duration=2:amplitude=0.3:seed=4", "afade=t=in:d=0.2,afade=t=out:st=1.2:d=0.8",
         true},
        {"white noise at 96 kHz", "white.flac", "anoisesrc=color=white:sample_rate=96000:duration=1.5:seed=9",
         "volume=-20dB", true},
        {"5.1 with a loud low-frequency channel", "surround.wav",
         "aevalsrc=0.1*sin(2*PI*300*t)|0.1*sin(2*PI*500*t)|0.05*sin(2*PI*700*t)|0.9*sin(2*PI*60*t)|"
         "0.2*sin(2*PI*900*t)|0.2*sin(2*PI*1100*t):c=5.1:s=48000:d=2",
         "", true},
        {"a tone at a quarter of the rate, its peaks between samples", "quarter.wav",
         "aevalsrc=0.5*sin(2*PI*11025*t+PI/4):s=44100:d=1", "afade=t=in:d=0.1,afade=t=out:st=0.9:d=0.1", true},
        {"a short burst of brown noise as MP3", "burst.mp3",
         "anoisesrc=color=brown:sample_rate=44100:duration=0.6:seed=2", "afade=t=out:st=0.1:d=0.5", true},
        {"a quiet tone whose blocks fall under the relative gate in part", "steps.wav",
         "aevalsrc=if(lt(t\\,1)\\,0.5\\,0.005)*sin(2*PI*440*t):s=48000:d=3", "", true},
        {"silence", "silence.wav", "anullsrc=r=48000:cl=mono:d=2", "", false},
    };
    nb::test::TempDir dir;
    std::vector<std::vector<std::string>> runs;
    for (const auto& s : signals) {
        std::vector<std::string> run = {"-f", "lavfi", "-i", s.source};
        // The option is left out for an empty filter, as ffmpeg would otherwise be handed an empty
        // filter graph.
        if (!s.filter.empty()) run.insert(run.end(), {"-af", s.filter});
        run.push_back(dir.file(s.file));
        runs.push_back(std::move(run));
    }
    nb::test::make_media_each(runs);

    for (const auto& s : signals) {
        SCOPED_TRACE(s.name);
        const std::string path = dir.file(s.file);
        // The outer value() unwraps a read that succeeded; the optional inside it is empty when
        // the file holds no sound to measure.
        const auto here = nb::measure_loudness(path).value();
        const auto ffmpeg = ffmpeg_meter(path);
        ASSERT_TRUE(here.has_value());
        ASSERT_TRUE(ffmpeg.has_value());
        // Both meters are held to the flag, because the comparison below is skipped when either
        // has no integrated loudness and would hide a disagreement.
        EXPECT_EQ(here->integrated.has_value(), s.measurable);
        EXPECT_EQ(ffmpeg->integrated.has_value(), s.measurable);
        // ffmpeg prints one decimal.
        if (here->integrated && ffmpeg->integrated) EXPECT_NEAR(*here->integrated, *ffmpeg->integrated, 0.15);
        if (std::isfinite(ffmpeg->true_peak)) {
            EXPECT_NEAR(here->true_peak, ffmpeg->true_peak, 0.25);
        } else {
            // Silence peaks at minus infinity, and the difference of two equal infinities is NaN,
            // so the values are compared directly.
            EXPECT_EQ(here->true_peak, ffmpeg->true_peak);
        }
    }
    // The quarter-rate tone's samples reach 0.354 (-9.0 dBFS); between them it reaches 0.5.
    EXPECT_NEAR(nb::measure_loudness(dir.file("quarter.wav")).value()->true_peak, -6.02, 0.1);
}

// A sound shorter than one 400 ms block is the one block a meter shows for
// it: the sound followed by silence. ffmpeg's meter measures the same sound
// padded with silence to 400 ms, so a click reads the same whether or not
// silence follows it in its file; what is too quiet for the absolute gate,
// or silent, still has none.
TEST(LoudnessMeter, ASoundShorterThanOneBlockIsMeasuredAsOneBlockEndingInSilence) {
    struct Case {
        const char* name;
        std::string source;  // an ffmpeg lavfi source
        std::string filter;
        bool measurable;
        bool click;  // one 5 ms click, with or without silence after it
    };
    // The decay reaches exp(-4), about 0.018, by the end of the 5 ms, so the click stops almost at
    // zero and cutting it there adds little sound of its own.
    const std::string click = "aevalsrc=exp(-800*t)*sin(2*PI*3000*t):s=44100:d=0.005";
    const Case cases[] = {
        {"0.04 s at 1 kHz", "sine=frequency=1000:sample_rate=44100:duration=0.04", "volume=-12dB", true, false},
        {"0.1 s stereo at 48 kHz", "sine=frequency=2000:sample_rate=48000:duration=0.1",
         "aformat=channel_layouts=stereo", true, false},
        {"0.3 s at 8 kHz", "sine=frequency=300:sample_rate=8000:duration=0.3", "volume=6dB", true, false},
        {"a click of 5 ms", click, "anull", true, true},
        {"the same click followed by 295 ms of silence", click, "apad=pad_dur=0.295", true, true},
        {"0.1 s under the absolute gate", "sine=frequency=1000:sample_rate=44100:duration=0.1", "volume=-60dB", false,
         false},
        {"0.2 s of silence", "anullsrc=r=44100:cl=mono:d=0.2", "anull", false, false},
    };
    nb::test::TempDir dir;
    std::vector<std::vector<std::string>> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each case becomes two files: the sound as it is for the meter here, and below it the
        // same sound padded to 0.4 s for ffmpeg. Cases without an effect use anull, so that
        // ",apad" always has a filter to follow.
        runs.push_back({"-f", "lavfi", "-i", cases[i].source, "-af", cases[i].filter, dir.file(std::to_string(i) + ".wav")});
        runs.push_back({"-f", "lavfi", "-i", cases[i].source, "-af", cases[i].filter + ",apad=whole_dur=0.4",
                        dir.file(std::to_string(i) + "-block.wav")});
    }
    nb::test::make_media_each(runs);

    std::vector<double> clicks;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto clip = nb::measure_loudness(dir.file(std::to_string(i) + ".wav")).value();
        ASSERT_TRUE(clip.has_value());
        // Fatal on a mismatch, since the integrated value is dereferenced below for the measurable
        // cases.
        ASSERT_EQ(clip->integrated.has_value(), cases[i].measurable);
        if (!cases[i].measurable) continue;
        const auto block = ffmpeg_meter(dir.file(std::to_string(i) + "-block.wav"));
        ASSERT_TRUE(block && block->integrated);
        EXPECT_NEAR(*clip->integrated, *block->integrated, 0.15);
        if (cases[i].click) clicks.push_back(*clip->integrated);
    }
    // Guards the two indexes below: one reading is the bare click, the other the click with
    // silence after it.
    ASSERT_EQ(clicks.size(), 2u);
    // Tighter than the 0.15 above, as both readings come from the same meter and neither is
    // rounded to one decimal.
    EXPECT_NEAR(clicks[0], clicks[1], 0.05);
}

TEST(LoudnessMeter, KWeightingAt48kHzIsTheOneTheStandardPublishes) {
    const auto pre = nb::LoudnessMeter::pre_filter(48000);
    EXPECT_NEAR(pre.b0, 1.53512485958697, 1e-9);
    EXPECT_NEAR(pre.b1, -2.69169618940638, 1e-9);
    EXPECT_NEAR(pre.b2, 1.19839281085285, 1e-9);
    EXPECT_NEAR(pre.a1, -1.69065929318241, 1e-9);
    EXPECT_NEAR(pre.a2, 0.73248077421585, 1e-9);
    const auto rlb = nb::LoudnessMeter::rlb_filter(48000);
    // Whole numbers, so they are compared exactly. They sum to zero (1 - 2 + 1), which makes the
    // filter remove a constant offset.
    EXPECT_EQ(rlb.b0, 1);
    EXPECT_EQ(rlb.b1, -2);
    EXPECT_EQ(rlb.b2, 1);
    EXPECT_NEAR(rlb.a1, -1.99004745483398, 1e-9);
    EXPECT_NEAR(rlb.a2, 0.99007225036621, 1e-9);
}

// Junk and a missing file both give a successful result with an empty measure, not an error.
TEST(LoudnessMeter, AFileThatIsNoMediaHasNoMeasure) {
    nb::test::TempDir dir;
    nb::test::write_file(dir.file("junk.mp3"), "ID3-test-audio");
    EXPECT_FALSE(nb::measure_loudness(dir.file("junk.mp3")).value().has_value());
    EXPECT_FALSE(nb::measure_loudness(dir.file("missing.wav")).value().has_value());
}

TEST(LevellingGain, BringsTheSoundToTheTargetUnderTheCeilingOrLeavesIt) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::optional<double> integrated;
        double true_peak;
        std::optional<double> gain;
    };
    // The gains follow from a target of -16 and a peak ceiling of -1.5. At -30 with peaks at -10,
    // the target asks for 14, but the ceiling leaves -1.5 - (-10) = 8.5. At -16 with peaks at
    // -1.3, the gain of -0.2 is given although a loudness only 0.4 off the target is left alone.
    const Case cases[] = {
        {"quiet, peaks far below the ceiling", -30, -20, 14},
        {"loud", -10, -2, -6},
        {"quiet, its peaks allow only part of the way", -30, -10, 8.5},
        {"at the target with peaks over the ceiling", -16, 0, -1.5},
        {"within the tolerance of the target", -16.4, -10, std::nullopt},
        {"its peaks already at the ceiling", -25, -1.6, std::nullopt},
        {"its peaks at the ceiling as far as a measure can tell", -25, -1.49, std::nullopt},
        {"its peaks past the ceiling by less than the tolerance", -16, -1.3, -0.2},
        {"just past the tolerance", -16.6, -10, 0.6},
        {"no measurable loudness", std::nullopt, -20, std::nullopt},
        {"silence", std::nullopt, -inf, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gain = nb::levelling_gain({c.integrated, c.true_peak}, nb::LoudnessTarget{});
        ASSERT_EQ(gain.has_value(), c.gain.has_value());
        if (gain) EXPECT_NEAR(*gain, *c.gain, 1e-9);
    }
    // The gain is written with two decimals, padded or rounded: 8.5 becomes 8.50 and -1.234
    // becomes -1.23.
    EXPECT_EQ(nb::volume_filter(8.5), "volume=8.50dB");
    EXPECT_EQ(nb::volume_filter(-1.234), "volume=-1.23dB");
}

}  // namespace

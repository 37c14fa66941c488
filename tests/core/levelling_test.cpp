// What one "Normalize all" makes of sounds of every rate, format and length,
// judged by ffmpeg's own meter on the files written.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_util.h"
#include "base/os_error.h"
#include "core/core_state.h"
#include "core/library_health.h"
#include "core/sound_time/loudness.h"
#include "core/rewrite/normalize_all.h"
#include "core/tools.h"
#include "platform/process.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/test_support.h"

using nb::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Named, not anonymous: the suites are compiled several to a unit.
namespace levelling_test {

constexpr double kTarget = -16;   // LUFS
constexpr double kCeiling = -1.5;  // dBTP

const std::string& real_ffmpeg() {
    static const std::string path = nb::platform::find_program_on_path("ffmpeg").value_or("ffmpeg");
    return path;
}

// One file for ffmpeg's meter, with options for its input and a filter
// before the meter.
struct Metered {
    std::string path;
    std::vector<std::string> input_options = {};
    std::string filter = {};
};

// ffmpeg's meter on each file, all in one run: starting ffmpeg costs far
// more than metering a short sound. Each meter prints its summary last,
// under its own name.
std::vector<nb::LoudnessMeasure> metered(const std::vector<Metered>& files) {
    std::vector<std::string> args = {"-hide_banner", "-nostats"};
    std::string graph;
    // ffmpeg numbers the filters of the graph in order.
    std::vector<std::size_t> meter_number;
    std::size_t filters = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        args.insert(args.end(), files[i].input_options.begin(), files[i].input_options.end());
        args.insert(args.end(), {"-i", files[i].path});
        const std::string& before = files[i].filter;
        if (!before.empty()) filters += 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), ','));
        meter_number.push_back(filters++);
        graph += "[" + std::to_string(i) + ":a:0]" + (before.empty() ? "" : before + ",") + "ebur128=peak=true[m" +
                 std::to_string(i) + "];";
    }
    graph.pop_back();
    args.insert(args.end(), {"-filter_complex", graph});
    for (std::size_t i = 0; i < files.size(); ++i) {
        args.insert(args.end(), {"-map", "[m" + std::to_string(i) + "]", "-f", "null", "-"});
    }
    auto r = nb::run_process_captured(real_ffmpeg(), args, std::nullopt, 60000ms);
    std::vector<nb::LoudnessMeasure> out(files.size(), nb::LoudnessMeasure{std::nullopt, NAN});
    if (!r || r->code != 0) return out;
    const std::string& text = r->stderr_text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t at = text.rfind("[Parsed_ebur128_" + std::to_string(meter_number[i]) + " @");
        if (at == std::string::npos) continue;
        const std::size_t next = text.find("[Parsed_ebur128_", at + 1);
        if (auto m = nb::parse_ebur128_summary(std::string_view(text).substr(at, next - at))) out[i] = *m;
    }
    return out;
}

// How far under the ceiling a sound it holds back may end: an MP3 or AAC
// encoder may give a click no level nearer, and the next levelling leaves a
// sound this close alone.
constexpr double kHeldUnderTheCeiling = 0.5;  // dB

// Where a levelled sound should be: within 0.3 LU of the target, or, where
// the true-peak ceiling holds it back, quieter with its true peak near the
// ceiling and not past it. ffmpeg prints one decimal, and its oversampling
// filter reads a peak up to about 0.1 dB apart from the program's.
::testing::AssertionResult levelled(const nb::LoudnessMeasure& m) {
    if (!m.integrated) return ::testing::AssertionFailure() << "no integrated loudness";
    const double i = *m.integrated, tp = m.true_peak;
    if (tp > kCeiling + 0.15) return ::testing::AssertionFailure() << i << " LUFS, true peak " << tp << " over the ceiling";
    if (std::fabs(i - kTarget) <= 0.3) return ::testing::AssertionSuccess();
    if (i < kTarget && tp >= kCeiling - kHeldUnderTheCeiling - 0.15) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << i << " LUFS, true peak " << tp << " dBTP";
}

// The Ogg file `bytes` with the granule position of its last page (where
// its audio ends, in samples) `times` as far on, and the page's checksum
// (CRC-32 of polynomial 0x04C11DB7, unreflected, over the page with the
// checksum zero) made again.
std::string ogg_ending_later(std::string bytes, std::int64_t times) {
    const std::size_t page = bytes.rfind("OggS");
    const std::size_t segments = static_cast<unsigned char>(bytes.at(page + 26));
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) size += static_cast<unsigned char>(bytes.at(page + 27 + i));
    std::int64_t granule = 0;
    for (std::size_t i = 8; i-- > 0;) granule = granule << 8 | static_cast<unsigned char>(bytes[page + 6 + i]);
    granule *= times;
    for (std::size_t i = 0; i < 8; ++i) bytes[page + 6 + i] = static_cast<char>(granule >> (8 * i) & 0xFF);
    for (std::size_t i = 0; i < 4; ++i) bytes[page + 22 + i] = 0;
    std::uint32_t crc = 0;
    for (std::size_t i = page; i < page + size; ++i) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(i))) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    for (std::size_t i = 0; i < 4; ++i) bytes[page + 22 + i] = static_cast<char>(crc >> (8 * i) & 0xFF);
    return bytes;
}

class Levelling : public ::testing::Test {
protected:
    nb::test::TestLibrary lib;
    std::string in_library(const std::string& name) const { return lib.core()->paths.library_dir + "/" + name; }
    std::string scratch(const std::string& name) const { return lib.root() + "/" + name; }
    std::int64_t add_row(const std::string& name) {
        nb::test::SoundSeed seed;
        seed.filename = name;
        return lib.add_sound(seed);
    }
    Json normalize_all() { return lib.request("POST", "/api/sounds/normalize", {}, Json::object()).body; }
    Json normalize_one_at_a_time() {
        auto reply = nb::normalize_sounds_with(*lib.core(), Json::object(), 1);
        return reply ? reply->body : Json(reply.error());
    }
    // Puts a stand-in ffmpeg into the tools folder; the body may hand over
    // to the real program with "$FFMPEG".
    void install_ffmpeg(const std::string& body) const {
        nb::test::write_script(lib.core()->paths.tools_dir + "/ffmpeg/ffmpeg",
                               "#!/bin/sh\nFFMPEG='" + real_ffmpeg() + "'\n" + body + "\n");
    }
};

}  // namespace levelling_test

using levelling_test::Levelling;
using levelling_test::kCeiling;
using levelling_test::kTarget;

// Sounds are written at 44.1 kHz whatever their own rate: what a 96 kHz
// recording holds above 22 kHz counts at its own rate and is then dropped,
// and the K-weighting reads an 8 kHz sound apart from its 44.1 kHz copy; an
// MP3 encoder leaves a sound some tenths of a dB quieter. One run lands
// every sound on its target, and a second finds nothing to move.
TEST_F(Levelling, EveryRateAndFormatLandsOnTheTargetAndASecondRunLeavesIt) {
    struct Case {
        const char* name;
        int rate;
        const char* extension;
        bool burst;  // a decaying burst, its peaks far above its loudness: the ceiling holds it back
    };
    const Case cases[] = {
        {"96 kHz WAV", 96000, "wav", false},       {"96 kHz FLAC", 96000, "flac", false},
        {"96 kHz WAV burst", 96000, "wav", true},  {"48 kHz WAV", 48000, "wav", false},
        {"48 kHz FLAC", 48000, "flac", false},     {"48 kHz MP3", 48000, "mp3", false},
        {"48 kHz MP3 burst", 48000, "mp3", true},  {"22.05 kHz WAV", 22050, "wav", false},
        {"22.05 kHz FLAC burst", 22050, "flac", true}, {"22.05 kHz MP3", 22050, "mp3", false},
        {"8 kHz WAV", 8000, "wav", false},         {"8 kHz FLAC", 8000, "flac", false},
        {"8 kHz MP3", 8000, "mp3", false},
    };
    // White noise of 1 s, well under the target.
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> files;
    for (const auto& c : cases) {
        const std::string rate = std::to_string(c.rate);
        files.push_back("sound-" + std::to_string(files.size()) + "." + c.extension);
        runs.push_back({"-f", "lavfi", "-i",
                        c.burst ? "aevalsrc=0.2*exp(-40*t)*(2*random(0)-1):s=" + rate + ":d=1"
                                : "anoisesrc=color=white:amplitude=0.03:duration=1:seed=" +
                                      std::to_string(files.size()) + ":sample_rate=" + rate,
                        in_library(files.back())});
    }
    nb::test::make_media_each(runs);
    for (const auto& file : files) add_row(file);

    std::vector<levelling_test::Metered> written;
    for (const auto& file : files) written.push_back({in_library(file)});

    EXPECT_EQ(nb::json_dump(normalize_all()), R"({"success":true,"normalized":13})");
    const auto once = levelling_test::metered(written);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(levelling_test::levelled(once[i]));
    }

    const Json again = normalize_all();
    EXPECT_EQ(again["success"], true) << nb::json_dump(again);
    const auto twice = levelling_test::metered(written);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(twice[i].integrated && once[i].integrated);
        EXPECT_NEAR(*twice[i].integrated, *once[i].integrated, 0.3);
    }
}

// A click or a blip shorter than one 400 ms block is levelled as the one
// block a meter shows for it, the sound followed by silence: ffmpeg's meter
// judges each followed by silence up to 400 ms. Silence is left as it is.
TEST_F(Levelling, ClipsShorterThanOneBlockAreLevelledAsTheBlockAMeterShows) {
    struct Case {
        const char* name;
        const char* file;
        std::string source;  // an ffmpeg lavfi source
        bool tone;           // at the target; else a click held back by the ceiling
    };
    const Case cases[] = {
        {"a tone of 0.04 s", "blip-004.wav", "sine=frequency=1000:sample_rate=44100:duration=0.04", true},
        {"a tone of 0.1 s", "blip-01.wav", "sine=frequency=1000:sample_rate=44100:duration=0.1", true},
        {"a tone of 0.3 s", "blip-03.wav", "sine=frequency=500:sample_rate=44100:duration=0.3", true},
        {"a click of 0.1 s", "click.wav", "aevalsrc=exp(-250*t)*sin(2*PI*2500*t):s=44100:d=0.1", false},
        {"a click of 0.04 s as MP3", "click.mp3", "aevalsrc=exp(-300*t)*(2*random(0)-1):s=44100:d=0.04", false},
    };
    std::vector<std::vector<std::string>> runs;
    for (const auto& c : cases) runs.push_back({"-f", "lavfi", "-i", c.source, "-af", "volume=-30dB", in_library(c.file)});
    runs.push_back({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=0.1", in_library("hush.wav")});
    nb::test::make_media_each(runs);
    for (const auto& c : cases) add_row(c.file);
    add_row("hush.wav");
    const std::string hush = nb::test::read_file(in_library("hush.wav"));

    EXPECT_EQ(nb::json_dump(normalize_all()), R"({"success":true,"normalized":5})");
    std::vector<levelling_test::Metered> written;
    for (const auto& c : cases) written.push_back({in_library(c.file), {}, "apad=whole_dur=0.4"});
    const auto measured = levelling_test::metered(written);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_LE(measured[i].true_peak, kCeiling + 0.15);
        if (c.tone) {
            ASSERT_TRUE(measured[i].integrated.has_value());
            EXPECT_NEAR(*measured[i].integrated, kTarget, 0.3);
        } else {
            EXPECT_GE(measured[i].true_peak, kCeiling - levelling_test::kHeldUnderTheCeiling - 0.15);
        }
    }
    EXPECT_TRUE(nb::test::read_file(in_library("hush.wav")) == hush) << "silence is left as it is";

    // Levelled, they are left where they are.
    const Json again = normalize_all();
    EXPECT_EQ(nb::json_dump(again), R"({"success":true,"normalized":0})");
}

// The same 5 ms click, its file ending with it or with 295 ms of silence
// after it, is the same block to a meter and ends at the same level.
TEST_F(Levelling, AClickEndsAtOneLevelWhetherOrNotSilenceFollowsIt) {
    const char* const files[] = {"click.wav", "click-then-silence.wav", "tick.flac", "tick-then-silence.flac"};
    const std::string sources[] = {"aevalsrc=exp(-800*t)*sin(2*PI*3000*t):s=48000:d=0.005",
                                   "aevalsrc=exp(-600*t)*(2*random(0)-1):s=44100:d=0.005"};
    std::vector<std::vector<std::string>> runs;
    for (std::size_t i = 0; i < std::size(files); ++i) {
        runs.push_back({"-f", "lavfi", "-i", sources[i / 2], "-af", i % 2 ? "apad=pad_dur=0.295" : "anull",
                        in_library(files[i])});
    }
    nb::test::make_media_each(runs);
    std::vector<levelling_test::Metered> written;
    for (const char* file : files) {
        add_row(file);
        written.push_back({in_library(file)});
    }

    EXPECT_EQ(nb::json_dump(normalize_all()), R"({"success":true,"normalized":4})");
    const auto measured = levelling_test::metered(written);
    for (std::size_t i = 0; i < std::size(files); i += 2) {
        SCOPED_TRACE(files[i]);
        EXPECT_LE(measured[i].true_peak, kCeiling + 0.15);
        EXPECT_NEAR(measured[i].true_peak, measured[i + 1].true_peak, 0.5);
    }
}

// Clicks and snaps are held back by the true-peak ceiling, and an MP3
// encoder reshapes their peaks by tenths of a dB to several dB, differently
// at each gain. Whatever it made of each, one run leaves every one at or
// under the ceiling and near it as the program measures it, and a second
// run finds nothing to move.
TEST_F(Levelling, PeakBoundMp3ClicksEndUnderTheCeilingAndASecondRunLeavesThem) {
    struct Shape {
        const char* name;
        std::string source;  // an ffmpeg lavfi source
    };
    const Shape shapes[] = {
        {"a ringing click", "aevalsrc=exp(-300*t)*sin(2*PI*2500*t):s=44100:d=0.05"},
        {"a snap of noise at 48 kHz", "aevalsrc=exp(-200*t)*(2*random(0)-1):s=48000:d=0.08"},
        {"a square pulse of 1 ms", "aevalsrc=lt(t\\,0.001):s=44100:d=0.05"},
        {"two clicks at 22.05 kHz", "aevalsrc=(exp(-400*t)+exp(-400*(t-0.03))*gte(t\\,0.03))*sin(2*PI*1800*t):s=22050:d=0.08"},
        {"a swept snap at 48 kHz", "aevalsrc=exp(-80*t)*sin(2*PI*3000*t+5*sin(2*PI*700*t)):s=48000:d=0.15"},
        {"a low thump at 22.05 kHz", "aevalsrc=exp(-40*t)*sin(2*PI*120*t):s=22050:d=0.2"},
    };
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> files;
    for (const auto& shape : shapes) {
        files.push_back("snap-" + std::to_string(files.size()) + ".mp3");
        runs.push_back({"-f", "lavfi", "-i", shape.source, "-af", "volume=-20dB", in_library(files.back())});
    }
    nb::test::make_media_each(runs);
    for (const auto& file : files) add_row(file);

    EXPECT_EQ(nb::json_dump(normalize_one_at_a_time()), R"({"success":true,"normalized":6})");
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        const auto m = nb::measure_loudness(in_library(files[i]), 44100).value();
        ASSERT_TRUE(m && m->integrated);
        EXPECT_LT(*m->integrated, kTarget);
        EXPECT_LE(m->true_peak, kCeiling);
        EXPECT_GE(m->true_peak, kCeiling - levelling_test::kHeldUnderTheCeiling);
    }
    EXPECT_EQ(nb::json_dump(normalize_one_at_a_time()), R"({"success":true,"normalized":0})");
}

// A sound that no encode brings near its aim is told as not levelled, and
// its file is left as it was: a mono MP3 whose loudness lies above the band
// the MP3 encoder keeps (written anew it comes out about 13 dB short), and,
// through a stand-in encoder whose gain swings by 1 dB either way from one
// run to the next, a sound that misses in each of the encodes allowed.
TEST_F(Levelling, ASoundNoEncodeBringsNearItsAimIsNotLevelled) {
    install_ffmpeg("echo \"$*\" >> '" + scratch("calls") + "'\n"
                   "case \"$*\" in *volume=*'-f wav'*)\n"
                   "  n=$(grep -c \"volume=.*-f wav\" '" + scratch("calls") + "')\n"
                   "  swing=$(( n % 2 ? 1 : -1 ))\n"
                   "  m=$#\n"
                   "  for a in \"$@\"; do\n"
                   "    case \"$a\" in *volume=*dB) a=\"$a,volume=${swing}dB\";; esac\n"
                   "    set -- \"$@\" \"$a\"\n"
                   "  done\n"
                   "  shift $m;;\n"
                   "esac\n"
                   "exec \"$FFMPEG\" \"$@\"");
    nb::test::make_media_each(
        {{"-f", "lavfi", "-i", "anoisesrc=color=white:sample_rate=44100:duration=1:amplitude=0.5:seed=5", "-af",
          "highpass=f=19500,highpass=f=19500,highpass=f=19500,highpass=f=19500,volume=-10dB", "-ac", "1", "-codec:a",
          "libmp3lame", "-b:a", "320k", "-cutoff", "22050", in_library("hiss.mp3")},
         {"-f", "lavfi", "-i", "anoisesrc=color=pink:sample_rate=44100:duration=1:amplitude=0.05:seed=2",
          in_library("wobbly.wav")}});
    const std::string hiss = nb::test::read_file(in_library("hiss.mp3"));
    const std::string wobbly = nb::test::read_file(in_library("wobbly.wav"));
    const auto hiss_id = add_row("hiss.mp3");
    const auto wobbly_id = add_row("wobbly.wav");

    const Json reply = normalize_all();
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["normalized"], 0);
    ASSERT_EQ(reply["failed"].size(), 2u) << nb::json_dump(reply);
    EXPECT_EQ(reply["failed"][0]["id"], hiss_id);
    const std::string far_off = reply["failed"][0]["error"].get<std::string>();
    EXPECT_TRUE(far_off.starts_with("Levelled, it would end 1") &&
                far_off.ends_with(" dB under its level, too far off to correct; the sound was left as it was"))
        << far_off;
    EXPECT_EQ(reply["failed"][1]["id"], wobbly_id);
    EXPECT_EQ(reply["failed"][1]["error"],
              "At best, levelling would leave it 1.0 dB over its level (6 tries); the sound was left as it was");
    EXPECT_TRUE(nb::test::read_file(in_library("hiss.mp3")) == hiss);
    EXPECT_TRUE(nb::test::read_file(in_library("wobbly.wav")) == wobbly);
    const std::string calls = nb::test::read_file(scratch("calls"));
    // Each sound is told by the format it is written in.
    auto encodes = [&](const std::string& muxer) {
        std::size_t n = 0;
        std::istringstream lines(calls);
        for (std::string line; std::getline(lines, line);) {
            n += line.find("volume=") != std::string::npos && line.find("-f " + muxer + " ") != std::string::npos;
        }
        return n;
    };
    EXPECT_EQ(encodes("mp3"), 1u) << "a result so far off is not encoded again";
    EXPECT_EQ(encodes("wav"), 6u) << calls;
}

// A raw AAC stream states no length, and the libraries' guess from the bit
// rate of its first frames is seconds off for a sound that starts as a quiet
// tone and ends as loud noise.
TEST_F(Levelling, ARawAacStreamsRowTellsItsDecodedLength) {
    nb::test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4", "-f", "lavfi", "-i",
                          "anoisesrc=sample_rate=44100:duration=4:amplitude=0.1:seed=3", "-filter_complex",
                          "[0]volume=-30dB[a];[a][1]concat=n=2:v=0:a=1", "-codec:a", "aac", "-f", "adts",
                          in_library("rise.aac")});
    const auto id = add_row("rise.aac");

    EXPECT_EQ(nb::json_dump(normalize_all()), R"({"success":true,"normalized":1})");
    const double decoded = nb::test::decoded_seconds(in_library("rise.aac"));
    ASSERT_NEAR(decoded, 8, 0.1);
    EXPECT_NEAR(lib.column(id, "duration").get<double>(), decoded, 0.15);
}

// Whatever a file's header states, it is levelled by the audio it decodes
// to: a length header counting three times the MP3's frames or an hour and
// more; a FLAC, Ogg or M4A header stating hours; a file cut short, or
// damaged in the middle or at its end, that its container or the bit rate
// of its first frames says is longer. Each comes out levelled, holding all
// that decoded, its container stating no more than that, and listed so.
TEST_F(Levelling, AFileIsLevelledByWhatItDecodesToWhateverItsHeaderStates) {
    struct Case {
        const char* file;
        const char* made_from;
        std::function<std::string(std::string)> damage;
    };
    const auto zeroed = [](double from, double to) {
        return [from, to](std::string bytes) {
            const auto a = static_cast<std::size_t>(bytes.size() * from);
            const auto b = std::min(static_cast<std::size_t>(bytes.size() * to), bytes.rfind("OggS"));
            return bytes.replace(a, b - a, std::string(b - a, '\0'));
        };
    };
    const Case cases[] = {
        {"three times the frames.mp3", "vbr.mp3", [](std::string mp3) { return nb::test::more_mp3_frames(mp3, 3); }},
        {"hours.mp3", "vbr.mp3", [](std::string mp3) { return nb::test::more_mp3_frames(mp3, 1200); }},
        {"hours.ogg", "tone.ogg", [](std::string ogg) { return levelling_test::ogg_ending_later(ogg, 1000); }},
        {"hours.flac", "tone.flac",
         [](std::string flac) {
             // STREAMINFO's 36-bit sample count, after "fLaC" and the block's header.
             flac.at(8 + 13) = static_cast<char>(flac[8 + 13] | 0x0F);
             return flac.replace(8 + 14, 4, "\xFF\xFF\xFF\xFF");
         }},
        {"hours.m4a", "tone.m4a",
         [](std::string m4a) {
             // The movie's, the track's and the media's durations, each after
             // its box's version, flags and times (and the track's id).
             for (const auto& [box, at] : {std::pair{"mvhd", 20}, {"tkhd", 24}, {"mdhd", 20}}) {
                 m4a = nb::test::counting_more(m4a, m4a.find(box) + at, 1000);
             }
             return m4a;
         }},
        {"cut short.m4a", "tone.m4a", [](std::string m4a) { return m4a.substr(0, m4a.size() * 6 / 10); }},
        {"damaged in the middle.m4a", "tone.m4a", zeroed(0.4, 0.7)},
        {"damaged in the middle.ogg", "tone.ogg", zeroed(0.4, 0.7)},
        {"damaged at its end.aac", "tone.aac", zeroed(0.5, 1.0)},
    };
    const std::string noise = "anoisesrc=color=pink:amplitude=0.05:duration=4:sample_rate=44100:seed=9";
    nb::test::make_media_each({
        {"-f", "lavfi", "-i", noise, "-codec:a", "libmp3lame", "-q:a", "2", scratch("vbr.mp3")},
        {"-f", "lavfi", "-i", noise, "-codec:a", "libvorbis", scratch("tone.ogg")},
        {"-f", "lavfi", "-i", noise, scratch("tone.flac")},
        {"-f", "lavfi", "-i", noise, "-codec:a", "aac", "-movflags", "+faststart", scratch("tone.m4a")},
        {"-f", "lavfi", "-i", noise, "-codec:a", "aac", scratch("tone.aac")},
    });
    std::vector<std::int64_t> ids;
    std::vector<double> decoded;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        nb::test::write_file(in_library(c.file), c.damage(nb::test::read_file(scratch(c.made_from))));
        decoded.push_back(nb::test::decoded_seconds(in_library(c.file)));
        const double stated = nb::probe_duration(lib.core()->paths.tools_dir, in_library(c.file), true);
        ASSERT_GT(stated - decoded.back(), 1) << "the header states no more than the file holds";
        nb::test::SoundSeed seed;
        seed.filename = c.file;
        seed.duration = decoded.back();
        ids.push_back(lib.add_sound(seed));
    }

    EXPECT_EQ(nb::json_dump(normalize_all()), R"({"success":true,"normalized":9})");
    std::vector<levelling_test::Metered> written;
    for (const Case& c : cases) written.push_back({in_library(c.file)});
    const auto measured = levelling_test::metered(written);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].file);
        const std::string file = in_library(cases[i].file);
        EXPECT_TRUE(levelling_test::levelled(measured[i]));
        const double holds = nb::test::decoded_seconds(file);
        EXPECT_NEAR(holds, decoded[i], 0.1);
        // An MP3's length header counts the hundredths its encoder pads.
        EXPECT_NEAR(lib.column(ids[i], "duration").get<double>(), holds, 0.06);
        // A raw ADTS stream states no length of its own.
        if (!std::string_view(cases[i].file).ends_with(".aac")) {
            EXPECT_NEAR(nb::probe_duration(lib.core()->paths.tools_dir, file, true), holds, 0.1);
        }
    }
}

// What the encoder took off one sound is never aimed for in the next: a
// sound's levelling starts from its own measure alone, so an encoder that
// takes the same off every sound (the stand-in here takes 1 dB off over the
// real program) costs each sound its second encode, wherever it comes.
TEST_F(Levelling, WhatTheEncoderTookOffOneSoundIsNotCarriedIntoTheNext) {
    install_ffmpeg("echo x >> '" + scratch("calls") + "'\n"
                   "n=$#\n"
                   "for a in \"$@\"; do\n"
                   "  case \"$a\" in *volume=*dB) a=\"$a,volume=-1dB\";; esac\n"
                   "  set -- \"$@\" \"$a\"\n"
                   "done\n"
                   "shift $n\n"
                   "exec \"$FFMPEG\" \"$@\"");
    std::vector<std::vector<std::string>> runs;
    std::vector<levelling_test::Metered> written;
    Json ids = Json::array();
    for (int i = 0; i < 5; ++i) {
        const std::string name = "noise-" + std::to_string(i) + ".wav";
        runs.push_back({"-f", "lavfi", "-i",
                        "anoisesrc=color=pink:sample_rate=44100:duration=1:amplitude=0.05:seed=" + std::to_string(i + 1),
                        in_library(name)});
        written.push_back({in_library(name)});
    }
    nb::test::make_media_each(runs);
    for (const auto& file : written) ids.push_back(add_row(fs::path(file.path).filename().string()));

    // One sound at a time, so that each comes after the one before.
    auto reply = nb::normalize_sounds_with(*lib.core(), Json{{"ids", ids}}, 1);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(nb::json_dump(reply->body), R"({"success":true,"normalized":5})");
    const std::string calls = nb::test::read_file(scratch("calls"));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 10) << "two encodes for each sound";
    const auto measured = levelling_test::metered(written);
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i].path);
        EXPECT_TRUE(levelling_test::levelled(measured[i]));
    }
}

// A tick whose loudness and ceiling bounds lie hundredths apart, as an MP3
// encoder moves its loudness and peak differently from one gain to the next,
// levelled after sounds of its kind that the encoder left quieter than it
// leaves the tick: the first run levels it, and a second rewrites nothing.
TEST_F(Levelling, ATickWhoseBoundsLieTenthsApartIsLevelledByTheFirstRunAfterSoundsThatDrifted) {
    // The stand-in takes 1.1 dB more off the sounds named "drifted", which
    // it finds by the file ffmpeg is handed.
    install_ffmpeg("for a in \"$@\"; do\n"
                   "  [ \"$prev\" = -i ] && source=$(readlink \"$a\")\n"
                   "  prev=$a\n"
                   "done\n"
                   "case \"$source\" in *drifted*)\n"
                   "  n=$#\n"
                   "  for a in \"$@\"; do\n"
                   "    case \"$a\" in *volume=*dB) a=\"$a,volume=-1.1dB\";; esac\n"
                   "    set -- \"$@\" \"$a\"\n"
                   "  done\n"
                   "  shift $n;;\n"
                   "esac\n"
                   "exec \"$FFMPEG\" \"$@\"");
    std::vector<std::vector<std::string>> runs;
    for (const char* name : {"drifted-1.mp3", "drifted-2.mp3"}) {
        runs.push_back({"-f", "lavfi", "-i", "anoisesrc=color=white:seed=7:duration=1:amplitude=0.05:sample_rate=44100",
                        "-codec:a", "libmp3lame", "-b:a", "192k", in_library(name)});
    }
    // Its bounds: 15.02 dB to the target, 15.03 to the ceiling.
    runs.push_back({"-f", "lavfi", "-i", "anoisesrc=color=white:seed=2:duration=0.12:amplitude=0.3:sample_rate=44100",
                    "-af", "afade=t=out:st=0:d=0.12:curve=qsin,volume=-10dB", "-codec:a", "libmp3lame", "-b:a", "192k",
                    in_library("Menu Tick.mp3")});
    nb::test::make_media_each(runs);
    for (const char* name : {"drifted-1.mp3", "drifted-2.mp3", "Menu Tick.mp3"}) add_row(name);
    const std::string tick = nb::test::read_file(in_library("Menu Tick.mp3"));

    // One sound at a time, so that the tick comes after the others.
    EXPECT_EQ(nb::json_dump(normalize_one_at_a_time()), R"({"success":true,"normalized":3})");
    EXPECT_FALSE(nb::test::read_file(in_library("Menu Tick.mp3")) == tick);
    EXPECT_EQ(nb::json_dump(normalize_one_at_a_time()), R"({"success":true,"normalized":0})");
}

// A library folder whose disk fills up during a levelling: when the work
// file for another try cannot be made, the sound is told not levelled for
// want of room on the disk, with the folder named, and is left as it was.
TEST_F(Levelling, ASearchThatFindsNoRoomForAnotherTryNamesTheFullDisk) {
    // Each encode comes out 1 dB from its aim, so a second one is wanted.
    install_ffmpeg("n=$#\n"
                   "for a in \"$@\"; do\n"
                   "  case \"$a\" in *volume=*dB) a=\"$a,volume=1dB\";; esac\n"
                   "  set -- \"$@\" \"$a\"\n"
                   "done\n"
                   "shift $n\n"
                   "exec \"$FFMPEG\" \"$@\"");
    const std::string made = scratch("noise.wav");
    nb::test::make_media(
        {"-f", "lavfi", "-i", "anoisesrc=color=pink:sample_rate=44100:duration=1:amplitude=0.05:seed=2", made});
    const std::string sound = nb::test::read_file(made);
    add_row("noise.wav");
    const auto paths = lib.core()->paths;
    const std::string result = scratch("result.json");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A small file system of its own over the library folder, seen by
        // this process alone, with room for the sound and one file more.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", paths.library_dir.c_str(), "tmpfs", 0, "size=4m,nr_inodes=16") != 0) {
            nb::test::write_file(result, "no mount");
            ::_exit(0);
        }
        nb::test::write_file(paths.library_dir + "/noise.wav", sound);
        auto core = nb::create_core_state(paths);
        if (!core) ::_exit(2);
        int fillers = 0;
        for (; fillers < 64; ++fillers) {
            const std::string filler = paths.library_dir + "/filler-" + std::to_string(fillers);
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) break;
            ::close(fd);
        }
        ::unlink((paths.library_dir + "/filler-0").c_str());
        auto reply = nb::normalize_sounds_with(**core, Json::object(), 1);
        Json out = reply ? reply->body : Json(reply.error());
        out["kept"] = nb::test::read_file(paths.library_dir + "/noise.wav") == sound;
        nb::test::write_file(result, nb::json_dump(out));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string text = nb::test::read_file(result);
    if (text == "no mount") GTEST_SKIP() << "no file system can be mounted here";
    auto out = nb::json_parse(text);
    ASSERT_TRUE(out) << text;
    EXPECT_EQ((*out)["kept"], true);
    ASSERT_EQ((*out)["failed"].size(), 1u) << text;
    EXPECT_EQ((*out)["failed"][0]["error"], nb::disk_full_text(paths.library_dir) + "; the sound was left as it was");
}

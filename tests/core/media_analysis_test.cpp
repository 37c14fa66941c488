#include "core/sound_time/media_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "core/sound_time/loudness.h"
#include "core/sound_time/media_input.h"
#include "core/sound_time/sound_decoder.h"
#include "core/tools.h"
#include "support/failing_disk.h"
#include "support/media_tools.h"
#include "support/test_support.h"

using nb::test::TempDir;
using namespace std::chrono_literals;

namespace {

void make_media(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> full = {"-v", "error", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back(out);
    auto r = nb::run_tool("ffmpeg", full, std::nullopt, 60000ms);
    ASSERT_TRUE(r.ok()) << r.error();
}

std::vector<double> expected_peaks(std::size_t frames, const std::vector<std::pair<std::size_t, int>>& loud) {
    std::string pcm(frames * 2, '\0');
    for (auto [i, v] : loud) {
        auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        pcm[2 * i] = static_cast<char>(u & 0xFF);
        pcm[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return nb::waveform_from_pcm(pcm);
}

}  // namespace

TEST(PeakFold, GivesThePeaksOfTheWholeCountWhenItsBucketSizeWasFolded) {
    struct Case {
        const char* name;
        std::size_t frames;
        std::vector<std::size_t> blocks;
        std::vector<std::size_t> chunks;  // how the frames arrive
        bool known;
    };
    const Case cases[] = {
        {"one second in one go", 8000, {39, 40, 41}, {8000}, true},
        {"one second in odd chunks", 8000, {40}, {1, 333, 4000, 3666}, true},
        {"401 frames, tail unused", 401, {1, 2, 3}, {7, 394}, true},
        {"80 frames", 80, {1}, {80}, true},
        {"size not folded", 8000, {38, 39}, {8000}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::size_t, int>> loud;
        std::vector<int> mags(c.frames, 0);
        for (std::size_t i = 0; i < c.frames; i += 37) {
            const int v = static_cast<int>((i * 7919) % 32769);
            mags[i] = v;
            loud.emplace_back(i, v == 32768 ? -32768 : v);
        }
        nb::PeakFold fold(c.blocks);
        std::size_t at = 0;
        for (std::size_t n : c.chunks) {
            fold.add(mags.data() + at, n);
            at += n;
        }
        ASSERT_EQ(at, c.frames);
        auto peaks = fold.peaks();
        ASSERT_EQ(peaks.has_value(), c.known);
        if (c.known) EXPECT_EQ(*peaks, expected_peaks(c.frames, loud));
    }
    EXPECT_EQ(nb::PeakFold({5}).peaks(), std::vector<double>(200, 0.0));
}

// The in-process reading against ffprobe and ffmpeg themselves: the length
// is the count of ffmpeg's decode, whether the container knows it, states
// the encoder's padding with it (an MP3's length header), states only a
// guess (an MP3 without a length header, a raw ADTS stream) or more than the
// file holds (one cut short).
TEST(MeasureMedia, DurationAndWaveformEqualTheTools) {
    TempDir dir, no_tools;
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::string tone = "sine=frequency=330:duration=2.3";
    const Case cases[] = {
        {"mono.mp3", {"-f", "lavfi", "-i", tone, "-af", "volume=4", "-c:a", "libmp3lame"}},
        {"stereo.mp3",
         {"-f", "lavfi", "-i", tone, "-af", "pan=stereo|c0=4*c0|c1=-2*c0", "-c:a", "libmp3lame"}},
        {"vbr.mp3",
         {"-f", "lavfi", "-i", "anoisesrc=d=3:a=0.3:c=pink", "-ac", "2", "-c:a", "libmp3lame", "-q:a", "6"}},
        // Its first frames, silent, are the fewest bits: the length guessed
        // from their rate is far too long.
        {"no header vbr.mp3",
         {"-f", "lavfi", "-i", "aevalsrc=if(lt(t\\,1.5)\\,0\\,0.5*(2*random(0)-1)):s=44100:d=3", "-c:a",
          "libmp3lame", "-q:a", "2", "-write_xing", "0"}},
        {"silence then noise.aac",
         {"-f", "lavfi", "-i", "aevalsrc=if(lt(t\\,1.5)\\,0\\,0.5)*(2*random(0)-1):s=44100:d=3", "-c:a", "aac"}},
        {"edit list.m4a", {"-f", "lavfi", "-i", tone, "-af", "volume=4", "-c:a", "aac"}},
        {"mono.flac", {"-f", "lavfi", "-i", tone, "-af", "volume=4"}},
        {"odd rate 11025.mp3", {"-f", "lavfi", "-i", "sine=frequency=200:duration=1.7:sample_rate=11025",
                                "-af", "volume=3", "-c:a", "libmp3lame"}},
        {"odd rate 37800.wav", {"-f", "lavfi", "-i", "sine=frequency=900:duration=0.9:sample_rate=37800",
                                "-ac", "3"}},
        {"very short.wav", {"-f", "lavfi", "-i", "sine=frequency=900:duration=0.01:sample_rate=44100"}},
        {"quiet then loud.ogg", {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000", "-filter_complex",
                                 "[0]atrim=0:1[a];[1]atrim=0:1,volume=6,aformat=channel_layouts=stereo[b];"
                                 "[a][b]concat=n=2:v=0:a=1",
                                 "-c:a", "libvorbis"}},
    };
    // The cases of one input from one ffmpeg run, the others alone.
    std::vector<std::vector<std::string>> single_input;
    for (const auto& c : cases) {
        if (std::count(c.args.begin(), c.args.end(), "-i") != 1) {
            make_media(c.args, dir.file(c.name));
            continue;
        }
        single_input.push_back(c.args);
        single_input.back().push_back(dir.file(c.name));
    }
    nb::test::make_media_each(single_input);
    // A file cut off in the middle of a frame.
    const std::string whole = nb::test::read_file(dir.file("vbr.mp3"));
    nb::test::write_file(dir.file("truncated.mp3"), whole.substr(0, whole.size() * 2 / 3 + 7));

    std::vector<std::string> names;
    for (const auto& c : cases) names.push_back(c.name);
    names.push_back("truncated.mp3");
    const std::vector<std::string> by_the_decode = {"no header vbr.mp3", "silence then noise.aac", "truncated.mp3"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name);
        const auto m = nb::measure_media(file).value();
        ASSERT_TRUE(m.opened);
        const double stated = nb::probe_duration(no_tools.path(), file, false);
        const nb::test::DecodedCount decoded = nb::test::decoded_count(file);
        if (std::find(by_the_decode.begin(), by_the_decode.end(), name) != by_the_decode.end()) {
            ASSERT_GT(std::fabs(stated - decoded.seconds()), 0.05) << "the container's length is not off";
        }
        EXPECT_EQ(m.duration, decoded.seconds());
        EXPECT_GT(m.duration, 0.0);
        auto tool = nb::waveform_peaks(no_tools.path(), file);
        ASSERT_TRUE(tool.ok()) << tool.error();
        ASSERT_TRUE(m.peaks.has_value());
        ASSERT_EQ(m.peaks->size(), 200u);
        double loudest = 0;
        for (std::size_t i = 0; i < 200; ++i) {
            EXPECT_NEAR((*m.peaks)[i], (*tool)[i], 0.011) << "bucket " << i;
            loudest = std::max(loudest, (*tool)[i]);
        }
        EXPECT_GT(loudest, 0.05);
    }
}

// An MP4 as most programs write one, its index after all of its audio:
// past 16 MiB of audio, read here all the same, and measured at the samples
// it decodes to, with its waveform.
TEST(MeasureMedia, AnIndexAfterMoreThanSixteenMebibytesOfAudioIsRead) {
    TempDir dir;
    const std::string path = dir.file("long.mov");
    nb::test::make_media({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.2:duration=100", "-ac", "2",
                          "-c:a", "pcm_s16le", path});
    const std::string bytes = nb::test::read_file(path);
    ASSERT_GT(bytes.rfind("moov"), std::size_t{16} << 20) << "the index does not follow the audio";

    const auto m = nb::measure_media(path).value();
    ASSERT_TRUE(m.opened);
    EXPECT_EQ(m.duration, nb::test::decoded_count(path).seconds());
    EXPECT_TRUE(m.peaks.has_value());
    EXPECT_EQ(nb::sound_length(path).value(), m.duration);
}

TEST(MeasureMedia, WhatIsNotReadableHereIsLeftToTheTools) {
    TempDir dir, no_tools;
    nb::test::write_file(dir.file("notes.mp3"), "these are words, not sound\n");
    make_media({"-f", "lavfi", "-i", "color=c=black:s=16x16:d=1", "-c:v", "mpeg4"}, dir.file("picture.mp4"));

    EXPECT_FALSE(nb::measure_media(dir.file("notes.mp3")).value().opened);
    EXPECT_FALSE(nb::measure_media(dir.file("absent.mp3")).value().opened);
    const auto picture = nb::measure_media(dir.file("picture.mp4")).value();
    EXPECT_TRUE(picture.opened);
    EXPECT_EQ(picture.duration, nb::probe_duration(no_tools.path(), dir.file("picture.mp4"), false));
    EXPECT_FALSE(picture.peaks.has_value());

    // The fallback is the tool's own answer, error text included.
    auto r = nb::analysed_waveform(no_tools.path(), dir.file("picture.mp4"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Command failed: ffmpeg -threads 1 -i ", 0), 0u) << r.error();
}

// A damaged header lists the length that decodes, whether it states far
// more than the file's audio (a FLAC whose STREAMINFO counts 18 days for
// 1.5 s) or only somewhat more (an M4A whose track time scale is 0, stating
// 1.5 s where ffmpeg decodes its first frame alone).
TEST(MeasureMedia, AHeaderStatingFarMoreThanDecodesGivesTheDecodedLength) {
    TempDir dir, no_tools;
    make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.5"}, dir.file("tone.flac"));
    make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.5", "-c:a", "aac"},
               dir.file("tone.m4a"));
    // STREAMINFO's 36-bit sample count, after "fLaC" and the block's header.
    std::string flac = nb::test::read_file(dir.file("tone.flac"));
    ASSERT_EQ(flac.substr(0, 4), "fLaC");
    flac[8 + 13] = static_cast<char>(flac[8 + 13] | 0x0F);
    flac.replace(8 + 14, 4, "\xFF\xFF\xFF\xFF");
    nb::test::write_file(dir.file("days.flac"), flac);
    // The track's time scale, after the box's size, name, version and flags
    // and its two times.
    std::string m4a = nb::test::read_file(dir.file("tone.m4a"));
    const std::size_t mdhd = m4a.find("mdhd");
    ASSERT_NE(mdhd, std::string::npos);
    m4a.replace(mdhd + 4 + 4 + 8, 4, std::string(4, '\0'));
    nb::test::write_file(dir.file("no time scale.m4a"), m4a);

    struct Case {
        const char* name;
        double stated;  // as ffprobe gives it
    };
    const Case cases[] = {
        {"days.flac", 1558264.778571},
        {"no time scale.m4a", 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(c.name);
        EXPECT_NEAR(nb::probe_duration(no_tools.path(), file, true), c.stated, 0.01);
        const auto m = nb::measure_media(file).value();
        ASSERT_TRUE(m.opened);
        EXPECT_NEAR(m.duration, nb::test::decoded_seconds(file), 0.005);
        EXPECT_EQ(nb::sound_length(file).value(), m.duration);
        EXPECT_TRUE(m.peaks.has_value());
    }
}

// A file whose open the disk fails (EIO, as a network share that went away
// fails it): every measure of it fails as a read of it that failed, with
// the system's error number for whoever tells it, rather than take the file
// for one that holds no media and list it so.
TEST(MeasureMedia, AFileWhoseOpenFailsIsAFailedReadInEveryMeasure) {
    const std::optional<std::string> failing = nb::test::failing_files_here();
    if (!failing) {
        TempDir dir;
        make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=1"}, dir.file("tone.flac"));
        nb::test::run_on_failing_disk({.files = {dir.file("tone.flac")}, .past = 0, .opens = true});
        return;
    }
    const std::string& path = *failing;
    TempDir no_tools;
    struct Case {
        const char* measure;
        std::function<nb::Status()> run;
    };
    auto status_of = [](auto result) -> nb::Status {
        if (result) return {};
        return std::move(result).take_error();
    };
    const Case cases[] = {
        {"measure_media", [&] { return status_of(nb::measure_media(path)); }},
        {"sound_length", [&] { return status_of(nb::sound_length(path)); }},
        {"analysed_media", [&] { return status_of(nb::analysed_media(no_tools.path(), path)); }},
        {"analysed_waveform", [&] { return status_of(nb::analysed_waveform(no_tools.path(), path)); }},
        {"measure_loudness", [&] { return status_of(nb::measure_loudness(path, 44100)); }},
        {"check_stated_audio", [&] { return nb::check_stated_audio(path); }},
        {"the decode's open", [&] { return nb::SoundDecoder().open(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measure);
        nb::Status measured = c.run();
        if (measured) {
            ADD_FAILURE() << "measured as though it held no media";
            continue;
        }
        const nb::Error why = std::move(measured).take_error();
        EXPECT_EQ(why.errnum, EIO) << why.message;
        EXPECT_NE(why.message.find(nb::os_error_text(EIO)), std::string::npos) << why.message;
    }
}

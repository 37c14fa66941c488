/*
 * Tests how a sound becomes 200 peaks between 0 and 1, and how its length is read from what
 * ffprobe prints. The tests work from the inside out: first the pure functions on bytes built
 * here, then the commands through shell scripts that stand in for the tools, then the real
 * programs on media made on the spot. The tools folder decides what runs: a program under its
 * ffmpeg/ subfolder is used, while an empty folder leads to the one on the PATH, so the last group
 * needs ffmpeg and ffprobe installed. The final test forks, to measure the memory of one analysis
 * by itself.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>

#include "base/json_util.h"
#include "core/tools.h"
#include "support/test_support.h"

using nb::test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Little-endian 16-bit samples; `peaks` puts single values over a silent run.
std::string pcm(std::size_t samples, const std::map<std::size_t, int>& peaks = {}) {
    // Two zero bytes a sample, so whatever `peaks` does not name is silent. Its indexes have to be
    // below `samples`, as the values are written in place.
    std::string out(samples * 2, '\0');
    for (auto [i, v] : peaks) {
        // The unsigned type gives the two's complement bits to split into bytes: -16384 becomes
        // 0xC000 and is stored as 00 C0.
        auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        out[2 * i] = static_cast<char>(u & 0xFF);
        out[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return out;
}

std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    // The lowest byte goes first: 8000 is 0x1F40 and gives 40 1F 00 00.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A plain 8 kHz mono 16-bit WAV file: ffmpeg hands these samples back unchanged.
std::string wav_8k_mono(const std::string& samples) {
    // The RIFF size counts all that follows it: 4 bytes of "WAVE", 24 of the fmt chunk with its
    // header and 8 of the data header make 36, plus the samples.
    std::string h = "RIFF" + le32(36 + static_cast<std::uint32_t>(samples.size())) + "WAVEfmt " + le32(16);
    // PCM, one channel, 8000 frames a second of 2 bytes each, hence 16000 bytes a second, and 16
    // bits a sample. The explicit length 4 is needed because the literals hold zero bytes, where a
    // plain C string would end.
    h += std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) + std::string("\x02\x00\x10\x00", 4);
    return h + "data" + le32(static_cast<std::uint32_t>(samples.size())) + samples;
}

// With a mode such as 0644 the tool is there but cannot be started. The mode is set again on each
// call, so a test can replace a script at the same path and change whether it runs.
void write_fake_tool(const std::string& path, const std::string& body, mode_t mode = 0755) {
    fs::create_directories(fs::path(path).parent_path());
    nb::test::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), mode);
}

// Makes a fixture with the system's ffmpeg.
void make_media_to(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> full = {"-v", "error", "-y"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back(out);
    auto r = nb::run_tool("ffmpeg", full, std::nullopt, 60000ms);
    // A fatal assertion returns from this helper only: the test is marked as failed but goes on,
    // without a good fixture.
    ASSERT_TRUE(r.ok()) << r.error();
}

std::vector<double> zeros(std::size_t n) { return std::vector<double>(n, 0.0); }

}  // namespace

// ---- Peaks from samples ----

TEST(WaveformFromPcm, ScalesEachPeakToTwoDecimalsRoundingHalfAway) {
    // 200 samples: one sample per bucket, so bucket i holds sample i.
    struct Case {
        int sample;
        double value;
    };
    // The values are the magnitude over full scale. 163 / 32768 is 0.00497 and gives 0, while 164
    // / 32768 is 0.005005 and gives 0.01. 4096 / 32768 is exactly 0.125, which has to become 0.13,
    // where rounding half to even would give 0.12. -32768 has no positive 16-bit counterpart, so
    // its magnitude needs a wider type to come out as 1.
    const Case cases[] = {{0, 0},      {163, 0},     {164, 0.01},  {-164, 0.01}, {4096, 0.13},
                          {16384, 0.5}, {32767, 1}, {-32768, 1}, {-32767, 1}, {3276, 0.1}};
    std::map<std::size_t, int> samples;
    for (std::size_t i = 0; i < std::size(cases); ++i) samples[i] = cases[i].sample;
    auto peaks = nb::waveform_from_pcm(pcm(200, samples));
    ASSERT_EQ(peaks.size(), 200u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Compared exactly: a peak has to be the very double that the two-decimal literal gives.
        EXPECT_EQ(peaks[i], cases[i].value) << "sample " << cases[i].sample;
    }
}

// A bucket takes samples / 200, rounded down, but at least one: 8000 samples give 40, 401 give 2,
// and 80 would give 0, so they get 1. What lies past the last full bucket is dropped, as is an odd
// byte at the end.
TEST(WaveformFromPcm, BucketsFollowTheSampleCount) {
    struct Case {
        const char* name;
        std::string bytes;
        std::map<std::size_t, double> nonzero;  // bucket -> value; all others 0
    };
    const Case cases[] = {
        // One second: 40 samples a bucket; 39 is the end of bucket 0, 40 the start of 1.
        {"one second", pcm(8000, {{39, 16384}, {40, 32767}, {7999, -16384}}), {{0, 0.5}, {1, 1}, {199, 0.5}}},
        // 80 samples: one per bucket and zeros after the end.
        {"80 samples", pcm(80, {{0, 16384}, {79, 16384}}), {{0, 0.5}, {79, 0.5}}},
        // 401 samples: two per bucket, the last sample is not looked at.
        {"401 samples", pcm(401, {{1, 16384}, {399, 32767}, {400, 32767}}), {{0, 0.5}, {199, 1}}},
        {"3 bytes hold one sample", pcm(1, {{0, 32767}}) + "\x7F", {{0, 1}}},
        {"1 byte holds none", std::string("\x7F", 1), {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result has 200 entries even for input without a single sample.
        auto expected = zeros(200);
        for (auto [i, v] : c.nonzero) expected[i] = v;
        EXPECT_EQ(nb::waveform_from_pcm(c.bytes), expected);
    }
}

TEST(WaveformToJson, WritesCompactNumbers) {
    // Whole values are written without a fraction, and nothing is put after the commas.
    EXPECT_EQ(nb::waveform_to_json({0, 0.5, 1}), "[0,0.5,1]");
    EXPECT_EQ(nb::waveform_to_json({}), "[]");
    EXPECT_EQ(nb::waveform_to_json({0.13, 0.07, 0.99}), "[0.13,0.07,0.99]");
    std::string silent = "[0";
    for (int i = 1; i < 200; ++i) silent += ",0";
    EXPECT_EQ(nb::waveform_to_json(zeros(200)), silent + "]");
}

TEST(ParseProbeOutput, ReadsTheNumberLikeParseFloat) {
    struct Case {
        const char* text;
        double value;
    };
    // Leading blanks are skipped and the longest number at the front counts, so "7.5 seconds"
    // gives 7.5. What is no number or not finite gives 0, including 1e999, which is too large for
    // a double. A negative number passes through unchanged.
    const Case cases[] = {
        {" 12.345000\n", 12.345}, {"2.000000\r\n", 2}, {"N/A\n", 0},       {"", 0},
        {"Infinity", 0},          {"1e999", 0},        {"-3.5", -3.5},     {"7.5 seconds", 7.5},
    };
    for (const auto& c : cases) EXPECT_EQ(nb::parse_probe_output(c.text), c.value) << c.text;
}

// ---- The commands, through stand-in tools ----

TEST(ProbeDuration, RunsTheBundledFfprobeWithTheCommandLineOfEachMode) {
    TempDir tools, media;
    auto args_file = tools.file("args");
    // Each argument is recorded with a bar after it, so the blank in "a b.mp3" shows whether the
    // name stayed one argument. The printed number has a blank in front and a newline behind,
    // which the parser has to cope with.
    write_fake_tool(tools.file("ffmpeg/ffprobe"),
                 "for a in \"$@\"; do printf '%s|' \"$a\"; done > '" + args_file + "'\nprintf ' 12.345000\\n'");
    auto file = media.file("a b.mp3");
    EXPECT_EQ(nb::probe_duration(tools.path(), file, false), 12.345);
    EXPECT_EQ(nb::test::read_file(args_file),
              "-v|error|-show_entries|format=duration|-of|default=noprint_wrappers=1:nokey=1|" + file + "|");
    // The flag changes the log level and the output format, not the result. The script truncates
    // its record on each run, so this comparison sees the second call only.
    EXPECT_EQ(nb::probe_duration(tools.path(), file, true), 12.345);
    EXPECT_EQ(nb::test::read_file(args_file), "-v|quiet|-show_entries|format=duration|-of|csv=p=0|" + file + "|");
}

TEST(ProbeDuration, AFileHandedOverByDescriptorIsReadThroughItAfterItsFormat) {
    TempDir tools, media;
    auto args_file = tools.file("args");
    // The stand-in prints what it reads at the name it was given: only the
    // descriptor handed over reaches it there.
    write_fake_tool(tools.file("ffmpeg/ffprobe"), "for a in \"$@\"; do printf '%s|' \"$a\"; last=\"$a\"; done > '" +
                                                      args_file + "'\ncat \"$last\"");
    nb::test::write_file(media.file("a.aac"), "7.25\n");
    // With O_CLOEXEC the descriptor would be closed when the tool starts, so the script can read
    // it only if the tool runner passes it on.
    const int fd = ::open(media.file("a.aac").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The format goes in front of the other arguments as -f, since a name like /dev/fd/5 has no
    // extension to tell it by.
    const nb::ToolInput input{fd, "aac"};
    EXPECT_EQ(nb::probe_duration(tools.path(), input, false), 7.25);
    EXPECT_EQ(nb::test::read_file(args_file), "-f|aac|-v|error|-show_entries|format=duration|-of|"
                                              "default=noprint_wrappers=1:nokey=1|/dev/fd/" + std::to_string(fd) + "|");
    // Without a format, -f is left out. The text can be read a second time because on Linux
    // opening /dev/fd/N of a regular file starts again at its top.
    EXPECT_EQ(nb::probe_duration(tools.path(), nb::ToolInput{fd, ""}, true), 7.25);
    EXPECT_EQ(nb::test::read_file(args_file),
              "-v|quiet|-show_entries|format=duration|-of|csv=p=0|/dev/fd/" + std::to_string(fd) + "|");
    ::close(fd);
}

TEST(ProbeDuration, AnyFailureMeansZero) {
    struct Case {
        const char* name;
        std::string script;
        mode_t mode;
    };
    // A number alone is not enough: "echo 5; exit 1" prints a good one, but the exit status
    // overrules it. The 0644 script would print one too, but never runs.
    const Case cases[] = {
        {"not a number", "echo N/A", 0755},
        {"nothing printed", "true", 0755},
        {"number but failing", "echo 5; exit 1", 0755},
        {"infinite", "echo Infinity", 0755},
        {"cannot start", "echo 5", 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tools;
        write_fake_tool(tools.file("ffmpeg/ffprobe"), c.script, c.mode);
        EXPECT_EQ(nb::probe_duration(tools.path(), "/x.mp3", false), 0.0);
        // The scripts read no input, so any open descriptor will do; the point is that both kinds
        // of input end in 0.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(nb::probe_duration(tools.path(), nb::ToolInput{fd, "mp3"}, false), 0.0);
        ::close(fd);
    }
}

TEST(WaveformPeaks, ReportsTheToolRunnersErrorsAndReadsEmptyOutputAsSilence) {
    TempDir tools;
    const auto ffmpeg = tools.file("ffmpeg/ffmpeg");
    write_fake_tool(ffmpeg, "echo 'x.mp3: Invalid data found' >&2; exit 1");
    auto failed = nb::waveform_peaks(tools.path(), "/m/x.mp3");
    ASSERT_FALSE(failed.ok());
    // The message is the whole command line, a newline, and then what the tool wrote to standard
    // error, unchanged.
    EXPECT_EQ(failed.error(),
              "Command failed: " + ffmpeg + " -threads 1 -i /m/x.mp3 -ar 8000 -c:a pcm_s16le -f wav -y pipe:1\nx.mp3: Invalid data found\n");

    // A tool that succeeds but prints nothing counts as silence, not as an error: 200 zeros.
    write_fake_tool(ffmpeg, "true");
    auto silent = nb::waveform_peaks(tools.path(), "/m/x.mp3");
    ASSERT_TRUE(silent.ok()) << silent.error();
    EXPECT_EQ(*silent, zeros(200));

    // Without the execute bit the start itself fails, which is worded differently from a command
    // that ran and failed.
    write_fake_tool(ffmpeg, "true", 0644);
    auto unstartable = nb::waveform_peaks(tools.path(), "/m/x.mp3");
    ASSERT_FALSE(unstartable.ok());
    EXPECT_EQ(unstartable.error(), "Failed to start " + ffmpeg + ": Permission denied (os error 13)");
}

// ---- The real ffmpeg and ffprobe ----

class RealMedia : public ::testing::Test {
protected:
    // Built anew for each test, so tests can use the same file names without meeting each other's
    // files.
    TempDir dir;
    TempDir no_tools;  // an empty tools folder: the programs come from PATH
    std::string tools() const { return no_tools.path(); }
};

TEST_F(RealMedia, DecodedSamplesGiveTheSamePeaksAsTheirPcm) {
    // Two seconds with a distinct peak in every bucket; decoding a plain
    // 8 kHz mono WAV hands back the very samples.
    std::map<std::size_t, int> peaks;
    // 16000 samples make buckets of 80. The offset b % 80 moves the peak through the places in a
    // bucket, and the sign alternates: bucket 81 has its peak at sample 6481 with the value
    // -12960. The largest, 199 * 160 = 31840, still fits in 16 bits.
    for (std::size_t b = 0; b < 200; ++b) peaks[b * 80 + (b % 80)] = static_cast<int>(b * 160) * (b % 2 ? -1 : 1);
    const std::string samples = pcm(16000, peaks);
    nb::test::write_file(dir.file("ramp.wav"), wav_8k_mono(samples));
    auto r = nb::waveform_peaks(tools(), dir.file("ramp.wav"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, nb::waveform_from_pcm(samples));
    // A fixed number besides the comparison, which alone would pass if both ways were wrong alike:
    // 31840 / 32768 = 0.9717, so 0.97.
    EXPECT_EQ((*r)[199], 0.97);
    EXPECT_DOUBLE_EQ(nb::probe_duration(tools(), dir.file("ramp.wav"), false), 2.0);
}

TEST_F(RealMedia, SilenceThenToneIsShownInTimeOrder) {
    const auto file = dir.file("quiet then loud.wav");
    make_media_to({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100", "-filter_complex",
                "[0]atrim=0:1[a];[1]atrim=0:1,volume=4[b];[a][b]concat=n=2:v=0:a=1"},
               file);
    auto r = nb::waveform_peaks(tools(), file);
    ASSERT_TRUE(r.ok()) << r.error();
    // Two seconds over 200 buckets make 10 ms each, so the tone starts at bucket 100. Buckets 99
    // and 100 are left out, as resampling to 8 kHz can smear the edge between them.
    for (int i = 0; i < 99; ++i) EXPECT_EQ((*r)[i], 0) << i;
    // The sine has an amplitude of 1/8, and volume=4 raises it to 0.5. Each bucket spans 4.4 of
    // its periods, so each one reaches close to the top.
    for (int i = 101; i < 200; ++i) {
        EXPECT_GE((*r)[i], 0.45) << i;
        EXPECT_LE((*r)[i], 0.51) << i;
    }
    EXPECT_NEAR(nb::probe_duration(tools(), file, true), 2.0, 0.01);
}

TEST_F(RealMedia, FilesThatAreNotSoundsFailOrMeasureZero) {
    make_media_to({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame"}, dir.file("tone.mp3"));
    // A valid file, but with a video stream only, so ffmpeg finds no audio to write.
    make_media_to({"-f", "lavfi", "-i", "color=c=black:s=16x16:d=1", "-c:v", "mpeg4"}, dir.file("picture.mp4"));
    nb::test::write_file(dir.file("notes.mp3"), "these are words, not sound\n");
    const auto tone = nb::test::read_file(dir.file("tone.mp3"));
    nb::test::write_file(dir.file("cut.mp3"), tone.substr(0, tone.size() / 2));

    auto mp3 = nb::waveform_peaks(tools(), dir.file("tone.mp3"));
    ASSERT_TRUE(mp3.ok()) << mp3.error();
    EXPECT_GT((*mp3)[100], 0.05);
    EXPECT_NEAR(nb::probe_duration(tools(), dir.file("tone.mp3"), false), 2.0, 0.1);

    // A cut-off file still decodes as far as it goes, over all 200 buckets.
    auto cut = nb::waveform_peaks(tools(), dir.file("cut.mp3"));
    ASSERT_TRUE(cut.ok()) << cut.error();
    // The last bucket is loud because the buckets are spread over the samples that were decoded,
    // not over the length of the whole sound.
    EXPECT_GT((*cut)[199], 0.05);

    auto picture = nb::waveform_peaks(tools(), dir.file("picture.mp4"));
    ASSERT_FALSE(picture.ok());
    // rfind from position 0 tests for a prefix. What follows is ffmpeg's own text, which differs
    // between versions, so it is not compared. The program is plain "ffmpeg" here, as it comes
    // from the PATH.
    EXPECT_EQ(picture.error().rfind("Command failed: ffmpeg -threads 1 -i " + dir.file("picture.mp4") +
                                        " -ar 8000 -c:a pcm_s16le -f wav -y pipe:1\n",
                                    0),
              0u)
        << picture.error();

    auto words = nb::waveform_peaks(tools(), dir.file("notes.mp3"));
    ASSERT_FALSE(words.ok());
    EXPECT_EQ(words.error().rfind("Command failed: ffmpeg ", 0), 0u);
    EXPECT_EQ(nb::probe_duration(tools(), dir.file("notes.mp3"), false), 0.0);
    EXPECT_EQ(nb::probe_duration(tools(), dir.file("notes.mp3"), true), 0.0);
    EXPECT_EQ(nb::probe_duration(tools(), dir.file("absent.mp3"), false), 0.0);
}

TEST_F(RealMedia, EveryChannelCountsSoOppositeChannelsDoNotCancel) {
    make_media_to({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-af", "volume=4", "-c:a", "libmp3lame"},
                  dir.file("mono.mp3"));
    auto mono = nb::waveform_peaks(tools(), dir.file("mono.mp3"));
    ASSERT_TRUE(mono.ok()) << mono.error();
    // The reference has to be loud, or the comparisons below could pass on silence.
    ASSERT_GT((*mono)[100], 0.3);
    struct Case {
        const char* name;
        const char* pan;
    };
    // Each variant carries the mono sound at the same fourfold volume. Averaging the channels
    // would turn the opposed pair into silence and halve the one-sided file, so only a peak taken
    // over both channels matches the reference in all three.
    const Case cases[] = {
        {"in phase", "pan=stereo|c0=4*c0|c1=4*c0"},
        {"phase opposed", "pan=stereo|c0=4*c0|c1=-4*c0"},
        {"one side only", "pan=stereo|c0=0*c0|c1=4*c0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::string(c.name) + ".mp3");
        make_media_to({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-af", c.pan, "-c:a", "libmp3lame"},
                      file);
        auto r = nb::waveform_peaks(tools(), file);
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_EQ(r->size(), 200u);
        // The five buckets at either end are left out, as MP3 encoding can blur where a sound
        // begins and stops.
        for (int i = 5; i < 195; ++i) EXPECT_NEAR((*r)[i], (*mono)[i], 0.03) << i;
    }
}

TEST(WavFrameReader, GivesEachFramesLoudestSampleWhateverTheChunks) {
    auto le16 = [](int v) {
        auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        return std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    };
    // Three channels, an extra chunk before the samples, three frames.
    std::string fmt = std::string("\x01\x00\x03\x00", 4) + le32(8000) + le32(48000) + std::string("\x06\x00\x10\x00", 4);
    // The frames are (1, -5, 3), (32767, -32768, 0) and (0, 0, 9). The sample with the largest
    // magnitude wins and keeps its sign, so -32768 beats 32767 by one.
    std::string data = le16(1) + le16(-5) + le16(3) + le16(32767) + le16(-32768) + le16(0) + le16(0) + le16(0) + le16(9);
    // The LIST chunk holds 3 bytes, and RIFF pads odd chunks to an even length, so a reader that
    // ignored the extra zero would miss "fmt ". The data size is the largest possible, as in a
    // stream whose length was not known when its header was written; the samples simply end with
    // the input.
    std::string stream = "RIFF" + le32(0) + "WAVE" + "LIST" + le32(3) + "abc" + std::string(1, '\0') + "fmt " +
                         le32(16) + fmt + "data" + le32(0xFFFFFFFF) + data;
    // Pieces of 1 and 5 bytes cut through chunk headers, samples and frames, so the reader has to
    // carry its state from one call to the next.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, stream.size()}) {
        SCOPED_TRACE(chunk);
        nb::WavFrameReader reader;
        std::vector<int> frames;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            ASSERT_TRUE(reader.feed(std::string_view(stream).substr(at, chunk), [&](int v) { frames.push_back(v); }));
        }
        EXPECT_EQ(frames, (std::vector<int>{-5, -32768, 9}));
    }
    nb::WavFrameReader raw;
    // Bare samples have no RIFF header, and feed answers false instead of taking them for sound.
    EXPECT_FALSE(raw.feed(pcm(100), [](int) {}));
}

TEST_F(RealMedia, TenMinutesAreAnalysedHoldingThePcmOnlyOnce) {
    const auto file = dir.file("long.wav");
    make_media_to({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=8000:duration=600", "-ac", "1"}, file);
    constexpr long kPcmKb = 600 * 16000 / 1024;  // 9,375 KiB of samples

    // Measured in a child process, whose high-water mark starts at its
    // current size.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must not return into gtest: it writes its report to the pipe and leaves through
    // _exit, so the destructors of `dir` and `no_tools`, which belong to the parent too, do not
    // run here.
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(120);
        long before = 0;
        {
            std::string status = nb::test::read_file("/proc/self/status");
            auto at = status.find("VmRSS:");
            // VmRSS and ru_maxrss are both in KiB on Linux, so they can be subtracted. If the
            // entry is missing, `before` stays 0 and the whole process counts as growth, which
            // makes the limit stricter.
            before = at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
        }
        auto r = nb::waveform_peaks(no_tools.path(), file);
        rusage ru{};
        ::getrusage(RUSAGE_SELF, &ru);
        // The peak was read just before, so building this text does not count. The report is the
        // growth, a blank and the peaks as JSON, or "error" and the message.
        std::string report = r.ok() ? std::to_string(ru.ru_maxrss - before) + " " + nb::waveform_to_json(*r)
                                    : "error " + r.error();
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    // Read to the end before waiting, so the child cannot block on a full pipe. The end comes only
    // because the parent has closed its own writing side.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that hangs is ended by its 120 s alarm; that is a signal, not an exit, and fails
    // here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_NE(report.rfind("error", 0), 0u) << report;
    long grew_kb = std::atol(report.c_str());
    auto space = report.find(' ');
    ASSERT_NE(space, std::string::npos);
    auto peaks = nb::json_parse(report.substr(space + 1));
    ASSERT_TRUE(peaks && peaks->is_array() && peaks->size() == 200u);
    // sine's default amplitude is 1/8 of full scale, all the way through.
    for (const auto& p : *peaks) {
        // The peak of 0.125 lies on the border between 0.12 and 0.13, so both are let through.
        EXPECT_GE(p.template get<double>(), 0.11);
        EXPECT_LE(p.template get<double>(), 0.13);
    }
    // Room for all that is not samples: 9375 + 3072 = 12447 KiB in a plain build, while a second
    // copy of the samples would need 18750.
    long allowance_kb = 3 * 1024;
#if defined(__SANITIZE_ADDRESS__)
    // Shadow memory, redzones and the freed blocks the checked build holds in
    // quarantine; still well below what a second copy of the samples adds.
    allowance_kb += kPcmKb / 2;
#endif
    // ThreadSanitizer keeps about four bytes of shadow for every byte touched,
    // so a second copy of the samples still shows plainly above the limit.
#if defined(__SANITIZE_THREAD__)
    constexpr long kShadowFactor = 5;
#else
    constexpr long kShadowFactor = 1;
#endif
    EXPECT_LE(grew_kb, (kPcmKb + allowance_kb) * kShadowFactor) << "the analysis grew by " << grew_kb << " KiB";
}

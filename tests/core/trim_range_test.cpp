// A trim keeps exactly the audio chosen on the decoded samples the list and
// the waveform show, whatever the file's header or timestamps state: a range
// to the listed end keeps all that decodes, a range across damage is cut on
// the audio that decodes, and no rewrite moves a sound's start or shortens
// it, in any format written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/json_util.h"
#include "base/os_error.h"
#include "core/library_health.h"
#include "core/core_state.h"
#include "core/router/router.h"
#include "core/tools.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/small_file_system.h"
#include "support/test_support.h"

using nb::Json;
using namespace std::chrono_literals;

// Named, not anonymous: the suites are compiled several to a unit.
namespace trim_range_test {

// The file's first channel as ffmpeg decodes it, at the file's own rate.
std::vector<std::int16_t> decoded_samples(const std::string& path) {
    auto r = nb::run_process_captured("ffmpeg", {"-nostdin", "-v", "quiet", "-i", path, "-map", "0:a:0", "-af",
                                                 "pan=mono|c0=c0", "-f", "s16le", "-"},
                                      std::nullopt, 60s);
    std::vector<std::int16_t> samples;
    if (!r || r->code != 0) return samples;
    samples.resize(r->stdout_bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(r->stdout_bytes[2 * i]) |
                                               static_cast<unsigned char>(r->stdout_bytes[2 * i + 1]) << 8);
    }
    return samples;
}

// Seconds of audio ffmpeg decodes a file to at 48 kHz, however much of it
// does not decode (its exit past its default share of damaged packets is
// not the measure's failure); NaN when nothing decodes.
double seconds_decoded(const std::string& path) {
    auto r = nb::run_process_captured("ffmpeg", {"-nostdin", "-v", "quiet", "-i", path, "-max_error_rate", "1", "-f",
                                                 "s16le", "-ac", "1", "-ar", "48000", "-"},
                                      std::nullopt, 60s);
    if (!r || r->code != 0 || r->stdout_bytes.empty()) return NAN;
    return static_cast<double>(r->stdout_bytes.size() / 2) / 48000.0;
}

std::size_t loudest_at(const std::vector<std::int16_t>& samples) {
    return static_cast<std::size_t>(std::max_element(samples.begin(), samples.end(), [](auto a, auto b) {
                                        return std::abs(int{a}) < std::abs(int{b});
                                    }) -
                                    samples.begin());
}

// The mean level of the whole file by ffmpeg's volumedetect, in dB.
double mean_volume(const std::string& path) {
    auto r = nb::run_process_captured("ffmpeg",
                                      {"-nostdin", "-hide_banner", "-i", path, "-af", "volumedetect", "-f", "null", "-"},
                                      std::nullopt, 60s);
    if (!r) return NAN;
    const std::size_t at = r->stderr_text.rfind("mean_volume:");
    return at == std::string::npos ? NAN : std::atof(r->stderr_text.c_str() + at + 12);
}

std::string sample_rate_of(const std::string& path) { return nb::test::probe_audio(path).sample_rate; }

// A copy of `bytes` whose big-endian 32-bit count at `at` is `share` of what it was.
std::string counting_less(std::string bytes, std::size_t at, double share) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < 4; ++i) count = count << 8 | static_cast<unsigned char>(bytes.at(at + i));
    count = static_cast<std::uint64_t>(std::llround(static_cast<double>(count) * share));
    for (std::size_t i = 4; i-- > 0; count >>= 8) bytes[at + i] = static_cast<char>(count & 0xFF);
    return bytes;
}

// A lavfi source of noise: quiet for all but its last `loud_seconds`.
std::string quiet_then_loud(double seconds, double loud_seconds) {
    return "aevalsrc=if(lt(t\\," + std::to_string(seconds - loud_seconds) +
           ")\\,0.01\\,0.5)*(2*random(0)-1):s=44100:d=" + std::to_string(seconds);
}

class TrimRange : public ::testing::Test {
protected:
    nb::test::TestLibrary lib;
    std::string scratch(const std::string& name) const { return lib.root() + "/" + name; }
    std::string in_library(const std::string& name) const { return lib.core()->paths.library_dir + "/" + name; }
    std::int64_t add_row(const std::string& name, double seconds) {
        nb::test::SoundSeed seed;
        seed.filename = name;
        seed.duration = seconds;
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

}  // namespace trim_range_test

using trim_range_test::TrimRange;

// Files whose container states a little less than decodes (within what is
// taken for the same length, so the container's figure was listed): two
// MP3s joined end to end, an MP3 whose length header counts 2.5 % fewer
// frames, a FLAC whose stated total is 2 % low. A trim from 0.2 s to the
// listed end keeps all that decodes after 0.2 s.
TEST_F(TrimRange, ARangeToTheListedEndKeepsAllThatDecodesAfterItsStart) {
    const std::string noise = "anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:seed=4:duration=";
    nb::test::make_media_each({
        {"-f", "lavfi", "-i", noise + "20", "-codec:a", "libmp3lame", "-q:a", "4", scratch("long.mp3")},
        {"-f", "lavfi", "-i", noise + "0.5", "-codec:a", "libmp3lame", "-q:a", "4", scratch("short.mp3")},
        {"-f", "lavfi", "-i", noise + "10", "-codec:a", "libmp3lame", "-q:a", "4", scratch("counted.mp3")},
        {"-f", "lavfi", "-i", noise + "10", scratch("stated.flac")},
    });
    const std::string counted = nb::test::read_file(scratch("counted.mp3"));
    std::string flac = nb::test::read_file(scratch("stated.flac"));
    // STREAMINFO's 36-bit total, after "fLaC" and the block's header: the
    // low 32 bits are enough for 10 s.
    flac = trim_range_test::counting_less(flac, 8 + 14, 0.98);
    struct Case {
        const char* file;
        std::string bytes;
    };
    const Case cases[] = {
        {"joined.mp3", nb::test::read_file(scratch("long.mp3")) + nb::test::read_file(scratch("short.mp3"))},
        {"counted low.mp3", trim_range_test::counting_less(counted, counted.find("Xing") + 8, 0.975)},
        {"stated low.flac", flac},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = in_library(c.file);
        nb::test::write_file(path, c.bytes);
        const double decoded = nb::test::decoded_seconds(path);
        const double stated = nb::probe_duration(lib.core()->paths.tools_dir, path, true);
        ASSERT_GT(decoded - stated, 0.15) << "the container states all that decodes";
        const auto id = add_row(c.file, stated);

        const auto reply = trim(id, 0.2, stated);
        ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
        EXPECT_NEAR(nb::test::decoded_seconds(path), decoded - 0.2, 0.03);
    }
}

// 12 s files, quiet but for their last 2 s, with a stretch in the middle
// that does not decode: their timestamps run ahead of the audio that
// decodes. The last 2 s the list shows are the loud ones, and a trim keeps
// them; a trim from 0 to the end keeps all that decodes.
TEST_F(TrimRange, ARangeChosenOnADamagedFileIsCutOnItsDecodedAudio) {
    const std::string source = trim_range_test::quiet_then_loud(12, 2);
    nb::test::make_media_each({
        {"-f", "lavfi", "-i", source, scratch("made.m4a")},
        {"-f", "lavfi", "-i", source, "-codec:a", "libvorbis", scratch("made.ogg")},
        {"-f", "lavfi", "-i", source, scratch("made.aac")},
    });
    // Zeroed from 40 % to 55 % of the file, short of an Ogg stream's last
    // page (which tells where its audio ends); an ADTS stream garbled there.
    const auto damaged = [](std::string bytes, bool garbled, bool ogg) {
        const auto from = static_cast<std::size_t>(bytes.size() * 0.4);
        auto to = static_cast<std::size_t>(bytes.size() * 0.55);
        if (ogg) to = std::min(to, bytes.rfind("OggS"));
        for (std::size_t i = from; i < to; ++i) bytes[i] = garbled ? (i % 7 ? bytes[i] ^ 0x5A : bytes[i]) : '\0';
        return bytes;
    };
    for (const char* ext : {"m4a", "ogg", "aac"}) {
        SCOPED_TRACE(ext);
        const std::string bytes = damaged(nb::test::read_file(scratch(std::string("made.") + ext)),
                                          std::string(ext) == "aac", std::string(ext) == "ogg");
        const std::string last = std::string("last.") + ext, whole = std::string("whole.") + ext;
        nb::test::write_file(in_library(last), bytes);
        nb::test::write_file(in_library(whole), bytes);
        const double decoded = nb::test::decoded_seconds(in_library(last));
        ASSERT_LT(decoded, 11.5) << "the damage decodes";

        const auto last_id = add_row(last, decoded);
        const auto cut = trim(last_id, decoded - 2, decoded);
        ASSERT_EQ(cut.status, 200) << nb::json_dump(cut.body);
        EXPECT_NEAR(nb::test::decoded_seconds(in_library(last)), 2, 0.1);
        EXPECT_GT(trim_range_test::mean_volume(in_library(last)), -14) << "the loud audio was not kept";

        const auto whole_id = add_row(whole, decoded);
        const auto all = trim(whole_id, 0, decoded);
        ASSERT_EQ(all.status, 200) << nb::json_dump(all.body);
        EXPECT_NEAR(nb::test::decoded_seconds(in_library(whole)), decoded, 0.1);
    }
}

// libvorbis has no mode for a fixed 192 kb/s at these rates: a trim encodes
// by quality, at the sound's own rate and channels.
TEST_F(TrimRange, VorbisAtEveryRateAndChannelCountIsTrimmed) {
    struct Case {
        int rate;
        int channels;
    };
    const Case cases[] = {{8000, 1}, {8000, 2}, {22050, 1}, {22050, 2}, {96000, 1}, {96000, 2}};
    std::vector<std::vector<std::string>> runs;
    auto name = [](const Case& c) { return std::to_string(c.rate) + "-" + std::to_string(c.channels) + ".ogg"; };
    for (const Case& c : cases) {
        runs.push_back({"-f", "lavfi", "-i", "sine=frequency=300:duration=1:sample_rate=" + std::to_string(c.rate),
                        "-ac", std::to_string(c.channels), "-codec:a", "libvorbis", in_library(name(c))});
    }
    nb::test::make_media_each(runs);
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c));
        const std::string path = in_library(name(c));
        const auto id = add_row(name(c), nb::test::decoded_seconds(path));
        const auto reply = trim(id, 0.2, 0.8);
        ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
        EXPECT_NEAR(nb::test::decoded_seconds(path), 0.6, 0.01);
        EXPECT_EQ(trim_range_test::sample_rate_of(path), std::to_string(c.rate));
    }
}

// A levelling and two trims to the end, one after the other: in every
// format written, the sound's click stays at its sample and its length
// stays, however many rewrites it goes through. A raw ADTS stream cannot
// state its encoder's delay, and a short Ogg stream of one page is read
// 128 samples short.
TEST_F(TrimRange, ASoundStartsWhereItDidThroughEveryRewrite) {
    const std::string click = "aevalsrc=0.01*sin(2*PI*440*t)+if(eq(n\\,22050)\\,0.3\\,0):s=44100:d=1";
    struct Case {
        const char* ext;
        std::vector<std::string> codec;
    };
    const Case cases[] = {{"wav", {}},          {"flac", {}}, {"mp3", {"-codec:a", "libmp3lame"}},
                          {"m4a", {}},          {"aac", {}},  {"ogg", {"-codec:a", "libvorbis"}}};
    std::vector<std::vector<std::string>> runs;
    for (const Case& c : cases) {
        std::vector<std::string> run = {"-f", "lavfi", "-i", click};
        run.insert(run.end(), c.codec.begin(), c.codec.end());
        run.push_back(in_library(std::string("click.") + c.ext));
        runs.push_back(std::move(run));
    }
    nb::test::make_media_each(runs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string path = in_library(std::string("click.") + c.ext);
        const auto before = trim_range_test::decoded_samples(path);
        ASSERT_FALSE(before.empty());
        const auto id = add_row(std::string("click.") + c.ext, static_cast<double>(before.size()) / 44100);

        EXPECT_EQ(nb::json_dump(normalize(id).body), R"({"success":true,"normalized":1})");
        for (int i = 0; i < 2; ++i) {
            const auto reply = trim(id, 0, listed(id));
            ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
        }
        const auto after = trim_range_test::decoded_samples(path);
        EXPECT_NEAR(static_cast<double>(trim_range_test::loudest_at(after)),
                    static_cast<double>(trim_range_test::loudest_at(before)), 2);
        EXPECT_NEAR(static_cast<double>(after.size()), static_cast<double>(before.size()), 32);
    }
}

// An M4A of 1.5 s whose track's time scale was damaged to 0 after it was
// listed: its edit list, read in the wrong time scale, lets two of its 66
// frames decode. Neither a levelling nor a trim keeps less than its frames
// hold: the sound is left as it was, and the answer says why.
TEST_F(TrimRange, AnMp4WhoseTimingHidesItsFramesIsLeftAsItWasInWords) {
    nb::test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=1.5:sample_rate=44100", "-af",
                          "volume=-30dB", scratch("made.m4a")});
    std::string m4a = nb::test::read_file(scratch("made.m4a"));
    // The media header's time scale, after its version, flags and two times.
    const std::size_t mdhd = m4a.find("mdhd");
    ASSERT_NE(mdhd, std::string::npos);
    m4a.replace(mdhd + 4 + 4 + 8, 4, std::string(4, '\0'));
    nb::test::write_file(in_library("scale.m4a"), m4a);
    const auto id = add_row("scale.m4a", 1.5);

    const auto levelled = normalize(id);
    ASSERT_EQ(levelled.body.value("failed", Json::array()).size(), 1u) << nb::json_dump(levelled.body);
    const std::string why = levelled.body["failed"][0].value("error", "");
    EXPECT_EQ(why.rfind("The sound's file is damaged: its timing lets only ", 0), 0u) << why;
    EXPECT_TRUE(why.ends_with(" of audio it holds be read, so a rewrite would lose the rest; the sound was left as "
                              "it was"))
        << why;
    const auto trimmed = trim(id, 0, 1.5);
    EXPECT_EQ(trimmed.status, 409) << nb::json_dump(trimmed.body);
    EXPECT_EQ(trimmed.body.value("error", "").rfind("The sound's file is damaged: its timing lets only ", 0), 0u)
        << nb::json_dump(trimmed.body);
    EXPECT_EQ(nb::test::read_file(in_library("scale.m4a")), m4a);
    EXPECT_EQ(listed(id), 1.5);
}

// A trim and a levelling with the library's folder on a small file system
// with a few kilobytes left: ffmpeg fails part-way through writing, and the
// answer is the program's one text for a full disk, without ffmpeg's
// statistics or the name it was handed the new file by.
TEST_F(TrimRange, AFullDiskIsToldAsAFullDisk) {
    const nb::AppPaths paths = lib.core()->paths;
    nb::test::make_media_each({
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=44100", "-af", "volume=-30dB",
         scratch("cut.wav")},
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=44100", "-af", "volume=-30dB",
         scratch("level.wav")},
    });
    const std::string cut = nb::test::read_file(scratch("cut.wav"));
    const std::string level = nb::test::read_file(scratch("level.wav"));
    const auto cut_id = add_row("cut.wav", 3);
    const auto level_id = add_row("level.wav", 3);
    const auto run = nb::test::run_on_small_file_system(paths.library_dir, "1m", [&](const auto& say) {
        nb::test::write_file(paths.library_dir + "/cut.wav", cut);
        nb::test::write_file(paths.library_dir + "/level.wav", level);
        {
            const std::string filler = paths.library_dir + "/filler";
            nb::Fd fd(::open(filler.c_str(), O_WRONLY | O_CREAT, 0644));
            const std::string block(4096, 'x');
            while (::write(fd.get(), block.data(), block.size()) > 0) {
            }
            // Room for the work file and the start of what ffmpeg writes.
            if (::ftruncate(fd.get(), ::lseek(fd.get(), 0, SEEK_CUR) - 16384) != 0) ::_exit(4);
        }
        auto core = nb::create_core_state(paths);
        if (!core) ::_exit(2);
        auto trimmed = nb::route_api_request(*core, "POST", {"sounds", "trim"}, {},
                                             Json{{"id", cut_id}, {"startTime", 0.1}, {"endTime", 2.9}});
        say((trimmed ? trimmed->body.value("error", "") : trimmed.error()) + "\n");
        auto levelled =
            nb::route_api_request(*core, "POST", {"sounds", "normalize"}, {}, Json{{"ids", {level_id}}});
        say((levelled ? nb::json_dump(levelled->body) : levelled.error()) + "\n");
        say(nb::test::read_file(paths.library_dir + "/cut.wav") == cut &&
                    nb::test::read_file(paths.library_dir + "/level.wav") == level
                ? "kept"
                : "changed");
    });
    if (!run.mounted) GTEST_SKIP() << "a small file system cannot be mounted here: " << run.said;
    ASSERT_TRUE(run.ended) << run.said;
    const std::string full = nb::disk_full_text(paths.library_dir) + "; the sound was left as it was";
    EXPECT_EQ(run.said, full + "\n" +
                            nb::json_dump(Json{{"success", false},
                                               {"normalized", 0},
                                               {"failed", Json::array({Json{{"id", level_id},
                                                                            {"name", "level.wav"},
                                                                            {"error", full}}})}}) +
                            "\nkept");
}

// Files that decode in part or not at all: no answer of a trim or a
// levelling gives ffmpeg's statistics or its raw lines on the streams it
// reads as the reason, and a stream most of whose frames are damaged is
// trimmed and levelled to what decodes, whatever share of it does not.
TEST_F(TrimRange, NoAnswerOverDamagedFilesGivesFfmpegsOwnLines) {
    nb::test::make_media_each({
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100", "-af", "volume=-30dB",
         scratch("made.wav")},
        {"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.05:duration=20:sample_rate=44100:seed=5",
         scratch("made.aac")},
    });
    const std::string wav = nb::test::read_file(scratch("made.wav"));
    std::string aac = nb::test::read_file(scratch("made.aac"));
    // Most frames garbled past their headers: each ADTS frame still starts
    // where it did, and most of them no longer decode.
    for (std::size_t at = aac.find("\xFF\xF1"); at != std::string::npos; at = aac.find("\xFF\xF1", at + 1)) {
        if (at % 10 < 7) {
            for (std::size_t i = at + 9; i < std::min(aac.size(), at + 60); ++i) {
                aac[i] = static_cast<char>(aac[i] ^ 0x5A);
            }
        }
    }
    struct Case {
        const char* file;
        std::string bytes;
        bool decodes;
    };
    const Case cases[] = {
        {"no channels.wav", nb::test::wav_stating(wav, {.channels = 0}), false},
        {"4096 bits.wav", nb::test::wav_stating(wav, {.bits_per_sample = 4096}), false},
        {"0 bits.wav", nb::test::wav_stating(wav, {.bits_per_sample = 0}), false},
        {"not audio.ogg", std::string(20000, 'n'), false},
        {"mostly damaged.aac", aac, true},
    };
    const char* raw[] = {"Qavg", "Decoder (codec", "Error while opening", "Cannot determine format", "size=",
                         "/dev/fd/"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        nb::test::write_file(in_library(c.file), c.bytes);
        const double decoded = trim_range_test::seconds_decoded(in_library(c.file));
        ASSERT_EQ(c.decodes, std::isfinite(decoded) && decoded > 1);
        const auto id = add_row(c.file, c.decodes ? decoded : 1);
        const auto levelled = normalize(id);
        const auto trimmed = trim(id, 0, listed(id));
        for (const auto* reply : {&levelled, &trimmed}) {
            const std::string text = nb::json_dump(reply->body);
            for (const char* line : raw) EXPECT_EQ(text.find(line), std::string::npos) << text;
        }
        if (c.decodes) {
            EXPECT_EQ(nb::json_dump(levelled.body), R"({"success":true,"normalized":1})");
            EXPECT_EQ(trimmed.status, 200) << nb::json_dump(trimmed.body);
            EXPECT_NEAR(trim_range_test::seconds_decoded(in_library(c.file)), decoded, 0.1);
        }
    }
}

// A WAV with no samples is answered at once, without starting a tool: there
// is nothing to level, and no range of it to keep.
TEST_F(TrimRange, AnEmptySoundIsAnsweredWithoutStartingATool) {
    const std::string tools = lib.core()->paths.tools_dir + "/ffmpeg";
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        nb::test::write_script(tools + "/" + tool, "#!/bin/sh\necho " + std::string(tool) + " >> '" +
                                                       scratch("started") + "'\nexec " + tool + " \"$@\"\n");
    }
    nb::test::make_media({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "0", in_library("empty.wav")});
    const auto id = add_row("empty.wav", 0.5);

    EXPECT_EQ(nb::json_dump(normalize(id).body), R"({"success":true,"normalized":0})");
    const auto trimmed = trim(id, 0, 0.5);
    EXPECT_EQ(trimmed.status, 400);
    EXPECT_EQ(nb::json_dump(trimmed.body), R"j({"error":"startTime is at or past the end of the sound (0 s)"})j");
    EXPECT_EQ(nb::test::read_file(scratch("started")), "");
}

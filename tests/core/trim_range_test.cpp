// A trim keeps exactly the audio chosen on the decoded samples the list and
// the waveform show, whatever the file's header or timestamps state: a range
// to the listed end keeps all that decodes, a range across damage is cut on
// the audio that decodes, a stream whose rate or layout changes is cut at
// the samples chosen, every audio track of a file is kept, and no rewrite
// moves a sound's start or shortens it, in any format written or at any
// rate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/json_util.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/library_health.h"
#include "core/core_state.h"
#include "core/router/router.h"
#include "core/rewrite/rewrite_file.h"
#include "core/sound_time/loudness.h"
#include "core/sound_time/media_analysis.h"
#include "core/sound_time/sound_decoder.h"
#include "core/tools.h"
#include "support/failing_disk.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/other_user.h"
#include "support/small_file_system.h"
#include "support/test_support.h"

// For the index of the stream a decode reads.
extern "C" {
#include <libavformat/avformat.h>
}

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
    // A tone of `seconds`, quiet enough that a levelling changes it, as
    // "made.<ext>" in the scratch folder for each of `formats`.
    void make_quiet_tones(const std::vector<std::string>& formats, int seconds) const {
        std::vector<std::vector<std::string>> runs;
        for (const std::string& ext : formats) {
            runs.push_back({"-f", "lavfi", "-i",
                            "sine=frequency=440:duration=" + std::to_string(seconds) + ":sample_rate=44100", "-af",
                            "volume=-30dB", scratch("made." + ext)});
        }
        nb::test::make_media_each(runs);
    }
    // A copy of `file` in the library, listed at the length decoded here.
    std::int64_t add_copy(const std::string& name, const std::string& file) {
        nb::test::write_file(in_library(name), nb::test::read_file(file));
        return add_row(name, nb::sound_length(in_library(name))->value_or(0));
    }
};

}  // namespace trim_range_test

using trim_range_test::TrimRange;
using trim_range_test::Track;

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

// An M4A with two default audio tracks, as a camera or a two-microphone
// recorder writes them: a mono one rising 6 dB a second and a stereo one
// falling. Trimmed from 1 s to 5 s, each track keeps its own seconds 1 to 5,
// the listed one first; levelled, both keep their balance and the listed
// one is level.
TEST_F(TrimRange, EveryTrackOfAFileIsCutAndLevelledOnTheRangeOfTheListedOne) {
    nb::test::TempDir made;
    const std::string source = made.file("two.m4a");
    nb::test::make_media({"-f", "lavfi", "-i", "aevalsrc=0.01*pow(2\\,t)*sin(2*PI*440*t):s=44100:d=6", "-f", "lavfi",
                          "-i", "aevalsrc=0.5*pow(2\\,-t)*sin(2*PI*660*t)|0.5*pow(2\\,-t)*sin(2*PI*660*t):s=44100:d=6",
                          "-map", "0:a", "-map", "1:a", "-c:a", "aac", "-b:a", "128k", "-disposition:a:0", "default",
                          "-disposition:a:1", "default", source});
    // The track the list, the waveform and the player read.
    nb::SoundDecoder probe;
    ASSERT_TRUE(probe.open(source));
    const int listed_track = probe.stream()->index;
    const std::vector<Track> before = trim_range_test::tracks_of(source);
    ASSERT_EQ(before.size(), 2u);
    const Track& listed_before = before[static_cast<std::size_t>(listed_track)];
    const Track& other_before = before[static_cast<std::size_t>(1 - listed_track)];

    const auto trimmed = add_copy("trimmed.m4a", source);
    const auto reply = trim(trimmed, 1, 5);
    ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
    const std::vector<Track> cut = trim_range_test::tracks_of(in_library("trimmed.m4a"));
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

    const auto levelled = add_copy("levelled.m4a", source);
    EXPECT_EQ(nb::json_dump(normalize(levelled).body), R"({"success":true,"normalized":1})");
    const std::vector<Track> after = trim_range_test::tracks_of(in_library("levelled.m4a"));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].channels, listed_before.channels);
    EXPECT_EQ(after[1].channels, other_before.channels);
    const double balance_before = listed_before.level(0, 6) - other_before.level(0, 6);
    EXPECT_NEAR(after[0].level(0, 6) - after[1].level(0, 6), balance_before, 1);
    const auto measured = nb::measure_loudness(in_library("levelled.m4a"), 44100).value();
    ASSERT_TRUE(measured && measured->integrated);
    EXPECT_NEAR(*measured->integrated, -16, 1);
}

// A file is refused in words where it holds more tracks than its type can,
// or more than a rewrite hands over side by side: nothing is lost.
TEST_F(TrimRange, AFileHoldingMoreTracksThanARewriteKeepsIsLeftAsItWasAndToldWhy) {
    nb::test::TempDir made;
    // An MP4 named .mp3 is read as the MP4 it is, and written as an MP3.
    const std::string two = made.file("two.mp4"), many = made.file("many.m4a");
    std::vector<std::string> every = {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"};
    for (int i = 0; i < 33; ++i) every.insert(every.end(), {"-map", "0:a"});
    every.insert(every.end(), {"-c:a", "aac", many});
    nb::test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
                          "sine=frequency=660:duration=2", "-map", "0:a", "-map", "1:a", "-c:a", "aac", two});
    nb::test::make_media(every);
    struct Case {
        const char* name;
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {"two.mp3", two,
         "The sound's file holds 2 audio tracks and a .mp3 file holds only one, so rewriting it would lose all but "
         "one; the sound was left as it was"},
        {"many.m4a", many,
         "The sound's file holds 33 audio tracks, more than the 32 a rewrite keeps, so it was not rewritten; the "
         "sound was left as it was"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = add_copy(c.name, c.file);
        const std::string bytes = nb::test::read_file(in_library(c.name));
        const auto reply = trim(id, 0.1, 0.4);
        EXPECT_EQ(reply.status, 409);
        EXPECT_EQ(reply.body.value("error", ""), c.error);
        EXPECT_EQ(nb::test::read_file(in_library(c.name)), bytes);
    }
}

// Two MP3s at 44.1 and 48 kHz joined end to end, each second 6 dB louder
// than the one before, and a chained Ogg whose second part has another rate
// and layout: the range is cut at the samples chosen on the decoded audio,
// and a range to the listed end keeps all that follows its start.
TEST_F(TrimRange, AStreamWhoseRateChangesIsCutAtTheSamplesChosen) {
    nb::test::TempDir made;
    const std::string first = made.file("first.mp3"), second = made.file("second.mp3");
    nb::test::make_media_each(
        {{"-f", "lavfi", "-i", "aevalsrc=0.02*pow(2\\,floor(t))*sin(2*PI*440*t):s=44100:d=3", "-c:a", "libmp3lame",
          "-b:a", "192k", first},
         {"-f", "lavfi", "-i", "aevalsrc=0.16*pow(2\\,floor(t))*sin(2*PI*440*t):s=48000:d=3", "-c:a", "libmp3lame",
          "-b:a", "192k", second}});
    const std::string joined = made.file("joined.mp3");
    nb::test::write_file(joined, nb::test::read_file(first) + nb::test::read_file(second));

    const auto id = add_copy("steps.mp3", joined);
    const auto reply = trim(id, 1, 5);
    ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
    const std::vector<Track> cut = trim_range_test::tracks_of(in_library("steps.mp3"));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_NEAR(cut[0].seconds(), 4, 0.03);
    for (int second = 0; second < 4; ++second) {
        // Second 1 + `second` of the source: a sine of 0.02 * 2^(1 + second).
        const double expected = 20 * std::log10(0.02 * std::pow(2, 1 + second) / std::sqrt(2));
        EXPECT_NEAR(cut[0].level(second + 0.25, second + 0.75), expected, 1) << second;
    }

    const auto whole = add_copy("to the end.mp3", joined);
    const double length = listed(whole);
    ASSERT_EQ(trim(whole, 1, length).status, 200);
    EXPECT_NEAR(nb::sound_length(in_library("to the end.mp3"))->value_or(0), length - 1, 0.03);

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
        const auto ogg = add_copy(name, chained);
        const double ogg_length = listed(ogg);
        ASSERT_NEAR(ogg_length, 12, 0.05);
        const auto done = trim(ogg, start, ogg_length);
        ASSERT_EQ(done.status, 200) << nb::json_dump(done.body);
        EXPECT_NEAR(nb::sound_length(in_library(name))->value_or(0), ogg_length - start, 0.03);
    }
}

// A raw AAC stream cannot state its encoder's delay, so every decoder plays
// it: a levelling, written at 44.1 kHz, leaves out as much of the old delay
// as the new encoder puts back, counted at the rate written.
TEST_F(TrimRange, ARawAacStreamStartsWhereItDidAfterALevellingAtAnotherRate) {
    nb::test::TempDir made;
    for (int rate : {8000, 22050, 44100}) {
        SCOPED_TRACE(rate);
        const std::string source = made.file("click-" + std::to_string(rate) + ".aac");
        nb::test::make_media({"-f", "lavfi", "-i",
                              "aevalsrc=if(gte(t\\,0.5)\\,0.05*sin(2*PI*300*t)\\,0):s=" + std::to_string(rate) +
                                  ":d=1.5",
                              "-c:a", "aac", "-f", "adts", source});
        const std::string name = "click-" + std::to_string(rate) + ".aac";
        const auto id = add_copy(name, source);
        const double before = trim_range_test::onset(trim_range_test::tracks_of(in_library(name)).at(0));
        // Half a second in, and the old encoder's delay (128 ms at 8 kHz).
        ASSERT_NEAR(before, 0.56, 0.08);
        EXPECT_EQ(nb::json_dump(normalize(id).body), R"({"success":true,"normalized":1})");
        const std::vector<Track> after = trim_range_test::tracks_of(in_library(name));
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].rate, 44100);
        EXPECT_NEAR(trim_range_test::onset(after[0]), before, 0.002);
    }
}

// 8 s sounds in MP3, FLAC, Ogg and WAV on a disk that stops reading them
// past their middle, as a failing disk or a network share that went away
// does: a trim to the end, a trim inside and a levelling each stop with the
// one answer for a disk that fails to read, and leave the file and its row
// as they were. A read that fails once, in the trim's own measure of a
// sound, is that answer too, not the end of the sound; and so is an open of
// the sound's file that the disk fails.
TEST_F(TrimRange, AReadThatFailsPartWayIsToldAndTheSoundLeftAsItWas) {
    const std::vector<std::string> formats = {"mp3", "flac", "ogg", "wav"};
    make_quiet_tones(formats, 8);
    enum class Change { ToTheEnd, Inside, Level };
    // Every read past the middle fails; only the first does; the open fails.
    enum Disk { Fails, FailsOnce, FailsToOpen };
    struct Case {
        std::string ext;
        Change change;
        Disk disk;
        std::string name() const {
            return std::string(change == Change::ToTheEnd ? "to the end" : change == Change::Inside ? "inside" : "level") +
                   (disk == FailsOnce ? " once." : disk == FailsToOpen ? " unopened." : ".") + ext;
        }
    };
    std::vector<Case> cases;
    for (const std::string& ext : formats) {
        for (Change change : {Change::ToTheEnd, Change::Inside, Change::Level}) cases.push_back({ext, change, Fails});
    }
    for (const char* ext : {"flac", "wav"}) cases.push_back({ext, Change::Inside, FailsOnce});
    for (Change change : {Change::Inside, Change::Level}) cases.push_back({"mp3", change, FailsToOpen});
    struct Sound {
        std::int64_t id;
        std::string bytes;
        Json row;
    };
    std::vector<Sound> sounds;
    std::vector<Json> requests[3];  // by Disk
    nb::test::FailingDisk disks[3] = {{}, {.times = 1}, {.past = 2, .opens = true}};
    for (const Case& c : cases) {
        const std::string path = in_library(c.name());
        const auto id = add_copy(c.name(), scratch("made." + c.ext));
        Json row;
        for (const char* column : {"duration", "file_size", "waveform_data"}) row[column] = lib.column(id, column);
        sounds.push_back({id, nb::test::read_file(path), row});
        Json request = c.change == Change::Level
                           ? Json{{"method", "POST"}, {"path", "/api/sounds/normalize"}, {"body", {{"ids", {id}}}}}
                           : Json{{"method", "POST"},
                                  {"path", "/api/sounds/trim"},
                                  {"body",
                                   {{"id", id},
                                    {"startTime", c.disk == FailsOnce ? 1.0 : 0.5},
                                    {"endTime", c.change == Change::ToTheEnd ? listed(id)
                                                : c.disk == FailsOnce       ? 5.0
                                                                            : 6.0}}}};
        requests[c.disk].push_back(std::move(request));
        disks[c.disk].files.push_back(path);
    }
    // The answers in the order of the cases, which go disk by disk.
    std::vector<Json> answers;
    for (const Disk disk : {Fails, FailsOnce, FailsToOpen}) {
        for (Json& a : nb::test::answers_on_failing_disk(lib.root(), requests[disk], disks[disk])) {
            answers.push_back(std::move(a));
        }
    }
    ASSERT_EQ(answers.size(), cases.size());
    const std::string told =
        nb::unreadable_file_text(lib.core()->paths.library_dir) + "; the sound was left as it was";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name());
        if (c.change == Change::Level) {
            EXPECT_EQ(answers[i], (Json{{"status", 200},
                                        {"body",
                                         {{"success", false},
                                          {"normalized", 0},
                                          {"failed", Json::array({Json{{"id", sounds[i].id},
                                                                       {"name", c.name()},
                                                                       {"error", told}}})}}}}));
        } else {
            EXPECT_EQ(answers[i], (Json{{"status", 503}, {"body", {{"error", told}}}}));
        }
        EXPECT_TRUE(nb::test::read_file(in_library(c.name())) == sounds[i].bytes) << "the file was changed";
        for (const auto& [column, value] : sounds[i].row.items()) {
            EXPECT_EQ(nb::json_dump(lib.column(sounds[i].id, column)).substr(0, 80), nb::json_dump(value).substr(0, 80))
                << column;
        }
    }
}

namespace trim_range_test {

// The library's folder of the test run on the failing disk, whose work file
// a rewrite's last read fails in, and the new files failed so far, held
// open: the disk knows a file by its inode, which none made later takes.
std::string g_failing_folder;       // NOLINT: read by the hook
std::vector<nb::Fd> g_failed_files;  // NOLINT: written by the hook, one rewrite at a time

// At the last read of a rewrite's new file: the work file in the folder
// (the new file, written and its length checked) fails its reads from here.
void fail_the_new_file(const char* stage) {
    if (std::string_view(stage) != "rewrite-checked") return;
    for (const auto& entry : std::filesystem::directory_iterator(g_failing_folder)) {
        if (!nb::is_work_file_name(entry.path().filename().string())) continue;
        g_failed_files.emplace_back(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
        nb::test::fail_reads_of(entry.path().string());
    }
}

}  // namespace trim_range_test

// A trim and a levelling whose last read of their new file fails: the read
// that makes its waveform, once its length was checked. Refused in the one
// text, as a failed measure of its length is, with the sound, its file and
// its row as they were, and no work file left: never placed with a
// waveform of silence that nothing draws again.
TEST_F(TrimRange, ALastReadOfTheNewFileThatFailsIsToldAndTheSoundLeftAsItWas) {
    if (!nb::test::failing_files_here()) {
        nb::test::run_on_failing_disk({});
        return;
    }
    const std::vector<std::string> formats = {"mp3", "flac", "ogg", "wav"};
    make_quiet_tones(formats, 4);
    trim_range_test::g_failing_folder = lib.core()->paths.library_dir;
    nb::set_rewrite_stage_hook(&trim_range_test::fail_the_new_file);
    const std::string told =
        nb::unreadable_file_text(lib.core()->paths.library_dir) + "; the sound was left as it was";
    for (const std::string& ext : formats) {
        for (const bool level : {false, true}) {
            const std::string name = std::string(level ? "level." : "trim.") + ext;
            SCOPED_TRACE(name);
            const auto id = add_copy(name, scratch("made." + ext));
            const std::string bytes = nb::test::read_file(in_library(name));
            Json row;
            for (const char* column : {"duration", "file_size", "waveform_data"}) row[column] = lib.column(id, column);
            const std::size_t failed_before = trim_range_test::g_failed_files.size();
            const nb::ApiResponse answer = level ? normalize(id) : trim(id, 0.5, 3.0);
            EXPECT_EQ(trim_range_test::g_failed_files.size(), failed_before + 1) << "no new file was checked";
            if (level) {
                EXPECT_EQ(answer.status, 200);
                EXPECT_EQ(answer.body, (Json{{"success", false},
                                             {"normalized", 0},
                                             {"failed", Json::array({Json{{"id", id}, {"name", name}, {"error", told}}})}}));
            } else {
                EXPECT_EQ(answer.status, 503);
                EXPECT_EQ(answer.body, (Json{{"error", told}}));
            }
            EXPECT_TRUE(nb::test::read_file(in_library(name)) == bytes) << "the file was changed";
            for (const auto& [column, value] : row.items()) EXPECT_EQ(lib.column(id, column), value) << column;
            for (const auto& entry : std::filesystem::directory_iterator(lib.core()->paths.library_dir)) {
                EXPECT_FALSE(nb::is_work_file_name(entry.path().filename().string())) << entry.path();
            }
        }
    }
    nb::set_rewrite_stage_hook(nullptr);
    trim_range_test::g_failed_files.clear();
}

namespace trim_range_test {

// Where the loud part of track `n` of a file begins on the file's clock: the
// timestamp of the track's first frame, and its onset in the samples that
// decode from there.
double place_of_onset(const std::string& path, std::size_t n) {
    auto first = nb::run_process_captured(
        "ffprobe", {"-v", "error", "-select_streams", "a:" + std::to_string(n), "-show_entries",
                    "frame=best_effort_timestamp_time", "-read_intervals", "%+#1", "-of", "csv=p=0", path},
        std::nullopt, 60s);
    if (!first || first->code != 0) return NAN;
    return std::atof(first->stdout_bytes.c_str()) + onset(tracks_of(path).at(n));
}

// The tone a track holds, in hertz, by how often it crosses zero.
double tone_of(const Track& t) {
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < t.samples.size(); ++i) crossings += (t.samples[i - 1] < 0) != (t.samples[i] < 0);
    return t.seconds() > 0 ? static_cast<double>(crossings) / 2 / t.seconds() : 0;
}

// The index of the track of the file that the listing lists.
std::size_t listed_index(const std::string& path) {
    nb::SoundDecoder probe;
    if (!probe.open(path)) return 0;
    return static_cast<std::size_t>(probe.stream()->index);
}

}  // namespace trim_range_test

// An M4A whose second track starts a second into the file (an edit list, as
// two recorders started apart write one): a tone from the start on the
// listed track, and on the other silence for its first half second, then a
// tone, 1.5 s into the file. Trimmed from 1 s to 5 s, that tone starts 0.5 s
// into the new file; levelled, 1.5 s into it, as it did. Where the listed
// track is the one that starts a second in, a levelling, which keeps the
// sound from the listed track's first sample, would lose the other's first
// second: it is refused in words, and the file left as it was.
TEST_F(TrimRange, ATrackThatStartsLaterKeepsItsPlaceThroughATrimAndALevelling) {
    nb::test::TempDir made;
    const std::string source = made.file("late.m4a");
    nb::test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=6:sample_rate=44100", "-itsoffset", "1",
                          "-f", "lavfi", "-i", "aevalsrc=if(gte(t\\,0.5)\\,0.5*sin(2*PI*660*t)\\,0):s=48000:d=5",
                          "-map", "0:a", "-map", "1:a", "-c:a", "aac", source});
    nb::SoundDecoder probe;
    ASSERT_TRUE(probe.open(source));
    ASSERT_EQ(probe.stream()->index, 0);
    const double before = trim_range_test::place_of_onset(source, 1);
    ASSERT_NEAR(before, 1.5, 0.01);

    const auto trimmed = add_copy("trimmed.m4a", source);
    const auto reply = trim(trimmed, 1, 5);
    ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
    EXPECT_NEAR(trim_range_test::place_of_onset(in_library("trimmed.m4a"), 1), before - 1, 0.005);

    const auto levelled = add_copy("levelled.m4a", source);
    EXPECT_EQ(nb::json_dump(normalize(levelled).body), R"({"success":true,"normalized":1})");
    EXPECT_NEAR(trim_range_test::place_of_onset(in_library("levelled.m4a"), 1), before, 0.005);

    const std::string listed_late = made.file("listed late.m4a");
    nb::test::make_media({"-itsoffset", "1", "-f", "lavfi", "-i", "sine=frequency=440:duration=5:sample_rate=44100",
                          "-f", "lavfi", "-i", "sine=frequency=660:duration=6:sample_rate=48000", "-map", "0:a",
                          "-map", "1:a", "-c:a", "aac", listed_late});
    const auto early = add_copy("listed late.m4a", listed_late);
    const std::string bytes = nb::test::read_file(in_library("listed late.m4a"));
    const Json refused = normalize(early).body;
    ASSERT_EQ(refused.value("failed", Json::array()).size(), 1u) << nb::json_dump(refused);
    const std::string why = refused["failed"][0].value("error", "");
    EXPECT_EQ(why.rfind("The sound's file holds tracks that do not start together (its audio track 2 starts 0.9", 0),
              0u)
        << why;
    EXPECT_TRUE(why.ends_with(" s before the one listed), and a levelling would lose what that track holds before "
                              "the listed one starts; the sound was left as it was"))
        << why;
    EXPECT_TRUE(nb::test::read_file(in_library("listed late.m4a")) == bytes) << "the file was changed";
}

// Two-track Oggs, whose container keeps no default track, each listed by the
// track ffmpeg picks by the bit rates and frame counts it reads: a 5.5 s
// tone of 440 Hz and a 9 s one of 660 Hz, encoded apart. Levelled, trimmed
// from 1 s to 8 s and from 0.5 s to 6 s, each step is done, the listed track
// stays the one it was, and the other, shorter than the range, keeps what it
// has of it.
TEST_F(TrimRange, TheListedTrackStaysTheListedOneThroughEveryRewrite) {
    struct Case {
        const char* name;
        std::vector<std::string> shorter, longer;  // rate, channels, quality
    };
    const Case cases[] = {
        {"a.ogg", {"48000", "2", "8"}, {"22050", "1", "1"}},
        {"b.ogg", {"22050", "1", "1"}, {"44100", "1", "1"}},
    };
    nb::test::TempDir made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nb::test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=5.5:sample_rate=" + c.shorter[0],
                              "-f", "lavfi", "-i", "sine=frequency=660:duration=9:sample_rate=" + c.longer[0], "-map",
                              "0:a", "-map", "1:a", "-ac:a:0", c.shorter[1], "-ac:a:1", c.longer[1], "-c:a", "libvorbis",
                              "-q:a:0", c.shorter[2], "-q:a:1", c.longer[2], made.file(c.name)});
        const auto id = add_copy(c.name, made.file(c.name));
        const std::string path = in_library(c.name);
        const Track first_listed = trim_range_test::tracks_of(path).at(trim_range_test::listed_index(path));
        const double tone = trim_range_test::tone_of(first_listed);
        const bool longer_listed = tone > 550;
        // The listed track's length and the other's after each step.
        const double steps[3][2] = {{first_listed.seconds(), longer_listed ? 5.5 : 9},
                                    {longer_listed ? 7 : 4.5, longer_listed ? 4.5 : 7},
                                    {longer_listed ? 5.5 : 4, longer_listed ? 4 : 5.5}};
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE(step);
            if (step == 0) {
                EXPECT_EQ(nb::json_dump(normalize(id).body), R"({"success":true,"normalized":1})");
            } else {
                const auto reply = step == 1 ? trim(id, 1, 8) : trim(id, 0.5, 6);
                ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
            }
            const std::vector<Track> tracks = trim_range_test::tracks_of(path);
            ASSERT_EQ(tracks.size(), 2u);
            const std::size_t now = trim_range_test::listed_index(path);
            ASSERT_LT(now, 2u);
            EXPECT_NEAR(trim_range_test::tone_of(tracks[now]), tone, 5);
            EXPECT_NEAR(tracks[now].seconds(), steps[step][0], 0.05);
            EXPECT_NEAR(listed(id), steps[step][0], 0.05);
            EXPECT_NEAR(tracks[1 - now].seconds(), steps[step][1], 0.05);
        }
    }
}

// Where the system gives this user no more threads: a trim, which hands each
// track to ffmpeg on a thread of its own, is refused in words and leaves the
// sound as it was; a decode that would read ahead of a play does without.
TEST_F(TrimRange, WithoutAThreadToBeHadATrimIsRefusedInWords) {
    const nb::AppPaths paths = lib.core()->paths;
    nb::test::make_media_each({
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", scratch("cut.flac")},
        {"-f", "lavfi", "-i", "sine=frequency=660:duration=2", scratch("played.flac")},
    });
    const auto id = add_copy("cut.flac", scratch("cut.flac"));
    nb::test::write_file(in_library("played.flac"), nb::test::read_file(scratch("played.flac")));
    const std::string bytes = nb::test::read_file(in_library("cut.flac"));
    const std::string said = nb::test::run_as_other_user(lib.root(), {}, [&] {
        auto core = nb::create_core_state(paths);
        if (!core) return "no library: " + core.error();
        const rlimit none{1, 1};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) return "no limit: " + nb::os_error_text(errno);
        auto trimmed = nb::route_api_request(*core, "POST", {"sounds", "trim"}, {},
                                             Json{{"id", id}, {"startTime", 0.5}, {"endTime", 1.5}});
        std::string told = trimmed ? std::to_string(trimmed->status) + " " + trimmed->body.value("error", "")
                                   : trimmed.error();
        nb::SoundDecoder played;
        if (!played.open(in_library("played.flac")) || !played.next_frame()) return told + "\nno decode";
        return told + "\n" + (nb::SeekScan::start(played) ? "a scan" : "no scan");
    });
    EXPECT_EQ(said, "500 No thread could be started to hand the sound's audio to ffmpeg (" +
                        nb::os_error_text(EAGAIN) +
                        "), so it was not rewritten; the sound was left as it was\nno scan");
    EXPECT_TRUE(nb::test::read_file(in_library("cut.flac")) == bytes) << "the file was changed";
}

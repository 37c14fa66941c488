#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/database_files.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/os_error.h"
#include "base/work_lock.h"
#include "core/library_health.h"
#include "core/archive/import_job.h"
#include "core/archive/merge.h"
#include "core/archive/zip.h"
#include "core/core_state.h"
#include "base/json_util.h"
#include "core/library.h"
#include "core/sound_time/loudness.h"
#include "core/rewrite/ffmpeg_failure.h"
#include "core/rewrite/level_search.h"
#include "core/rewrite/normalize_all.h"
#include "core/rewrite/rewrite_file.h"
#include "core/rewrite/trim.h"
#include "core/router/router.h"
#include "core/safety.h"
#include "core/sound_file_lock.h"
#include "core/tools.h"
#include "platform/process.h"
#include "platform/processors.h"
#include "support/database_bytes.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/other_user.h"
#include "support/other_program.h"
#include "support/refused_locks.h"
#include "support/replaced_library.h"
#include "support/test_support.h"
#include "support/time_scale.h"

using nb::Json;
using nb::test::other_program;
using nb::test::SoundSeed;
using nb::test::TestLibrary;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string& real_ffmpeg() {
    static const std::string path = nb::platform::find_program_on_path("ffmpeg").value_or("ffmpeg");
    return path;
}

// A sine tone in the format the extension names; by default quiet, so that
// levelling it has work to do.
std::vector<std::string> quiet_tone_args(const std::string& path, double seconds, int volume_db = -30) {
    std::string ext = fs::path(path).extension().string();
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                                     "-af", "volume=" + std::to_string(volume_db) + "dB"};
    if (ext == ".mp3") args.insert(args.end(), {"-codec:a", "libmp3lame"});
    if (ext == ".ogg") args.insert(args.end(), {"-codec:a", "libvorbis"});
    args.push_back(path);
    return args;
}

// Quiet tones of `seconds` at each path, from one ffmpeg run.
void make_quiet_tones(const std::vector<std::string>& paths, double seconds) {
    std::vector<std::vector<std::string>> runs;
    for (const auto& path : paths) runs.push_back(quiet_tone_args(path, seconds));
    nb::test::make_media_each(runs);
}

void make_quiet_tone(const std::string& path, double seconds, int volume_db = -30) {
    std::vector<std::string> args = {"-v", "error", "-y"};
    for (auto& a : quiet_tone_args(path, seconds, volume_db)) args.push_back(std::move(a));
    auto r = nb::run_tool("ffmpeg", args, std::nullopt, 60000ms);
    ASSERT_TRUE(r.ok()) << r.error();
}

struct Probe {
    std::string codec;
    double duration = 0;
};

Probe probe(const std::string& path) {
    auto r = nb::run_tool("ffprobe",
                          {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name:format=duration",
                           "-of", "json", path},
                          std::nullopt, 60000ms);
    if (!r) return {};
    auto j = nb::json_parse(r->stdout_bytes);
    if (!j) return {};
    Probe p;
    if ((*j)["streams"].size() == 1) p.codec = (*j)["streams"][0].value("codec_name", "");
    p.duration = std::atof((*j)["format"].value("duration", "0").c_str());
    return p;
}

// True when the whole file decodes without a single complaint.
bool decodes_cleanly(const std::string& path) {
    auto r = nb::run_process_captured(real_ffmpeg(), {"-v", "error", "-i", path, "-f", "null", "-"}, std::nullopt,
                                      60000ms);
    return r && r->code == 0 && r->stderr_text.empty();
}

// Integrated loudness in LUFS by the EBU R128 meter.
double loudness(const std::string& path) {
    auto r = nb::run_process_captured(real_ffmpeg(),
                                      {"-hide_banner", "-nostats", "-i", path, "-af", "ebur128", "-f", "null", "-"},
                                      std::nullopt, 60000ms);
    if (!r) return NAN;
    auto summary = r->stderr_text.rfind("Integrated loudness:");
    if (summary == std::string::npos) return NAN;
    auto i = r->stderr_text.find("I:", summary);
    return i == std::string::npos ? NAN : std::atof(r->stderr_text.c_str() + i + 2);
}

// ffmpeg's meter on a file: integrated loudness and true peak.
nb::LoudnessMeasure metered(const std::string& path) {
    auto r = nb::run_process_captured(real_ffmpeg(), nb::ebur128_measure_args(path), std::nullopt, 60000ms);
    std::optional<nb::LoudnessMeasure> m;
    if (r && r->code == 0) m = nb::parse_ebur128_summary(r->stderr_text);
    return m.value_or(nb::LoudnessMeasure{std::nullopt, NAN});
}

// The filter that levels a file, as the program works it out.
std::string level_filter(const std::string& path) {
    const auto measured = nb::measure_loudness(path, 44100).value();
    const auto gain = measured ? nb::levelling_gain(*measured, nb::kLevelTarget) : std::nullopt;
    return gain ? nb::volume_filter(*gain) : "(left as it is)";
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// The end of a stand-in ffmpeg that hands over to the real program, made
// to write 32-bit float PCM whatever the format asked for: a sound is read
// by what it holds, so the result is measured as written, and it lands on
// the gain's aim exactly, in one encode.
const std::string kExactEncoder = "n=$#; was=\n"
                                  "for a in \"$@\"; do\n"
                                  "  if [ \"$was\" = -f ] && [ \"$a\" = mp3 ]; then set -- \"$@\" -c:a pcm_f32le -f wav\n"
                                  "  elif [ \"$was\" = -f ]; then set -- \"$@\" -f \"$a\"\n"
                                  "  elif [ \"$a\" != -f ]; then set -- \"$@\" \"$a\"; fi\n"
                                  "  was=$a\n"
                                  "done\n"
                                  "shift $n\n"
                                  "exec \"$FFMPEG\" \"$@\"";

// The inputs ffmpeg is handed for a rewrite of the one-track sound at
// `path`: its decoded samples through a pipe, then the file itself for its
// tags alone (and an MP3's cover picture).
std::string fed_inputs(const std::string& path, const std::string& raw = "f32le", const std::string& layout = "mono",
                       int rate = 44100) {
    std::string args = "-f|" + raw + "|-ar|" + std::to_string(rate) + "|-ch_layout|" + layout + "|-i|pipe:N=" + path +
                       "|-i|/dev/fd/N=" + path + "|-map|0:a|-map_metadata:s:a:0|1:s:0|-map_metadata|1|-map_chapters|1|";
    if (path.ends_with(".mp3")) args += "-map|1:v:0?|";
    return args;
}

// How long a stand-in ffmpeg waits for the others it should run beside:
// well short of the time-out after which the program stops ffmpeg.
const std::string kGiveUpSeconds = "20";

bool wait_for_file(const std::string& path, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(path) && !nb::test::read_file(path).empty()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class Maintenance : public ::testing::Test {
protected:
    TestLibrary lib;
    std::string library() const { return lib.core()->paths.library_dir; }
    std::string in_library(const std::string& name) const { return library() + "/" + name; }
    std::string wrapper() const { return lib.core()->paths.tools_dir + "/ffmpeg/ffmpeg"; }
    std::string scratch(const std::string& name) const { return lib.root() + "/" + name; }

    // Puts a stand-in ffmpeg into the tools folder. The body sees "$last" (the
    // output file) and "$input", the file its input stands for (the program
    // hands a sound's file over by descriptor, "/dev/fd/<n>"), and may hand
    // over to the real program with "$FFMPEG".
    void install_ffmpeg(const std::string& body) const {
        fs::create_directories(fs::path(wrapper()).parent_path());
        nb::test::write_file(wrapper(), "#!/bin/sh\nFFMPEG='" + real_ffmpeg() + "'\nfor last; do :; done\n" +
                                            "input=; prev=\nfor a; do\n"
                                            "  [ \"$prev\" = -i ] && input=$(readlink -f -- \"$a\"); prev=$a\n"
                                            "done\n" +
                                            body + "\n");
        ::chmod(wrapper().c_str(), 0755);
    }

    // A stand-in that logs each call's arguments, one line per call, "|" after
    // each, the input followed by "=" and the file it stands for. The line
    // goes out in one write, so calls running at once never mix their lines.
    void install_recording_ffmpeg(const std::string& then) const {
        install_ffmpeg("line=; prev=\nfor a in \"$@\"; do [ \"$prev\" = -i ] && a=\"$a=$input\"; line=\"$line$a|\"; "
                       "prev=$a; done\nprintf '%s\\n' \"$line\" >> '" +
                       scratch("calls") + "'\n" + then);
    }
    // ffmpeg reads the sound's samples and file and writes into the file the
    // program made, each handed over by number: the number is whichever was
    // free, so it reads "N" here.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& line : lines_of(scratch("calls"))) {
            out.push_back(std::regex_replace(std::regex_replace(line, std::regex("/dev/fd/[0-9]+"), "/dev/fd/N"),
                                             std::regex("pipe:[0-9]+"), "pipe:N"));
        }
        return out;
    }
    static std::vector<std::string> lines_of(const std::string& file) {
        std::vector<std::string> out;
        std::string text = nb::test::read_file(file);
        std::size_t pos = 0;
        while (pos < text.size()) {
            auto nl = text.find('\n', pos);
            out.push_back(text.substr(pos, nl - pos));
            pos = nl + 1;
        }
        return out;
    }

    std::int64_t add_tone(const std::string& name, double seconds, int volume_db = -30) {
        make_quiet_tone(in_library(name), seconds, volume_db);
        return add_row(name, seconds);
    }
    // The row of a file already in the library.
    std::int64_t add_row(const std::string& name, double seconds) {
        SoundSeed seed;
        seed.filename = name;
        seed.duration = seconds;
        return lib.add_sound(seed);
    }

    nb::ApiResponse trim(std::int64_t id, double start, double end) const {
        return lib.request("POST", "/api/sounds/trim", {}, Json{{"id", id}, {"startTime", start}, {"endTime", end}});
    }
};

}  // namespace

// ---- Trim ----

TEST_F(Maintenance, TrimRefusesBadRequestsWithoutRunningAnything) {
    install_recording_ffmpeg("exit 0");
    SoundSeed on_disk;
    on_disk.write_file = true;
    const auto id = lib.add_sound(on_disk);
    const auto missing = lib.add_sound();  // row without a file
    SoundSeed outside;
    outside.filepath = scratch("outside.mp3");
    nb::test::write_file(*outside.filepath, "x");
    const auto escaped = lib.add_sound(outside);
    SoundSeed odd;
    odd.filename = "voice.opus";
    odd.write_file = true;
    const auto unsupported = lib.add_sound(odd);

    const std::string missing_text = R"({"error":"Missing id, startTime, or endTime"})";
    const std::string range_text = R"({"error":"startTime must be 0 or more and less than endTime"})";
    const std::string not_found = R"({"error":"Sound not found"})";
    struct Case {
        const char* name;
        Json body;
        int status;
        std::string reply;
    };
    const Case cases[] = {
        {"no body", Json(), 400, missing_text},
        {"not an object", Json::array({id, 1, 2}), 400, missing_text},
        {"id 0", Json{{"id", 0}, {"startTime", 0}, {"endTime", 1}}, 400, missing_text},
        {"id as text", Json{{"id", "5"}, {"startTime", 0}, {"endTime", 1}}, 400, missing_text},
        {"id as a real", Json{{"id", static_cast<double>(id)}, {"startTime", 0}, {"endTime", 1}}, 400, missing_text},
        {"id past 64 bits", Json{{"id", 18446744073709551615ull}, {"startTime", 0}, {"endTime", 1}}, 400,
         missing_text},
        {"no startTime", Json{{"id", id}, {"endTime", 1}}, 400, missing_text},
        {"startTime as text", Json{{"id", id}, {"startTime", "0"}, {"endTime", 1}}, 400, missing_text},
        {"endTime null", Json{{"id", id}, {"startTime", 0}, {"endTime", nullptr}}, 400, missing_text},
        {"negative start", Json{{"id", id}, {"startTime", -0.5}, {"endTime", 1}}, 400, range_text},
        {"empty range", Json{{"id", id}, {"startTime", 2}, {"endTime", 2}}, 400, range_text},
        {"reversed range", Json{{"id", id}, {"startTime", 3}, {"endTime", 1.5}}, 400, range_text},
        {"a range too short to hold audio", Json{{"id", id}, {"startTime", 0}, {"endTime", 1e-9}}, 400,
         R"({"error":"The trimmed part must last at least 0.05 s"})"},
        {"no such sound", Json{{"id", 9999}, {"startTime", 0}, {"endTime", 1}}, 404, not_found},
        {"file gone from disk", Json{{"id", missing}, {"startTime", 0}, {"endTime", 1}}, 404,
         R"({"error":"The sound's file is missing: )" +
             nb::path_basename(lib.column(missing, "filepath").get<std::string>()) + R"("})"},
        {"file outside the library", Json{{"id", escaped}, {"startTime", 0}, {"endTime", 1}}, 403,
         R"({"error":"The sound's file is not in this library's folder: outside.mp3"})"},
        {"a type no encoder is kept for", Json{{"id", unsupported}, {"startTime", 0}, {"endTime", 1}}, 500,
         R"({"error":"Cannot rewrite audio of this file type: .opus"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = lib.request("POST", "/api/sounds/trim", {}, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(nb::json_dump(reply.body), c.reply);
    }
    EXPECT_FALSE(fs::exists(scratch("calls")));
    EXPECT_EQ(nb::test::read_file(scratch("outside.mp3")), "x");
}

TEST_F(Maintenance, TrimCutsTheRangeAndStoresWhatTheNewFileHolds) {
    // The range is cut at the samples it spans of the decoded audio (44.1
    // kHz here), whatever the file's timestamps say; an end at or past the
    // end of the audio is no end. ffmpeg is handed those samples alone, and
    // writes them here as they came (kExactEncoder).
    struct Case {
        double start, end;
        std::optional<std::int64_t> samples;  // none: all from the start on
        double stored;  // the duration the row gets
    };
    const Case cases[] = {
        {1.5, 4, 176400 - 66150, 2.5},
        {0, 3, 132300, 3},
        {3, 10, std::nullopt, 2},  // past the end: the file is shorter than asked
    };
    install_recording_ffmpeg(kExactEncoder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        fs::remove(scratch("calls"));
        const std::string name = "cut-" + std::to_string(&c - cases) + ".mp3";
        const auto id = add_tone(name, 5, 0);
        const std::string path = in_library(name);
        const std::int64_t decoded = nb::test::decoded_count(path).samples;

        auto reply = trim(id, c.start, c.end);
        ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);

        auto call = calls();
        ASSERT_GE(call.size(), 1u);
        EXPECT_EQ(call[0], fed_inputs(path) + "-codec:a|libmp3lame|-b:a|192k|-f|mp3|-y|/dev/fd/N|");
        EXPECT_EQ(nb::test::decoded_count(path).samples, c.samples.value_or(decoded - 132300));

        const Json& sound = reply.body;
        EXPECT_EQ(sound["id"], id);
        EXPECT_EQ(sound["filename"], name);
        EXPECT_NEAR(sound["duration"].get<double>(), c.stored, 0.1);
        EXPECT_EQ(sound["file_size"], fs::file_size(path));
        ASSERT_TRUE(sound["waveform_data"].is_array());
        EXPECT_EQ(sound["waveform_data"].size(), 200u);
        double loudest = 0;
        for (const auto& v : sound["waveform_data"]) loudest = std::max(loudest, v.get<double>());
        EXPECT_GT(loudest, 0);
        EXPECT_EQ(lib.column(id, "duration"), sound["duration"]);
    }
    for (const auto& name : entries(library())) EXPECT_EQ(name.find(".trim"), std::string::npos) << name;
}

TEST_F(Maintenance, AFailedTrimLeavesTheSoundAsItWas) {
    install_ffmpeg("printf 'half' > \"$last\"\nprintf 'ffmpeg version 6 Copyright (c) the FFmpeg developers\\n"
                   "  configuration: --enable-libmp3lame\\nInvalid argument\\nConversion failed!\\n' >&2\nexit 1");
    const auto id = add_tone("keep.mp3", 2);
    const std::string before = nb::test::read_file(in_library("keep.mp3"));
    const auto size_before = lib.column(id, "file_size");

    auto reply = trim(id, 0, 1);
    EXPECT_EQ(reply.status, 500);
    // ffmpeg's reason, without its command line.
    EXPECT_EQ(reply.body.value("error", ""), "ffmpeg stopped (Invalid argument); the sound was left as it was");
    EXPECT_EQ(nb::test::read_file(in_library("keep.mp3")), before);
    EXPECT_EQ(entries(library()), std::set<std::string>{"keep.mp3"});
    EXPECT_EQ(lib.column(id, "file_size"), size_before);
}

TEST_F(Maintenance, EveryFormatKeepsTheContentItsExtensionNames) {
    struct Case {
        const char* ext;
        const char* codec;
    };
    const Case cases[] = {{"mp3", "mp3"},   {"wav", "pcm_s24le"}, {"m4a", "aac"}, {"aac", "aac"},
                          {"flac", "flac"}, {"ogg", "vorbis"},     {"mp4", "aac"}};
    // Every format's tone from one ffmpeg run, each moved in at its turn.
    std::vector<std::string> tones;
    for (const auto& c : cases) tones.push_back(scratch(std::string("tone.") + c.ext));
    make_quiet_tones(tones, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string name = std::string("tone.") + c.ext;
        const std::string path = in_library(name);
        fs::rename(scratch(name), path);
        const auto id = add_row(name, 4);

        auto trimmed = trim(id, 0.5, 3);
        ASSERT_EQ(trimmed.status, 200) << nb::json_dump(trimmed.body);
        Probe p = probe(path);
        EXPECT_EQ(p.codec, c.codec);
        EXPECT_NEAR(p.duration, 2.5, 0.15);
        EXPECT_EQ(trimmed.body["filename"], name);
        EXPECT_EQ(trimmed.body["filepath"], path);

        auto levelled = lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", Json::array({id})}});
        ASSERT_EQ(levelled.status, 200);
        EXPECT_EQ(nb::json_dump(levelled.body), R"({"success":true,"normalized":1})");
        EXPECT_EQ(probe(path).codec, c.codec);
        EXPECT_NEAR(loudness(path), -16, 1.5);
        EXPECT_TRUE(decodes_cleanly(path));
        EXPECT_EQ(lib.column(id, "file_size"), fs::file_size(path));

        EXPECT_EQ(entries(library()), std::set<std::string>{name});
        fs::remove(path);
    }
}

// The tools read a sound's file by descriptor and never see its name. A
// file whose content alone probes as another format than its name gives (an
// ID3 tag of over 1 MiB, as a large cover picture makes, ahead of ADTS AAC
// or FLAC: ffmpeg then takes what follows for MP3 unless the name says
// otherwise) is still read in the format its name gives.
TEST_F(Maintenance, AFormatOnlyTheNameTellsIsKeptThoughTheToolsReadADescriptor) {
    struct Case {
        const char* ext;
        const char* codec;
    };
    const Case cases[] = {{"aac", "aac"}, {"flac", "flac"}};
    // An ID3v2 tag of nothing but padding, its size in 7-bit bytes.
    constexpr std::size_t kTagBytes = 1200000;
    std::string tag = std::string("ID3\x03\x00\x00", 6);
    for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<char>((kTagBytes >> shift) & 0x7f));
    tag.append(kTagBytes, '\0');
    make_quiet_tones({scratch("plain.aac"), scratch("plain.flac")}, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string name = std::string("tagged.") + c.ext;
        nb::test::write_file(in_library(name), tag + nb::test::read_file(scratch(std::string("plain.") + c.ext)));
        const auto id = add_row(name, 2);

        auto reply = trim(id, 0.5, 1.5);
        ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
        const Probe p = probe(in_library(name));
        EXPECT_EQ(p.codec, c.codec);
        EXPECT_NEAR(p.duration, 1, 0.1);
    }
}

// ---- Normalisation ----

TEST_F(Maintenance, NormalizingTheLibraryLevelsEveryPlayableSound) {
    make_quiet_tones({in_library("a.mp3"), in_library("b.wav")}, 3);
    const auto a = add_row("a.mp3", 3);
    const auto b = add_row("b.wav", 3);
    SoundSeed garbage;
    garbage.filename = "garbage.mp3";
    garbage.write_file = true;  // a few bytes that are no audio: ffmpeg fails on it
    const auto g = lib.add_sound(garbage);
    const auto gone = lib.add_sound();  // no file on disk
    SoundSeed outside;
    outside.filepath = scratch("outside.mp3");
    make_quiet_tone(*outside.filepath, 1);
    const auto away = lib.add_sound(outside);
    const std::string outside_before = nb::test::read_file(scratch("outside.mp3"));
    ASSERT_LT(loudness(in_library("a.mp3")), -40);

    auto reply = lib.request("POST", "/api/sounds/normalize", {}, Json::object());
    ASSERT_EQ(reply.status, 200);
    // The sounds whose file it cannot reach are told, in the user's words.
    const std::string gone_name = nb::path_basename(lib.column(gone, "filepath").get<std::string>());
    EXPECT_EQ(nb::json_dump(reply.body),
              R"({"success":false,"normalized":2,"failed":[{"id":)" + std::to_string(g) +
                  R"(,"name":"garbage.mp3","error":"The sound's file could not be read as audio (Invalid argument); the sound was left as it was"},{"id":)" +
                  std::to_string(gone) + R"(,"name":")" + gone_name + R"(","error":"The sound's file is missing"},{"id":)" + std::to_string(away) +
                  R"(,"name":"outside.mp3","error":"The sound's file is not in this library's folder"}]})");

    for (auto [id, name] : {std::pair{a, "a.mp3"}, std::pair{b, "b.wav"}}) {
        SCOPED_TRACE(name);
        EXPECT_NEAR(loudness(in_library(name)), -16, 1.5);
        EXPECT_EQ(lib.column(id, "file_size"), fs::file_size(in_library(name)));
        // The row tells what the levelled file holds.
        EXPECT_EQ(lib.column(id, "duration").get<double>(), nb::test::decoded_count(in_library(name)).seconds());
    }
    EXPECT_EQ(nb::test::read_file(in_library("garbage.mp3")), "ID3-test-audio");
    EXPECT_EQ(lib.column(g, "file_size"), 1000);
    EXPECT_EQ(lib.column(gone, "file_size"), 1000);
    EXPECT_EQ(nb::test::read_file(scratch("outside.mp3")), outside_before);
    EXPECT_EQ(entries(library()), (std::set<std::string>{"a.mp3", "b.wav", "garbage.mp3"}));
}

// Short effects and a longer tone are levelled by one gain each: every one
// ends at -16 LUFS, or as near as its true peak lets it come, and a second
// normalisation leaves them where they are. Silence, which has no
// measurable loudness, is left as it is and not counted.
TEST_F(Maintenance, ShortEffectsAreLevelledByOneGainAndLevellingTwiceChangesNothing) {
    struct Case {
        const char* name;
        const char* file;
        std::string source;  // an ffmpeg lavfi source
        std::string filter;
        bool levelled;
    };
    const Case cases[] = {
        {"a noise burst of 1.5 s with a fade", "burst.mp3",
         "anoisesrc=color=white:sample_rate=44100:duration=1.5:amplitude=0.1:seed=3", "afade=t=out:st=0.3:d=1.2", true},
        {"a key click of 0.6 s", "click.wav", "anoisesrc=color=pink:sample_rate=48000:duration=0.6:amplitude=0.02:seed=5",
         "afade=t=out:st=0.05:d=0.55", true},
        {"an explosion of 2.5 s", "explosion.mp3",
         "anoisesrc=color=brown:sample_rate=44100:duration=2.5:amplitude=0.5:seed=7",
         "afade=t=in:d=0.02,afade=t=out:st=0.2:d=2.3", true},
        {"a quiet tone of 1 s", "quiet.flac", "sine=frequency=660:sample_rate=44100:duration=1", "volume=-35dB", true},
        {"a tone of 5 s", "long.m4a", "sine=frequency=440:sample_rate=44100:duration=5", "volume=-20dB", true},
        {"silence", "silence.wav", "anullsrc=r=44100:cl=stereo:d=2", "", false},
    };
    std::vector<std::vector<std::string>> runs;
    for (const auto& c : cases) {
        std::vector<std::string> run = {"-f", "lavfi", "-i", c.source};
        if (!c.filter.empty()) run.insert(run.end(), {"-af", c.filter});
        run.push_back(in_library(c.file));
        runs.push_back(std::move(run));
    }
    nb::test::make_media_each(runs);
    std::vector<std::int64_t> ids;
    std::vector<nb::LoudnessMeasure> before;
    std::vector<std::string> bytes;
    for (const auto& c : cases) {
        ids.push_back(add_row(c.file, 1));
        before.push_back(metered(in_library(c.file)));
        bytes.push_back(nb::test::read_file(in_library(c.file)));
    }

    auto reply = lib.request("POST", "/api/sounds/normalize", {}, Json::object());
    EXPECT_EQ(nb::json_dump(reply.body), R"({"success":true,"normalized":5})");
    std::vector<nb::LoudnessMeasure> after;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = in_library(c.file);
        after.push_back(metered(path));
        if (!c.levelled) {
            EXPECT_TRUE(nb::test::read_file(path) == bytes[i]) << "left as it is";
            continue;
        }
        const double was = *before[i].integrated;
        ASSERT_TRUE(after[i].integrated.has_value());
        const double now = *after[i].integrated;
        // Where the loudness is held back by the true-peak ceiling.
        const double reachable = was + std::min(-16 - was, -1.5 - before[i].true_peak);
        EXPECT_NEAR(now, reachable, 1.0) << "was " << was << " LUFS, " << before[i].true_peak << " dBTP";
        EXPECT_LT(std::fabs(now + 16), std::fabs(was + 16)) << "was " << was << " LUFS";
        EXPECT_LT(after[i].true_peak, -0.5);
        EXPECT_EQ(lib.column(ids[i], "file_size"), fs::file_size(path));
    }

    auto again = lib.request("POST", "/api/sounds/normalize", {}, Json::object());
    EXPECT_EQ(again.body["success"], true) << nb::json_dump(again.body);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = in_library(c.file);
        if (!c.levelled) {
            EXPECT_TRUE(nb::test::read_file(path) == bytes[i]) << "left as it is";
            continue;
        }
        const auto twice = metered(path);
        ASSERT_TRUE(twice.integrated.has_value());
        EXPECT_NEAR(*twice.integrated, *after[i].integrated, 0.7);
    }
}

// A lossy encoder can leave a sharp sound some decibels off the gain it was
// given (the stand-in here is such an encoder, 3 dB short every time), which
// the next levelling would then move again. The sound is encoded once more
// from its original with what the first result shows to be missing, so it
// ends at the target and a second levelling leaves it there.
TEST_F(Maintenance, ASoundTheEncoderLeftOffTheTargetIsEncodedOnceMore) {
    nb::test::make_media({"-f", "lavfi", "-i", "anoisesrc=color=white:sample_rate=44100:duration=1.5:amplitude=0.1:seed=3",
                          "-af", "afade=t=out:st=0.3:d=1.2", in_library("burst.mp3")});
    add_row("burst.mp3", 1);
    install_ffmpeg("n=$#\n"
                   "for a in \"$@\"; do\n"
                   "  case \"$a\" in *volume=*dB) a=\"$a,volume=-3dB\";; esac\n"
                   "  set -- \"$@\" \"$a\"\n"
                   "done\n"
                   "shift $n\n"
                   "exec \"$FFMPEG\" \"$@\"");
    const auto before = metered(in_library("burst.mp3"));
    ASSERT_TRUE(before.integrated.has_value());
    // Where the true-peak ceiling holds the loudness back.
    const double reachable = *before.integrated + std::min(-16 - *before.integrated, -1.5 - before.true_peak);
    auto reply = lib.request("POST", "/api/sounds/normalize", {}, Json::object());
    EXPECT_EQ(nb::json_dump(reply.body), R"({"success":true,"normalized":1})");
    const auto once = metered(in_library("burst.mp3"));
    ASSERT_TRUE(once.integrated.has_value());
    EXPECT_NEAR(*once.integrated, reachable, 1.0);
    lib.request("POST", "/api/sounds/normalize", {}, Json::object());
    const auto twice = metered(in_library("burst.mp3"));
    ASSERT_TRUE(twice.integrated.has_value());
    EXPECT_NEAR(*twice.integrated, *once.integrated, 0.7);
}

TEST_F(Maintenance, OnlyAnAbsentIdListMeansTheWholeLibrary) {
    // Every call levels its sound at once.
    install_recording_ffmpeg(kExactEncoder);
    std::vector<std::int64_t> id;
    const std::vector<std::string> all = {"one.mp3", "two.mp3", "three.mp3"};
    make_quiet_tones({in_library(all[0]), in_library(all[1]), in_library(all[2])}, 0.5);
    std::vector<std::string> quiet;
    for (const auto& name : all) {
        id.push_back(add_row(name, 0.5));
        quiet.push_back(nb::test::read_file(in_library(name)));
    }
    const std::string bad_ids = R"({"error":"ids must be an array of sound ids"})";
    struct Case {
        const char* name;
        Json body;
        int status;
        std::string reply;
        std::vector<std::string> processed;
    };
    const Case cases[] = {
        {"empty object", Json::object(), 200, R"({"success":true,"normalized":3})", all},
        {"no body", Json(), 200, R"({"success":true,"normalized":3})", all},
        {"other keys only", Json{{"names", {1}}}, 200, R"({"success":true,"normalized":3})", all},
        {"integers among others", Json{{"ids", {id[2], 5.5, std::to_string(id[0]), nullptr}}}, 200,
         R"({"success":true,"normalized":1})", {"three.mp3"}},
        {"unknown ids skipped", Json{{"ids", {id[1], 9999, -1, id[0]}}}, 200,
         R"({"success":true,"normalized":2})", {"two.mp3", "one.mp3"}},
        {"an id twice is levelled once", Json{{"ids", {id[0], id[1], id[0]}}}, 200,
         R"({"success":true,"normalized":2})", {"one.mp3", "two.mp3"}},
        {"an empty list", Json{{"ids", Json::array()}}, 200, R"({"success":true,"normalized":0})", {}},
        {"no valid id", Json{{"ids", {"1", 2.5, nullptr, Json::array({1})}}}, 200,
         R"({"success":true,"normalized":0})", {}},
        {"ids as text", Json{{"ids", "1,2"}}, 400, bad_ids, {}},
        {"ids as a number", Json{{"ids", id[0]}}, 400, bad_ids, {}},
        {"ids null", Json{{"ids", nullptr}}, 400, bad_ids, {}},
        {"ids as an object", Json{{"ids", Json::object()}}, 400, bad_ids, {}},
        {"a bare list as the body", Json::array({id[0]}), 400, R"({"error":"Invalid request body"})", {}},
        {"a text as the body", Json("all"), 400, R"({"error":"Invalid request body"})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(scratch("calls"));
        // Each case starts from the quiet sounds.
        for (std::size_t i = 0; i < all.size(); ++i) nb::test::write_file(in_library(all[i]), quiet[i]);
        std::vector<std::string> expected;
        for (const auto& name : c.processed) {
            const std::string path = in_library(name);
            expected.push_back(fed_inputs(path) + "-af|" + level_filter(path) + "|-f|mp3|-y|/dev/fd/N|");
        }
        auto reply = lib.request("POST", "/api/sounds/normalize", {}, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(nb::json_dump(reply.body), c.reply);
        // Several sounds are levelled at once: their calls come in any order.
        auto made = calls();
        std::sort(made.begin(), made.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(made, expected);
    }
}

namespace {

// Holds the calling thread, and the threads and processes it starts, to the
// first `count` of the processors it may run on, for as long as it lives.
class HeldToProcessors {
public:
    explicit HeldToProcessors(std::size_t count) {
        CPU_ZERO(&before_);
        EXPECT_EQ(::sched_getaffinity(0, sizeof before_, &before_), 0);
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && static_cast<std::size_t>(kept) < count; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) CPU_SET(cpu, &fewer), ++kept;
        }
        EXPECT_EQ(::sched_setaffinity(0, sizeof fewer, &fewer), 0);
    }
    ~HeldToProcessors() { ::sched_setaffinity(0, sizeof before_, &before_); }
    HeldToProcessors(const HeldToProcessors&) = delete;
    HeldToProcessors& operator=(const HeldToProcessors&) = delete;

private:
    cpu_set_t before_;
};

}  // namespace

// Each stand-in ffmpeg marks itself in a folder while it runs and notes how
// many marks it saw on starting and on going on; it goes on only once
// `together` are running (or every sound has started), so levelling the
// sounds one at a time leaves the first waiting until it gives up. Held to
// fewer processors than the machine has (as "taskset" holds it), the
// request runs no more at once than it has processors.
TEST_F(Maintenance, SoundsAreLevelledSideBySideUpToTheWorkerCount) {
    const std::size_t cores = nb::platform::usable_processors();
    struct Case {
        const char* name;
        std::size_t workers;  // 0: the request, one worker per processor
        std::size_t together;
        std::size_t held_to = 0;  // processors the request may use; 0: all
    };
    const std::size_t fewer = std::min<std::size_t>(3, cores - 1);
    const Case cases[] = {
        {"three workers", 3, 3},
        {"the request", 0, cores},
        {"the request held to fewer processors", 0, fewer, fewer},
    };
    const std::string running = scratch("running"), started = scratch("started"), seen = scratch("seen"),
                      gave_up = scratch("gave-up");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.workers == 0 && cores < 2) continue;  // one processor: nothing to run beside
        const std::size_t count = c.together + 2;
        for (const auto& path : {started, seen, gave_up}) fs::remove(path);
        fs::create_directories(running);
        install_ffmpeg("touch '" + running + "'/$$; echo x >> '" + started + "'\n"
                       "ls '" + running + "' | wc -l >> '" + seen + "'\n"
                       "until=$(($(date +%s) + " + kGiveUpSeconds + "))\n"
                       "while [ $(ls '" + running + "' | wc -l) -lt " + std::to_string(c.together) +
                       " ] && [ $(wc -l < '" + started + "') -lt " + std::to_string(count) +
                       " ] && [ ! -e '" + gave_up + "' ]; do\n"
                       "  [ $(date +%s) -lt $until ] || touch '" + gave_up + "'; sleep 0.02\ndone\n"
                       "ls '" + running + "' | wc -l >> '" + seen + "'\n"
                       "rm '" + running + "'/$$\n" + kExactEncoder);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i) {
            paths.push_back(in_library("side-" + std::to_string(&c - cases) + "-" + std::to_string(i) + ".mp3"));
        }
        make_quiet_tones(paths, 0.5);
        Json ids = Json::array();
        for (const auto& path : paths) ids.push_back(add_row(fs::path(path).filename().string(), 0.5));
        const Json body{{"ids", ids}};

        nb::ApiResponse reply;
        if (c.held_to > 0) {
            const HeldToProcessors held(c.held_to);
            reply = lib.request("POST", "/api/sounds/normalize", {}, body);
        } else if (c.workers == 0) {
            reply = lib.request("POST", "/api/sounds/normalize", {}, body);
        } else {
            auto result = nb::normalize_sounds_with(*lib.core(), body, c.workers);
            ASSERT_TRUE(result) << result.error();
            reply = *result;
        }
        EXPECT_EQ(nb::json_dump(reply.body), R"({"success":true,"normalized":)" + std::to_string(count) + "}");
        EXPECT_FALSE(fs::exists(gave_up)) << "the levelling ran one sound at a time";
        std::size_t most = 0;
        for (const auto& line : lines_of(seen)) most = std::max<std::size_t>(most, std::stoul(line));
        EXPECT_EQ(most, c.together) << "as many at once as there are workers, never more";
        EXPECT_TRUE(fs::is_empty(running));
    }
}

// The sounds' ffmpeg runs end in another order than the sounds are listed
// in: the first one fails only after a later failure has been dealt with.
// The two workers take the failing pair first, so the slow one waits for the
// stand-in's quick failure alone, never for a real levelling on a busy machine.
TEST_F(Maintenance, FailuresAreListedInTheOrderOfTheSoundsAndLeaveTheirFilesAlone) {
    const std::string fast_done = scratch("fast-done"), gave_up = scratch("gave-up");
    install_ffmpeg("case \"$input\" in\n"
                   "*/slow-bad.mp3) printf 'half' > \"$last\"; until=$(($(date +%s) + " + kGiveUpSeconds + "))\n"
                   "  while [ ! -e '" + fast_done + "' ] || [ -e '" + in_library("fast-bad.wav.norm.wav") + "' ]; do\n"
                   "    [ $(date +%s) -lt $until ] || { touch '" + gave_up + "'; break; }; sleep 0.02\n  done\n"
                   "  echo 'Slow input broke' >&2; exit 1;;\n"
                   "*/fast-bad.wav) printf 'half' > \"$last\"; echo 'Fast input broke' >&2; touch '" + fast_done +
                   "'; exit 1;;\n"
                   "*/no-audio.flac) head -c 671 /dev/zero > \"$last\"; exit 0;;\n"
                   "esac\nexec \"$FFMPEG\" \"$@\"");
    const std::vector<std::string> names = {"slow-bad.mp3", "fast-bad.wav", "good-1.mp3", "good-2.wav",
                                            "no-audio.flac"};
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back(in_library(name));
    make_quiet_tones(paths, 1);
    std::vector<std::int64_t> id;
    std::vector<std::string> before;
    Json ids = Json::array();
    for (const auto& name : names) {
        id.push_back(add_row(name, 1));
        ids.push_back(id.back());
        before.push_back(nb::test::read_file(in_library(name)));
    }

    auto result = nb::normalize_sounds_with(*lib.core(), Json{{"ids", ids}}, 2);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(fs::exists(gave_up)) << "the sounds were levelled one at a time";
    EXPECT_EQ(result->status, 200);
    auto failure = [&](std::size_t i, const std::string& error) {
        return Json{{"id", id[i]}, {"name", names[i]}, {"error", error}};
    };
    const std::string left = "; the sound was left as it was";
    const Json expected{{"success", false},
                        {"normalized", 2},
                        {"failed", Json::array({failure(0, "ffmpeg stopped (Slow input broke)" + left),
                                                failure(1, "ffmpeg stopped (Fast input broke)" + left),
                                                failure(4, "The new file holds no audio that could be measured" + left)})}};
    EXPECT_EQ(result->body, expected) << nb::json_dump(result->body);

    for (std::size_t i : {0u, 1u, 4u}) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(nb::test::read_file(in_library(names[i])), before[i]);
        EXPECT_EQ(lib.column(id[i], "file_size"), 1000);
    }
    for (std::size_t i : {2u, 3u}) {
        SCOPED_TRACE(names[i]);
        EXPECT_NEAR(loudness(in_library(names[i])), -16, 1.5);
        EXPECT_EQ(lib.column(id[i], "file_size"), fs::file_size(in_library(names[i])));
    }
    EXPECT_EQ(entries(library()), std::set<std::string>(names.begin(), names.end()));
}

// ffmpeg may stop short of all that the sound's file decodes to (a
// stand-in here ends every rewrite at 0.3 s). The audio past where it
// stopped still decodes from the sound's file and would be lost with it:
// the sound keeps its file and its row, and the answer says how much ffmpeg
// wrote, a trim's as a refusal of the user's file.
TEST_F(Maintenance, ARewriteShorterThanWhatTheSoundDecodesToLeavesTheSoundAsItWas) {
    install_ffmpeg("n=$#\nfor a in \"$@\"; do\n  [ \"$a\" = -y ] && set -- \"$@\" -t 0.3\n  set -- \"$@\" \"$a\"\n"
                   "done\nshift $n\nexec \"$FFMPEG\" \"$@\"");
    make_quiet_tone(scratch("tone.wav"), 1.5);
    const std::string bytes = nb::test::read_file(scratch("tone.wav"));
    struct Case {
        const char* name;
        std::function<nb::ApiResponse(std::int64_t)> ask;
        std::function<std::string(const nb::ApiResponse&)> told;
        const char* of;  // what ffmpeg wrote only part of
    };
    const Case cases[] = {
        {"Normalize by id",
         [&](std::int64_t id) { return lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {id}}}); },
         [](const nb::ApiResponse& r) {
             EXPECT_EQ(r.status, 200);
             EXPECT_EQ(r.body.value("normalized", -1), 0);
             const Json failed = r.body.value("failed", Json::array());
             return failed.size() == 1 ? failed[0].value("error", "") : nb::json_dump(r.body);
         },
         " of the 1.5 s the sound's file decodes to, "},
        {"Trim", [&](std::int64_t id) { return trim(id, 0, 1.4); },
         [](const nb::ApiResponse& r) {
             EXPECT_EQ(r.status, 409);
             return r.body.value("error", "");
         },
         " of the 1.4 s to keep, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "cut-short-" + std::to_string(&c - cases) + ".wav";
        nb::test::write_file(in_library(name), bytes);
        const auto id = add_row(name, 1.5);
        const nb::ApiResponse reply = c.ask(id);
        const std::string told = c.told(reply);
        EXPECT_EQ(told.rfind("ffmpeg wrote only 0.3 s", 0), 0u) << told;
        EXPECT_NE(told.find(c.of), std::string::npos) << told;
        EXPECT_TRUE(told.ends_with("so the rest of its audio would be lost; the sound was left as it was")) << told;
        EXPECT_EQ(nb::test::read_file(in_library(name)), bytes) << "the sound's file was rewritten";
        EXPECT_EQ(lib.column(id, "duration"), 1.5);
        EXPECT_EQ(lib.column(id, "file_size"), 1000);
        for (const auto& entry : entries(library())) EXPECT_FALSE(nb::is_work_file_name(entry)) << entry;
    }
}

// Where the file system takes no lock of the library's sound files, a trim
// and a normalisation say so and what to do, answered as a matter of the
// user's disk rather than a fault of the program, and change nothing; a
// normalisation finds it out before it runs any ffmpeg.
TEST_F(Maintenance, ARewriteThatCannotLockTheSoundFilesSaysItIsTheDiskAndRunsNoFfmpegInVain) {
    install_recording_ffmpeg("exec \"$FFMPEG\" \"$@\"");
    make_quiet_tone(in_library("a.mp3"), 1);
    const auto id = add_row("a.mp3", 1);
    const std::string before = nb::test::read_file(in_library("a.mp3"));
    struct Case {
        const char* name;
        std::function<nb::ApiResponse()> ask;
        bool runs_ffmpeg;  // a trim's one pass runs before it takes the lock
    };
    const Case cases[] = {
        {"Normalize by id", [&] { return lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {id}}}); },
         false},
        {"Normalize all", [&] { return lib.request("POST", "/api/sounds/normalize", {}, Json::object()); }, false},
        {"Trim", [&] { return trim(id, 0, 0.5); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(scratch("calls"));
        nb::set_lock_call(nb::test::refuse_every_exclusive_lock);
        const nb::ApiResponse reply = c.ask();
        nb::set_lock_call(nullptr);
        EXPECT_EQ(reply.status, nb::kSoundFilesUnlockedStatus) << nb::json_dump(reply.body);
        const std::string error = reply.body.value("error", "");
        EXPECT_EQ(error.rfind("The library's sound files could not be locked, so nothing was changed: ", 0), 0u)
            << error;
        EXPECT_NE(error.find("Mount it with file locks"), std::string::npos) << error;
        EXPECT_EQ(calls().empty(), !c.runs_ffmpeg) << calls().size() << " ffmpeg runs";
        EXPECT_EQ(nb::test::read_file(in_library("a.mp3")), before);
        EXPECT_EQ(lib.column(id, "file_size"), 1000);
        for (const auto& entry : entries(library())) EXPECT_FALSE(nb::is_work_file_name(entry)) << entry;
    }
}

// Why ffmpeg failed on a sound, told past the statistics (whose line a
// message may share), the loudness summary, ffmpeg's description of what it
// reads and writes and the last words it prints after the line that says
// why, without the part of ffmpeg that said it, and in words where it says
// why in a way a user knows.
TEST(FfmpegFailureReason, IsTheLineThatSaysWhyInAUsersWords) {
    const nb::ToolInput input{7, ""};
    struct Case {
        const char* name;
        std::string stderr_text;
        std::string reason;
    };
    const std::string stats =
        "size=N/A time=00:00:00.02 bitrate=N/A speed=0.342x    \n"
        "video:0kB audio:2kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n";
    const std::string summary =
        "[Parsed_ebur128_0 @ 0x55d0c0] Summary:\n\n  Integrated loudness:\n    I:         -70.0 LUFS\n"
        "    Threshold:   0.0 LUFS\n\n  Loudness range:\n    LRA:         0.0 LU\n    Threshold:   0.0 LUFS\n"
        "    LRA low:     0.0 LUFS\n    LRA high:    0.0 LUFS\n\n  True peak:\n    Peak:       -inf dBFS\n";
    const std::string output =
        "Output #0, flac, to '/dev/fd/9':\n  Metadata:\n    encoder         : Lavf59.27.100\n"
        "  Stream #0:0: Audio: flac, 44100 Hz, stereo, s32 (24 bit), 128 kb/s\n    Metadata:\n"
        "      encoder         : Lavc59.37.100 flac\n";
    const Case cases[] = {
        {"an input ffmpeg cannot read", "/dev/fd/7: Invalid argument\n",
         "The sound's file could not be read as audio (Invalid argument)"},
        {"a damaged frame before the statistics",
         "Error while decoding stream #0:0: Invalid data found when processing input\n" + stats +
             "Error marking filters as finished\nConversion failed!\n",
         "Part of the sound's file could not be decoded (Invalid data found when processing input)"},
        {"a loudness summary after the reason",
         "[mp3 @ 0x5617] Failed to read frame size: Could not seek to 1026.\n" + summary,
         "ffmpeg stopped (Failed to read frame size: Could not seek to 1026.)"},
        {"a damaged frame on the line of the statistics",
         output + "size=      20kB time=00:00:00.10 bitrate=1555.0kbits/s speed=215x    \rError while decoding "
                  "stream #0:0: Invalid data found when processing input\n    Last message repeated 3 times\n" +
             stats,
         "Part of the sound's file could not be decoded (Invalid data found when processing input)"},
        {"the description of its output and nothing else", output + stats,
         "ffmpeg stopped without saying why (it ended with code 1)"},
        {"nothing but statistics", stats + "Conversion failed!\n",
         "ffmpeg stopped without saying why (it ended with code 1)"},
        {"the AAC encoder's statistics last", "[aac @ 0x55d0c0] Qavg: 65058.930\n",
         "ffmpeg stopped without saying why (it ended with code 1)"},
        {"no decoder for the stream", "Decoder (codec none) not found for input stream #0:0\n",
         "The sound's file holds no audio that ffmpeg can decode"},
        {"a decoder that does not open",
         "Error while opening decoder for input stream #0:0 : Invalid argument\n" + stats,
         "The sound's audio could not be decoded: its header is damaged or of a kind ffmpeg does not know "
         "(Invalid argument)"},
        {"no format found by the end", "Cannot determine format of input stream 0:0 after EOF\n" + stats,
         "The sound's file holds no audio that ffmpeg can decode"},
        {"a write that failed after the statistics",
         "size=       1kB time=00:00:00.00 bitrate=N/A speed=N/A    \rError writing trailer of /dev/fd/13: "
         "Input/output error\n",
         "The new file could not be written (Input/output error)"},
        {"a full disk, the new file named by its descriptor",
         "size=       1kB time=00:00:00.00 bitrate=N/A speed=N/A    \rError writing trailer of /dev/fd/13: No "
         "space left on device\n" + stats,
         nb::disk_full_text("/library")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const nb::ToolOutput run{"", c.stderr_text, 1};
        EXPECT_EQ(nb::rewrite::ffmpeg_failure_reason(run, input, "/library/.nbw-1.wav"), c.reason);
    }
}

// A new file the libraries open is measured without starting ffprobe; one
// they cannot open is still asked of ffprobe before it is refused.
TEST_F(Maintenance, LevellingStartsFfprobeOnlyForAFileTheLibrariesCannotOpen) {
    install_ffmpeg("case \"$input\" in */junk.mp3) head -c 671 /dev/zero > \"$last\"; exit 0;; esac\n"
                   "exec \"$FFMPEG\" \"$@\"");
    const std::string ffprobe = lib.core()->paths.tools_dir + "/ffmpeg/ffprobe";
    nb::test::write_file(ffprobe, "#!/bin/sh\nfor last; do :; done\nprintf '%s\\n' \"$last\" >> '" +
                                      scratch("probed") + "'\nexec ffprobe \"$@\"\n");
    ::chmod(ffprobe.c_str(), 0755);
    const std::vector<std::string> names = {"a.mp3", "b.wav", "junk.mp3"};
    make_quiet_tones({in_library(names[0]), in_library(names[1]), in_library(names[2])}, 0.5);
    Json ids = Json::array();
    for (const auto& name : names) ids.push_back(add_row(name, 0.5));

    auto reply = lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", ids}});
    EXPECT_EQ(nb::json_dump(reply.body),
              R"({"success":false,"normalized":2,"failed":[{"id":)" + nb::json_dump(ids[2]) +
                  R"(,"name":"junk.mp3","error":"The new file holds no audio that could be measured; the sound was left as it was"}]})");
    // Once, for the new file beside the sound.
    const auto probed = lines_of(scratch("probed"));
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(fs::path(probed[0]).parent_path(), fs::path(library()));
    EXPECT_TRUE(nb::is_work_file_name(fs::path(probed[0]).filename().string())) << probed[0];
    EXPECT_NEAR(loudness(in_library("a.mp3")), -16, 1.5);
    EXPECT_NEAR(loudness(in_library("b.wav")), -16, 1.5);
}

// A WAV whose header states 134 MHz: ffmpeg would resample its second of
// samples until its time-out. The levelling and the trim refuse it in
// words, having started no ffmpeg, and the sound keeps its file.
TEST_F(Maintenance, AHeaderStatingWhatNoAudioHasIsRefusedWithoutStartingFfmpeg) {
    install_recording_ffmpeg("exec \"$FFMPEG\" \"$@\"");
    make_quiet_tones({in_library("hostile.wav")}, 1);
    const std::string hostile =
        nb::test::wav_stating(nb::test::read_file(in_library("hostile.wav")), {.sample_rate = 134217728});
    nb::test::write_file(in_library("hostile.wav"), hostile);
    const auto id = add_row("hostile.wav", 1);

    auto reply = lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {id}}});
    EXPECT_EQ(nb::json_dump(reply.body),
              R"({"success":false,"normalized":0,"failed":[{"id":)" + std::to_string(id) +
                  R"(,"name":"hostile.wav","error":"The file is damaged: its header states a sample rate of )"
                  R"(134217728 Hz, which no audio has; the sound was left as it was"}]})");
    auto trimmed = trim(id, 0.1, 0.5);
    EXPECT_EQ(trimmed.body.value("error", ""),
              "The file is damaged: its header states a sample rate of 134217728 Hz, which no audio has; the sound "
              "was left as it was");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(nb::test::read_file(in_library("hostile.wav")), hostile);
    EXPECT_EQ(entries(library()), std::set<std::string>{"hostile.wav"});
    // Refused, so listed as it was: not at the length the header states.
    EXPECT_EQ(lib.column(id, "duration"), 1);
}

// ---- Locks and interruptions ----

TEST_F(Maintenance, OtherRequestsAreServedWhileFfmpegRuns) {
    // The trim's ffmpeg waits for a go-ahead that the test gives only after
    // another request that needs the database has been answered.
    install_ffmpeg("case \"$*\" in *'libmp3lame'*) echo $$ > '" + scratch("started") + "'\n  while [ ! -e '" +
                   scratch("go") + "' ]; do sleep 0.02; done;; esac\nexec \"$FFMPEG\" \"$@\"");
    const auto id = add_tone("busy.mp3", 3);
    auto trimming = std::async(std::launch::async, [&] { return trim(id, 0, 1); });
    ASSERT_TRUE(wait_for_file(scratch("started")));

    auto other = std::async(std::launch::async, [&] {
        return lib.request("PATCH", "/api/sounds/" + std::to_string(id), {}, Json{{"name", "Renamed"}});
    });
    const bool served = other.wait_for(10s) == std::future_status::ready;
    nb::test::write_file(scratch("go"), "1");
    EXPECT_TRUE(served) << "the database stayed locked while ffmpeg ran";
    EXPECT_EQ(other.get().status, 200);

    auto reply = trimming.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["name"], "Renamed");
    EXPECT_NEAR(reply.body["duration"].get<double>(), 1, 0.1);
}

TEST_F(Maintenance, KillingFfmpegMidTrimLeavesTheOriginal) {
    install_ffmpeg("case \"$*\" in *'libmp3lame'*) printf 'partial' > \"$last\"; echo $$ > '" + scratch("pid") +
                   "'; exec sleep 30;; esac\nexec \"$FFMPEG\" \"$@\"");
    const auto id = add_tone("stay.mp3", 4);
    const std::string before = nb::test::read_file(in_library("stay.mp3"));

    auto trimming = std::async(std::launch::async, [&] { return trim(id, 1, 2); });
    ASSERT_TRUE(wait_for_file(scratch("pid")));
    ASSERT_EQ(::kill(std::stoi(nb::test::read_file(scratch("pid"))), SIGKILL), 0);
    auto reply = trimming.get();

    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.value("error", ""), "ffmpeg was stopped by signal 9; the sound was left as it was");
    EXPECT_EQ(nb::test::read_file(in_library("stay.mp3")), before);
    EXPECT_NEAR(probe(in_library("stay.mp3")).duration, 4, 0.1);
    EXPECT_EQ(entries(library()), std::set<std::string>{"stay.mp3"});
}

TEST_F(Maintenance, KillingTheProgramMidWayLeavesEverySoundPlayableAndTheDatabaseOpen) {
    struct Case {
        const char* name;
        const char* path;
        Json body;
        // ffmpeg hangs at its call of this kind on this sound (after writing
        // part of its output); other calls do their real work.
        const char* kind;
        std::size_t hang_on;
    };
    const Case cases[] = {
        {"trim", "sounds/trim", Json{{"startTime", 0.5}, {"endTime", 2}}, "libmp3lame", 0},
        {"normalisation after one sound is done", "sounds/normalize", Json::object(), "volume=", 1},
    };
    // The same two sounds for every case, made once.
    const std::vector<std::string> files = {"first.mp3", "second.wav"};
    nb::test::TempDir made;
    make_quiet_tones({made.file(files[0]), made.file(files[1])}, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary fresh;
        const auto& paths = fresh.core()->paths;
        const std::string pid_file = fresh.root() + "/pid";
        const std::string ffmpeg = paths.tools_dir + "/ffmpeg/ffmpeg";
        fs::create_directories(fs::path(ffmpeg).parent_path());
        nb::test::write_file(ffmpeg, "#!/bin/sh\nfor last; do [ \"$prev\" = -i ] && in=$last; prev=$last; done\n"
                                         "case \"$*\" in *'" + std::string(c.kind) +
                                         "'*) if [ \"$(readlink -f -- \"$in\")\" = '" + paths.library_dir + "/" +
                                         files[c.hang_on] + "' ]; then head -c 2000 \"$in\" > \"$last\"; echo $$ > '" +
                                         pid_file + "'; exec sleep 30; fi;; esac\nexec '" + real_ffmpeg() +
                                         "' \"$@\"\n");
        ::chmod(ffmpeg.c_str(), 0755);
        std::vector<std::int64_t> ids;
        std::vector<std::string> originals;
        for (const auto& f : files) {
            fs::copy_file(made.file(f), paths.library_dir + "/" + f);
            originals.push_back(nb::test::read_file(paths.library_dir + "/" + f));
            SoundSeed seed;
            seed.filename = f;
            ids.push_back(fresh.add_sound(seed));
        }
        Json body = c.body;
        if (std::string(c.path) == "sounds/trim") body["id"] = ids[0];

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The program with a connection of its own, as after a start.
            auto core = nb::create_core_state(paths);
            if (core) (void)nb::route_api_request(*core, "POST", {"sounds", fs::path(c.path).filename().string()}, {}, body);
            ::_exit(0);
        }
        const bool hung = wait_for_file(pid_file);
        // The other sound's levelling runs beside the hung one; the kill
        // comes once it is finished and recorded.
        const std::string first = paths.library_dir + "/" + files[0];
        bool first_recorded = c.hang_on == 0;
        for (auto until = std::chrono::steady_clock::now() + nb::test::scaled(20s);
             hung && !first_recorded && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(10ms)) {
            first_recorded = nb::test::read_file(first) != originals[0] &&
                             fresh.column(ids[0], "file_size") == fs::file_size(first);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        if (hung) ::kill(std::stoi(nb::test::read_file(pid_file)), SIGKILL);
        ASSERT_TRUE(hung);
        ASSERT_TRUE(first_recorded);

        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string path = paths.library_dir + "/" + files[i];
            SCOPED_TRACE(files[i]);
            EXPECT_TRUE(decodes_cleanly(path));
            EXPECT_NEAR(probe(path).duration, 3, 0.1);
        }
        // The sound whose ffmpeg was killed is untouched.
        const std::size_t killed = c.hang_on;
        EXPECT_EQ(nb::test::read_file(paths.library_dir + "/" + files[killed]), originals[killed]);

        auto db = nb::open_library_db(paths.db_path);
        ASSERT_TRUE(db.ok()) << db.error();
        auto plain = [&](const char* sql) {
            auto stmt = db->prepare(sql);
            if (!stmt) return nb::Result<std::vector<Json>>(std::move(stmt).take_error());
            return nb::plain_rows_json(*stmt);
        };
        auto check = plain("PRAGMA integrity_check");
        ASSERT_TRUE(check.ok()) << check.error();
        EXPECT_EQ(nb::json_dump(*check), R"([{"integrity_check":"ok"}])");
        auto rows = plain("SELECT id, file_size FROM sounds ORDER BY id");
        ASSERT_TRUE(rows.ok()) << rows.error();
        ASSERT_EQ(rows->size(), 2u);
        if (killed == 1) {
            // The first sound was finished and recorded before the kill.
            EXPECT_EQ((*rows)[0]["file_size"], fs::file_size(paths.library_dir + "/" + files[0]));
            EXPECT_NE(nb::test::read_file(paths.library_dir + "/" + files[0]), originals[0]);
        }
    }
}

// ---- Trims that must not happen, races and leftovers ----

TEST_F(Maintenance, ATrimOutsideTheSoundOrWithoutAudioLeavesFileAndRowAsTheyWere) {
    const std::string past_end = R"x({"error":"startTime is at or past the end of the sound (3 s)"})x";
    struct Case {
        const char* name;
        double start, end;
        const char* ffmpeg;   // stand-in body; "" for the real program
        bool broken_ffprobe;
        int status;
        std::string reply;    // "" = only the status is checked
    };
    const Case cases[] = {
        {"start past the end", 5, 8, "", false, 400, past_end},
        {"start at the end", 3, 4, "", false, 400, past_end},
        {"start in the last moments", 2.99, 4, "", false, 400,
         R"({"error":"The trimmed part must last at least 0.05 s"})"},
        {"an end no sound reaches", 0, 1e300, "", false, 400,
         R"({"error":"startTime and endTime must lie within 24 hours"})"},
        {"ffmpeg writes no audio", 1, 2, "head -c 671 /dev/zero > \"$last\"", false, 500,
         R"({"error":"The new file holds no audio that could be measured; the sound was left as it was"})"},
        {"nothing can measure the result", 1, 2, "head -c 671 /dev/zero > \"$last\"", true, 500, ""},
    };
    const std::string probe_path = lib.core()->paths.tools_dir + "/ffmpeg/ffprobe";
    // The same sound for every case, made once.
    make_quiet_tone(scratch("whole.wav"), 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_ffmpeg(*c.ffmpeg ? std::string(c.ffmpeg) : "exec \"$FFMPEG\" \"$@\"");
        if (c.broken_ffprobe) {
            nb::test::write_file(probe_path, "#!/bin/sh\nexit 1\n");
            ::chmod(probe_path.c_str(), 0755);
        } else {
            fs::remove(probe_path);
        }
        fs::copy_file(scratch("whole.wav"), in_library("whole.wav"));
        const auto id = add_row("whole.wav", 3);
        const std::string before = nb::test::read_file(in_library("whole.wav"));
        const Json row_before = lib.request("GET", "/api/sounds/" + std::to_string(id)).body;

        auto reply = trim(id, c.start, c.end);
        EXPECT_EQ(reply.status, c.status);
        if (!c.reply.empty()) EXPECT_EQ(nb::json_dump(reply.body), c.reply);
        EXPECT_EQ(nb::test::read_file(in_library("whole.wav")), before);
        EXPECT_EQ(lib.request("GET", "/api/sounds/" + std::to_string(id)).body, row_before);
        EXPECT_EQ(entries(library()), std::set<std::string>{"whole.wav"});
        lib.request("DELETE", "/api/sounds/" + std::to_string(id));
    }
}

TEST_F(Maintenance, ASoundDeletedWhileItsTrimRunsStaysDeleted) {
    // The trim's ffmpeg waits, with its output half written, until the test
    // has deleted the sound; only then does the trim go on to its last step.
    install_ffmpeg("case \"$*\" in *'libmp3lame'*) \"$FFMPEG\" \"$@\" || exit 1; echo $$ > '" + scratch("started") +
                   "'\n  while [ ! -e '" + scratch("go") + "' ]; do sleep 0.02; done; exit 0;; esac\n"
                   "exec \"$FFMPEG\" \"$@\"");
    const auto id = add_tone("doomed.mp3", 3);
    auto trimming = std::async(std::launch::async, [&] { return trim(id, 0, 1); });
    ASSERT_TRUE(wait_for_file(scratch("started")));

    auto deleted = lib.request("DELETE", "/api/sounds/" + std::to_string(id));
    nb::test::write_file(scratch("go"), "1");
    EXPECT_EQ(deleted.status, 200);
    auto reply = trimming.get();

    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(nb::json_dump(reply.body), R"({"error":"Sound not found"})");
    EXPECT_EQ(lib.request("GET", "/api/sounds/" + std::to_string(id)).status, 404);
    EXPECT_EQ(entries(library()), std::set<std::string>{});
}

// Another process sharing the library deletes the sound, or its file goes,
// after the trim has looked it up and before ffmpeg reads it.
TEST_F(Maintenance, ASoundThatVanishesBeforeFfmpegReadsItIsNotFound) {
    install_ffmpeg("case \"$*\" in *'libmp3lame'*) echo $$ > '" + scratch("started") + "'\n  while [ ! -e '" +
                   scratch("go") + "' ]; do sleep 0.02; done;; esac\nexec \"$FFMPEG\" \"$@\"");
    auto other = nb::create_core_state(lib.core()->paths);
    ASSERT_TRUE(other) << other.error();
    struct Case {
        const char* name;
        std::function<void(std::int64_t id, const std::string& path)> vanish;
    };
    const Case cases[] = {
        {"deleted by another process",
         [&](std::int64_t id, const std::string&) {
             auto deleted = nb::route_api_request(*other, "DELETE", {"sounds", std::to_string(id)}, {}, Json());
             ASSERT_TRUE(deleted);
             EXPECT_EQ(deleted->status, 200);
         }},
        {"its file removed", [](std::int64_t, const std::string& path) { fs::remove(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(scratch("started"));
        fs::remove(scratch("go"));
        const std::string name = std::string("gone-") + std::to_string(&c - cases) + ".mp3";
        const auto id = add_tone(name, 2);
        auto trimming = std::async(std::launch::async, [&] { return trim(id, 0, 1); });
        ASSERT_TRUE(wait_for_file(scratch("started")));
        c.vanish(id, in_library(name));
        nb::test::write_file(scratch("go"), "1");
        auto reply = trimming.get();

        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(nb::json_dump(reply.body), R"({"error":"Sound not found"})");
        for (const auto& entry : entries(library())) EXPECT_EQ(entry.find(".trim"), std::string::npos) << entry;
    }
}

// Whatever stands at the names earlier versions gave a rewrite's temporary
// file ("<sound>.trim.<ext>", "<sound>.norm.<ext>"), another sound of the
// user or a hard link to the library's database or to a file elsewhere, is
// neither taken nor removed: the rewrite makes a file of its own, succeeds,
// and leaves that file whole.
TEST_F(Maintenance, WhatStandsAtAnOldTemporaryNameIsLeftWholeByARewrite) {
    enum class Standing { OtherSound, LinkToLibrary, LinkElsewhere };
    struct Case {
        const char* name;
        const char* purpose;  // "trim" or "norm"
        Standing standing;
    };
    const Case cases[] = {
        {"a trim, another sound named as its temporary", "trim", Standing::OtherSound},
        {"a normalisation, another sound named as its temporary", "norm", Standing::OtherSound},
        {"a trim, the library linked there", "trim", Standing::LinkToLibrary},
        {"a normalisation, the library linked there", "norm", Standing::LinkToLibrary},
        {"a trim, a file elsewhere linked there", "trim", Standing::LinkElsewhere},
    };
    const std::string& db = lib.core()->paths.db_path;
    make_quiet_tone(scratch("tone.mp3"), 2);
    make_quiet_tone(scratch("other.mp3"), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "linked-" + std::to_string(&c - cases) + ".mp3";
        fs::copy_file(scratch("tone.mp3"), in_library(name));
        const auto id = add_row(name, 2);
        const std::string temp_name = name + "." + c.purpose + ".mp3";
        const std::string outside = scratch("elsewhere-" + std::to_string(&c - cases) + ".txt");
        std::optional<std::int64_t> other;
        std::string target;
        switch (c.standing) {
            case Standing::OtherSound:
                fs::copy_file(scratch("other.mp3"), in_library(temp_name));
                other = add_row(temp_name, 1);
                target = in_library(temp_name);
                break;
            case Standing::LinkToLibrary: target = db; break;
            case Standing::LinkElsewhere:
                nb::test::write_file(outside, "the user's own notes\n");
                target = outside;
                break;
        }
        if (c.standing != Standing::OtherSound) ASSERT_EQ(::link(target.c_str(), in_library(temp_name).c_str()), 0);
        const bool is_db = c.standing == Standing::LinkToLibrary;
        auto bytes = [&] { return is_db ? nb::test::database_bytes(target) : nb::test::read_file(target); };
        const std::string before = bytes();

        if (std::string(c.purpose) == "trim") {
            auto reply = trim(id, 0, 1);
            EXPECT_EQ(reply.status, 200) << nb::json_dump(reply.body);
            EXPECT_NEAR(probe(in_library(name)).duration, 1, 0.1);
        } else {
            auto reply = lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {id}}});
            EXPECT_EQ(nb::json_dump(reply.body), R"({"success":true,"normalized":1})");
        }

        ASSERT_TRUE(fs::exists(in_library(temp_name)));
        const std::string after = bytes();
        EXPECT_TRUE(after == before) << "it now begins " << ::testing::PrintToString(after.substr(0, 40));
        if (other) EXPECT_EQ(lib.request("GET", "/api/sounds/" + std::to_string(*other)).status, 200);
        EXPECT_EQ(other_program(db, "PRAGMA integrity_check"), "ok");
        EXPECT_TRUE(fs::exists(db + "-wal")) << "the other program took itself for the library's last user";
        for (const auto& entry : entries(library())) EXPECT_FALSE(nb::is_work_file_name(entry)) << entry;
    }
}

// ffmpeg is handed the file the program made, not its name: a link put in
// place of the temporary file's name before ffmpeg opens its output is
// never written through, and the sound is left as it was.
TEST_F(Maintenance, ALinkSwappedInForTheTemporaryFileIsNeverWrittenThrough) {
    struct Case {
        const char* name;
        bool to_library;  // else to a file outside the program's folders
        bool symbolic;
    };
    const Case cases[] = {
        {"a symbolic link to the library", true, true},
        {"a symbolic link to a file elsewhere", false, true},
        {"a hard link to a file elsewhere", false, false},
    };
    const std::string& db = lib.core()->paths.db_path;
    make_quiet_tone(scratch("tone.mp3"), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outside = scratch("notes-" + std::to_string(&c - cases) + ".txt");
        nb::test::write_file(outside, "the user's own notes\n");
        const std::string target = c.to_library ? db : outside;
        // The stand-in swaps the output's name for the link, then runs ffmpeg.
        install_ffmpeg(std::string("t=\"$last\"\ncase \"$t\" in /dev/fd/*) t=$(readlink -f \"$t\");; esac\n") +
                       "rm -f \"$t\"\nln " + (c.symbolic ? "-s " : "") + "'" + target + "' \"$t\"\n" +
                       "exec \"$FFMPEG\" \"$@\"");
        const std::string name = "swapped-" + std::to_string(&c - cases) + ".mp3";
        fs::copy_file(scratch("tone.mp3"), in_library(name));
        const auto id = add_row(name, 2);
        auto bytes = [&] { return c.to_library ? nb::test::database_bytes(target) : nb::test::read_file(target); };
        const std::string before = bytes();
        const std::string sound = nb::test::read_file(in_library(name));

        auto reply = trim(id, 0, 1);

        EXPECT_EQ(reply.status, 500) << nb::json_dump(reply.body);
        const std::string after = bytes();
        EXPECT_TRUE(after == before) << "it now begins " << ::testing::PrintToString(after.substr(0, 40));
        EXPECT_EQ(nb::test::read_file(in_library(name)), sound);
        EXPECT_EQ(other_program(db, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(lib.request("GET", "/api/sounds/" + std::to_string(id)).status, 200);
    }
}

namespace {

// The other rewrite, run to its end by the hook while the first one has
// written its new file and not yet put it in place.
std::function<void()> g_between;
void run_between(const char* stage) {
    if (std::string_view(stage) != "rewrite-written" || !g_between) return;
    auto between = std::exchange(g_between, nullptr);
    between();
}

}  // namespace

// A trim and a normalisation of one sound from two processes sharing the
// library, the second run start to end while the first has its new file
// written: whichever order, the row ends telling what the file holds, and
// the rewrite that came too late says so and changes nothing.
TEST_F(Maintenance, ATrimAndANormalisationOfOneSoundLeaveARowThatMatchesItsFile) {
    auto other = nb::create_core_state(lib.core()->paths);
    ASSERT_TRUE(other) << other.error();
    auto normalise_in = [](nb::CoreState& core, std::int64_t id) {
        return nb::normalize_sounds_with(core, Json{{"ids", {id}}}, 1);
    };
    auto trim_in = [](nb::CoreState& core, std::int64_t id) {
        return nb::trim_sound(core, Json{{"id", id}, {"startTime", 0}, {"endTime", 6}});
    };
    struct Case {
        const char* name;
        bool trim_first;  // the trim is the one held, the normalisation runs between
    };
    const Case cases[] = {{"the trim is held while a normalisation runs", true},
                          {"the normalisation is held while a trim runs", false}};
    make_quiet_tone(scratch("long.mp3"), 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "both-" + std::to_string(&c - cases) + ".mp3";
        fs::copy_file(scratch("long.mp3"), in_library(name));
        const auto id = add_row(name, 20);
        nb::RouteResult late = nb::err("not run");
        nb::RouteResult between = nb::err("not run");
        g_between = [&] { between = c.trim_first ? normalise_in(**other, id) : trim_in(**other, id); };
        nb::set_rewrite_stage_hook(run_between);
        late = c.trim_first ? trim_in(*lib.core(), id) : normalise_in(*lib.core(), id);
        nb::set_rewrite_stage_hook(nullptr);
        ASSERT_FALSE(g_between) << "the second rewrite never ran";
        ASSERT_TRUE(between) << between.error();
        ASSERT_TRUE(late) << late.error();

        // The one run between went through; the held one found the file changed.
        if (c.trim_first) {
            EXPECT_EQ(nb::json_dump(between->body), R"({"success":true,"normalized":1})");
            EXPECT_EQ(late->status, 409);
            EXPECT_EQ(late->body.value("error", ""), nb::kRewriteConflictText);
        } else {
            EXPECT_EQ(between->status, 200) << nb::json_dump(between->body);
            EXPECT_EQ(nb::json_dump(late->body),
                      R"({"success":false,"normalized":0,"failed":[{"id":)" + std::to_string(id) + R"(,"name":")" +
                          name + R"(","error":")" + nb::kRewriteConflictText + R"("}]})");
        }
        const double expected = c.trim_first ? 20 : 6;
        EXPECT_NEAR(probe(in_library(name)).duration, expected, 0.2);
        EXPECT_NEAR(lib.column(id, "duration").get<double>(), probe(in_library(name)).duration, 0.2);
        EXPECT_EQ(lib.column(id, "file_size"), fs::file_size(in_library(name)));
        for (const auto& entry : entries(library())) EXPECT_FALSE(nb::is_work_file_name(entry)) << entry;
    }
}

TEST_F(Maintenance, StartUpRemovesTheTemporaryFilesOfKilledRewritesOnly) {
    const auto& paths = lib.core()->paths;
    auto put = [&](const std::string& name) {
        fs::create_directories(fs::path(in_library(name)).parent_path());
        nb::test::write_file(in_library(name), "partial output of " + name);
    };
    const std::vector<std::string> leftovers = {"a.mp3.trim.mp3",        "Impacts/b.wav.norm.wav",
                                                "c.flac.trim.flac",      "Impacts/d.m4a.norm.m4a",
                                                ".nbw-0a1b2c3d4e5f.mp3", "Impacts/.nbw-zzzzzzzzzzzz.wav"};
    // Sounds of the user whose names only look alike, a file of a rewrite
    // still running (its lock held) and one that a row names.
    const std::vector<std::string> kept = {"a.mp3",          "loud.norm.mp3",         "e.mp3.norm.wav",
                                           "running.mp3.norm.mp3", "named.mp3.trim.mp3", ".nbw-short.mp3",
                                           ".nbw-running00000.mp3", ".nbw-named0000000.mp3"};
    for (const auto& name : leftovers) put(name);
    for (const auto& name : kept) put(name);
    for (const char* name : {"named.mp3.trim.mp3", ".nbw-named0000000.mp3"}) {
        SoundSeed named;
        named.filename = name;
        lib.add_sound(named);
    }
    nb::Fd running(::open(in_library("running.mp3.norm.mp3").c_str(), O_RDONLY));
    ASSERT_EQ(::flock(running.get(), LOCK_EX), 0);
    nb::Fd running_now(::open(in_library(".nbw-running00000.mp3").c_str(), O_RDONLY));
    ASSERT_EQ(::flock(running_now.get(), LOCK_EX), 0);

    auto restarted = nb::create_core_state(paths);
    ASSERT_TRUE(restarted.ok()) << restarted.error();

    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(in_library(name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(in_library(name))) << name;
}

// A library folder on a file system that is full: every normalisation fails
// for want of room, and the reply says so sound by sound.
TEST_F(Maintenance, ANormalisationOnAFullDiskReportsEachFailure) {
    std::vector<std::int64_t> ids;
    for (const char* name : {"one.wav", "two.mp3"}) {
        SoundSeed seed;
        seed.filename = name;
        ids.push_back(lib.add_sound(seed));
    }
    const auto paths = lib.core()->paths;
    const std::string result = scratch("result.json");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A small file system of its own over the library folder, seen by
        // this process alone.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", paths.library_dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
            nb::test::write_file(result, "no mount");
            ::_exit(0);
        }
        make_quiet_tone(paths.library_dir + "/one.wav", 1);
        make_quiet_tone(paths.library_dir + "/two.mp3", 1);
        const std::string one = nb::test::read_file(paths.library_dir + "/one.wav");
        const std::string two = nb::test::read_file(paths.library_dir + "/two.mp3");
        {
            nb::Fd filler(::open((paths.library_dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644));
            const std::string block(4096, 'x');
            while (::write(filler.get(), block.data(), block.size()) > 0) {
            }
            while (::write(filler.get(), block.data(), 1) > 0) {
            }
        }
        auto core = nb::create_core_state(paths);
        Json out = Json::object();
        if (core) {
            auto reply = nb::route_api_request(*core, "POST", {"sounds", "normalize"}, {}, Json::object());
            out["reply"] = reply ? reply->body : Json(reply.error());
            out["status"] = reply ? reply->status : 0;
        }
        out["kept"] = nb::test::read_file(paths.library_dir + "/one.wav") == one &&
                      nb::test::read_file(paths.library_dir + "/two.mp3") == two;
        nb::test::write_file(result, nb::json_dump(out));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string text = nb::test::read_file(result);
    if (text == "no mount") GTEST_SKIP() << "no file system can be mounted here";
    auto out = nb::json_parse(text);
    ASSERT_TRUE(out) << text;
    EXPECT_EQ((*out)["status"], 200);
    EXPECT_EQ((*out)["kept"], true);
    const Json& reply = (*out)["reply"];
    EXPECT_EQ(reply["success"], false) << text;
    EXPECT_EQ(reply["normalized"], 0);
    ASSERT_EQ(reply["failed"].size(), 2u) << text;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(reply["failed"][i]["id"], ids[i]);
        EXPECT_EQ(reply["failed"][i]["name"], i == 0 ? "one.wav" : "two.mp3");
        EXPECT_NE(reply["failed"][i]["error"].get<std::string>().find(nb::disk_full_text(paths.library_dir)),
                  std::string::npos)
            << text;
    }
}

// ---- What stands at a sound's name, and who else changes the library ----

namespace {

// Runs `request` on a thread of its own and gives its answer. One still
// running after a minute fails the test: its readers are then let go (a
// pipe opened for writing and closed again ends any read or open that
// waits on it) so that the test ends rather than hangs.
template <class Request>
auto answer_past_pipe(const std::string& pipe, Request request) -> decltype(request()) {
    auto running = std::async(std::launch::async, request);
    if (running.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the request waited on the pipe";
        while (running.wait_for(10ms) != std::future_status::ready) {
            nb::Fd writer(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
    }
    return running.get();
}

}  // namespace

// A pipe at a sound's name is refused before anything opens it: a trim, a
// normalisation of that sound and the whole library's each answer, name
// the sound, and level the other sounds.
TEST_F(Maintenance, APipeAtASoundsNameHoldsNoRewrite) {
    const std::string fifo = in_library("pipe.mp3");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto pipe_id = add_row("pipe.mp3", 2);
    make_quiet_tones({in_library("a.mp3"), in_library("b.wav")}, 1);
    const auto a = add_row("a.mp3", 1);
    const auto b = add_row("b.wav", 1);
    const std::string failed = R"("failed":[{"id":)" + std::to_string(pipe_id) +
                               R"(,"name":"pipe.mp3","error":"The sound's file is not a regular file"}])";
    struct Case {
        const char* name;
        std::function<nb::ApiResponse()> request;
        int status;
        std::string reply;
    };
    const Case cases[] = {
        {"a trim", [&] { return trim(pipe_id, 0, 1); }, 409,
         R"({"error":"The sound's file is not a regular file: pipe.mp3"})"},
        {"a normalisation of the sound",
         [&] { return lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {pipe_id}}}); }, 200,
         R"({"success":false,"normalized":0,)" + failed + "}"},
        {"the whole library's", [&] { return lib.request("POST", "/api/sounds/normalize", {}, Json::object()); },
         200, R"({"success":false,"normalized":2,)" + failed + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = answer_past_pipe(fifo, c.request);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(nb::json_dump(reply.body), c.reply);
    }
    EXPECT_NEAR(loudness(in_library("a.mp3")), nb::kLevelTarget.integrated, 1.0);
    EXPECT_NEAR(loudness(in_library("b.wav")), nb::kLevelTarget.integrated, 1.0);
    EXPECT_EQ(lib.column(a, "file_size"), fs::file_size(in_library("a.mp3")));
    EXPECT_EQ(lib.column(b, "file_size"), fs::file_size(in_library("b.wav")));
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was left where it was";

    // The measures taken in this process refuse it the same way.
    EXPECT_FALSE(answer_past_pipe(fifo, [&] { return nb::measure_loudness(fifo).value(); }).has_value());
}

namespace {

// Runs `request` on a thread of its own and gives its answer; fails the test
// when anything opens the pipe at `path` for reading meanwhile. A reader is
// found as it opens (an open for writing that does not wait succeeds only
// while a reader has the pipe open, or waits to), and let go at once.
template <class Request>
auto answer_without_reading_pipe(const std::string& path, Request request) -> decltype(request()) {
    auto running = std::async(std::launch::async, request);
    bool read = false;
    while (running.wait_for(10ms) != std::future_status::ready) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
        nb::Fd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (writer.valid()) read = true;
    }
    EXPECT_FALSE(read) << "a tool opened the pipe put at the sound's name";
    return running.get();
}

}  // namespace

// Another process puts a pipe at a sound's name once a trim or a
// normalisation has found a regular file there, as the rewrite's ffmpeg
// starts: ffmpeg reads the file that was found, nothing opens the pipe, and
// the request answers at once, naming what now stands at the name.
TEST_F(Maintenance, ASoundSwappedForAPipeAfterItsCheckHoldsNoRewrite) {
    struct Case {
        const char* name;
        const char* kind;  // of the ffmpeg run the swap comes at
        std::function<nb::ApiResponse(std::int64_t id)> request;
        int status;
        std::string reply;  // "ID" stands for the sound's id
    };
    const Case cases[] = {
        {"a trim", "libmp3lame", [&](std::int64_t id) { return trim(id, 0, 1); }, 409,
         R"({"error":"The sound's file is not a regular file: swapped-0.mp3"})"},
        {"a normalisation", " -af ",
         [&](std::int64_t id) { return lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {id}}}); }, 200,
         R"({"success":false,"normalized":0,"failed":[{"id":ID,"name":"swapped-1.mp3",)"
         R"("error":"The sound's file is not a regular file"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "swapped-" + std::to_string(&c - cases) + ".mp3";
        const std::string path = in_library(name), fifo = scratch("fifo-" + std::to_string(&c - cases));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        install_ffmpeg(std::string("case \" $* \" in *'") + c.kind + "'*) [ -p '" + path + "' ] || mv '" + fifo +
                       "' '" + path + "';; esac\nexec \"$FFMPEG\" \"$@\"");
        const auto id = add_tone(name, 2);

        auto reply = answer_without_reading_pipe(path, [&] { return c.request(id); });
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(nb::json_dump(reply.body), std::regex_replace(c.reply, std::regex("ID"), std::to_string(id)));
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was left where it was";
        for (const auto& entry : entries(library())) EXPECT_FALSE(nb::is_work_file_name(entry)) << entry;
    }
}

// A sound's file this user may not read (another user's, kept to its owner)
// is named in the user's words by a trim and a normalisation, rather than
// with ffmpeg's last line and the file's whole path; the other sounds are
// levelled.
TEST_F(Maintenance, ASoundFileThisUserMayNotReadIsNamed) {
    make_quiet_tones({in_library("tone.mp3"), in_library("other.wav")}, 1);
    const auto tone = add_row("tone.mp3", 1);
    add_row("other.wav", 1);
    ASSERT_EQ(::chmod(in_library("tone.mp3").c_str(), nb::test::mode_for_owner_alone()), 0);
    const nb::AppPaths paths = lib.core()->paths;
    const std::string said = nb::test::run_as_other_user(lib.root(), {in_library("tone.mp3")}, [&] {
        auto core = nb::create_core_state(paths);
        if (!core) return "no core: " + core.error();
        Json out = Json::array();
        const Json trim_body{{"id", tone}, {"startTime", 0}, {"endTime", 0.5}};
        for (const auto& [route, body] : {std::pair{"trim", trim_body}, std::pair{"normalize", Json::object()}}) {
            auto reply = nb::route_api_request(*core, "POST", {"sounds", route}, {}, body);
            out.push_back(reply ? Json{reply->status, reply->body} : Json(reply.error()));
        }
        return nb::json_dump(out);
    });
    EXPECT_EQ(said, R"([[403,{"error":"The sound's file cannot be read: tone.mp3"}],)"
                    R"([200,{"success":false,"normalized":1,"failed":[{"id":)" +
                        std::to_string(tone) + R"(,"name":"tone.mp3","error":"The sound's file cannot be read"}]}]])");
}

namespace {

// What the hook runs at one stage of a rewrite.
const char* g_at_stage = nullptr;
std::function<void()> g_at;
void run_at_stage(const char* stage) {
    if (g_at_stage == nullptr || std::string_view(stage) != g_at_stage || !g_at) return;
    auto at = std::exchange(g_at, nullptr);
    at();
}

}  // namespace

// Another process's replacement of the library, made in this process as one
// is: its core state of its own, holding nothing this one holds.
namespace {

// A library database beside the archive's "sfx-library" folder, with one
// sound: the file of that name there, under the id given.
void archive_library(const std::string& db_path, std::int64_t id, const std::string& file) {
    const nb::test::TheirArchive archive{db_path, (fs::path(db_path).parent_path() / "sfx-library").string()};
    const std::string path = archive.sounds + "/" + file;
    nb::test::put_their_sounds(archive, {{id, file, nb::test::read_file(path), "Theirs", probe(path).duration}});
}

// Every row of the library tells what its own file holds.
void expect_rows_match_their_files(const Json& rows) {
    for (const auto& row : rows) {
        const std::string path = row.value("filepath", "");
        SCOPED_TRACE(path);
        EXPECT_EQ(row.value("file_size", std::int64_t{-1}), static_cast<std::int64_t>(fs::file_size(path)));
        EXPECT_NEAR(row.value("duration", 0.0), probe(path).duration, 0.1);
    }
}

}  // namespace

// Another process replaces the library while a trim is on its way: held
// once its new file is written, and once that file has the sound's name and
// the row is not yet updated. Every row ends telling what its own file
// holds, and the trim never answers with a row of the new library.
TEST_F(Maintenance, ATrimAndAReplacementOfTheLibraryNeverMixTheirRows) {
    auto other = nb::create_core_state(lib.core()->paths);
    ASSERT_TRUE(other) << other.error();
    make_quiet_tone(scratch("held.mp3"), 4);
    fs::create_directories(scratch("archive/sfx-library"));
    make_quiet_tone(scratch("archive/sfx-library/theirs.mp3"), 2, -20);
    struct Case {
        const char* name;
        const char* stage;
        int status;
        std::string error;  // empty: the trim's own sound comes back
    };
    const Case cases[] = {
        {"held with its new file written", "rewrite-written", 409, nb::kLibraryReplacedText},
        {"held between its rename and its row", "rewrite-renamed", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "held-" + std::to_string(&c - cases) + ".mp3";
        fs::copy_file(scratch("held.mp3"), in_library(name));
        const auto id = add_row(name, 4);

        // The archive's library gives the id of the sound being trimmed to a
        // sound of its own.
        const std::string archive = scratch("archive/nimbrel-" + std::to_string(&c - cases) + ".db");
        ASSERT_NO_FATAL_FAILURE(archive_library(archive, id, "theirs.mp3"));
        std::future<nb::Result<std::int64_t>> replacing;
        g_at_stage = c.stage;
        g_at = [&] {
            // The replacement either runs to its end or waits for the trim.
            replacing = nb::test::start_replacing_by_second_program(
                **other, {archive, scratch("archive/sfx-library")}, {library()});
        };
        nb::set_rewrite_stage_hook(run_at_stage);
        auto reply = trim(id, 0, 1);
        nb::set_rewrite_stage_hook(nullptr);
        ASSERT_FALSE(g_at) << "the trim never reached the stage";
        auto replaced = replacing.get();
        ASSERT_TRUE(replaced) << replaced.error();

        EXPECT_EQ(reply.status, c.status) << nb::json_dump(reply.body);
        if (c.error.empty()) {
            EXPECT_EQ(reply.body.value("filename", ""), name);
            EXPECT_EQ(reply.body.value("filepath", ""), in_library(name));
        } else {
            EXPECT_EQ(nb::json_dump(reply.body), nb::json_dump(Json{{"error", c.error}}));
        }
        const Json rows = lib.request("GET", "/api/sounds").body["sounds"];
        ASSERT_EQ(rows.size(), 1u) << nb::json_dump(rows);
        EXPECT_EQ(rows[0].value("filename", ""), "theirs.mp3");
        expect_rows_match_their_files(rows);
        for (const auto& entry : entries(library())) EXPECT_FALSE(nb::is_work_file_name(entry)) << entry;
    }
}

// Another process replaces the library while a normalisation of the whole
// library is on its way, held as one of its sounds' new file is written:
// the sounds left are another library's, and the answer says the library
// was replaced and that none were levelled, or that the ones levelled went
// with it, never that all went well. The replacing library's sound is left
// as it came.
TEST_F(Maintenance, ANormalisationMeetingAReplacementOfTheLibrarySaysSo) {
    auto other = nb::create_core_state(lib.core()->paths);
    ASSERT_TRUE(other) << other.error();
    const std::vector<std::string> names = {"a.mp3", "b.mp3", "c.mp3"};
    make_quiet_tones({scratch(names[0]), scratch(names[1]), scratch(names[2])}, 0.5);
    fs::create_directories(scratch("archive/sfx-library"));
    make_quiet_tone(scratch("archive/sfx-library/theirs.mp3"), 1);
    const std::string theirs = nb::test::read_file(scratch("archive/sfx-library/theirs.mp3"));
    struct Case {
        const char* name;
        int held_at;    // the sound whose new file is written when the replacement comes (1: the first)
        bool same_id;   // the archive's sound takes the id of the last sound, else an id never used here
        std::string answer;
    };
    const Case cases[] = {
        {"at the first sound, its id taken", 1, true, "none of the 3 sounds were levelled"},
        {"at the second sound, with ids of its own", 2, false,
         "the sounds it levelled went with the library it replaced: normalize again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> ids;
        for (const auto& name : names) {
            fs::copy_file(scratch(name), in_library(name), fs::copy_options::overwrite_existing);
            ids.push_back(add_row(name, 0.5));
        }
        const std::string archive = scratch("archive/nimbrel-" + std::to_string(&c - cases) + ".db");
        ASSERT_NO_FATAL_FAILURE(archive_library(archive, c.same_id ? ids.back() : ids.back() + 100, "theirs.mp3"));

        nb::Result<std::int64_t> replaced = nb::err("the replacement never ran");
        std::function<void()> replace = [&] {
            replaced = nb::replace_library_db(**other, archive, scratch("archive/sfx-library"));
        };
        g_at_stage = "rewrite-written";
        g_at = c.held_at == 1 ? replace : [&] { g_at = replace; };
        nb::set_rewrite_stage_hook(run_at_stage);
        // One sound at a time, so that the replacement comes between two.
        auto reply = nb::normalize_sounds_with(*lib.core(), Json::object(), 1);
        nb::set_rewrite_stage_hook(nullptr);
        ASSERT_FALSE(g_at) << "the normalisation never reached the stage";
        ASSERT_TRUE(replaced) << replaced.error();
        ASSERT_TRUE(reply) << reply.error();

        EXPECT_EQ(reply->status, 409);
        EXPECT_EQ(nb::json_dump(reply->body),
                  nb::json_dump(Json{{"error", std::string(nb::kLibraryReplacedRunText) + "; " + c.answer}}));
        const Json rows = lib.request("GET", "/api/sounds").body["sounds"];
        ASSERT_EQ(rows.size(), 1u) << nb::json_dump(rows);
        EXPECT_EQ(nb::test::read_file(rows[0].value("filepath", "")), theirs) << "another library's sound was levelled";
        expect_rows_match_their_files(rows);
        for (const auto& entry : entries(library())) EXPECT_FALSE(nb::is_work_file_name(entry)) << entry;
        lib.exec("DELETE FROM sounds");
    }
}

// Another process puts the library back from its own export (the same rows,
// made at the same times, naming the same paths) while a normalisation of
// the whole library runs, and is done before the normalisation answers: held
// as the second sound's new file is written, or once every sound levelled
// is in place. The sounds levelled went with the library replaced, and the
// export's come back as they were, so the answer is never that all went
// well, and tells no fewer sounds unlevelled than a measure finds.
TEST_F(Maintenance, ANormalisationMeetingARestoreOfTheLibrarysOwnExportNeverAnswersSuccess) {
    auto other = nb::create_core_state(lib.core()->paths);
    ASSERT_TRUE(other) << other.error();
    const std::vector<std::string> names = {"a.mp3", "b.mp3"};
    make_quiet_tones({scratch(names[0]), scratch(names[1])}, 0.5);
    struct Case {
        const char* name;
        const char* stage;
        bool second;  // at the second time the stage is reached
        std::string answer;
    };
    const Case cases[] = {
        {"as the second sound's new file is written", "rewrite-written", true,
         "the sounds it levelled went with the library it replaced: normalize again"},
        {"once every sound levelled is in place", "normalize-levelled", false,
         "the sounds it levelled went with the library it replaced: normalize again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : entries(library())) fs::remove(in_library(entry));
        lib.exec("DELETE FROM sounds");
        const std::string exported = scratch("export-" + std::to_string(&c - cases));
        fs::create_directories(exported + "/sfx-library");
        for (const auto& name : names) {
            fs::copy_file(scratch(name), in_library(name));
            fs::copy_file(scratch(name), exported + "/sfx-library/" + name);
            add_row(name, 0.5);
        }
        lib.exec("VACUUM INTO '" + exported + "/nimbrel.db'");

        nb::Result<std::int64_t> restored = nb::err("the restore never ran");
        std::function<void()> restore = [&] {
            restored = nb::replace_library_db(**other, exported + "/nimbrel.db", exported + "/sfx-library");
        };
        g_at_stage = c.stage;
        g_at = c.second ? std::function<void()>([&] { g_at = restore; }) : restore;
        nb::set_rewrite_stage_hook(run_at_stage);
        auto reply = nb::normalize_sounds_with(*lib.core(), Json::object(), 1);
        nb::set_rewrite_stage_hook(nullptr);
        ASSERT_FALSE(g_at) << "the normalisation never reached the stage";
        ASSERT_TRUE(restored) << restored.error();
        ASSERT_TRUE(reply) << reply.error();

        const Json rows = lib.request("GET", "/api/sounds").body["sounds"];
        ASSERT_EQ(rows.size(), 2u) << nb::json_dump(rows);
        std::size_t unlevelled = 0;
        for (const auto& row : rows) {
            const std::string path = row.value("filepath", "");
            ASSERT_TRUE(fs::exists(path)) << path;
            if (loudness(path) < nb::kLevelTarget.integrated - 3) ++unlevelled;
        }
        ASSERT_GT(unlevelled, 0u) << "the restore brought back no sound as it was";
        // What the answer tells a user is left unlevelled of the library in
        // place: a count of them, or all of them.
        const std::string answer = reply->body.value("error", "");
        std::size_t told = rows.size();
        if (std::smatch count; std::regex_search(answer, count, std::regex("; ([0-9]+) of the [0-9]+ sounds"))) {
            told = std::stoul(count[1]);
        }
        EXPECT_GE(told, unlevelled) << answer;
        EXPECT_EQ(reply->status, 409);
        EXPECT_EQ(nb::json_dump(reply->body),
                  nb::json_dump(Json{{"error", std::string(nb::kLibraryReplacedRunText) + "; " + c.answer}}));
        for (const auto& entry : entries(library())) EXPECT_FALSE(nb::is_work_file_name(entry)) << entry;
    }
}

namespace {
std::function<void()> g_at_replace_stage;
void run_at_replace_stage(const char* stage) {
    if (std::string_view(stage) == "checked" && g_at_replace_stage) std::exchange(g_at_replace_stage, nullptr)();
}
}  // namespace

// A replacement keeps a sound's file where the archive brings the same
// bytes under the same name. A trim of that sound run whole after the
// replacement compared the two makes it another file: the replacement then
// refuses, rather than give the trimmed file the archive's row, and says to
// try again as nothing was changed.
TEST_F(Maintenance, AReplacementNeverKeepsAFileTrimmedSinceItWasCompared) {
    auto other = nb::create_core_state(lib.core()->paths);
    ASSERT_TRUE(other) << other.error();
    fs::create_directories(scratch("archive/sfx-library"));
    make_quiet_tone(scratch("archive/sfx-library/same.mp3"), 4);
    fs::copy_file(scratch("archive/sfx-library/same.mp3"), in_library("same.mp3"));
    const auto id = add_row("same.mp3", 4);
    ASSERT_NO_FATAL_FAILURE(archive_library(scratch("archive/nimbrel.db"), id + 1, "same.mp3"));
    const std::string backup = scratch("backup.zip");
    {
        nb::ZipWriter zip;
        ASSERT_TRUE(zip.open(backup));
        ASSERT_TRUE(zip.add_bytes("Nimbrel-Export-x/manifest.json", "{}", 0));
        ASSERT_TRUE(zip.add_file("Nimbrel-Export-x/data/nimbrel.db", scratch("archive/nimbrel.db")));
        ASSERT_TRUE(zip.add_file("Nimbrel-Export-x/sfx-library/same.mp3", scratch("archive/sfx-library/same.mp3")));
        ASSERT_TRUE(zip.close());
    }

    nb::ApiResponse trimmed;
    g_at_replace_stage = [&] { trimmed = trim(id, 0, 1); };
    nb::set_replace_stage_hook(run_at_replace_stage);
    const nb::ApiResponse replaced = nb::long_job_response(**other, "library-import", "backup.zip", "replace", {}, backup);
    nb::set_replace_stage_hook(nullptr);
    ASSERT_FALSE(g_at_replace_stage) << "the replacement never reached the stage";

    EXPECT_EQ(trimmed.status, 200) << nb::json_dump(trimmed.body);
    EXPECT_EQ(replaced.status, 409);
    EXPECT_EQ(nb::json_dump(replaced.body), nb::json_dump(Json{{"error",
                                                                "A sound's file was changed while the library was "
                                                                "being replaced, so the library was left as it was. "
                                                                "Import the backup again to replace it."}}));
    const Json rows = lib.request("GET", "/api/sounds").body["sounds"];
    ASSERT_EQ(rows.size(), 1u) << nb::json_dump(rows);
    EXPECT_EQ(rows[0].value("id", std::int64_t{0}), id);
    expect_rows_match_their_files(rows);
    EXPECT_NEAR(probe(in_library("same.mp3")).duration, 1, 0.1);
}

// Another process deletes a sound, or its file goes, while a normalisation
// levels it: a sound deleted is nothing to level, a file gone is named in
// the user's words, and no text of a tool or of the system comes back.
TEST_F(Maintenance, ASoundThatGoesWhileItIsLevelledAnswersNoToolOrSystemText) {
    // The levelling ffmpeg waits before it reads the sound until the test
    // says go.
    install_ffmpeg("case \"$*\" in *' -af '*) echo $$ > '" + scratch("started") + "'\n  while [ ! -e '" +
                   scratch("go") + "' ]; do sleep 0.02; done;; esac\nexec \"$FFMPEG\" \"$@\"");
    auto other = nb::create_core_state(lib.core()->paths);
    ASSERT_TRUE(other) << other.error();
    auto delete_elsewhere = [&](std::int64_t id, const std::string&) {
        auto deleted = nb::route_api_request(*other, "DELETE", {"sounds", std::to_string(id)}, {}, Json());
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->status, 200);
    };
    auto remove_file = [](std::int64_t, const std::string& path) { fs::remove(path); };
    struct Case {
        const char* name;
        const char* stage;  // null: before ffmpeg reads the sound
        std::function<void(std::int64_t, const std::string&)> vanish;
        std::string failure;  // empty: not levelled, and no failure
    };
    const Case cases[] = {
        {"deleted by another process before ffmpeg reads it", nullptr, delete_elsewhere, ""},
        {"its file removed before ffmpeg reads it", nullptr, remove_file, "The sound's file is missing"},
        {"deleted by another process once its new file is written", "rewrite-written", delete_elsewhere, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(scratch("started"));
        fs::remove(scratch("go"));
        const std::string name = "going-" + std::to_string(&c - cases) + ".mp3";
        const auto id = add_tone(name, 2);
        nb::ApiResponse reply;
        if (c.stage) {
            nb::test::write_file(scratch("go"), "1");
            g_at_stage = c.stage;
            g_at = [&] { c.vanish(id, in_library(name)); };
            nb::set_rewrite_stage_hook(run_at_stage);
            reply = lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {id}}});
            nb::set_rewrite_stage_hook(nullptr);
            ASSERT_FALSE(g_at) << "the normalisation never reached the stage";
        } else {
            auto levelling = std::async(std::launch::async, [&] {
                return lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {id}}});
            });
            ASSERT_TRUE(wait_for_file(scratch("started")));
            c.vanish(id, in_library(name));
            nb::test::write_file(scratch("go"), "1");
            reply = levelling.get();
        }

        const std::string text = nb::json_dump(reply.body);
        if (c.failure.empty()) {
            EXPECT_EQ(text, R"({"success":true,"normalized":0})");
        } else {
            EXPECT_EQ(text, R"({"success":false,"normalized":0,"failed":[{"id":)" + std::to_string(id) +
                                R"(,"name":")" + name + R"(","error":")" + c.failure + R"("}]})");
        }
        for (const char* raw : {"No such file", "os error", "ffmpeg", "/"}) {
            EXPECT_EQ(text.find(raw), std::string::npos) << raw;
        }
        lib.request("DELETE", "/api/sounds/" + std::to_string(id));
    }
}

// Another program holds the library's write lock longer than a rewrite waits
// for it, taken once the rewrite's new file is written; or the library is
// found damaged as the rewrite commits. A trim sent with the base the window
// sends, and a normalisation of the sound, each say what kept them and that
// nothing was changed, and leave the file and its row as they were; the same
// trim sent again afterwards cuts the range the user chose from the sound as
// it was, not from a file already cut.
TEST_F(Maintenance, ARewriteTheLibraryCannotRecordLeavesTheSoundAsItWasAndARetryCutsOnce) {
    auto other = nb::open_library_db(lib.core()->paths.db_path);
    ASSERT_TRUE(other) << other.error();
    // The program waits as long for a busy library whatever the wait is:
    // a short one keeps the test short.
    {
        std::lock_guard<std::mutex> lock(lib.core()->db_mutex);
        lib.core()->db.set_busy_timeout(200);
    }
    make_quiet_tone(scratch("four.mp3"), 4);
    const auto hold_write_lock = [&] { ASSERT_TRUE(other->exec("BEGIN IMMEDIATE")); };
    const auto let_go = [&] { ASSERT_TRUE(other->exec("ROLLBACK")); };
    nb::LibraryHealth& health = *lib.core()->health;
    const auto refuse_commits = [&] { health.refuse_commits.store(true); };
    const auto take_commits = [&] { health.refuse_commits.store(false); };
    struct Case {
        const char* name;
        bool trim;  // else a normalisation by id
        const char* stage;
        std::function<void()> during, after;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"a trim meeting a busy library", true, "rewrite-written", hold_write_lock, let_go, 503,
         nb::kLibraryBusyText},
        {"a normalisation meeting a busy library", false, "rewrite-written", hold_write_lock, let_go, 200,
         nb::kLibraryBusyText},
        {"a trim whose commit is refused once its file is in place", true, "rewrite-renamed", refuse_commits,
         take_commits, 409, nb::kLibraryDamagedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "held-" + std::to_string(&c - cases) + ".mp3";
        fs::copy_file(scratch("four.mp3"), in_library(name));
        const std::string before = nb::test::read_file(in_library(name));
        SoundSeed seed;
        seed.filename = name;
        seed.duration = probe(in_library(name)).duration;
        seed.file_size = static_cast<std::int64_t>(before.size());
        const auto id = lib.add_sound(seed);
        const Json row_before = lib.request("GET", "/api/sounds/" + std::to_string(id)).body;
        // What the window sends with its trim: the audio the range was chosen on.
        const Json trim_body{{"id", id},
                             {"startTime", 0.5},
                             {"endTime", 2.5},
                             {"base", {{"duration", *seed.duration}, {"file_size", seed.file_size}}}};

        g_at_stage = c.stage;
        g_at = c.during;
        nb::set_rewrite_stage_hook(run_at_stage);
        const nb::ApiResponse reply =
            c.trim ? lib.request("POST", "/api/sounds/trim", {}, trim_body)
                   : lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {id}}});
        nb::set_rewrite_stage_hook(nullptr);
        ASSERT_FALSE(g_at) << "the rewrite never reached the stage";
        c.after();

        EXPECT_EQ(reply.status, c.status) << nb::json_dump(reply.body);
        if (c.trim) {
            EXPECT_EQ(nb::json_dump(reply.body), nb::json_dump(Json{{"error", c.error}}));
        } else {
            EXPECT_EQ(nb::json_dump(reply.body), R"({"success":false,"normalized":0,"failed":[{"id":)" +
                                                     std::to_string(id) + R"(,"name":")" + name +
                                                     R"(","error":")" + c.error + R"("}]})");
        }
        EXPECT_TRUE(nb::test::read_file(in_library(name)) == before) << "the sound's file was changed";
        EXPECT_EQ(lib.request("GET", "/api/sounds/" + std::to_string(id)).body, row_before);
        for (const auto& entry : entries(library())) EXPECT_FALSE(nb::is_work_file_name(entry)) << entry;

        // Sent again as the window sends it: the range is cut from the sound as it was.
        const nb::ApiResponse again = lib.request("POST", "/api/sounds/trim", {}, trim_body);
        ASSERT_EQ(again.status, 200) << nb::json_dump(again.body);
        EXPECT_NEAR(probe(in_library(name)).duration, 2.0, 0.1);
        EXPECT_NEAR(lib.column(id, "duration").get<double>(), probe(in_library(name)).duration, 0.1);
        EXPECT_EQ(lib.column(id, "file_size"), fs::file_size(in_library(name)));
    }
}

// A sound is listed at the length its audio decodes to, whatever its file's
// header states, and a trim goes by that length: a range to the listed end
// keeps all that decodes there. A sound listed at another length before is
// listed at its own once a change next reads its file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/json_util.h"
#include "core/file_import.h"
#include "core/sound_time/media_analysis.h"
#include "core/tools.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/test_support.h"

using nb::Json;

// Named, not anonymous: the suites are compiled several to a unit.
namespace sound_length_test {

// A lavfi source of noise `seconds` long, at `first_level` for its first
// `first_seconds` and at `then_level` after.
std::string noise(double first_level, double first_seconds, double then_level, double seconds) {
    return "aevalsrc=if(lt(t\\," + std::to_string(first_seconds) + ")\\," + std::to_string(first_level) + "\\," +
           std::to_string(then_level) + ")*(2*random(0)-1):s=44100:d=" + std::to_string(seconds);
}

class SoundLength : public ::testing::Test {
protected:
    nb::test::TestLibrary lib;
    std::string scratch(const std::string& name) const { return lib.root() + "/" + name; }
    std::string in_library(const std::string& name) const { return lib.core()->paths.library_dir + "/" + name; }

    nb::ApiResponse trim(std::int64_t id, double start, double end) const {
        return lib.request("POST", "/api/sounds/trim", {}, Json{{"id", id}, {"startTime", start}, {"endTime", end}});
    }
    // The sound listed with the file name `name`.
    Json listed(const std::string& name) const {
        const Json sounds = lib.request("GET", "/api/sounds", {{"limit", "100"}}).body.value("sounds", Json::array());
        for (const Json& sound : sounds) {
            if (sound.value("filename", "") == name) return sound;
        }
        ADD_FAILURE() << name << " is not listed";
        return Json::object();
    }
};

}  // namespace sound_length_test

using sound_length_test::SoundLength;

// MP3s made the usual way for a variable bit rate without a length header
// are guessed from the bit rate of their first frame, a second or more off
// for a sound that starts in silence or loud; a header may count three
// times the frames there are. Each is listed at the length that decodes,
// and a trim from a tenth of it to its listed end keeps all that decodes
// there.
TEST_F(SoundLength, AnMp3IsListedAtWhatDecodesAndATrimToItsEndKeepsAllOfIt) {
    struct Case {
        const char* file;
        std::string source;
        bool length_header;
    };
    const Case cases[] = {
        {"quiet-start.mp3", sound_length_test::noise(0, 1, 0.5, 3), false},
        {"loud-start.mp3", sound_length_test::noise(0.5, 2, 0, 3), false},
        {"three-times-the-frames.mp3", sound_length_test::noise(0.3, 4, 0.3, 4), true},
    };
    std::vector<std::vector<std::string>> runs;
    for (const Case& c : cases) {
        runs.push_back({"-f", "lavfi", "-i", c.source, "-codec:a", "libmp3lame", "-q:a", "2", "-write_xing",
                        c.length_header ? "1" : "0", scratch(c.file)});
    }
    nb::test::make_media_each(runs);
    const std::string counted = scratch(cases[2].file);
    nb::test::write_file(counted, nb::test::more_mp3_frames(nb::test::read_file(counted), 3));
    Json paths = Json::array();
    for (const Case& c : cases) paths.push_back(scratch(c.file));
    const auto imported = lib.request("POST", "/api/import/paths", {}, Json{{"paths", paths}});
    ASSERT_EQ(imported.status, 200) << nb::json_dump(imported.body);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const double decoded = nb::test::decoded_seconds(scratch(c.file));
        ASSERT_GT(std::fabs(nb::probe_duration(lib.core()->paths.tools_dir, scratch(c.file), true) - decoded), 0.2)
            << "the header tells the length";
        const Json sound = listed(c.file);
        const double length = sound.value("duration", 0.0);
        EXPECT_NEAR(length, decoded, 0.01);

        const auto reply = trim(sound.value("id", std::int64_t{0}), length / 10, length);
        ASSERT_EQ(reply.status, 200) << nb::json_dump(reply.body);
        const double kept = nb::test::decoded_seconds(sound.value("filepath", ""));
        EXPECT_NEAR(kept, decoded - length / 10, 0.03);
        // An MP3's length header counts the hundredths its encoder pads.
        EXPECT_NEAR(reply.body.value("duration", 0.0), kept, 0.06);
    }
}

// Each is listed at the samples ffmpeg's decode gives, which no figure of
// its container tells: short MP3s at low rates, whose length header counts
// the encoder's padding, longer there than their sound; an MP3 with 17 MiB
// of zeros between two of its frames, as an unfinished download leaves it,
// whose audio goes on after them; a FLAC with a stretch zeroed, whose
// parser joins the frames before it into one packet, of which ffmpeg's
// decode takes one frame.
TEST_F(SoundLength, AFileIsListedAtTheSamplesFfmpegDecodesItTo) {
    struct Case {
        std::string file;
        std::vector<std::string> output;  // the options of ffmpeg's output
        std::string source;
    };
    std::vector<Case> cases;
    for (const char* rate : {"8000", "11025", "22050"}) {
        cases.push_back({std::string("short-at-") + rate + ".mp3",
                         {"-codec:a", "libmp3lame"},
                         std::string("sine=frequency=300:duration=0.09:sample_rate=") + rate});
    }
    cases.push_back({"zeros-inside.mp3", {"-codec:a", "libmp3lame", "-b:a", "128k"},
                     "sine=frequency=440:duration=8:sample_rate=44100"});
    cases.push_back({"zeroed-stretch.flac", {"-ac", "2"}, sound_length_test::noise(0.4, 3, 0.4, 6)});
    std::vector<std::vector<std::string>> runs;
    for (const Case& c : cases) {
        runs.push_back({"-f", "lavfi", "-i", c.source});
        runs.back().insert(runs.back().end(), c.output.begin(), c.output.end());
        runs.back().push_back(scratch(c.file));
    }
    nb::test::make_media_each(runs);
    // The zeros go in before the first frame after two seconds.
    const std::string mp3 = nb::test::read_file(scratch("zeros-inside.mp3"));
    const std::size_t frame = mp3.find("\xFF\xFB", 2 * 16000);
    ASSERT_NE(frame, std::string::npos);
    nb::test::write_file(scratch("zeros-inside.mp3"),
                         mp3.substr(0, frame) + std::string(std::size_t{17} << 20, '\0') + mp3.substr(frame));
    std::string flac = nb::test::read_file(scratch("zeroed-stretch.flac"));
    flac.replace(flac.size() / 3, 50000, std::string(50000, '\0'));
    nb::test::write_file(scratch("zeroed-stretch.flac"), flac);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const nb::test::DecodedCount decoded = nb::test::decoded_count(scratch(c.file));
        ASSERT_GT(decoded.samples, 0);
        auto added = nb::add_file_to_library(*lib.core(), scratch(c.file), c.file);
        ASSERT_TRUE(added) << added.error();
        EXPECT_EQ(lib.column(*added, "duration"), decoded.seconds());
        EXPECT_EQ(nb::sound_length(lib.column(*added, "filepath").get<std::string>()).value(), decoded.seconds());
    }
}

// Listed before at a guess or at what a damaged header states: a trim or a
// normalisation that reads the file lists the sound at its length, whatever
// it then does. A trim to the end the list showed keeps the sound to its
// end; one that starts past the real end is refused with that end; a silent
// sound a normalisation leaves as it is gets its length all the same.
TEST_F(SoundLength, ASoundListedAtAnotherLengthIsListedAtItsOwnWhenNextReadForAChange) {
    nb::test::make_media_each({
        {"-f", "lavfi", "-i", sound_length_test::noise(0.5, 2, 0, 3), "-codec:a", "libmp3lame", "-q:a", "2",
         "-write_xing", "0", in_library("listed-short.mp3")},
        {"-f", "lavfi", "-i", sound_length_test::noise(0.3, 4, 0.3, 4), "-codec:a", "libmp3lame", "-q:a", "2",
         in_library("listed-long.mp3")},
        {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=1", in_library("hush.wav")},
    });
    auto add = [&](const std::string& name, double duration) {
        nb::test::SoundSeed seed;
        seed.filename = name;
        seed.duration = duration;
        return lib.add_sound(seed);
    };
    const double short_decoded = nb::test::decoded_seconds(in_library("listed-short.mp3"));
    const double guessed = nb::probe_duration(lib.core()->paths.tools_dir, in_library("listed-short.mp3"), true);
    ASSERT_LT(guessed, short_decoded - 0.2);
    const auto listed_short = add("listed-short.mp3", guessed);
    const auto listed_long = add("listed-long.mp3", 12.2);
    const auto hush = add("hush.wav", 10);

    const auto to_the_end = trim(listed_short, guessed / 10, guessed);
    ASSERT_EQ(to_the_end.status, 200) << nb::json_dump(to_the_end.body);
    EXPECT_NEAR(nb::test::decoded_seconds(in_library("listed-short.mp3")), short_decoded - guessed / 10, 0.03);

    const std::string before = nb::test::read_file(in_library("listed-long.mp3"));
    const double long_length = nb::test::decoded_count(in_library("listed-long.mp3")).seconds();
    const auto past_the_end = trim(listed_long, 5, 12.2);
    EXPECT_EQ(past_the_end.status, 400);
    EXPECT_EQ(past_the_end.body.value("error", "").rfind("startTime is at or past the end of the sound (4", 0), 0u)
        << nb::json_dump(past_the_end.body);
    EXPECT_EQ(nb::test::read_file(in_library("listed-long.mp3")), before);
    EXPECT_EQ(lib.column(listed_long, "duration"), long_length);
    // The refusal carries the sound as it is now listed, so that the next
    // trim's base is that listing.
    EXPECT_EQ(past_the_end.body.value("sound", Json::object()).value("duration", 0.0), long_length)
        << nb::json_dump(past_the_end.body);

    const std::string silence = nb::test::read_file(in_library("hush.wav"));
    EXPECT_EQ(nb::json_dump(lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {hush}}}).body),
              R"({"success":true,"normalized":0})");
    EXPECT_EQ(nb::test::read_file(in_library("hush.wav")), silence);
    EXPECT_EQ(lib.column(hush, "duration"), 1);
}

// Import of one audio file's bytes: names, categories, the duplicate test by
// content, unique names under concurrency, analysis by the real ffmpeg and
// ffprobe, and the promise that no failure leaves a file or a row behind.
#include "core/file_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/archive/merge.h"
#include "core/library.h"
#include "core/library_health.h"
#include "core/sound_time/sound_decoder.h"
#include "core/tools.h"
#include "support/failing_disk.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestLibrary;

// A real MP3 made by ffmpeg: a sine tone, or silence when frequency is 0.
// A tone, or silence at frequency 0, as an ffmpeg run's input and output.
std::vector<std::string> mp3_args(const std::string& path, int frequency, double seconds) {
    const std::string source = frequency > 0 ? "sine=frequency=" + std::to_string(frequency) +
                                                   ":duration=" + std::to_string(seconds)
                                             : "anullsrc=r=44100:cl=mono:d=" + std::to_string(seconds);
    return {"-f", "lavfi", "-i", source, "-b:a", "64k", path};
}

std::string tone_path(const TempDir& dir, int frequency) {
    return dir.file("tone-" + std::to_string(frequency) + ".mp3");
}

std::string tone(const TempDir& dir, int frequency, double seconds = 1.0) {
    test::make_media(mp3_args(tone_path(dir, frequency), frequency, seconds));
    return test::read_file(tone_path(dir, frequency));
}

// The contents of several tones (frequency, seconds) made by one ffmpeg run.
std::vector<std::string> tones(const TempDir& dir, const std::vector<std::pair<int, double>>& specs) {
    std::vector<std::vector<std::string>> runs;
    for (auto [frequency, seconds] : specs) runs.push_back(mp3_args(tone_path(dir, frequency), frequency, seconds));
    test::make_media_each(runs);
    std::vector<std::string> contents;
    for (auto [frequency, seconds] : specs) contents.push_back(test::read_file(tone_path(dir, frequency)));
    return contents;
}

// The rows as stored (texts unparsed), in insertion order.
std::vector<Json> all_rows(const TestLibrary& lib) {
    std::lock_guard<std::mutex> lock(lib.core()->db_mutex);
    auto stmt = lib.core()->db.prepare("SELECT * FROM sounds ORDER BY id");
    if (!stmt) throw std::runtime_error(stmt.error());
    auto rows = plain_rows_json(*stmt);
    if (!rows) throw std::runtime_error(rows.error());
    return *rows;
}

// Every regular file under the library folder, as paths relative to it.
std::set<std::string> library_files(const TestLibrary& lib) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(lib.core()->paths.library_dir)) {
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), lib.core()->paths.library_dir).string());
    }
    return out;
}

// The library's promise after any sequence of imports: every row names a file
// that exists, and every file belongs to a row.
void expect_rows_match_files(const TestLibrary& lib) {
    std::set<std::string> from_rows;
    for (const Json& row : all_rows(lib)) {
        const std::string path = row["filepath"].get<std::string>();
        EXPECT_TRUE(fs::exists(path)) << path;
        from_rows.insert(fs::relative(path, lib.core()->paths.library_dir).string());
    }
    EXPECT_EQ(from_rows, library_files(lib));
}

// A refused type is the user's to change, not the program's failure: it is
// refused with a client's status, in words that name the types taken and
// what to do with the file.
TEST(CheckAllowedExtension, AnswersTheLowerCasedExtensionOrNamesTheRefusedOne) {
    const std::vector<std::string_view> mp3 = {".mp3"};
    const std::vector<std::string_view> audio = {".mp3", ".wav", ".m4a"};
    const auto only_mp3 = [](const std::string& ext) {
        return "Unsupported file type: " + ext +
               ", so it was not added. The library takes MP3 files: convert it to MP3 on the Converter page "
               "and add the converted file.";
    };
    struct Case {
        std::string name;
        const std::vector<std::string_view>& allowed;
        std::optional<std::string> ok;
        std::string error;
    } cases[] = {
        {"boom.mp3", mp3, ".mp3", ""},
        {"Boom.MP3", mp3, ".mp3", ""},
        {"a/b\\c.Mp3", mp3, ".mp3", ""},
        {"boom.wav", mp3, std::nullopt, only_mp3(".wav")},
        {"boom.WAV", mp3, std::nullopt, only_mp3(".wav")},
        {"boom", mp3, std::nullopt, only_mp3("none")},
        {".mp3", mp3, std::nullopt, only_mp3("none")},
        {"boom.", mp3, std::nullopt, only_mp3(".")},
        {"boom.mp3.txt", mp3, std::nullopt, only_mp3(".txt")},
        {"boom.WAV", audio, ".wav", ""},
        {"boom.mkv", audio, std::nullopt,
         "Unsupported file type: .mkv, so it was not added. The library takes MP3, WAV and M4A files: convert it to "
         "one of them on the Converter page and add the converted file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check_allowed_extension(c.name, c.allowed);
        if (c.ok) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, *c.ok);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            EXPECT_EQ(r.error_status(), 400);
        }
    }
}

TEST(SerializeImportResult, WritesTheErrorKeyOnlyWhenSet) {
    auto imported = import_result_with_status("x.mp3", "X", "Foley", "imported", std::nullopt);
    EXPECT_EQ(json_dump(serialize_import_result(imported)),
              R"({"originalName":"x.mp3","displayName":"X","category":"Foley","status":"imported"})");

    auto skipped = import_result_skipped("C:\\sfx\\01 - Door_Slam.mp3", "");
    EXPECT_EQ(json_dump(serialize_import_result(skipped)),
              R"({"originalName":"C:\\sfx\\01 - Door_Slam.mp3","displayName":"Door Slam",)"
              R"("category":"Cinematic","status":"skipped","error":""})");
}

TEST(ImportFileBytes, ImportsATonePlacedInItsCategoryFolderWithItsMeasures) {
    TestLibrary lib;
    TempDir src;
    const std::string bytes = tone(src, 440);

    auto r = import_file_bytes(*lib.core(), bytes, "Door_Slam-final.mp3");
    EXPECT_EQ(json_dump(serialize_import_result(r)),
              R"({"originalName":"Door_Slam-final.mp3","displayName":"Door Slam","category":"Cinematic",)"
              R"("status":"imported"})");

    auto rows = all_rows(lib);
    ASSERT_EQ(rows.size(), 1u);
    const Json& row = rows[0];
    const std::string expected_path = lib.core()->paths.library_dir + "/Cinematic/Door_Slam-final.mp3";
    EXPECT_EQ(row["name"], "Door Slam");
    EXPECT_EQ(row["filename"], "Door_Slam-final.mp3");
    EXPECT_EQ(row["filepath"], expected_path);
    EXPECT_EQ(row["category"], "Cinematic");
    EXPECT_TRUE(row["subcategory"].is_null());
    EXPECT_EQ(row["tags"], "[]");
    EXPECT_EQ(row["description"], "");
    EXPECT_NEAR(row["duration"].get<double>(), 1.0, 0.1);
    EXPECT_EQ(row["file_size"].get<std::int64_t>(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(row["times_played"].get<std::int64_t>(), 0);
    EXPECT_EQ(row["is_favorite"].get<std::int64_t>(), 0);
    EXPECT_EQ(test::read_file(expected_path), bytes);

    auto wave = json_parse(row["waveform_data"].get<std::string>());
    ASSERT_TRUE(wave && wave->is_array());
    ASSERT_EQ(wave->size(), 200u);
    // ffmpeg's sine is at 1/8 of full scale; only the encoder's lead-in and
    // tail are quieter.
    int at_tone_level = 0;
    for (const auto& v : *wave) at_tone_level += v.get<double>() >= 0.1 && v.get<double>() <= 0.15;
    EXPECT_GE(at_tone_level, 180);
}

TEST(ImportFileBytes, SkipsContentAlreadyStoredAndComparesWholeContentNotSize) {
    TestLibrary lib;
    TempDir src;
    const std::string bytes = tone(src, 500);
    ASSERT_EQ(import_file_bytes(*lib.core(), bytes, "boom.mp3").status, "imported");

    auto again = import_file_bytes(*lib.core(), bytes, "another name.mp3");
    EXPECT_EQ(again.status, "skipped");
    EXPECT_EQ(again.error, std::optional<std::string>("Already in Nimbrel"));
    EXPECT_EQ(again.display_name, "Another Name");

    std::string same_size = bytes;
    same_size[same_size.size() / 2] ^= 0x01;
    EXPECT_EQ(import_file_bytes(*lib.core(), same_size, "boom.mp3").status, "imported");
    EXPECT_EQ(all_rows(lib).size(), 2u);

    // Once the stored copy is gone the content counts as new again.
    fs::remove(all_rows(lib)[0]["filepath"].get<std::string>());
    EXPECT_EQ(import_file_bytes(*lib.core(), bytes, "boom.mp3").status, "imported");
}

TEST(ImportFileBytes, AStoredFileRewrittenInPlaceIsComparedByItsNewContent) {
    TestLibrary lib;
    TempDir src;
    const std::string bytes = tone(src, 640);
    std::string other = bytes;
    other[other.size() / 2] ^= 0x01;
    ASSERT_EQ(import_file_bytes(*lib.core(), bytes, "boom.mp3").status, "imported");
    ASSERT_EQ(import_file_bytes(*lib.core(), bytes, "boom.mp3").status, "skipped");  // its digest is known now

    // Same size, same inode, new content: the known digest no longer holds.
    const std::string stored = all_rows(lib)[0]["filepath"].get<std::string>();
    {
        std::ofstream out(stored, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(other.size() / 2));
        out.put(other[other.size() / 2]);
    }
    EXPECT_EQ(import_file_bytes(*lib.core(), other, "boom.mp3").status, "skipped");
    EXPECT_EQ(import_file_bytes(*lib.core(), bytes, "boom.mp3").status, "imported");
}

TEST(ImportFileBytes, PicksTheNextFreeNameWithoutTouchingForeignFiles) {
    TestLibrary lib;
    TempDir src;
    const std::string cinematic = lib.core()->paths.library_dir + "/Cinematic";
    for (int f : {300, 310, 320}) {
        ASSERT_EQ(import_file_bytes(*lib.core(), tone(src, f), "boom.mp3").status, "imported");
    }
    std::vector<std::string> names;
    for (const Json& row : all_rows(lib)) names.push_back(row["filename"]);
    EXPECT_EQ(names, (std::vector<std::string>{"boom.mp3", "boom-1.mp3", "boom-2.mp3"}));

    // A row whose file is gone still holds its name; a file without a row is
    // never overwritten.
    fs::remove(cinematic + "/boom-1.mp3");
    test::write_file(cinematic + "/boom-3.mp3", "someone else's file");
    ASSERT_EQ(import_file_bytes(*lib.core(), tone(src, 330), "boom.mp3").status, "imported");
    EXPECT_EQ(all_rows(lib).back()["filename"], "boom-4.mp3");
    EXPECT_EQ(test::read_file(cinematic + "/boom-3.mp3"), "someone else's file");
}

TEST(ImportFileBytes, SimultaneousImportsOfOneNameNeverShareAFile) {
    TestLibrary lib;
    TempDir src;
    constexpr int kThreads = 8;
    std::vector<std::string> contents;
    std::vector<std::pair<int, double>> specs;
    for (int i = 0; i < kThreads; ++i) specs.emplace_back(200 + 37 * i, 0.5);
    contents = tones(src, specs);

    std::vector<FileImportResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] { results[i] = import_file_bytes(*lib.core(), contents[i], "boom.mp3"); });
    }
    for (auto& t : threads) t.join();

    for (const auto& r : results) EXPECT_EQ(r.status, "imported") << r.error.value_or("");
    auto rows = all_rows(lib);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kThreads));
    std::set<std::string> stored_contents;
    for (const Json& row : rows) stored_contents.insert(test::read_file(row["filepath"].get<std::string>()));
    EXPECT_EQ(stored_contents, std::set<std::string>(contents.begin(), contents.end()));
    expect_rows_match_files(lib);
}

TEST(ImportFileBytes, AwkwardInputGetsItsAnswerAndLeavesNothingHalfDone) {
    TestLibrary lib;
    TempDir src;
    // Every sound of the cases below from one ffmpeg run.
    const std::vector<int> frequencies = {700, 0, 710, 720, 730, 740, 750, 760, 770, 780};
    std::vector<std::pair<int, double>> specs = {{900, 2.0}};
    for (int f : frequencies) specs.emplace_back(f, 1.0);
    const auto made = tones(src, specs);
    auto made_tone = [&](int frequency) {
        return made[std::find(frequencies.begin(), frequencies.end(), frequency) - frequencies.begin() + 1];
    };
    const std::string good = made_tone(700);
    const std::string silence = made_tone(0);
    // An MP4 with a picture and no sound, under an MP3 name.
    auto video = run_tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "color=c=red:s=32x32:d=1", "-f", "mp4", "-y", src.file("video.mp3")},
                          std::nullopt, std::chrono::seconds(60));
    ASSERT_TRUE(video) << video.error();
    const std::string no_audio = test::read_file(src.file("video.mp3"));
    const std::string truncated = made[0].substr(0, 3000);
    const auto only_mp3 = [](const std::string& ext) {
        return "Unsupported file type: " + ext +
               ", so it was not added. The library takes MP3 files: convert it to MP3 on the Converter page "
               "and add the converted file.";
    };
    const std::string cjk_300 = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "\xE9\x9F\xB3";  // U+97F3
        return s;
    }();

    struct Case {
        std::string label;
        std::string bytes;
        std::string name;
        std::string status;
        std::string filename;  // stored name for "imported"
        std::string error;     // for the others
        int waveform_size = -1;  // 200, 0 (analysis failed) or -1 (not checked)
    } cases[] = {
        {"tone", good, "thunder_rumble.mp3", "imported", "thunder_rumble.mp3", "", 200},
        {"silence", silence, "silence.mp3", "imported", "silence.mp3", "", 200},
        {"no audio stream", no_audio, "video.mp3", "imported", "video.mp3", "", 0},
        {"truncated", truncated, "cut.mp3", "imported", "cut.mp3", "", 200},
        {"not audio at all", "just some text\n", "notes.mp3", "imported", "notes.mp3", "", 0},
        {"empty file", "", "empty.mp3", "imported", "empty.mp3", "", 0},
        {"emoji only", made_tone(710), "\xF0\x9F\x94\xA5\xF0\x9F\x94\xA5.mp3", "imported", "sound.mp3", "", 200},
        {"dots only", made_tone(720), "....mp3", "imported", "sound-1.mp3", "", 200},
        {"separators", made_tone(730), "a/b\\c.mp3", "imported", "c.mp3", "", 200},
        {"300 ASCII letters", made_tone(740), std::string(300, 'q') + ".mp3", "imported",
         std::string(120, 'q') + ".mp3", "", 200},
        // 120 characters of three bytes each exceed the 255-byte name limit;
        // the stem is cut at a character boundary instead of failing.
        {"300 wide characters", made_tone(750), cjk_300 + ".mp3", "imported", cjk_300.substr(0, 83 * 3) + ".mp3",
         "", 200},
        {"wav", made_tone(760), "boom.wav", "error", "", only_mp3(".wav")},
        {"no extension", made_tone(770), "boom", "error", "", only_mp3("none")},
        {"a name that is only an extension", made_tone(780), ".mp3", "error", "", only_mp3("none")},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t rows_before = all_rows(lib).size();
        auto r = import_file_bytes(*lib.core(), c.bytes, c.name);
        EXPECT_EQ(r.original_name, c.name);
        ASSERT_EQ(r.status, c.status) << r.error.value_or("");
        auto rows = all_rows(lib);
        if (c.status == "imported") {
            EXPECT_FALSE(r.error.has_value());
            ASSERT_EQ(rows.size(), rows_before + 1);
            const Json& row = rows.back();
            EXPECT_EQ(row["filename"], c.filename);
            EXPECT_EQ(test::read_file(row["filepath"].get<std::string>()), c.bytes);
            if (c.waveform_size >= 0) {
                auto wave = json_parse(row["waveform_data"].get<std::string>());
                ASSERT_TRUE(wave);
                EXPECT_EQ(wave->size(), static_cast<std::size_t>(c.waveform_size));
            }
        } else {
            EXPECT_EQ(r.error, std::optional<std::string>(c.error));
            EXPECT_EQ(rows.size(), rows_before);
        }
    }
    // The silent file's waveform is 200 plain zeros; the file without audio
    // has a duration from its container but no waveform.
    auto rows = all_rows(lib);
    EXPECT_EQ(rows[1]["waveform_data"], "[" + [] {
                  std::string z = "0";
                  for (int i = 1; i < 200; ++i) z += ",0";
                  return z;
              }() + "]");
    EXPECT_EQ(rows[4]["duration"], 0);  // text is no audio: ffprobe gives no number
    expect_rows_match_files(lib);
}

TEST(ImportFileBytes, FailuresAfterTheWriteRemoveTheFile) {
    TestLibrary lib;
    TempDir src;
    lib.exec("CREATE TRIGGER refuse BEFORE INSERT ON sounds BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    auto r = import_file_bytes(*lib.core(), tone(src, 800), "boom.mp3");
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.error, std::optional<std::string>("refused by test"));
    EXPECT_TRUE(library_files(lib).empty());

    // The name is free again once the failed import is over.
    lib.exec("DROP TRIGGER refuse");
    ASSERT_EQ(import_file_bytes(*lib.core(), tone(src, 800), "boom.mp3").status, "imported");
    EXPECT_EQ(all_rows(lib).back()["filename"], "boom.mp3");
}

TEST(ImportFileBytes, ReportsFolderAndDatabaseFailuresAsErrors) {
    TempDir src;
    const std::string bytes = tone(src, 810);
    {
        TestLibrary lib;
        // A file where the category folder should be.
        test::write_file(lib.core()->paths.library_dir + "/Cinematic", "in the way");
        auto r = import_file_bytes(*lib.core(), bytes, "boom.mp3");
        EXPECT_EQ(r.status, "error");
        EXPECT_NE(r.error.value_or("").find("(os error "), std::string::npos) << r.error.value_or("");
        EXPECT_EQ(r.display_name, "Boom");
        EXPECT_TRUE(all_rows(lib).empty());
    }
    {
        TestLibrary lib;
        // Without a table the duplicate scan is skipped, and the name probe
        // fails with the database's text.
        lib.exec("DROP TABLE sounds");
        auto r = import_file_bytes(*lib.core(), bytes, "boom.mp3");
        EXPECT_EQ(r.status, "error");
        EXPECT_EQ(r.error, std::optional<std::string>("no such table: sounds"));
        EXPECT_FALSE(fs::exists(lib.core()->paths.library_dir + "/Cinematic/boom.mp3"));
    }
}

TEST(ImportFileBytes, ImportsWithoutTheToolsMeasuringWhatItCanReadItself) {
    TestLibrary lib;
    TempDir src;
    const std::string bytes = tone(src, 820);
    TempDir empty_path;
    test::EnvGuard path("PATH", empty_path.path());
    // A real MP3 is read in-process; bytes no library reads fall to the
    // tools, which are missing: zero duration and no waveform.
    auto r = import_file_bytes(*lib.core(), bytes, "boom.mp3");
    ASSERT_EQ(r.status, "imported");
    auto unread = import_file_bytes(*lib.core(), "no sound at all", "words.mp3");
    ASSERT_EQ(unread.status, "imported");
    auto rows = all_rows(lib);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows[0]["duration"].get<double>(), 1.0, 0.1);
    auto wave = json_parse(rows[0]["waveform_data"].get<std::string>());
    ASSERT_TRUE(wave && wave->is_array());
    EXPECT_EQ(wave->size(), 200u);
    EXPECT_GT((*wave)[100].get<double>(), 0.05);
    EXPECT_EQ(rows[1]["duration"], 0);
    EXPECT_EQ(rows[1]["waveform_data"], "[]");
}

TEST(AddFileToLibrary, CopiesUnderTheCategoriserStemAndLeavesTheSource) {
    TestLibrary lib;
    TempDir src;
    tone(src, 830);
    const std::string source = src.file("tone-830.mp3");
    auto first = add_file_to_library(*lib.core(), source, "Epic Boom Hit.mp3");
    ASSERT_TRUE(first) << first.error();
    auto second = add_file_to_library(*lib.core(), source, "Epic Boom Hit.mp3");
    // The second copy gets the next name on disk, so the table's unique
    // file name is not hit.
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(fs::exists(source));

    auto rows = all_rows(lib);
    ASSERT_EQ(rows.size(), 2u);
    const std::string stem = rows[0]["filename"].get<std::string>();
    ASSERT_GT(stem.size(), 4u);
    EXPECT_EQ(rows[1]["filename"], stem.substr(0, stem.size() - 4) + "-1.mp3");
    EXPECT_EQ(rows[0]["category"], "Cinematic");
    EXPECT_FALSE(rows[0]["subcategory"].is_null());
    EXPECT_NEAR(rows[0]["duration"].get<double>(), 1.0, 0.1);
    EXPECT_EQ(json_parse(rows[0]["waveform_data"].get<std::string>())->size(), 200u);
    expect_rows_match_files(lib);
}

// A WAV whose header states 134 MHz: the libraries and the tools would
// resample its second of samples for minutes. Every route that brings files
// in refuses it at once, in words, and keeps nothing of it.
TEST(FileImports, AWavStatingAHundredMegahertzIsRefusedInWords) {
    TestLibrary lib;
    TempDir src;
    const std::string tone = src.file("tone.wav");
    test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", tone});
    const std::string bytes = test::wav_stating(test::read_file(tone), {.sample_rate = 134217728});
    const std::string refusal =
        "The file is damaged: its header states a sample rate of 134217728 Hz, which no audio has";
    fs::create_directory(src.file("folder"));
    const std::string wav = src.file("folder/hostile.wav");
    const std::string mp3 = src.file("hostile.mp3");  // what the MP3 import takes by its name
    test::write_file(wav, bytes);
    test::write_file(mp3, bytes);

    const FileImportResult from_bytes = import_file_bytes(*lib.core(), bytes, "hostile.mp3");
    EXPECT_EQ(from_bytes.status, "error");
    EXPECT_EQ(from_bytes.error, std::optional<std::string>(refusal));
    for (std::size_t workers : {1, 4}) {
        auto reply = import_paths_with(*lib.core(), Json{{"paths", Json::array({mp3})}}, workers);
        ASSERT_TRUE(reply) << reply.error();
        const Json& result = reply->body["results"][0];
        EXPECT_EQ(result["status"], "error") << workers;
        EXPECT_EQ(result["error"], refusal) << workers;
    }
    auto added = add_file_to_library(*lib.core(), wav, "hostile.wav");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), refusal);
    const MergeCounts merged = sync_library_folder(*lib.core(), src.file("folder"));
    EXPECT_EQ(merged.imported, 0);
    ASSERT_EQ(merged.failures.size(), 1u);
    EXPECT_EQ(merged.failures[0].error, refusal);

    EXPECT_TRUE(all_rows(lib).empty());
    EXPECT_TRUE(library_files(lib).empty());
}

// WAVs whose header states samples of no size a codec has, or no channels:
// nothing in them decodes, here or by the tools. Every route that brings
// files in refuses each in words rather than list a sound of its header's
// length that cannot be played, trimmed or levelled.
TEST(FileImports, AWavInWhichNothingDecodesIsRefusedInWords) {
    TestLibrary lib;
    TempDir src;
    const std::string tone = src.file("tone.wav");
    test::make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=5", tone});
    const std::string wav = test::read_file(tone);
    struct Case {
        const char* name;
        test::WavStates states;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"no-bits", {.bits_per_sample = 0}, "None of the file's audio decodes: no audio track with a supported codec"},
        {"wide-bits", {.bits_per_sample = 4096},
         "None of the file's audio decodes: it is damaged (its header states samples of 4096 bits, which no audio "
         "has)"},
        {"no-channels", {.channels = 0},
         "None of the file's audio decodes: it is damaged (its header states no channels)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = test::wav_stating(wav, c.states);
        const std::string folder = src.file(c.name);
        fs::create_directory(folder);
        const std::string in_folder = folder + "/" + c.name + ".wav";
        const std::string mp3 = src.file(std::string(c.name) + ".mp3");  // what the MP3 import takes by its name
        test::write_file(in_folder, bytes);
        test::write_file(mp3, bytes);

        const FileImportResult from_bytes = import_file_bytes(*lib.core(), bytes, std::string(c.name) + ".mp3");
        EXPECT_EQ(from_bytes.status, "error");
        EXPECT_EQ(from_bytes.error, std::optional<std::string>(c.refusal));
        auto reply = import_paths_with(*lib.core(), Json{{"paths", Json::array({mp3})}}, 4);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->body["results"][0]["status"], "error");
        EXPECT_EQ(reply->body["results"][0]["error"], c.refusal);
        auto added = add_file_to_library(*lib.core(), in_folder, std::string(c.name) + ".wav");
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error(), c.refusal);
        const MergeCounts merged = sync_library_folder(*lib.core(), folder);
        EXPECT_EQ(merged.imported, 0);
        ASSERT_EQ(merged.failures.size(), 1u);
        EXPECT_EQ(merged.failures[0].error, c.refusal);
    }
    EXPECT_TRUE(all_rows(lib).empty());
    EXPECT_TRUE(library_files(lib).empty());
}

// A file added from the Downloads folder, or dropped, whose read the disk
// fails part-way, or whose open it fails (as a share that went away fails
// them): told as a read of that file that failed, naming the folder it was
// read from, with the status of a failing disk where the answer has one,
// and never as a change of the library's disk. Nothing is added, and the
// download stays where it was.
TEST(FileImports, AFileWhoseReadFailsIsToldAsThatReadNamingItsFolder) {
    TempDir src;
    const std::string made = src.file("made.mp3");
    test::make_media(mp3_args(made, 440, 3));
    struct Case {
        const char* name;
        test::FailingDisk disk;
    };
    const Case cases[] = {
        {"a read part-way", {.past = 0.5}},
        {"the open", {.past = 0, .opens = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestLibrary lib;
        const std::string downloads = lib.core()->paths.downloads_dir;
        fs::create_directories(downloads);
        const std::string downloaded = downloads + "/door creak.mp3";
        const std::string dropped_folder = src.file(std::string("dropped ") + c.name);
        fs::create_directories(dropped_folder);
        const std::string dropped = dropped_folder + "/door slam.mp3";
        fs::copy_file(made, downloaded);
        fs::copy_file(made, dropped);
        test::FailingDisk disk = c.disk;
        disk.files = {downloaded, dropped};
        const std::vector<Json> answers = test::answers_on_failing_disk(
            lib.root(),
            {Json{{"method", "POST"}, {"path", "/api/sounds/import-local"}, {"body", {{"filePath", downloaded}}}},
             Json{{"method", "POST"}, {"path", "/api/import/paths"}, {"body", {{"paths", Json::array({dropped})}}}}},
            disk);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0], (Json{{"status", 503}, {"body", {{"error", unreadable_file_text(downloads)}}}}));
        EXPECT_EQ(answers[1]["status"], 200);
        const Json& result = answers[1]["body"]["results"][0];
        EXPECT_EQ(result["status"], "error") << json_dump(answers[1]);
        EXPECT_EQ(result["error"], unreadable_file_text(dropped_folder)) << json_dump(answers[1]);
        EXPECT_TRUE(all_rows(lib).empty());
        EXPECT_TRUE(library_files(lib).empty());
        EXPECT_TRUE(fs::exists(downloaded)) << "the download was taken away";
    }
}

// Recordings at the rates real recorders write beyond the audible: an
// ultrasonic one at 1 MHz, an infrasonic one at 500 Hz. Each is taken at the
// samples ffmpeg decodes it to, with its waveform, and every decode here
// (the player's opens its track the same way) gives all of them; a trim and
// a levelling of it are done.
TEST(FileImports, RecordingsAtAMegahertzAndAtFiveHundredHertzAreTaken) {
    TestLibrary lib;
    TempDir src;
    struct Case {
        const char* name;
        std::string source;
    };
    const std::vector<Case> cases = {
        {"bats.wav", "sine=frequency=1000:sample_rate=1000000:duration=0.6"},
        {"rumble.wav", "sine=frequency=100:sample_rate=500:duration=6"},
    };
    std::vector<std::vector<std::string>> runs;
    for (const Case& c : cases) runs.push_back({"-f", "lavfi", "-i", c.source, "-af", "volume=0.5", src.file(c.name)});
    test::make_media_each(runs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = src.file(c.name);
        const test::DecodedCount decoded = test::decoded_count(file);
        ASSERT_GT(decoded.samples, 0);

        SoundDecoder decoder;
        auto opened = decoder.open(file);
        ASSERT_TRUE(opened) << opened.error();
        while (decoder.next_frame()) {
        }
        EXPECT_TRUE(decoder.ended());
        EXPECT_EQ(decoder.counted().samples, decoded.samples);
        EXPECT_EQ(decoder.counted().clock.rate, decoded.rate);

        auto added = add_file_to_library(*lib.core(), file, c.name);
        ASSERT_TRUE(added) << added.error();
        EXPECT_EQ(lib.column(*added, "duration"), decoded.seconds());
        EXPECT_EQ(json_parse(lib.column(*added, "waveform_data").get<std::string>())->size(), 200u);

        const double length = decoded.seconds();
        const auto trimmed = lib.request("POST", "/api/sounds/trim", {},
                                         Json{{"id", *added}, {"startTime", length / 4}, {"endTime", length}});
        EXPECT_EQ(trimmed.status, 200) << json_dump(trimmed.body);
        const auto levelled = lib.request("POST", "/api/sounds/normalize", {}, Json{{"ids", {*added}}});
        EXPECT_EQ(json_dump(levelled.body), R"({"success":true,"normalized":1})");
    }
}

}  // namespace
}  // namespace nb

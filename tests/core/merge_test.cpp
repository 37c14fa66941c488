/*
 * Tests two ways of bringing an unpacked archive into a library: merging a folder of audio files
 * into the rows already there, and replacing the whole database together with its sound files.
 * Most tests fill temporary folders, make one call, and then hold the rows given by library_rows
 * against the files given by files_under, so that a row without its file or a stray file shows.
 * The replacement tests with child processes install a stage hook after the fork, which reports a
 * stage over a pipe and then either hangs or goes on. The parent opens the library at the same
 * paths afterwards and judges what is left on disk.
 */
#include "core/archive/merge.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/archive/export.h"
#include "core/categorizer.h"
#include "core/file_import.h"
#include "core/library.h"
#include "core/paths.h"
#include "core/safety.h"
#include "core/tools.h"
#include "support/library_files.h"
#include "support/library_fixture.h"
#include "support/test_support.h"

using nb::test::files_under;
using nb::test::library_rows;
using nb::test::put;
using nb::test::TempDir;
using nb::test::TestLibrary;
namespace fs = std::filesystem;

namespace {

// A short real MP3, made once by ffmpeg.
const std::string& sample_mp3() {
    // The static is filled on the first call, so a run of tests that need no audio never makes the
    // tone. The reference stays valid until the program ends.
    static const std::string bytes = nb::test::mp3_tone_bytes(440, "0.4");
    return bytes;
}

// A stand-alone library database file with the given sounds and one
// collection holding the first of them.
std::string make_library_db(const std::string& dir, const std::vector<std::string>& names) {
    // The database gets a folder of its own below `dir`, apart from the sounds/ folder that the
    // tests put beside it.
    const std::string path = dir + "/source/nimbrel.db";
    auto db = nb::open_library_db(path);
    if (!db) throw std::runtime_error(db.error());
    // Goes into times_played, so the rows carry 1, 2, 3 and so on, and a row that took another's
    // values would show.
    int n = 0;
    for (const auto& name : names) {
        auto st = db->prepare(
            "INSERT INTO sounds (name, filename, filepath, category, times_played, is_favorite) "
            "VALUES (?, ?, ?, 'Foley', ?, 1)");
        // The paths belong to a folder that the target library does not use, so a replacement has
        // to move them to its own. The first failing step ends the chain, and the throw stops the
        // test before it runs on a half-filled database.
        if (!st || !st->bind_all({name, name + ".mp3", "/elsewhere/sfx-library/Foley/" + name + ".mp3",
                                  std::int64_t{++n}}) ||
            !st->run()) {
            throw std::runtime_error("seed failed");
        }
    }
    // Ids that the target library would not hand out itself.
    if (!db->exec("UPDATE sounds SET id = id + 100") ||
        !db->exec("INSERT INTO collections (name) VALUES ('Keep')") ||
        !db->exec("INSERT INTO collection_sounds (collection_id, sound_id) SELECT 1, MIN(id) FROM sounds")) {
        throw std::runtime_error("seed failed");
    }
    // For {"a", "b", "c"} the sounds now have the ids 101, 102 and 103, and collection 1 holds
    // 101. The ids had to be shifted before the collection was filled, because MIN(id) reads them
    // as they are at that moment.
    return path;
}

}  // namespace

// ---- Finding things in an unpacked archive ----

TEST(ScanAudioFiles, SortsByBytesDescendsInPlaceAndTakesRegularAudioFilesOnly) {
    TempDir dir;
    const std::string root = dir.file("tree");
    // Covers extensions in upper case, a file that is not audio, a name that is nothing but an
    // extension, and subfolders. The names 10.mp3 and 9.mp3 tell byte order from number order.
    for (const char* f : {"b.MP3", "A.wav", "notes.txt", "Z/x.ogg", "Z/y.FLAC", "c.m4a", "d.aac", ".mp3",
                          "10.mp3", "9.mp3", "outside/o.mp3"}) {
        put(root + "/" + f);
    }
    fs::create_directories(root + "/folder.mp3");  // a folder is never taken as a file
    ::symlink((root + "/A.wav").c_str(), (root + "/link.wav").c_str());
    ::symlink((root + "/outside").c_str(), (root + "/linked-folder").c_str());

    std::vector<std::string> found;
    nb::scan_audio_files(root, found);
    std::vector<std::string> rel;
    // Cuts off the root and the slash after it, so the expected paths don't depend on the
    // temporary folder.
    for (const auto& f : found) rel.push_back(f.substr(root.size() + 1));
    // In byte order '1' comes before '9', digits before capitals and capitals before small
    // letters, so Z/ is walked before b.MP3. Neither link appears, and o.mp3 is found once,
    // through its real folder and not again through linked-folder.
    const std::vector<std::string> expected = {"10.mp3", "9.mp3", "A.wav", "Z/x.ogg", "Z/y.FLAC",
                                               "b.MP3",  "c.m4a", "d.aac", "outside/o.mp3"};
    EXPECT_EQ(rel, expected);

    std::vector<std::string> none;
    // A folder that does not exist is no error here: the list simply stays empty.
    nb::scan_audio_files(dir.file("missing"), none);
    EXPECT_TRUE(none.empty());
}

TEST(FindManifestDir, TakesTheFirstFolderInGivenOrderThatHoldsAManifest) {
    TempDir dir;
    put(dir.file("b/manifest.json"));
    fs::create_directories(dir.file("c/manifest.json"));  // a folder of that name counts too
    fs::create_directories(dir.file("a"));
    struct Case {
        std::vector<std::string> folders;
        std::optional<std::string> expected;
    };
    // The first two cases both offer b and c, in different order, and the earlier one wins, so the
    // answer depends on the caller's order and not on the names. Folders without a manifest, a
    // missing folder and an empty list all give no value.
    const Case cases[] = {
        {{dir.file("a"), dir.file("b"), dir.file("c")}, dir.file("b")},
        {{dir.file("c"), dir.file("b")}, dir.file("c")},
        {{dir.file("a"), dir.file("missing")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(nb::find_manifest_dir(c.folders), c.expected);
}

// ---- Merge ----

TEST(SyncLibraryFolder, AddsNewAudioWithAnalysisAndSkipsKnownContent) {
    TestLibrary lib;
    auto& core = *lib.core();
    nb::test::SoundSeed known;
    known.filename = "rain-loop.mp3";
    const std::int64_t existing = lib.add_sound(known);
    // The stored file holds variant 2 of the tone, and the source folder offers the same bytes
    // again below. That copy is the one that must be skipped.
    put(core.paths.library_dir + "/rain-loop.mp3", nb::test::mp3_variant(sample_mp3(), 2));

    TempDir src;
    // Each variant number stands for other content, so the door and the glass count neither as
    // copies of each other nor of the stored rain.
    const std::string door = nb::test::mp3_variant(sample_mp3(), 0);
    const std::string glass = nb::test::mp3_variant(sample_mp3(), 1);
    put(src.file("door-slam.mp3"), door);
    put(src.file("nested/glass-break.mp3"), glass);
    put(src.file("rain-loop.mp3"), nb::test::mp3_variant(sample_mp3(), 2));
    put(src.file("readme.txt"), "not audio");

    const nb::MergeCounts first = nb::sync_library_folder(core, src.path());
    // The door and the glass are added and the rain is skipped. readme.txt is in neither number,
    // since a file that is not audio is not counted at all.
    EXPECT_EQ(first.imported, 2);
    EXPECT_EQ(first.skipped, 1);

    auto rows = library_rows(core)["sounds"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["id"], existing);
    // Starts at 1 because row 0 is the sound seeded before the merge.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const std::string path = row["filepath"].get<std::string>();
        EXPECT_TRUE(nb::path_is_within(core.paths.library_dir + "/" + row["category"].get<std::string>(), path))
            << path;
        // door-slam.mp3 comes before nested/glass-break.mp3 in the scan, so row 1 is the door and
        // row 2 the glass.
        const std::string& content = i == 1 ? door : glass;
        EXPECT_EQ(nb::test::read_file(path), content);
        EXPECT_EQ(row["file_size"], content.size());
        // The tone lasts 0.4 seconds. The lower bound leaves room for what encoding does to the
        // length, while a duration left at zero still fails.
        EXPECT_GT(row["duration"].get<double>(), 0.3);
        const nb::Json& wave = row["waveform_data"];
        ASSERT_TRUE(wave.is_array()) << wave;
        EXPECT_EQ(wave.size(), static_cast<std::size_t>(nb::kWaveformBuckets));
        // The display name loses the hyphens of the file name; the stored file name, checked
        // further down, keeps them.
        EXPECT_EQ(row["name"].get<std::string>().find('-'), std::string::npos);
    }
    // The source files stay where they were.
    EXPECT_TRUE(fs::exists(src.file("door-slam.mp3")));

    // A second merge of the same folder finds every file it stored.
    std::vector<std::string> stored;
    for (std::size_t i = 1; i < rows.size(); ++i) stored.push_back(rows[i]["filename"].get<std::string>());
    ASSERT_EQ(stored, (std::vector<std::string>{"door-slam.mp3", "glass-break.mp3"}));
    const nb::MergeCounts second = nb::sync_library_folder(core, src.path());
    EXPECT_EQ(second.imported, 0);
    // All three audio files are now known, the two added by the first merge and the rain that was
    // there before it.
    EXPECT_EQ(second.skipped, 3);
    EXPECT_EQ(library_rows(core)["sounds"].size(), 3u);
}

// Names from an archive keep their letters in every script. The files come
// in the decomposed form the library stores file names in; the names are
// composed again.
TEST(SyncLibraryFolder, NamesKeepTheLettersOfEveryScript) {
    TestLibrary lib;
    auto& core = *lib.core();
    struct Case {
        std::string file;
        std::string name;
    };
    // The last case begins with a capital in the file name and a small letter in the wanted name,
    // so lower-casing has to work beyond ASCII too.
    const Case cases[] = {
        {"폭발 소리 0.mp3", "폭발 소리 0"},
        {"ガラスが割れる音 1.mp3", "ガラスが割れる音 1"},
        {"Ångström naïve 6.mp3", "ångström naïve 6"},
    };
    TempDir src;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Every file gets its own variant, 20 to 22, since equal content would be skipped as a
        // duplicate and the count of three would not be reached.
        put(src.file(nb::sanitize_file_name(cases[i].file, "sound")), nb::test::mp3_variant(sample_mp3(), 20 + static_cast<int>(i)));
    }
    const nb::MergeCounts counts = nb::sync_library_folder(core, src.path());
    ASSERT_EQ(counts.imported, 3) << (counts.failures.empty() ? "" : counts.failures[0].error);

    const nb::Json rows = library_rows(core)["sounds"];
    std::vector<std::string> names, files;
    for (const auto& row : rows) {
        names.push_back(row["name"].get<std::string>());
        // Composed again before the comparison, because the wanted names are written in composed
        // form and the same letters in decomposed form are other bytes.
        files.push_back(nb::nfc(row["filename"].get<std::string>()));
    }
    // Both sides are sorted, as this test is about the letters and not about the order of the
    // rows.
    std::sort(names.begin(), names.end());
    std::sort(files.begin(), files.end());
    std::vector<std::string> want_names, want_files;
    for (const auto& c : cases) {
        want_names.push_back(c.name);
        std::string file = c.name;
        // The stored file name is the display name with hyphens for spaces: "폭발 소리 0" is stored as
        // "폭발-소리-0.mp3".
        std::replace(file.begin(), file.end(), ' ', '-');
        want_files.push_back(file + ".mp3");
    }
    std::sort(want_names.begin(), want_names.end());
    std::sort(want_files.begin(), want_files.end());
    EXPECT_EQ(names, want_names);
    EXPECT_EQ(files, want_files);
}

// The copies and measures of a merge run several at once; what it leaves
// must still be what taking the files one after another in scan order
// leaves: equal stems numbered in that order (after the names the library
// already has), a failing file is reported, and rows follow the scan order.
TEST(SyncLibraryFolder, NamesRowsAndFailuresFollowScanOrder) {
    TestLibrary lib;
    auto& core = *lib.core();
    // A row whose file is not in the library: its name is taken all the same.
    nb::test::SoundSeed taken;
    taken.filename = "glass-break.mp3";
    taken.filepath = "/elsewhere/glass-break.mp3";
    const std::int64_t seeded = lib.add_sound(taken);
    // A file where the folder of one category would have to be.
    const std::string blocked = nb::categorize_file_name("Crowd Cheer.mp3").category;
    // With a plain file in its place the category's folder cannot be created, so the import of the
    // cheer has to fail while the others go on. The category is asked from the categorizer, so the
    // test holds whatever it answers.
    put(core.paths.library_dir + "/" + blocked, "not a folder");

    struct Source {
        std::string rel;
        double seconds;
    };
    // The lengths go up by 0.1 seconds, which gives each file content of its own, so none is
    // skipped, and lets the duration tell which source a row was measured from.
    const Source sources[] = {
        {"01/Door Slam.mp3", 0.3},  {"01/door-slam.mp3", 0.4},   {"02/DOOR SLAM.mp3", 0.5},
        {"02/Glass Break.mp3", 0.6}, {"03/door_slam.mp3", 0.7},   {"03/glass_break.mp3", 0.8},
        {"04/Crowd Cheer.mp3", 0.9}, {"04/Glass Break.wav", 1.0}, {"05/door slam.mp3", 1.1},
    };
    TempDir src;
    std::map<std::string, double> seconds_of;
    for (const auto& s : sources) {
        // ffmpeg does not create the folder of its output file, so it has to be there first.
        fs::create_directories(fs::path(src.file(s.rel)).parent_path());
        auto made = nb::run_tool("ffmpeg",
                                 {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=" + std::to_string(s.seconds), "-ac", "1", "-y",
                                  src.file(s.rel)},
                                 std::nullopt, std::chrono::seconds(30));
        ASSERT_TRUE(made) << made.error();
        seconds_of[s.rel] = s.seconds;
    }

    // Only the merge runs between capture and release, so the captured text can be compared as a
    // whole further down.
    testing::internal::CaptureStderr();
    const nb::MergeCounts counts = nb::sync_library_folder(core, src.path());
    const std::string errors = testing::internal::GetCapturedStderr();
    // Nine sources, less the one whose category folder is blocked.
    EXPECT_EQ(counts.imported, 8);
    EXPECT_EQ(counts.skipped, 0);

    struct Expected {
        std::string filename;
        std::string source;
    };
    // The five door files become door-slam and door-slam-1 to -4 in scan order, although case,
    // spaces and underscores differ in the sources. The glass MP3s start at -1 because the seeded
    // row holds the plain name. The WAV keeps the plain name, since a name is taken only together
    // with its extension.
    const Expected expected[] = {
        {"door-slam.mp3", "01/Door Slam.mp3"},     {"door-slam-1.mp3", "01/door-slam.mp3"},
        {"door-slam-2.mp3", "02/DOOR SLAM.mp3"},   {"glass-break-1.mp3", "02/Glass Break.mp3"},
        {"door-slam-3.mp3", "03/door_slam.mp3"},   {"glass-break-2.mp3", "03/glass_break.mp3"},
        {"glass-break.wav", "04/Glass Break.wav"}, {"door-slam-4.mp3", "05/door slam.mp3"},
    };
    const nb::Json rows = library_rows(core)["sounds"];
    ASSERT_EQ(rows.size(), std::size(expected) + 1);
    EXPECT_EQ(rows[0]["id"], seeded);
    // The blocking file lies in the library folder itself, so it belongs in the list of files that
    // may remain.
    std::vector<std::string> stored = {blocked};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Row 0 is the seeded sound, so the merged ones are one place further on.
        const nb::Json& row = rows[i + 1];
        SCOPED_TRACE(expected[i].source);
        EXPECT_EQ(row["filename"], expected[i].filename);
        const std::string path = row["filepath"].get<std::string>();
        EXPECT_EQ(nb::test::read_file(path), nb::test::read_file(src.file(expected[i].source)));
        // The tolerance is smaller than the 0.1 second step between the sources, so a row given a
        // neighbour's duration is caught.
        EXPECT_NEAR(row["duration"].get<double>(), seconds_of[expected[i].source], 0.06);
        EXPECT_EQ(row["file_size"], fs::file_size(path));
        stored.push_back(fs::relative(path, core.paths.library_dir).string());
    }

    // The failure is listed with its reason and reported on standard error.
    ASSERT_EQ(counts.failures.size(), 1u);
    EXPECT_EQ(counts.failures[0].name, "Crowd Cheer.mp3");
    EXPECT_FALSE(counts.failures[0].error.empty());
    // Compared in full, so any further output of the merge on standard error would fail the test
    // too.
    EXPECT_EQ(errors, "Failed to import Crowd Cheer.mp3: " + counts.failures[0].error + "\n");

    // Nothing else is left in the library folder: no copy of a failed file,
    // no staged copy.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(files_under(core.paths.library_dir), stored);
}

// A merge keeps what it has read of the library from one file to the next:
// a file equal to one added earlier in the same merge, or to a stored file,
// is skipped, and a file of the same size as stored ones but of other
// content is added, whatever the number of workers staging the files.
TEST(SyncLibraryFolder, DuplicatesInTheArchiveAndTheLibraryGiveTheOutcomeOfOneWorker) {
    // Equal sizes, each of other content.
    auto same_size = [](char tail) { return sample_mp3() + std::string(1, tail); };
    TempDir src;
    // The letter is the byte put after the tone, so equal letters mean equal files. a, b and d
    // each come twice, once under another extension; k comes twice and is also in the library; c
    // comes once.
    const std::pair<const char*, char> entries[] = {
        {"01/door-slam.mp3", 'a'},   {"02/door-slam.mp3", 'a'}, {"02/glass-break.mp3", 'b'},
        {"03/rain-loop.mp3", 'k'},   {"03/glass copy.ogg", 'b'}, {"04/door-slam.mp3", 'c'},
        {"05/wind.mp3", 'd'},        {"05/wind-again.mp3", 'd'}, {"06/rain.mp3", 'k'},
    };
    for (const auto& [rel, tail] : entries) put(src.file(rel), same_size(tail));

    struct Outcome {
        std::int64_t imported = 0, skipped = 0;
        std::vector<std::string> rows;
    };
    // Each run gets a fresh library but reads the same source folder. That works because a merge
    // copies the files and leaves the sources in place.
    auto run = [&](std::size_t workers) {
        TestLibrary lib;
        auto& core = *lib.core();
        // One stored file of the archive's content, one of its size only.
        for (const auto& [name, tail] : {std::pair{"known.mp3", 'k'}, std::pair{"other.mp3", 'z'}}) {
            put(core.paths.library_dir + "/" + name, same_size(tail));
            lib.add_sound({.filename = name, .filepath = core.paths.library_dir + "/" + name});
        }
        // The number of workers is the only thing that differs between the two runs.
        const nb::MergeCounts counts = nb::sync_library_folder_with(core, src.path(), workers);
        EXPECT_TRUE(counts.failures.empty());
        Outcome out{counts.imported, counts.skipped, {}};
        const nb::Json rows = library_rows(core)["sounds"];
        for (const nb::Json& row : rows) {
            // Puts all that must agree into one string: file name, place, content letter, duration
            // and waveform. The path is taken relative because each run's library has a folder of
            // its own, and substr leaves just the one byte after the tone.
            out.rows.push_back(row["filename"].get<std::string>() + " " +
                               fs::relative(row["filepath"].get<std::string>(), core.paths.library_dir).string() +
                               " " + nb::test::read_file(row["filepath"].get<std::string>()).substr(sample_mp3().size()) +
                               " " + nb::json_dump(row["duration"]) + " " + nb::json_dump(row["waveform_data"]));
        }
        return out;
    };
    const Outcome one = run(1);
    const Outcome many = run(6);
    EXPECT_EQ(one.imported, 4);  // a, b, c and d once each
    // The second a, the second b, the second d and both k.
    EXPECT_EQ(one.skipped, 5);
    // The two stored sounds and the four added ones.
    ASSERT_EQ(one.rows.size(), 6u);
    EXPECT_EQ(many.imported, one.imported);
    EXPECT_EQ(many.skipped, one.skipped);
    EXPECT_EQ(many.rows, one.rows);
}

// ---- Replacement ----

// The new rows with their ids and collections; each sound's file is brought
// to its place in this library folder, a place holding another file gives
// the next numbered name, and the old library's files go with its rows.
TEST(ReplaceLibraryDb, TakesOverRowsIdsAndCollectionsAndBringsTheirFiles) {
    TestLibrary lib;
    auto& core = *lib.core();
    nb::test::SoundSeed old = nb::test::sound_seed("Old");
    old.filename = "old.mp3";
    lib.add_sound(old);
    // This file is named by an old row, so it must be gone after the replacement. The next three
    // are named by no row and must stay.
    put(core.paths.library_dir + "/old.mp3", "the old library's sound");
    put(core.paths.library_dir + "/Foley/keep.mp3", "no row names it");
    // Takes the place of the archive's a.mp3 with other content, which forces the incoming sound
    // to the name a-1.mp3.
    put(core.paths.library_dir + "/Foley/a.mp3", "old content");
    // Has the very content the archive brings for this place, so the sound keeps the name c.mp3
    // and no numbered copy appears.
    put(core.paths.library_dir + "/Foley/c.mp3", "c");

    TempDir src;
    const std::string db = make_library_db(src.path(), {"a", "b", "c"});
    put(src.file("sounds/Foley/a.mp3"), "new content");
    put(src.file("sounds/Foley/b.mp3"), "b");
    put(src.file("sounds/Foley/c.mp3"), "c");
    // A file in the archive that no row names is not brought over; the file list below has no
    // Impacts folder.
    put(src.file("sounds/Impacts/no-row.mp3"), "no row");

    nb::Json expected;
    {
        auto other = nb::open_library_db(db);
        ASSERT_TRUE(other);
        // The archive's database is read through the same library_rows as the result, so both
        // sides have the same form and every column is compared.
        nb::CoreState probe;
        probe.db = std::move(other).value();
        expected = library_rows(probe);
    }
    // The sounds' paths move from the other installation's folder to ours.
    for (auto& row : expected["sounds"]) {
        row["filepath"] = core.paths.library_dir + "/Foley/" + row["filename"].get<std::string>();
    }
    // Sound a is the only one that gives way to another file. Both its file name and its path have
    // to follow the new name.
    expected["sounds"][0]["filename"] = "a-1.mp3";
    expected["sounds"][0]["filepath"] = core.paths.library_dir + "/Foley/a-1.mp3";

    ASSERT_TRUE(nb::replace_library_db(core, db, src.file("sounds")).ok());
    EXPECT_EQ(library_rows(core), expected);
    EXPECT_EQ(expected["sounds"][0]["id"], 101);
    EXPECT_EQ(files_under(core.paths.library_dir),
              (std::vector<std::string>{"Foley/a-1.mp3", "Foley/a.mp3", "Foley/b.mp3", "Foley/c.mp3", "Foley/keep.mp3"}));
    EXPECT_EQ(nb::test::read_file(core.paths.library_dir + "/Foley/a-1.mp3"), "new content");
    EXPECT_EQ(nb::test::read_file(core.paths.library_dir + "/Foley/a.mp3"), "old content");
    // No working file named after the database may remain. rfind with position 0 tests only the
    // start of the name and gives 0 on a match, so npos means that the name doesn't begin that
    // way.
    for (const auto& entry : fs::directory_iterator(core.paths.data_dir)) {
        EXPECT_EQ(entry.path().filename().string().rfind("nimbrel.db.", 0), std::string::npos) << entry.path();
    }

    // The replaced library is the live one: searchable and writable.
    auto found = lib.request("GET", "/api/sounds", {{"search", "b"}});
    ASSERT_EQ(found.status, 200) << nb::json_dump(found.body);
    lib.add_sound(nb::test::sound_seed("After"));
    // The three sounds of the archive and the one just added.
    EXPECT_EQ(nb::count_sounds(core), 4);
}

TEST(ReplaceLibraryDb, RefusesBadDatabasesAndLeavesTheLibraryAsItWas) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& dir)> make;  // gives the database file's path
        // One or more texts separated by '|'; the error has to contain at least one of them.
        std::string error_part;
    };
    const Case cases[] = {
        {"missing file", [](const std::string& d) { return d + "/none.db"; }, "No such file or directory (os error 2)"},
        {"not a database",
         [](const std::string& d) {
             put(d + "/junk.db", std::string(8192, 'j'));
             return d + "/junk.db";
         },
         "file is not a database"},
        {"empty file",
         [](const std::string& d) {
             // SQLite takes a file of no bytes for an empty database, so this one opens and is
             // refused only because it has no library tables.
             put(d + "/empty.db", "");
             return d + "/empty.db";
         },
         "not a Nimbrel library"},
        {"another program's database",
         [](const std::string& d) {
             auto db = nb::Database::open(d + "/notes.db");
             (void)db->exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes (body) VALUES ('x')");
             return d + "/notes.db";
         },
         "not a Nimbrel library"},
        {"a sounds table of another shape",
         [](const std::string& d) {
             // The table has the right name but not the library's columns, so looking for the name
             // alone would not be enough.
             auto db = nb::Database::open(d + "/shape.db");
             (void)db->exec("CREATE TABLE sounds (id INTEGER PRIMARY KEY, name TEXT, path TEXT)");
             return d + "/shape.db";
         },
         "not a Nimbrel library"},
        {"a view named sounds",
         [](const std::string& d) {
             // The view gives the same columns and rows as the real table, so only a look at what
             // kind of object `sounds` is can tell them apart.
             const std::string path = make_library_db(d, {"a"});
             auto db = nb::Database::open(path);
             (void)db->exec("ALTER TABLE sounds RENAME TO real_sounds; CREATE VIEW sounds AS SELECT * FROM real_sounds");
             return path;
         },
         "not a Nimbrel library"},
        {"rows that do not fit",
         [](const std::string& d) {
             // CREATE TABLE AS copies the columns but not their constraints. That is how a row
             // with a NULL name can exist here, and it fails only when it is to go into the
             // library's own table.
             const std::string path = make_library_db(d, {"a"});
             auto db = nb::Database::open(path);
             // Our table takes no sound without a name.
             (void)db->exec("PRAGMA writable_schema = ON");
             (void)db->exec("ALTER TABLE sounds RENAME TO old_sounds");
             (void)db->exec("CREATE TABLE sounds AS SELECT * FROM old_sounds; UPDATE sounds SET name = NULL");
             return path;
         },
         "do not fit the library"},
        {"a path that climbs out of the library",
         [](const std::string& d) {
             // The path does contain the library folder's name, but the two steps up lead from
             // /elsewhere/sfx-library to the root and so to /etc/passwd.
             const std::string path = make_library_db(d, {"a"});
             auto db = nb::Database::open(path);
             (void)db->exec("UPDATE sounds SET filepath = '/elsewhere/sfx-library/../../etc/passwd'");
             return path;
         },
         "lies outside its library folder"},
        {"a path without a library folder",
         [](const std::string& d) {
             const std::string path = make_library_db(d, {"a"});
             auto db = nb::Database::open(path);
             (void)db->exec("UPDATE sounds SET filepath = '/home/someone/a.mp3'");
             return path;
         },
         "lies outside its library folder"},
        {"ids used up",
         [](const std::string& d) {
             // 9223372036854775807 is the largest id SQLite can give, so after such a replacement
             // no sound could be added. The sound's file is supplied, so that its absence can't be
             // the reason for the refusal.
             const std::string path = make_library_db(d, {"a"});
             put(d + "/sounds/Foley/a.mp3", "a");
             auto db = nb::Database::open(path);
             (void)db->exec("UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'sounds'");
             return path;
         },
         "used up its ids"},
        {"two sounds sharing one file",
         [](const std::string& d) {
             // Both files are in the archive, so the only thing wrong is that both rows name
             // a.mp3.
             const std::string path = make_library_db(d, {"a", "b"});
             put(d + "/sounds/Foley/a.mp3", "a");
             put(d + "/sounds/Foley/b.mp3", "b");
             auto db = nb::Database::open(path);
             (void)db->exec("UPDATE sounds SET filepath = '/elsewhere/sfx-library/Foley/a.mp3'");
             return path;
         },
         "share one file"},
        {"a sound whose file the archive lacks",
         [](const std::string& d) {
             // Only the first sound has its file. The message names the missing one by the path
             // written in the archive's database.
             const std::string path = make_library_db(d, {"a", "b"});
             put(d + "/sounds/Foley/a.mp3", "a");
             return path;
         },
         "does not hold the file of a sound: /elsewhere/sfx-library/Foley/b.mp3"},
        {"damaged pages",
         [](const std::string& d) {
             // Three rows are written first and the bytes are spoiled afterwards, one in every
             // seven from offset 4196 on.
             const std::string path = make_library_db(d, {"a", "b", "c"});
             std::string bytes = nb::test::read_file(path);
             // Page 2 onwards: keep the header so the file still looks like a database.
             for (std::size_t i = 4096 + 100; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(0xA5);
             nb::test::write_file(path, bytes);
             return path;
         },
         "malformed|damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a library of its own, so a change left by one refusal can't hide in the
        // next.
        TestLibrary lib;
        auto& core = *lib.core();
        lib.add_sound(nb::test::sound_seed("Mine"));
        put(core.paths.library_dir + "/Foley/mine.mp3", "mine");
        const nb::Json before = library_rows(core);
        TempDir src;
        // No row in any case names this file, and a refused archive must not leave it in the
        // library either.
        put(src.file("sounds/Foley/theirs.mp3"), "theirs");

        auto result = nb::replace_library_db(core, c.make(src.path()), src.file("sounds"));
        ASSERT_FALSE(result.ok());
        bool matched = false;
        std::string_view parts = c.error_part;
        // Tries the parts one by one. For "malformed|damaged" the first round looks for
        // "malformed"; if that fails, the prefix up to and including the bar is dropped and
        // "damaged" is tried. With no bar left, substr takes the rest and the loop ends.
        while (!matched) {
            auto bar = parts.find('|');
            matched = result.error().find(parts.substr(0, bar)) != std::string::npos;
            if (bar == std::string_view::npos) break;
            parts.remove_prefix(bar + 1);
        }
        EXPECT_TRUE(matched) << result.error();
        EXPECT_EQ(library_rows(core), before);
        EXPECT_EQ(files_under(core.paths.library_dir), std::vector<std::string>{"Foley/mine.mp3"});
        EXPECT_FALSE(fs::exists(core.paths.db_path + ".incoming"));
        // A refusal must not leave a transaction or a lock behind that would block the next write,
        // which makes two sounds with the one seeded.
        lib.add_sound(nb::test::sound_seed("Still writable"));
        EXPECT_EQ(nb::count_sounds(core), 2);
    }
}

// A replacement killed at any point leaves a database that opens, and the
// next start completes what it left: the whole old library or the whole new
// one, each row's file there and no file without a row.
namespace {
int g_signal_fd = -1;
const char* g_stop_at = nullptr;
// Lets other stages pass and at the chosen one sends a byte and never returns, so the process
// stands at exactly that point until it is killed. g_stop_at must be set before the hook is
// installed, since it is compared without a null check. The loop is needed because pause returns
// after a handled signal.
void stop_here(const char* stage) {
    if (std::string_view(stage) != g_stop_at) return;
    char c = 's';
    (void)::write(g_signal_fd, &c, 1);
    for (;;) ::pause();
}
}  // namespace

TEST(ReplaceLibraryDb, AProcessKilledMidwayIsCompletedOrUndoneAtTheNextStart) {
    struct Case {
        const char* stage;
        bool expect_new;
    };
    // The commit is the turning point: killed before it, the next start gives the old library
    // back, even with the new files already placed; killed after it, the new library stands.
    const Case cases[] = {{"checked", false}, {"placed", false}, {"committed", true}};
    const std::string old_sound = nb::test::mp3_variant(sample_mp3(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        TempDir root;
        const nb::AppPaths paths = nb::app_paths_for_root(root.path());
        {
            // The block closes this state before the fork, because an SQLite connection must not
            // be carried into a child process.
            auto core = nb::create_core_state(paths);
            ASSERT_TRUE(core);
            put(paths.library_dir + "/Foley/old.mp3", old_sound);
            auto insert = (*core)->db.prepare("INSERT INTO sounds (name, filename, filepath, category) "
                                              "VALUES ('old', 'old.mp3', ?, 'Foley')");
            ASSERT_TRUE(insert && insert->bind(1, paths.library_dir + "/Foley/old.mp3") && insert->run());
        }
        const std::string db = make_library_db(root.file("archive"), {"n1", "n2"});
        std::map<std::string, std::string> content = {{"old", old_sound}};
        for (int i : {1, 2}) {
            const std::string name = "n" + std::to_string(i);
            // Variants 11 and 12, while the old sound is variant 1, so a file left under the wrong
            // name shows by its content.
            content[name] = nb::test::mp3_variant(sample_mp3(), 10 + i);
            put(root.file("archive/sounds/Foley/" + name + ".mp3"), content[name]);
        }

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never goes back into the test runner: it hangs in the hook until it is killed,
        // or leaves through _exit.
        if (child == 0) {
            ::close(fds[0]);
            g_signal_fd = fds[1];
            g_stop_at = c.stage;
            nb::set_replace_stage_hook(stop_here);
            auto core = nb::create_core_state(paths);
            // The old library is busy with a write of its own when the replacement starts.
            if (core) (void)(*core)->db.exec("UPDATE sounds SET times_played = 5");
            if (core) (void)nb::replace_library_db(**core, db, root.file("archive/sounds"));
            ::_exit(3);  // the stage was never reached
        }
        ::close(fds[1]);
        // The parent has closed its own writing end, so a child that ends early makes poll return
        // at once with a hang-up instead of after the full minute. The read then gives 0 bytes and
        // the test fails there.
        pollfd p{fds[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the child never reached the stage";
        char got = 0;
        ASSERT_EQ(::read(fds[0], &got, 1), 1);
        ::close(fds[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Shows that the child died from the signal at its stage and did not leave by itself with
        // status 3.
        ASSERT_TRUE(WIFSIGNALED(status));

        // Opened directly at first, so the check sees the database as the kill left it, before the
        // next start completes or undoes anything.
        auto reopened = nb::open_library_db(paths.db_path);
        ASSERT_TRUE(reopened) << reopened.error();
        auto check = reopened->prepare("PRAGMA quick_check");
        ASSERT_TRUE(check && *check->step());
        EXPECT_EQ(check->column_text(0), "ok");
        // Lets go of this connection before the library is started on the same file.
        reopened = nb::Database();

        // What an earlier version's killed replacement left beside the database.
        put(paths.db_path + ".previous", "left over");
        put(paths.db_path + ".incoming-journal", "left over");

        // This is the next start, which has to finish or undo the replacement and clear away what
        // lies beside the database.
        auto core = nb::create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        const nb::Json rows = library_rows(**core)["sounds"];
        std::vector<std::string> names, files;
        for (const auto& row : rows) {
            const std::string name = row["name"].get<std::string>();
            const std::string path = row["filepath"].get<std::string>();
            names.push_back(name);
            EXPECT_EQ(nb::test::read_file(path), content[name]) << path;
            files.push_back(fs::relative(path, paths.library_dir).string());
        }
        const std::vector<std::string> expected =
            c.expect_new ? std::vector<std::string>{"n1", "n2"} : std::vector<std::string>{"old"};
        EXPECT_EQ(names, expected);
        // Compared without sorting, as n1 and n2 are in the same order by row and by path.
        EXPECT_EQ(files_under(paths.library_dir), files);
        for (const auto& entry : fs::directory_iterator(paths.data_dir)) {
            EXPECT_EQ(entry.path().filename().string().rfind("nimbrel.db.", 0), std::string::npos) << entry.path();
        }
    }
}

// Another connection to the library (another process with it open) that
// writes after a replacement writes into the new library, not into a file
// nobody reads any more.
TEST(ReplaceLibraryDb, AnotherConnectionWritesIntoTheNewLibrary) {
    TestLibrary lib;
    auto& core = *lib.core();
    lib.add_sound(nb::test::sound_seed("Mine"));
    // Opened before the replacement and kept open across it, as a second running process would.
    auto other = nb::create_core_state(core.paths);
    ASSERT_TRUE(other) << other.error();
    ASSERT_EQ(nb::count_sounds(**other), 1);

    TempDir src;
    const std::string db = make_library_db(src.path(), {"a"});
    put(src.file("sounds/Foley/a.mp3"), nb::test::mp3_variant(sample_mp3(), 3));
    ASSERT_TRUE(nb::replace_library_db(core, db, src.file("sounds")).ok());

    // The count was 1 before as well, so it is the rows read at the end that prove this connection
    // has moved to the new library.
    EXPECT_EQ(nb::count_sounds(**other), 1);
    TempDir drop;
    put(drop.file("late.mp3"), nb::test::mp3_variant(sample_mp3(), 4));
    const nb::FileImportResult late = nb::import_file_at(**other, drop.file("late.mp3"), "late.mp3");
    ASSERT_EQ(late.status, "imported") << late.error.value_or("");
    // The archive's sounds all come in as favourites, so a cleared flag can only come from this
    // update through the other connection.
    ASSERT_TRUE((*other)->db.exec("UPDATE sounds SET is_favorite = 0 WHERE name = 'a'"));

    // Read through the first connection: both writes of the other one must be visible here.
    const nb::Json rows = library_rows(core)["sounds"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["name"], "a");
    EXPECT_EQ(rows[0]["is_favorite"], false);
    EXPECT_EQ(rows[1]["filename"], "late.mp3");
    EXPECT_TRUE(fs::exists(rows[1]["filepath"].get<std::string>()));
}

// Two processes replacing one library, the second starting while the first
// is at each of its stages: they run one after the other, each answers with
// its own archive's sounds, and the library ends whole, one archive's rows
// with every file and no file without a row.
namespace {
int g_stage_fd = -1;
const char* g_tell_at = nullptr;
// Unlike stop_here this returns after sending its byte, so the first replacement is still going on
// when the second one starts. With no stage chosen it does nothing.
void tell_stage(const char* stage) {
    if (g_tell_at == nullptr || std::string_view(stage) != g_tell_at) return;
    char c = 's';
    (void)::write(g_stage_fd, &c, 1);
}

// Replaces the library in a child process and writes what it answered to
// `answer`: "imported <n>" or "failed <why>".
pid_t replace_in_child(const nb::AppPaths& paths, const std::string& db, const std::string& sounds,
                       const std::string& answer, int stage_fd, const char* tell_at) {
    // The parent gets the child's id, or -1 if the fork failed, which the callers check.
    // Everything below runs in the child alone, so the hook and its globals stay unset in the
    // parent.
    const pid_t child = ::fork();
    if (child != 0) return child;
    g_stage_fd = stage_fd;
    g_tell_at = tell_at;
    nb::set_replace_stage_hook(tell_stage);
    std::string text;
    if (auto core = nb::create_core_state(paths)) {
        auto replaced = nb::replace_library_db(**core, db, sounds);
        text = replaced ? "imported " + std::to_string(*replaced) : "failed " + replaced.error();
    } else {
        text = "failed " + core.error();
    }
    // Written before the exit, so once `finished` has returned true the answer is there to read.
    nb::test::write_file(answer, text);
    ::_exit(0);
}

// Waits for a child's end; killed after a minute so a hang fails the test.
bool finished(pid_t child) {
    // A steady clock, so setting the system time can neither shorten nor stretch the minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // With WNOHANG the call gives 0 as long as the child runs. The poll without descriptors is
    // just a pause of 5 milliseconds between two looks.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        ::poll(nullptr, 0, 5);
    }
    // Only a normal end with status 0 counts; a child that crashed or was killed by a signal does
    // not.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

TEST(ReplaceLibraryDb, TwoProcessesReplacingAtOnceLeaveOneWholeLibrary) {
    // Null: both start together.
    for (const char* second_starts_at : {static_cast<const char*>(nullptr), "checked", "placed", "committed"}) {
        SCOPED_TRACE(second_starts_at ? second_starts_at : "together");
        TempDir root;
        const nb::AppPaths paths = nb::app_paths_for_root(root.path());
        // The archives share no name and differ in size, 8 sounds against 3, so both the answers
        // and the final rows tell which archive they came from.
        std::map<std::string, std::vector<std::string>> archives = {
            {"first", {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"}}, {"second", {"b1", "b2", "b3"}}};
        std::map<std::string, std::string> dbs;
        for (const auto& [which, names] : archives) {
            dbs[which] = make_library_db(root.file(which), names);
            // Each file's content is its own name, which lets the check at the end compare a row's
            // file with the row's name.
            for (const auto& name : names) put(root.file(which + "/sounds/Foley/" + name + ".mp3"), name);
        }
        {
            auto core = nb::create_core_state(paths);
            ASSERT_TRUE(core) << core.error();
            put(paths.library_dir + "/Foley/old.mp3", "old");
            auto insert = (*core)->db.prepare("INSERT INTO sounds (name, filename, filepath, category) "
                                              "VALUES ('old', 'old.mp3', ?, 'Foley')");
            ASSERT_TRUE(insert && insert->bind(1, paths.library_dir + "/Foley/old.mp3") && insert->run());
        }

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t first = replace_in_child(paths, dbs["first"], root.file("first/sounds"), root.file("first.answer"),
                                             fds[1], second_starts_at);
        ASSERT_GT(first, 0);
        ::close(fds[1]);
        // When both start together the hook sends nothing, so there is no byte to wait for.
        if (second_starts_at) {
            pollfd p{fds[0], POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 60000), 1) << "the first replacement never reached the stage";
        }
        ::close(fds[0]);
        // The second child gets no pipe and no stage to report; only the first one's progress
        // decides when it starts.
        const pid_t second =
            replace_in_child(paths, dbs["second"], root.file("second/sounds"), root.file("second.answer"), -1, nullptr);
        ASSERT_GT(second, 0);
        EXPECT_TRUE(finished(first));
        EXPECT_TRUE(finished(second));

        for (const char* which : {"first", "second"}) {
            // Each process must report the size of its own archive, "imported 8" and "imported 3",
            // even though the sounds of one of them are replaced by the other's.
            EXPECT_EQ(nb::test::read_file(root.file(std::string(which) + ".answer")),
                      "imported " + std::to_string(archives[which].size()))
                << which;
        }
        auto core = nb::create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        const nb::Json rows = library_rows(**core)["sounds"];
        std::vector<std::string> names, files;
        for (const auto& row : rows) {
            names.push_back(row["name"].get<std::string>());
            const std::string path = row["filepath"].get<std::string>();
            EXPECT_EQ(nb::test::read_file(path), names.back()) << path;
            files.push_back(fs::relative(path, paths.library_dir).string());
        }
        // Either archive may have come last, but a mixture, a missing sound or the old one fails,
        // since the whole list is compared.
        EXPECT_TRUE(names == archives["first"] || names == archives["second"]) << ::testing::PrintToString(names);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files_under(paths.library_dir), files);
        for (const auto& entry : fs::directory_iterator(paths.data_dir)) {
            EXPECT_EQ(entry.path().filename().string().rfind("nimbrel.db.", 0), std::string::npos) << entry.path();
        }
    }
}

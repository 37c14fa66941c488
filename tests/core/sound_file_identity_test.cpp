// A sound's file changed by another program, whatever its size, is told
// from the file the library recorded: a trim chosen on the sound as it was
// is refused with the sound as it now is, and the range chosen again on that
// is cut. A library folder moved while the program was closed holds the
// same files, and its trims go through. So it is however the sound came to
// its library: imported, put in place by a replacement of the library, or
// listed before files were recorded and known by its file from a start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/files.h"
#include "base/json_util.h"
#include "core/archive/export.h"
#include "core/archive/import_job.h"
#include "core/core_state.h"
#include "core/file_identity.h"
#include "core/file_import.h"
#include "core/library_health.h"
#include "core/library_files.h"
#include "core/paths.h"
#include "core/sound_file_lock.h"
#include "core/sound_time/media_analysis.h"
#include "core/transport.h"
#include "support/failing_disk.h"
#include "support/library_fixture.h"
#include "support/media_tools.h"
#include "support/test_support.h"

// Named, not anonymous: the suites are compiled several to a unit.
namespace nb::sound_file_identity_test {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kAudioChangedText =
    "This sound's audio was changed elsewhere after the range was chosen, so nothing was trimmed. Choose the "
    "range again on the sound as it is now.";

// One second of a tone at `volume`, as a WAV: any two are of one size.
std::string wav_tone(const TempDir& dir, const std::string& name, int frequency, const std::string& volume) {
    const std::string path = dir.file(name);
    test::make_media({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(frequency) + ":duration=1", "-af",
                      "volume=" + volume, "-ac", "1", "-ar", "8000", path});
    return test::read_file(path);
}

struct timespec mtime_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Until the file system's clock has moved past the time of the file at
// `path`: what is written from then on is written later than it, as by a
// program that saves over the sound after it was listed.
void wait_past_time_of(const std::string& path) {
    const std::string probe = path + ".clock";
    do {
        test::write_file(probe, "tick");
    } while (!later(mtime_of(probe), mtime_of(path)));
    fs::remove(probe);
}

ApiResponse trim(const CoreHandle& core, std::int64_t id, const Json& read) {
    return handle_api_request(core, "POST", "/api/sounds/trim", {},
                              Json{{"id", id},
                                   {"startTime", 0.2},
                                   {"endTime", 0.8},
                                   {"base", {{"duration", read.value("duration", Json())}, {"file_size", read.value("file_size", Json())}}}});
}

Json sound_of(const CoreHandle& core, std::int64_t id) {
    return handle_api_request(core, "GET", "/api/sounds/" + std::to_string(id), {}, Json()).body;
}

// A library at `root` whose exports go beside it, under `top`.
AppPaths paths_at(const TempDir& top, const std::string& root) {
    AppPaths paths = app_paths_for_root(root);
    paths.user_downloads_dir = top.file("Downloads");
    return paths;
}

// The library of `core` exported; the archive's path.
std::string exported(CoreState& core) {
    auto reply = export_library(core);
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? json_dump(reply->body) : reply.error());
    return reply ? reply->body.value("savedTo", "") : "";
}

void replace_from(CoreState& core, const std::string& archive) {
    auto replaced = import_library_archive(core, ZipSource{archive, {}}, "replace");
    EXPECT_TRUE(replaced) << replaced.error();
}

// What came to the library of `core` after the sound `id` was imported into
// it; null: nothing.
using Came = void (*)(const CoreHandle& core, std::int64_t id);

// The archive's file stands at its place already: kept as it was found.
void replaced_from_its_export(const CoreHandle& core, std::int64_t) { replace_from(*core, exported(*core)); }

// Nothing stands at its place: copied there.
void replaced_from_its_export_after_a_delete(const CoreHandle& core, std::int64_t id) {
    const std::string archive = exported(*core);
    const ApiResponse deleted = handle_api_request(core, "DELETE", "/api/sounds/" + std::to_string(id), {}, Json());
    EXPECT_EQ(deleted.status, 200) << json_dump(deleted.body);
    replace_from(*core, archive);
}

// The sound was trimmed since its export: the archive's copy takes the
// name of the trimmed file as the rows change.
void replaced_from_its_export_after_a_trim(const CoreHandle& core, std::int64_t id) {
    const std::string archive = exported(*core);
    const ApiResponse cut = handle_api_request(core, "POST", "/api/sounds/trim", {},
                                               Json{{"id", id}, {"startTime", 0.1}, {"endTime", 0.9}});
    EXPECT_EQ(cut.status, 200) << json_dump(cut.body);
    replace_from(*core, archive);
}

// Its row records nothing of its file, as a library of the version before
// does; the start that lists it next finds the file as the row tells of it.
void listed_before_files_were_recorded(const CoreHandle& core, std::int64_t) {
    std::lock_guard<std::mutex> lock(core->db_mutex);
    EXPECT_TRUE(core->db.exec("DELETE FROM sound_files"));
}

// What befell the sound's file while its range was chosen, and whether a
// trim chosen on the sound as it was listed before is refused.
struct Befell {
    const char* what;
    Came came;
    // Given the library's root, the sound's file and the other audio;
    // gives the root the program is started on again.
    std::function<std::string(const std::string& root, const std::string& path, const std::string& other)> change;
    bool refused;
};

std::string nothing(const std::string& root, const std::string&, const std::string&) { return root; }

std::string moved(const std::string& root, const std::string&, const std::string&) {
    const std::string moved = root + " moved";
    fs::rename(root, moved);
    return moved;
}

std::string saved_over(const std::string& root, const std::string& path, const std::string& other) {
    wait_past_time_of(path);
    test::write_file(path, other);
    return root;
}

std::string renamed_over_keeping_its_time(const std::string& root, const std::string& path,
                                          const std::string& other) {
    const std::string beside = path + ".new";
    test::write_file(beside, other);
    const struct timespec times[2] = {mtime_of(path), mtime_of(path)};
    EXPECT_EQ(::utimensat(AT_FDCWD, beside.c_str(), times, 0), 0);
    fs::rename(beside, path);
    return root;
}

// The sound as it came to a library, then what befell its file, then a trim
// chosen on the sound as listed before: `media` holds the two tones.
void trim_after(const Befell& c, const TempDir& media, const std::string& loud) {
    TempDir top;
    std::string root = top.file("Nimbrel");
    std::int64_t id = 0;
    {
        auto core = create_core_state(paths_at(top, root));
        ASSERT_TRUE(core) << core.error();
        auto added = add_file_to_library(**core, media.file("quiet.wav"), "door creak.wav");
        ASSERT_TRUE(added) << added.error();
        id = *added;
        if (c.came) ASSERT_NO_FATAL_FAILURE(c.came(*core, id));
    }
    Json listed;
    {
        auto core = create_core_state(paths_at(top, root));
        ASSERT_TRUE(core) << core.error();
        listed = sound_of(*core, id);
    }
    const std::string name = fs::relative(listed["filepath"].get<std::string>(), root).string();
    root = c.change(root, root + "/" + name, loud);
    const std::string path = root + "/" + name;
    const std::string before = test::read_file(path);

    auto core = create_core_state(paths_at(top, root));
    ASSERT_TRUE(core) << core.error();
    (void)settle_library_files(**core);
    ASSERT_EQ(sound_of(*core, id)["filepath"], path);
    Json chosen_on = listed;
    if (c.refused) {
        const ApiResponse refused = trim(*core, id, listed);
        EXPECT_EQ(refused.status, 409) << json_dump(refused.body);
        EXPECT_EQ(refused.body.value("error", ""), kAudioChangedText);
        EXPECT_TRUE(test::read_file(path) == before) << "the file was cut";
        // The sound as its file now is: its waveform that of the other audio.
        const Json told = refused.body.value("sound", Json());
        ASSERT_TRUE(told.is_object()) << json_dump(refused.body);
        EXPECT_EQ(told, sound_of(*core, id));
        EXPECT_EQ(told.value("file_size", Json()), static_cast<std::int64_t>(loud.size()));
        EXPECT_NE(told.value("waveform_data", Json()), listed["waveform_data"]);
        chosen_on = told;
    }
    const ApiResponse cut = trim(*core, id, chosen_on);
    ASSERT_EQ(cut.status, 200) << json_dump(cut.body);
    EXPECT_NEAR(sound_length(path)->value_or(0), 0.6, 0.05);
    EXPECT_EQ(sound_of(*core, id)["file_size"], static_cast<std::int64_t>(fs::file_size(path)));
}

TEST(SoundFileIdentity, ATrimChosenOnAudioChangedElsewhereIsRefusedWithTheSoundAsItNowIs) {
    const Befell cases[] = {
        {"its library folder moved while the program was closed", nullptr, moved, false},
        {"saved over in place with other audio of the same size", nullptr, saved_over, true},
        {"written anew beside it and renamed over it, keeping its time", nullptr, renamed_over_keeping_its_time,
         true},
        {"replaced from its export", replaced_from_its_export, nothing, false},
        {"replaced from its export, then saved over", replaced_from_its_export, saved_over, true},
        {"replaced from its export after a delete, then its folder moved", replaced_from_its_export_after_a_delete,
         moved, false},
        {"replaced from its export after a delete, then saved over", replaced_from_its_export_after_a_delete,
         saved_over, true},
        {"replaced from its export after a trim", replaced_from_its_export_after_a_trim, nothing, false},
        {"replaced from its export after a trim, then saved over", replaced_from_its_export_after_a_trim, saved_over,
         true},
        {"listed before files were recorded, then saved over", listed_before_files_were_recorded, saved_over, true},
    };
    TempDir media;
    const std::string quiet = wav_tone(media, "quiet.wav", 440, "-30dB");
    const std::string loud = wav_tone(media, "loud.wav", 660, "-3dB");
    ASSERT_EQ(quiet.size(), loud.size());
    for (const Befell& c : cases) {
        SCOPED_TRACE(c.what);
        trim_after(c, media, loud);
    }
}

// A sound of a library made by the version before, which recorded nothing
// of its files, is known by its file from the first trim chosen on it that
// finds the file as listed, whatever that trim comes to: where the start
// could not record it, another program holding the library's files then.
TEST(SoundFileIdentity, ASoundOfAnEarlierVersionsLibraryIsKnownByItsFileFromItsFirstTrim) {
    TempDir media;
    const std::string quiet = wav_tone(media, "quiet.wav", 440, "-30dB");
    const std::string loud = wav_tone(media, "loud.wav", 660, "-3dB");
    TempDir home;
    const AppPaths paths = app_paths_for_root(home.path());
    std::int64_t id = 0;
    {
        auto core = create_core_state(paths);
        ASSERT_TRUE(core) << core.error();
        auto added = add_file_to_library(**core, media.file("quiet.wav"), "door creak.wav");
        ASSERT_TRUE(added) << added.error();
        id = *added;
        std::lock_guard<std::mutex> lock((*core)->db_mutex);
        ASSERT_TRUE((*core)->db.exec("DROP TABLE IF EXISTS sound_files; PRAGMA user_version = 4"));
    }
    Result<CoreHandle> core = err("not started");
    {
        const SoundFileLock other_program(paths.library_dir, SoundFileLock::Mode::Shared);
        ASSERT_TRUE(other_program.held()) << other_program.error();
        core = create_core_state(paths);
    }
    ASSERT_TRUE(core) << core.error();
    const Json listed = sound_of(*core, id);
    const std::string path = listed["filepath"].get<std::string>();

    // Past the end: refused before anything is written.
    const ApiResponse past = handle_api_request(
        *core, "POST", "/api/sounds/trim", {},
        Json{{"id", id}, {"startTime", 5}, {"endTime", 6}, {"base", {{"duration", listed["duration"]},
                                                                     {"file_size", listed["file_size"]}}}});
    ASSERT_EQ(past.status, 400) << json_dump(past.body);

    wait_past_time_of(path);
    test::write_file(path, loud);
    const ApiResponse refused = trim(*core, id, listed);
    EXPECT_EQ(refused.status, 409) << json_dump(refused.body);
    EXPECT_EQ(refused.body.value("error", ""), kAudioChangedText);
    EXPECT_TRUE(test::read_file(path) == loud) << "the file was cut";
}

// The file the row of `id` records, as its columns hold it; null for none.
Json recorded_file(const test::TestLibrary& lib, std::int64_t id) {
    std::lock_guard<std::mutex> lock(lib.core()->db_mutex);
    auto recorded = recorded_identity(lib.core()->db, id);
    EXPECT_TRUE(recorded) << recorded.error();
    if (!recorded || !*recorded) return nullptr;
    const FileIdentity& f = **recorded;
    return Json{{"size", static_cast<std::int64_t>(f.size)},
                {"mtime", f.mtime.tv_sec * 1'000'000'000LL + f.mtime.tv_nsec},
                {"inode", static_cast<std::int64_t>(f.ino)},
                {"device", static_cast<std::int64_t>(f.dev)}};
}

// Another program saves other audio, shorter, over a sound's file; a trim
// chosen on the sound as it was listed meets a read of that file that the
// disk fails part-way while the sound is listed anew. The trim is refused as
// the read that failed, and the row records nothing of the file: its size,
// length, waveform and the file it records stay as they were, rather than
// vouch for a file never measured. With the disk well, the next trim chosen
// on that listing is refused with the sound as its file now is, and the
// range chosen again on that is cut.
TEST(SoundFileIdentity, AListingAnewThatMeetsAFailedReadRecordsNothingOfTheFile) {
    struct Case {
        const char* what;
        std::string ext;
        std::string (*change)(const std::string&, const std::string&, const std::string&);
    };
    const Case cases[] = {
        {"saved over in place", "wav", saved_over},
        {"written anew beside it and renamed over it, keeping its time", "flac", renamed_over_keeping_its_time},
        {"saved over in place", "mp3", saved_over},
        {"written anew beside it and renamed over it, keeping its time", "ogg", renamed_over_keeping_its_time},
    };
    TempDir media;
    std::vector<std::vector<std::string>> runs;
    for (const Case& c : cases) {
        for (const auto& [name, seconds, volume] :
             {std::tuple{"long.", "4", "-30dB"}, std::tuple{"short.", "2", "-3dB"}}) {
            runs.push_back({"-f", "lavfi", "-i", std::string("sine=frequency=440:duration=") + seconds, "-af",
                            std::string("volume=") + volume, media.file(name + c.ext)});
        }
    }
    test::make_media_each(runs);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + c.ext);
        test::TestLibrary lib;
        auto added = add_file_to_library(*lib.core(), media.file("long." + c.ext), "door creak." + c.ext);
        ASSERT_TRUE(added) << added.error();
        const std::int64_t id = *added;
        const Json listed = lib.request("GET", "/api/sounds/" + std::to_string(id)).body;
        const std::string path = listed["filepath"].get<std::string>();
        const std::string other = test::read_file(media.file("short." + c.ext));
        c.change(lib.root(), path, other);
        Json row;
        for (const char* column : {"duration", "file_size", "waveform_data"}) row[column] = lib.column(id, column);
        const Json recorded = recorded_file(lib, id);
        ASSERT_FALSE(recorded.is_null());
        const Json trim_request = {{"id", id},
                                   {"startTime", 0.2},
                                   {"endTime", 0.8},
                                   {"base", {{"duration", listed["duration"]}, {"file_size", listed["file_size"]}}}};

        const std::vector<Json> answers = test::answers_on_failing_disk(
            lib.root(), {Json{{"method", "POST"}, {"path", "/api/sounds/trim"}, {"body", trim_request}}},
            {.files = {path}});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], (Json{{"status", 503},
                                    {"body", {{"error", unreadable_file_text(folder_of(path)) +
                                                            "; the sound was left as it was"}}}}));
        EXPECT_TRUE(test::read_file(path) == other) << "the file was cut";
        for (const auto& [column, value] : row.items()) EXPECT_EQ(lib.column(id, column), value) << column;
        EXPECT_EQ(recorded_file(lib, id), recorded) << "the file read was recorded";

        const ApiResponse refused = lib.request("POST", "/api/sounds/trim", {}, trim_request);
        EXPECT_EQ(refused.status, 409) << json_dump(refused.body);
        EXPECT_EQ(refused.body.value("error", ""), kAudioChangedText);
        const Json told = refused.body.value("sound", Json());
        ASSERT_TRUE(told.is_object()) << json_dump(refused.body);
        EXPECT_EQ(told.value("file_size", Json()), static_cast<std::int64_t>(other.size()));
        EXPECT_NEAR(told.value("duration", 0.0), sound_length(path)->value_or(0), 0.01);
        EXPECT_NE(told.value("waveform_data", Json()), listed["waveform_data"]);
        const ApiResponse cut = lib.request(
            "POST", "/api/sounds/trim", {},
            Json{{"id", id},
                 {"startTime", 0.2},
                 {"endTime", 0.8},
                 {"base", {{"duration", told["duration"]}, {"file_size", told["file_size"]}}}});
        ASSERT_EQ(cut.status, 200) << json_dump(cut.body);
        EXPECT_NEAR(sound_length(path)->value_or(0), 0.6, 0.05);
    }
}

}  // namespace nb::sound_file_identity_test

#pragma once
// A temporary library for route tests: a root folder with the application
// folders, an open database in a CoreState, and a quick way to add sounds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/core_state.h"
#include "base/json_util.h"
#include "support/test_support.h"

namespace nb::test {

// One sounds row as a test wants it; unset fields take the table's defaults.
struct SoundSeed {
    std::string name = "Sound";
    std::string filename;  // "sound-<n>.mp3" when empty
    std::optional<std::string> filepath;  // library folder + filename when unset
    std::string category = "Foley";
    std::optional<std::string> subcategory;
    std::optional<std::string> tags = std::string("[]");
    std::optional<std::string> description;
    std::optional<double> duration = 1.0;
    std::int64_t file_size = 1000;
    std::int64_t times_played = 0;
    std::optional<std::string> last_played_at;
    bool is_favorite = false;
    std::optional<std::string> created_at;  // CURRENT_TIMESTAMP when unset
    std::optional<std::string> youtube_title;
    bool write_file = false;  // also create the audio file with a few bytes
};

// A seed with a name, a duration and a file size; the rest as defaults.
SoundSeed sound_seed(std::string name, std::optional<double> duration = 1.0, std::int64_t file_size = 1000);

// Writes over the header of the root page of `index` in the database file
// at `path`, which nothing holds open (its WAL is written into it first), so
// that "PRAGMA quick_check" finds the file damaged while its tables still
// read. Aborts the test's set-up when the file cannot be read or written.
void damage_index_page(const std::string& path, const std::string& index);

class TestLibrary {
public:
    TestLibrary();

    const CoreHandle& core() const { return core_; }
    const std::string& root() const { return dir_.path(); }

    // Inserts the row and gives its id (aborts the test on a database error).
    std::int64_t add_sound(const SoundSeed& seed = {});

    // Runs one request through the same path the program uses: method, a
    // path under "/api/", query pairs and a body. The body is given as a
    // reader of the reply's text sees it (a search's page parsed).
    ApiResponse request(const std::string& method, const std::string& path, const QueryMap& query = {},
                        const Json& body = nullptr) const;

    // One column of one row as stored (not in the Sound form); null when no such row.
    Json column(std::int64_t id, const std::string& column) const;

    // Runs SQL that needs no parameters (test set-up only).
    void exec(const std::string& sql) const;

private:
    TempDir dir_;
    CoreHandle core_;
    int next_file_ = 1;
};

}  // namespace nb::test

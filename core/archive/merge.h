#pragma once
// Taking a library archive into the library: a merge adds the audio files
// the library does not know yet, each named and categorised afresh from its
// file name; a replacement makes the archive's database the library's and
// copies the archive's sound folder over the library folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_state.h"
#include "base/result.h"

namespace nb {

// The file kinds a merge takes, by lower-cased extension, in this order.
const std::vector<std::string_view>& merge_audio_extensions();

// The first folder, in the given order, that holds a "manifest.json" (file or
// folder; nothing is read from it).
std::optional<std::string> find_manifest_dir(const std::vector<std::string>& folders);

// Appends the audio files under `folder`: entries sorted by their names'
// bytes, real sub-folders scanned in place, and only regular files taken
// (links are neither followed nor taken). Unreadable folders and entries are
// skipped silently.
void scan_audio_files(const std::string& folder, std::vector<std::string>& files);

struct MergeCounts {
    std::int64_t imported = 0;  // files added as new sounds
    std::int64_t skipped = 0;   // files whose name or content the library already has
};

// Adds every audio file under `folder` whose file name is not yet a stored
// `filename` and whose content (size and SHA-256) no stored file has. A file that cannot be added is reported on standard error
// ("Failed to import <name>: <error>") and counted in neither number.
// Files are copied and measured on up to eight threads at once, but named,
// tested against the table and inserted one by one in scan order, so names,
// row ids, counts and messages are those of adding the files one after
// another.
MergeCounts sync_library_folder(CoreState& core, const std::string& folder);

// Puts the database file `db_file` in place of the library's database and,
// when given, copies `sound_folder` into the library folder (files of the same
// relative path are replaced, others stay).
//
// The archive's database comes from outside: it is first copied beside the
// library's database, checked there (it must open, pass "PRAGMA quick_check"
// and hold the library's tables; defensive mode and an untrusted schema while
// it is read) and brought up to date, and only then renamed over the
// library's file. Until that rename the old file is untouched, and if the
// new file cannot be opened the old one is put back, so every failure before
// the sound folder copy leaves the library as it was. A process killed at any
// point leaves a database file that opens.
Status replace_library_db(CoreState& core, const std::string& db_file,
                          const std::optional<std::string>& sound_folder);

// Called at named points of a replacement ("checked", "closed", "backed-up",
// "swapped", "opened"), so a test can stop the process there. Null: none.
using ReplaceStageHook = void (*)(const char* stage);
void set_replace_stage_hook(ReplaceStageHook hook);

}  // namespace nb

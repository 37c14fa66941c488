#pragma once
// The library archive: one zip holding a compacted snapshot of the database,
// a manifest and the library folder, written into the user's Downloads
// folder. This is the one place that defines the archive's layout:
//
//   <base>/manifest.json
//   <base>/data/nimbrel.db
//   <base>/sfx-library/...        (absent when there is no library folder)
//
// where <base> is "Nimbrel-Export-" followed by the UTC time stamp
// "%Y-%m-%dT%H-%M-%S" taken when the export starts.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/api.h"
#include "core/core_state.h"
#include "base/result.h"

namespace nb {

inline constexpr std::string_view kExportPrefix = "Nimbrel-Export-";

// An archive being written lives in the Downloads folder as
// ".nimbrel-export-<pid>-XXXXXX.zip" and gets its final name only when whole.
inline constexpr std::string_view kExportPartialPrefix = ".nimbrel-export-";

// A sound the archive leaves out because its file was gone when the export
// came to it: deleted while the export ran, or missing before.
struct ExportLeftOut {
    std::int64_t id = 0;
    std::string name;
};

// "2025-03-01T10-20-30" for that moment in UTC.
std::string export_time_stamp(std::chrono::system_clock::time_point t);

// The manifest exactly as written: two-space indentation, keys "version",
// "exportedAt", "platform", "soundCount" in this order, no final line break.
std::string export_manifest_text(std::string_view exported_at, std::int64_t sound_count);

// "SELECT COUNT(*) FROM sounds" under the database mutex; 0 on any failure.
std::int64_t count_sounds(CoreState& core);

// Copies a folder's files and sub-folders into `target` (created with its
// parents). Real sub-folders are copied recursively; every other entry is
// copied as a file, replacing one of the same name and following a link.
// The first failure ends the copy with the system's text; what was copied
// stays.
Status copy_dir_recursive(const std::string& source, const std::string& target);

// Gives a finished zip in `folder` (or on its file system) the name
// <folder>/<base>.zip, or "<base> (n).zip" with the smallest free n from 1;
// the zip's own name goes. The name is claimed atomically, so two exports of
// the same second never overwrite each other. Gives the path taken.
Result<std::string> place_export_file(const std::string& zip_path, const std::string& folder,
                                      const std::string& base);

// Start-up: removes the unfinished archives that exports killed on the way
// left in `folder`. One whose process still runs, or that is still locked,
// stays: another running Nimbrel may be exporting into the same folder.
void remove_export_leftovers(const std::string& folder);

// Called at named points of an export ("export-file": one more library file
// is in the archive; "export-written": the archive is whole on the disk;
// "export-placed": it has its final name), so that a test can stop the
// process there. Null: none.
using ExportStageHook = void (*)(const char* stage);
void set_export_stage_hook(ExportStageHook hook);

// POST /api/library/export: {"success": true, "savedTo": path}, with
// "leftOut": [{"id", "name"}] when sounds were left out; 503 where the sound
// file lock cannot be taken (sound_file_lock.h); a full disk (the temporary
// folder's, where the snapshot is written, or the Downloads folder's) 503,
// and a folder this user may not change 403, in their words (as
// file_change_refusal in library_health.h tells them); or an error text
// (answered 500 by the transport). The archive's database holds the rows of
// the sounds whose files it holds, so it can always be imported, and each
// row says what the file beside it holds, even of a file that a trim or a
// normalisation replaced while the export ran.
RouteResult export_library(CoreState& core);

// The same with the start time given (the file and folder names follow it).
RouteResult export_library_at(CoreState& core, std::chrono::system_clock::time_point start);

}  // namespace nb

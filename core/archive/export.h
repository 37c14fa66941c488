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

// Moves a finished zip to <folder>/<base>.zip, or "<base> (n).zip" with the
// smallest free n from 1. The name is claimed atomically, so two exports of
// the same second never overwrite each other. Gives the path taken.
Result<std::string> place_export_file(const std::string& zip_path, const std::string& folder,
                                      const std::string& base);

// POST /api/library/export: {"success": true, "savedTo": path}, or an error
// text (answered 500 by the transport).
RouteResult export_library(CoreState& core);

// The same with the start time given (the file and folder names follow it).
RouteResult export_library_at(CoreState& core, std::chrono::system_clock::time_point start);

}  // namespace nb

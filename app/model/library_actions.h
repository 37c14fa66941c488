#pragma once
// The library actions started from the Settings screen: the duplicate scan,
// the export, MP3 files added by path, the two confirmations (normalise every
// sound, replace the library) and the archive import. Each turns its busy
// flag on; the reply handler turns it off and writes the outcome into
// `settings_status`, under the row of the action that produced it.
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app.h"

namespace nb {

inline constexpr const char* kOnlyMp3Text = "Only .mp3 files can be imported.";

// The rows of the Settings screen whose actions report there, by the ids the
// page gives them.
inline constexpr std::string_view kNormalizeRow = "normalize";
inline constexpr std::string_view kDuplicatesRow = "duplicates";
inline constexpr std::string_view kAddMp3Row = "add-mp3";
inline constexpr std::string_view kExportRow = "export";
inline constexpr std::string_view kArchiveRow = "archive-zone";

// An action starts: the outcome of an earlier one goes, so that no message
// reads as the outcome of this one.
void start_settings_action(App& app);

// The outcome of the action of `row`, shown under that row whichever action
// started last.
void show_settings_outcome(App& app, std::string_view row, NoticeKind kind, std::string text);

// Forgets the sounds an outcome left as it was (a new outcome, or the old one dismissed).
void clear_left_sounds(App& app);

// The chosen paths that name MP3 files (longer than 3 bytes, ending in
// ".mp3" in any letter case), in the order given.
std::vector<std::string> keep_mp3_paths(const std::vector<std::string>& paths);

void start_duplicate_scan(App& app);
void start_library_export(App& app);

// Sends the MP3s among `paths` for import, or shows the Error notice when
// none is left.
void import_files_from_settings(App& app, const std::vector<std::string>& paths);

// Opens "Normalize all sounds?", replacing any open dialog.
void ask_normalize_all(App& app);
// Opens "Replace your library?" for the archive at `path`.
void ask_replace_library(App& app, const std::string& path);

// Starts the archive import job on a thread of its own. The archive is read
// there, never on the interface thread; an unreadable file comes back as the
// job's failure. `mode` "replace" swaps the library for the archive's, any
// other mode merges.
void start_library_archive_import(App& app, const std::string& path, const std::string& mode);

}  // namespace nb

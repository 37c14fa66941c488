#pragma once
// Audio files entering the library from the local disk: the import of one
// file's bytes (name cleaning, categorising, duplicate test by content, a
// reserved unique name, analysis and the row), the copy of a file that keeps
// its own format, and the two routes that bring dropped, chosen or
// downloaded files in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_util.h"
#include "base/result.h"
#include "core/api.h"
#include "core/core_state.h"
#include "core/library_store.h"

namespace nb {

// The outcome of importing one file.
struct FileImportResult {
    std::string original_name;  // the incoming name exactly as given
    std::string display_name;
    std::string category;
    std::string status;  // "imported", "skipped" or "error"
    std::optional<std::string> error;  // the reason for "skipped" or "error"
};

inline constexpr std::string_view kImportAlreadyInLibrary = "Already in Nimbrel";

// The lower-cased extension of `name` (with its dot) when it is one of
// `allowed`, else "Unsupported file type: " followed by the extension, or by
// "none" when the name has none, with the types taken and what the user may
// do. Its status is 400, as a conversion to a format it does not make is
// refused: the file asked for is the user's to change, and the program did
// not fail.
Result<std::string> check_allowed_extension(std::string_view name, const std::vector<std::string_view>& allowed);

FileImportResult import_result_with_status(std::string_view original_name, std::string_view display_name,
                                           std::string_view category, std::string_view status,
                                           std::optional<std::string> message);

// A "skipped" result whose display name and category come from the incoming
// name; the error field is set even when the reason is empty.
FileImportResult import_result_skipped(std::string_view original_name, std::string reason);

// {"originalName", "displayName", "category", "status"[, "error"]}; "error"
// only when the field is set.
Json serialize_import_result(const FileImportResult& result);

// Makes a library sound of one MP3 file's bytes. Never fails as a whole:
// every outcome is a result. The bytes are staged and measured without the
// database mutex; the content test against rows added meanwhile, the choice
// of name and the row then happen in one write transaction, so two imports
// of the same content (threads or processes) never both add it.
FileImportResult import_file_bytes(CoreState& core, std::string_view bytes, std::string_view incoming_name);

// import_file_bytes of the file at `path`, streamed: hashed and copied in
// chunks, never read whole.
FileImportResult import_file_at(CoreState& core, const std::string& path, std::string_view incoming_name);

// Copies the file at `source_path` into the library under a free name derived
// from `given_name` through the title categoriser (free on disk and among the
// rows of every folder, numbered as the MP3 import numbers a taken name),
// measures it and inserts its row. Gives the new row's id, or the file
// system's or the database's error (the copy is removed again when the row
// cannot be inserted; a library that cannot be written carries its status),
// or why a file whose header states what no audio has is refused. The
// source file stays where it is.
Result<std::int64_t> add_file_to_library(CoreState& core, const std::string& source_path, std::string_view given_name);

// A private staged copy of the source in the library folder with its size
// and its measures, each from a tool run; any number of these may be made at
// once. Never fails: when no copy can be made or its measures refuse it, the
// result holds no path, and adding the file then copies and measures it
// itself, so that any error is the one add_file_to_library gives.
StagedLibraryFile stage_library_file(CoreState& core, const std::string& source_path);

// add_file_to_library with the copy and measures already made by
// stage_library_file for the same source, for a merge: a file whose content
// the library already has (asked through the merge's `known_content`) is not
// added (none). Otherwise the name is chosen and the row inserted as
// add_file_to_library does at the time of this call, in one write
// transaction with the content test.
Result<std::optional<std::int64_t>> add_new_staged_file_to_library(CoreState& core, const std::string& source_path,
                                                                   std::string_view given_name,
                                                                   StagedLibraryFile& staged,
                                                                   StoredContentIndex& known_content);

// POST /api/import/paths: {"paths": [...]} -> {"results": [...]}, one result
// per path text in order; 400 "No files provided" without any path text.
RouteResult import_paths(CoreState& core, const Json& body);

// import_paths with the copies and measures of the files made ahead on
// `workers` threads (1: one file after the other on the caller's thread);
// the answer and the library do not depend on the number.
RouteResult import_paths_with(CoreState& core, const Json& body, std::size_t workers);

// POST /api/sounds/import-local: moves one file of the downloads folder into
// the library; {"success": true, "sound": Sound or null}.
RouteResult import_local_download(CoreState& core, const Json& body);

}  // namespace nb

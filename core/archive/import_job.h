#pragma once
// The library archive import, run as a long job on a thread of its own: the
// archive is read and checked there (never on the interface thread), unpacked
// into a private work folder, and merged into the library or put in its
// place; the outcome travels back like a request's reply.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/api.h"
#include "core/archive/zip.h"
#include "core/core_state.h"
#include "base/json_util.h"
#include "base/result.h"
#include "core/transport.h"

namespace nb {

inline constexpr std::size_t kMaxArchiveEntries = 20000;
inline constexpr std::string_view kTooManyFilesText = "Archive contains too many files";
inline constexpr std::string_view kUnsafePathsText = "Archive contains unsafe paths";
inline constexpr std::string_view kEmptyArchiveText = "The archive is empty";
inline constexpr std::string_view kNoManifestText = "The archive is not a library export: manifest.json is missing";
inline constexpr std::string_view kNoDatabaseText = "The archive is not a library export: data/nimbrel.db is missing";

// A name with "\" read as "/", empty and "." parts dropped and each ".."
// removing the part before it (a leading "..", or one after another "..",
// stays); the parts joined with "/".
std::string normalize_archive_path(std::string_view name);

// True for a name that could land outside the unpacking folder: one holding
// a NUL, starting with "/" or "\", with ":" as its second byte (a drive), or
// whose normalised form is "..", starts with "../" or contains "/../".
bool is_unsafe_archive_path(std::string_view name);

// Checks, unpacks and takes in one archive. `mode` "replace" replaces the
// library with an export's database and sounds (an archive that is not an
// export is refused); any other mode merges. Gives
// {"success": true, "imported": n, "skipped": k}: after a merge n files added
// and k already known; after a replacement n the sounds of the new library
// and k = 0. A merge some of whose files could not be added also gives
// "failed" (their number) and "errors" ([{"name", "error"}] in scan order);
// one that added none because files failed is an error naming the first.
// The work folder is gone when this returns.
Result<Json> import_library_archive(CoreState& core, const ZipSource& source, std::string_view mode);

// What one long job does, without the channel: "library-import" imports the
// archive (from `archive_path` when set, else from `bytes`) and answers 200
// or 500 {"error": text}; "import-file" imports one file's bytes (read from
// `archive_path` when no bytes are given) and answers its FileImportResult
// with 200; any other kind answers 404 {"error": "Not found"}.
ApiResponse long_job_response(CoreState& core, std::string_view kind, std::string_view file_name,
                              std::string_view mode, std::string_view bytes, const std::string& archive_path);

// Everything the job thread owns until it ends. The interface fills it and
// starts a thread running run_long_job; the tag's type is the interface's.
template <class Tag>
struct LongJobOf {
    std::string kind;       // "library-import" or "import-file"
    std::string file_name;  // last component of the chosen file's path
    std::string mode;       // "merge" or "replace"
    std::string archive_path;  // the chosen file, read on the job's thread
    std::string bytes;         // the content itself, when the caller has it already
    ChannelSender<ApiReplyOf<Tag>> reply_tx;
    Tag tag;
    CoreHandle core;
    std::function<void()> request_repaint;  // may be empty
};

// The body of the job thread: answers the job, sends the reply (dropped
// silently when the interface is gone) and asks for a repaint either way.
template <class Tag>
void run_long_job(LongJobOf<Tag> job) {
    ApiResponse response;
    try {
        response = long_job_response(*job.core, job.kind, job.file_name, job.mode, job.bytes, job.archive_path);
    } catch (const std::exception& e) {
        response = error_response_owned(500, e.what());
    } catch (...) {
        response = error_response(500, "Import failed");
    }
    job.bytes = std::string();
    try {
        job.reply_tx.send(ApiReplyOf<Tag>{std::move(job.tag), std::move(response)});
    } catch (...) {
    }
    if (job.request_repaint) {
        try {
            job.request_repaint();
        } catch (...) {
        }
    }
}

}  // namespace nb

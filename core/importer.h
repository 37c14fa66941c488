#pragma once
// The link import: one YouTube link becomes a categorised sound of the
// library. The job asks yt-dlp for the item's metadata, lets the categoriser
// choose category, tags and file stem, has yt-dlp fetch the audio as MP3 into
// a private temporary folder, moves the file into the category's folder under
// a name taken exclusively at that moment, measures it and inserts the row.
// Everything the job has to say goes into its ImportJob record.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_state.h"
#include "base/json_util.h"
#include "base/result.h"

namespace nb {

// How a retry waits; tests pass one that only records.
using RetryWait = std::function<void(std::chrono::milliseconds)>;
void sleep_for_retry(std::chrono::milliseconds wait);

// What the import takes from yt-dlp's "--dump-json" document.
struct ImportMetadata {
    std::string title = "Unknown";
    std::string channel = "Unknown";
    std::string description;
    double duration = 0.0;
    std::vector<std::string> tags;
};

// Reads the fields from a parsed document; a document that is no object gives
// every default.
ImportMetadata import_metadata_from_json(const Json& document);

// Parses yt-dlp's whole standard output as one JSON document; the reader's
// error text when it is not exactly one (a playlist prints several).
Result<ImportMetadata> parse_import_metadata(std::string_view output);

// The metadata run's and the download run's arguments. The link always comes
// last, after "--".
std::vector<std::string> import_metadata_args(const std::string& browser, const std::string& link);
std::vector<std::string> import_download_args(const std::string& browser, const std::string& output_template,
                                              const std::string& link);

// Runs yt-dlp (found in the tools folder, else on "PATH") with no time-out.
// Failures that look passing (rate limits, extraction hiccups) are tried
// again, eight runs in all, waiting 1.5 s, 2.0 s, ... 4.5 s between them.
// Answers the standard output, or "yt-dlp exited with code <n|null>: <stderr,
// at most 500 UTF-16 units>" or the runner's start failure.
Result<std::string> run_ytdlp_with_retry(const std::string& tools_dir, const std::vector<std::string>& args,
                                         const RetryWait& wait = sleep_for_retry);

// True for failure texts worth another run of the import's yt-dlp.
bool is_transient_import_error(std::string_view text);

// Under the import table's lock: "done", 100 and the sound. An id that is not
// in the table is ignored.
void finish_import_job(CoreState& core, const std::string& job_id, std::optional<Json> sound);

// The whole import of one link; never throws, answers nothing.
void run_url_import_job(const std::string& job_id, const std::string& link, const std::string& browser,
                        const CoreHandle& core, const RetryWait& wait = sleep_for_retry);

// The most link imports that work at once; the threads of others wait.
inline constexpr unsigned kMaxRunningImports = 3;

// The body of an import's detached thread: waits for one of the
// kMaxRunningImports places, then runs the import.
void url_import_thread_main(std::string job_id, std::string link, std::string browser, CoreHandle core);

// The SQL that stores an imported sound.
extern const char* const kImportInsertSql;

}  // namespace nb

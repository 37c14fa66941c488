#pragma once
// The routes that start link imports, link downloads and file conversions
// (the router itself answers the job lists and job status). They validate
// the whole request before they create anything, then answer at once with
// the new job ids; the jobs run in the background and update their records.
#include <functional>
#include <string>

#include "core/api.h"
#include "core/converter/queue.h"
#include "core/core_state.h"
#include "base/json_util.h"
#include "base/result.h"

namespace nb {

// What an import thread is given.
struct ImportThreadInput {
    std::string job_id;
    std::string link;     // exactly as submitted
    std::string browser;  // chosen by cookie_browser_choice, "" for none
    CoreHandle core;
};

// Starts one import job in the background; the system's text when no thread
// could be made.
using ImportStarter = std::function<Status(ImportThreadInput input)>;

// The default starter: a detached thread running url_import_thread_main.
Status start_import_thread(ImportThreadInput input);

// POST /api/import: {"jobIds": [...]}, 400 "No URL provided" or
// 400 "Invalid YouTube URL(s): <links>". A job whose thread cannot be started
// is recorded as "error" with the reason; its id is still answered so that
// the interface can show it.
RouteResult start_youtube_imports(const CoreHandle& core, const Json& body,
                                  const ImportStarter& start = start_import_thread);

// POST /api/convert: {"jobIds": [...]}, 400 "No URL provided" or
// 400 "Unsupported URL(s). Use YouTube, TikTok, or Instagram links.".
RouteResult start_link_conversions(const CoreHandle& core, const Json& body,
                                   const ConvertJobRunner& run = run_convert_job);

// POST /api/convert/files: {"jobIds": [...]}, 400 "No files provided",
// 400 "Unsupported format. Use wav, mp3 or m4a." or 400 "File not found: <name>".
RouteResult start_file_conversions(const CoreHandle& core, const Json& body,
                                   const ConvertJobRunner& run = run_convert_job);

// The video height a link task carries: "720" and "best" as sent, "1080"
// for anything else.
std::string normalize_video_quality(const std::string& requested);

// The bitrate a file task carries: "128", "192" and "320" as sent, "320" for
// anything else.
std::string normalize_file_bitrate(const std::string& requested);

}  // namespace nb

/*
 * Answers three start requests, link imports, link conversions and file conversions, by recording
 * one job per item and replying with the job ids while the work goes on elsewhere. Each route
 * checks its whole request before it records a job, so a 400 leaves nothing half started. Imports
 * go into the import table under import_jobs_mutex and get a detached thread apiece; conversions
 * put a record and a task into the converter's state under converter_mutex and are started from
 * its queue. Failures after the checks therefore belong on the job's record, not in the reply.
 */
#include "core/job_routes.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/os_error.h"
#include "core/converter/convert_job.h"
#include "core/converter/ytdlp_options.h"
#include "core/importer.h"
#include "core/links.h"
#include "core/safety.h"

namespace nb {

namespace {

// A body value that counts: a non-empty JSON string. Every other kind, and
// every key of a body that is no object, counts as absent.
std::optional<std::string> usable_text(const Json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    std::string value = it->get<std::string>();
    if (value.empty()) return std::nullopt;
    return value;
}

// The request's "browser" when it is a string (an empty one included).
std::string browser_text(const Json& body) {
    // Absent, of another kind and empty all come out as empty text, so cookie_browser_choice sees
    // no difference between them.
    if (!body.is_object()) return {};
    auto it = body.find("browser");
    if (it == body.end() || !it->is_string()) return {};
    return it->get<std::string>();
}


// The ids keep the order of the items they were made for, so a caller can pair them by position.
Json job_ids_reply(const std::vector<std::string>& ids) {
    Json list = Json::array();
    for (const auto& id : ids) list.push_back(id);
    Json reply = Json::object();
    reply["jobIds"] = std::move(list);
    return reply;
}

// Records the job under a fresh id, queues its task and starts what may run
// now; answers the id.
std::string queue_convert_job(const CoreHandle& core, const ConvertJobRunner& run, ConvertJob job, ConvertTask task) {
    std::string id = new_job_id();
    // Record and task carry the same id; it is the only link between the queued work and the job
    // the caller was told of.
    job.id = id;
    task.id = id;
    {
        // Both go in under one hold of the lock, so no other holder of converter_mutex finds the
        // new record before its task is queued.
        std::lock_guard lock(core->converter_mutex);
        core->converter.jobs.insert(id, std::move(job));
        prune_finished_jobs(core->converter);
        core->converter.queue.push_back(std::move(task));
    }
    start_queued_jobs(core, run);
    return id;
}

}  // namespace

// Matches exact text only: "720" stays, while "720p" or "4k" becomes "1080".
std::string normalize_video_quality(const std::string& requested) {
    if (requested == "720" || requested == "best") return requested;
    return "1080";
}

// A bitrate outside the three listed becomes the highest of them, so "256" gives "320".
std::string normalize_file_bitrate(const std::string& requested) {
    if (requested == "128" || requested == "192" || requested == "320") return requested;
    return "320";
}

// The thread takes over the strings and the core handle by move, so once detached it depends on
// nothing of the request. std::thread reports a failed start by throwing, which is turned into an
// error status here for the caller to record.
Status start_import_thread(ImportThreadInput input) {
    try {
        std::thread(url_import_thread_main, std::move(input.job_id), std::move(input.link),
                    std::move(input.browser), std::move(input.core))
            .detach();
    } catch (const std::system_error& e) {
        return err(os_error_text(e.code().value()));
    }
    return {};
}

RouteResult start_youtube_imports(const CoreHandle& core, const Json& body, const ImportStarter& start) {
    const std::vector<std::string> links = urls_from_body(body);
    if (links.empty()) return error_response(400, "No URL provided");

    // Collects every refused link before answering, so one reply names them all, joined by ", ".
    std::string rejected;
    for (const auto& link : links) {
        if (is_youtube_url(link)) continue;
        if (!rejected.empty()) rejected += ", ";
        rejected += link;
    }
    if (!rejected.empty()) return error_response_owned(400, "Invalid YouTube URL(s): " + rejected);

    const std::string browser = cookie_browser_choice(browser_text(body));
    std::vector<std::string> ids;
    for (const auto& link : links) {
        std::string id = new_job_id();
        {
            // The lock ends with this block, before the start: the failure branch below takes the
            // same mutex again.
            std::lock_guard lock(core->import_jobs_mutex);
            ImportJob job;
            job.id = id;
            job.url = link;
            core->import_jobs.insert(id, std::move(job));
        }
        // The record exists before its thread can look for it.
        Status started = start(ImportThreadInput{id, link, browser, core});
        if (!started) {
            // Nothing will ever move this job on: say so on the record rather
            // than leave it "pending".
            std::lock_guard lock(core->import_jobs_mutex);
            // The table was unlocked since the insert, so the record is looked up anew and may be
            // gone.
            if (ImportJob* job = core->import_jobs.find(id)) {
                job->status = "error";
                job->error = "Could not start the import: " + started.error();
            }
        }
        // A job that could not start still has its id in the reply, which is how the caller gets
        // to its error.
        ids.push_back(std::move(id));
    }
    return ok_response(job_ids_reply(ids));
}

RouteResult start_link_conversions(const CoreHandle& core, const Json& body, const ConvertJobRunner& run) {
    // Only non-empty strings replace these defaults: a "bitrate" sent as the number 320 counts as
    // absent and gives "192".
    const std::string format = usable_text(body, "format").value_or("mp3");
    const std::string bitrate = usable_text(body, "bitrate").value_or("192");
    const std::string quality = usable_text(body, "videoQuality").value_or("1080");

    const std::vector<std::string> links = urls_from_body(body);
    if (links.empty()) return error_response(400, "No URL provided");
    // One unsupported link refuses the whole request, before any of the others is queued.
    for (const auto& link : links) {
        if (!is_supported_link(link))
            return error_response(400, "Unsupported URL(s). Use YouTube, TikTok, or Instagram links.");
    }

    std::vector<std::string> ids;
    for (const auto& link : links) {
        ConvertJob job;
        job.url = link;
        job.format = format;
        ConvertTask task;
        task.url = link;
        task.format = format;
        task.bitrate = bitrate;
        task.video_quality = normalize_video_quality(quality);
        task.browser = cookie_browser_choice(browser_text(body));
        ids.push_back(queue_convert_job(core, run, std::move(job), std::move(task)));
    }
    return ok_response(job_ids_reply(ids));
}

RouteResult start_file_conversions(const CoreHandle& core, const Json& body, const ConvertJobRunner& run) {
    std::vector<std::string> paths;
    if (body.is_object()) {
        auto it = body.find("paths");
        if (it != body.end() && it->is_array()) {
            // Entries that are not strings are dropped without an error and get no id: ["a.wav",
            // 5, "b.wav"] makes two jobs.
            for (const auto& element : *it)
                if (element.is_string()) paths.push_back(element.get<std::string>());
        }
    }
    const std::string format = usable_text(body, "format").value_or("wav");
    const std::string bitrate = usable_text(body, "bitrate").value_or("320");

    if (paths.empty()) return error_response(400, "No files provided");
    if (format != "wav" && format != "mp3" && format != "m4a")
        return error_response(400, "Unsupported format. Use wav, mp3 or m4a.");
    for (const auto& path : paths) {
        // Tested before the file is looked up, since the system reads a path only up to its first
        // NUL and would look at a different name.
        if (has_nul(path)) return error_response(400, kNulPathError);
        if (!is_regular_file(path)) return error_response_owned(400, "File not found: " + path_basename(path));
    }

    std::vector<std::string> ids;
    for (const auto& path : paths) {
        ConvertJob job;
        // A file job has no link, so its url field shows the file's name; the full path goes only
        // into the task.
        job.url = source_file_name(path);
        job.format = format;
        ConvertTask task;
        task.format = format;
        task.bitrate = normalize_file_bitrate(bitrate);
        task.source_path = path;
        ids.push_back(queue_convert_job(core, run, std::move(job), std::move(task)));
    }
    return ok_response(job_ids_reply(ids));
}

}  // namespace nb

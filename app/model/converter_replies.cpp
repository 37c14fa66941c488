/*
 * Turns the core's answers about conversions and downloads into rows, notices and follow-up
 * requests. handle_converter_response picks a handler by the reply's tag, and the handlers share
 * the state in app.converter. A started conversion adds one row per job id; later status replies
 * fill those rows in, and a job that is done asks for the downloads list again. Deleting downloads
 * or adding them to the library also ends in a new list, so the page follows the folder instead of
 * editing its own copy.
 */
#include "app/model/converter_replies.h"

#include <algorithm>

#include "app/model/converter_requests.h"
#include "app/model/dispatcher.h"
#include "app/model/job_polling.h"
#include "app/model/library_requests.h"
#include "base/text.h"

namespace nb {

namespace {

void set_notice(ConverterState& c, NoticeKind kind, std::string text) { c.converter_notice.emplace(kind, std::move(text)); }

// An empty list counts as finished, since no running job is found in it.
bool all_finished(const std::vector<ui::ConvertJob>& jobs) {
    return std::none_of(jobs.begin(), jobs.end(), [](const ui::ConvertJob& j) { return job_running(j.status); });
}

void on_start_convert(App& app, const ApiReply& reply) {
    ConverterState& c = app.converter;
    // The submission this reply answers, found by the number its request
    // carried: two quick submissions may be answered in the other order.
    PendingConversion submission{0, {}, "mp3"};
    auto pending = std::find_if(c.pending_conversions.begin(), c.pending_conversions.end(),
                                [&](const PendingConversion& p) { return p.seq == reply.tag.seq; });
    // Taken out before success is checked, so a refused submission does not stay pending either.
    // If no entry has the reply's number, the rows fall back to empty sources and the format
    // "mp3".
    if (pending != c.pending_conversions.end()) {
        submission = std::move(*pending);
        c.pending_conversions.erase(pending);
    }
    // Gives an empty source past the end: with two sources and three ids, the third row gets an
    // empty url.
    const auto source = [&](std::size_t i) { return i < submission.sources.size() ? submission.sources[i] : std::string(); };

    if (!reply_succeeded(reply)) {
        const std::string message =
            reply_error_text(reply, "Conversion could not be started. Check your connection and try again.");
        ui::ConvertJob row;
        // The submission produced no job id to use, so the row's id is made from the frame time.
        row.id = "err-" + frame_time_text(app.frame_time);
        row.url = source(0);
        row.format = submission.format;
        row.status = "error";
        row.message = message;
        row.error = message;
        c.convert_jobs.push_back(std::move(row));
        set_notice(c, NoticeKind::Error, message);
        c.converting = false;
        return;
    }
    const auto ids = parse_job_ids(reply).value_or(std::vector<std::string>{});
    // Ids and sources are paired by position, so this relies on the core giving the ids in the
    // order submitted.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ui::ConvertJob row;
        row.id = ids[i];
        row.url = source(i);
        row.format = submission.format;
        row.status = "pending";
        row.message = "Queued";
        c.convert_jobs.push_back(std::move(row));
    }
}

void on_convert_status(App& app, const ApiReply& reply) {
    ConverterState& c = app.converter;
    const std::string& id = reply.tag.text;
    // Erased before the early return below; otherwise a failed status request would leave the job
    // marked as still waiting for an answer.
    c.status_requests_in_flight.erase(id);
    auto decoded = ui::convert_job_from_json(reply.response.body);
    if (!decoded || !reply_succeeded(reply)) return;
    ui::ConvertJob job = std::move(decoded).value();

    auto row = std::find_if(c.convert_jobs.begin(), c.convert_jobs.end(),
                            [&](const ui::ConvertJob& j) { return j.id == id; });
    // Copied out because the job may be moved into its row before the status is tested.
    const std::string status = job.status;
    if (row != c.convert_jobs.end()) {
        // The core forgets a file conversion's source; the row keeps the one it showed.
        if (job.url.empty()) job.url = row->url;
        *row = std::move(job);
    }
    if (job_running(status)) return;
    // try_emplace keeps the first finish time; a second finished reply for the same job does not
    // move it.
    c.job_finished_at.try_emplace(id, app.frame_time);
    if (all_finished(c.convert_jobs)) c.converting = false;
    if (status == "done") request_downloads(app);
}

void on_download_list(App& app, const ApiReply& reply) {
    ConverterState& c = app.converter;
    c.downloads_requested = false;
    c.downloads_loaded = true;
    // A failed request keeps the previous list and selection, though the list already counts as
    // loaded.
    if (!reply_succeeded(reply)) {
        set_notice(c, NoticeKind::Error, reply_error_text(reply, "Could not load downloads"));
        return;
    }
    std::vector<ui::DownloadFile> files;
    const Json& body = reply.response.body;
    const Json* list = body.is_object() && body.contains("files") ? &body["files"] : nullptr;
    if (list && list->is_array()) {
        // One entry that cannot be decoded empties the whole list, so a partly read folder is not
        // shown.
        for (const Json& element : *list) {
            auto file = ui::download_file_from_json(element);
            if (!file) {
                files.clear();
                break;
            }
            files.push_back(std::move(file).value());
        }
    }
    c.download_files = std::move(files);
    // Names that left the folder leave the selection too: with a.mp3 and b.mp3 selected and only
    // b.mp3 listed, b.mp3 stays selected.
    std::erase_if(c.selected_downloads, [&](const std::string& name) {
        return std::none_of(c.download_files.begin(), c.download_files.end(),
                            [&](const ui::DownloadFile& f) { return f.name == name; });
    });
}

void on_delete_downloads(App& app, const ApiReply& reply) {
    app.dialog.reset();
    // A deletion the core refused says why; the list is asked for again either way.
    if (!reply_succeeded(reply)) {
        set_notice(app.converter, NoticeKind::Error, reply_error_text(reply, "Could not delete the downloads"));
    }
    request_downloads(app);
}

// The one notice of a batch whose every download has answered.
void tell_download_batch(ConverterState& c) {
    ConverterState::DownloadBatch& b = c.download_batch;
    // The replies come in any order; the notice names them as they were listed.
    auto place = [&](const std::string& name) { return std::find(b.sent.begin(), b.sent.end(), name) - b.sent.begin(); };
    std::stable_sort(b.added.begin(), b.added.end(),
                     [&](const std::string& x, const std::string& y) { return place(x) < place(y); });
    std::stable_sort(b.failed.begin(), b.failed.end(),
                     [&](const auto& x, const auto& y) { return place(x.first) < place(y.first); });
    // With a.mp3 added and c.mp3 refused for "disk full", the text ends in "c.mp3 could not be
    // added (disk full)." A single failure makes the whole notice an error.
    std::string text;
    if (!b.added.empty()) {
        text = joined_with_and(b.added) + (b.added.size() == 1 ? " was" : " were") + " added to your library.";
    }
    if (b.failed.empty()) {
        set_notice(c, NoticeKind::Success, text);
        return;
    }
    for (const auto& [name, why] : b.failed) {
        if (!text.empty()) text += ' ';
        text += name + " could not be added (" + why + ").";
    }
    set_notice(c, NoticeKind::Error, text);
}

void on_add_download(App& app, const ApiReply& reply) {
    ConverterState& c = app.converter;
    const std::string& name = reply.tag.text;
    const bool ok = reply_succeeded(reply);
    ConverterState::DownloadBatch& batch = c.download_batch;
    // A nonzero seq is the batch id set by add_downloads_to_library. Such replies are only counted
    // here, and the one that brings waiting to zero produces the notice.
    if (reply.tag.seq != 0) {
        // A batch sent before the last one has nobody left to tell.
        if (reply.tag.seq == batch.id && batch.waiting > 0) {
            if (ok) batch.added.push_back(name);
            else batch.failed.emplace_back(name, reply_error_text(reply, "the library refused it"));
            if (--batch.waiting == 0) tell_download_batch(c);
        }
    } else if (!name.empty()) {
        if (ok) set_notice(c, NoticeKind::Success, name + " was added to your library.");
        else set_notice(c, NoticeKind::Error, reply_error_text(reply, "Could not add the download to your library"));
    }
    // Runs for each successful reply, also for those of an older batch or without a notice,
    // because the library changed in those cases too.
    if (ok) {
        send_categories_reload(app);
        reload_sounds(app);
    }
    request_downloads(app);
}

void on_send_to_resolve(App& app, const ApiReply& reply) {
    ConverterState& c = app.converter;
    // Cleared on success and failure alike, so the same download can be sent again.
    c.resolve_in_flight.erase(reply.tag.text);
    NoticeKind kind = NoticeKind::Success;
    std::string text;
    if (reply_succeeded(reply)) {
        const Json& body = reply.response.body;
        text = body.is_object() && body.contains("message") && body["message"].is_string()
                   ? body["message"].get<std::string>()
                   : std::string("Added to DaVinci Resolve");
    } else {
        kind = NoticeKind::Error;
        text = reply_error_text(reply, "Could not send the sound to DaVinci Resolve");
    }
    // The notice takes a copy; the toast then moves the text away, so it has to come second.
    set_notice(c, kind, text);
    app.toast = Toast{std::move(text), app.frame_time};
}

}  // namespace

bool handle_converter_response(App& app, const ApiReply& reply) {
    switch (reply.tag.kind) {
        case RequestKind::StartConvert: on_start_convert(app, reply); return true;
        case RequestKind::ConvertStatus: on_convert_status(app, reply); return true;
        case RequestKind::DownloadList: on_download_list(app, reply); return true;
        case RequestKind::DeleteDownloads: on_delete_downloads(app, reply); return true;
        case RequestKind::AddDownloadToLibrary: on_add_download(app, reply); return true;
        case RequestKind::SendToResolve: on_send_to_resolve(app, reply); return true;
        default: return false;
    }
}

}  // namespace nb

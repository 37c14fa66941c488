/*
 * Starts the library actions of the Settings screen and keeps the outcome shown under their rows.
 * Starting one clears the last outcome and sets a busy flag, which the reply's handler clears
 * before it shows the new outcome. Most go out as API requests, but the archive import runs on a
 * thread of its own and sends its result back as the same kind of reply. Normalizing and replacing
 * the library first open a dialog that holds the action to confirm.
 */
#include "app/model/library_actions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>
#include <utility>

#include "app/model/confirm_dialog.h"
#include "core/archive/import_job.h"

namespace nb {

namespace {

bool ends_in_mp3(const std::string& path) {
    // Keeps size() - 4 below from wrapping around. The name ".mp3" alone has four characters and
    // passes.
    if (path.size() <= 3) return false;
    std::string tail = path.substr(path.size() - 4);
    // tolower is undefined for negative values, which bytes of non-ASCII names can be as plain
    // char, hence the cast.
    for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".mp3";
}

}  // namespace

void start_settings_action(App& app) {
    app.settings_status.reset();
    app.settings_page.status_row.reset();
    clear_left_sounds(app);
}

void show_settings_outcome(App& app, std::string_view row, NoticeKind kind, std::string text) {
    app.settings_status.emplace(kind, std::move(text));
    app.settings_page.status_row = std::string(row);
    // The list belongs to the previous outcome. A caller with sounds to list adds them after this
    // call, as on_normalize does.
    clear_left_sounds(app);
}

void clear_left_sounds(App& app) {
    app.settings_page.left_sounds.clear();
    app.settings_page.left_sounds_open = false;
    app.settings_page.left_sound_heights.clear();
}

std::vector<std::string> keep_mp3_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    // Order and duplicates are kept; only the ending is looked at, not the file itself.
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(kept), ends_in_mp3);
    return kept;
}

void start_duplicate_scan(App& app) {
    start_settings_action(app);
    app.finding_duplicates = true;
    send_api_request(app.backend, RequestTag::of(RequestKind::FindDuplicates), "GET", "/api/sounds/duplicates", {},
                     Json());
}

void start_library_export(App& app) {
    start_settings_action(app);
    app.exporting = true;
    send_api_request(app.backend, RequestTag::of(RequestKind::ExportLibrary), "POST", "/api/library/export", {}, Json());
}

void import_files_from_settings(App& app, const std::vector<std::string>& paths) {
    start_settings_action(app);
    std::vector<std::string> kept = keep_mp3_paths(paths);
    // Returns before the busy flag is set: with no request sent, no reply would come to clear it.
    if (kept.empty()) {
        show_settings_outcome(app, kAddMp3Row, NoticeKind::Error, kOnlyMp3Text);
        return;
    }
    app.settings_importing = true;
    Json body = Json::object();
    body["paths"] = kept;
    send_api_request(app.backend, RequestTag::of(RequestKind::ImportFilesFromSettings), "POST", "/api/import/paths", {},
                     std::move(body));
}

// Nothing is sent here; the action waits in the dialog, which on_normalize closes when the reply
// comes.
void ask_normalize_all(App& app) {
    DialogAction action;
    action.kind = DialogKind::ConfirmNormalize;
    app.dialog = new_confirm_dialog(
        "Normalize all sounds?",
        "This modifies the original audio files, bringing them toward \u221216 LUFS. It cannot be undone.",
        "Normalize all", std::move(action));
}

void ask_replace_library(App& app, const std::string& path) {
    DialogAction action;
    action.kind = DialogKind::ConfirmReplaceLibrary;
    // The path is kept in the action, so the archive is still known when the dialog is answered.
    action.archive_path = path;
    app.dialog = new_confirm_dialog("Replace your library?",
                                    "Every sound currently in Nimbrel will be removed and replaced with the contents "
                                    "of this archive. This cannot be undone.",
                                    "Replace library", std::move(action));
}

void start_library_archive_import(App& app, const std::string& path, const std::string& mode) {
    start_settings_action(app);
    app.settings_importing = true;
    const Backend& backend = app.backend;
    std::shared_ptr<InFlightCount> requests = backend.requests;
    // Counted on the calling thread before the new one starts, so the job is already in the count
    // when this function returns. The matching finished() is at the end of the thread.
    if (requests) requests->started();
    // The thread is detached and can outlive this call, so it captures its own copies of the
    // backend's members, the path and the mode, and does not touch app.
    std::thread([tx = backend.reply_tx, core = backend.core, repaint = backend.request_repaint, requests, path,
                 mode]() mutable {
        const std::string name = std::filesystem::path(path).filename().string();
        ApiResponse response;
        // An exception leaving a thread ends the program. Both handlers turn it into a 500
        // response instead, so a reply still goes out and on_archive_import can clear the busy
        // flag.
        try {
            response = long_job_response(*core, "library-import", name, mode, {}, path);
        } catch (const std::exception& e) {
            response = error_response_owned(500, e.what());
        } catch (...) {
            response = error_response(500, "Import failed");
        }
        // A failure to send is swallowed so that the count below is still brought down.
        try {
            tx.send(ApiReply{RequestTag::of(RequestKind::ImportLibraryArchive), std::move(response), {}});
        } catch (...) {
        }
        if (requests) requests->finished();
        // Comes last, so that the reply has been sent by the time the interface is woken to draw.
        if (repaint) repaint();
    }).detach();
}

}  // namespace nb

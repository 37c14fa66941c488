/*
 * Builds the confirmation held in app.dialog and carries out what the user decides. The
 * DialogAction stored in the dialog records the ids, names, library and trim range at the moment
 * of asking, and the later request is built from that record. apply_dialog_decision copies the
 * action and hands it to run_dialog_action, which picks the work by kind. Deletions, trimming and
 * normalizing send a request; replacing the library starts an archive import.
 */
#include "app/model/confirm_dialog.h"

#include <cmath>

#include "app/model/library_actions.h"
#include "app/model/library_shown.h"

namespace nb {

namespace {

// JSON has no notation for NaN or an infinity, so a trim bound with such a value becomes an
// explicit null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

ConfirmDialog new_confirm_dialog(std::string title, std::string message, std::string confirm_label,
                                 DialogAction action) {
    ConfirmDialog dialog;
    dialog.title = std::move(title);
    dialog.message = std::move(message);
    dialog.confirm_label = std::move(confirm_label);
    dialog.action = std::move(action);
    dialog.destructive = true;
    return dialog;
}

void ask_delete_sound(App& app, const ui::Sound& sound) {
    DialogAction action;
    action.kind = DialogKind::ConfirmDeleteSound;
    action.sound_id = sound.id;
    action.library = sound.library;
    app.dialog = new_confirm_dialog(
        "Delete sound?",
        "\u201C" + sound.name + "\u201D will be removed from your library and deleted from disk. This cannot be undone.",
        "Delete Sound", std::move(action));
}

Json trim_request_body(const DialogAction& action) {
    Json body = Json::object();
    body["id"] = action.sound_id;
    body["startTime"] = finite_or_null(action.start);
    body["endTime"] = finite_or_null(action.end);
    // The core trims only the audio the range was chosen on.
    Json base = Json::object();
    base["duration"] = action.chosen_on_duration;
    base["file_size"] = action.chosen_on_file_size;
    body["base"] = std::move(base);
    return body;
}

void run_dialog_action(App& app, const DialogAction& action) {
    switch (action.kind) {
        case DialogKind::ConfirmDeleteSound:
            send_change_by_id(app, RequestTag::for_sound(RequestKind::DeleteSound, action.sound_id), "DELETE",
                              "/api/sounds/" + std::to_string(action.sound_id), Json(), action.library);
            return;
        case DialogKind::ConfirmTrim:
            send_change_by_id(app, RequestTag::for_sound(RequestKind::TrimSound, action.sound_id), "POST",
                              "/api/sounds/trim", trim_request_body(action), action.library);
            return;
        case DialogKind::ConfirmDeleteDownloads: {
            // The request's names come from the action, so the page's selection can be emptied
            // here before they are read.
            app.converter.selected_downloads.clear();
            app.converter.selecting_downloads = false;
            Json names = Json::array();
            for (const auto& name : action.names) names.push_back(name);
            Json body = Json::object();
            body["names"] = std::move(names);
            send_api_request(app.backend, RequestTag::of(RequestKind::DeleteDownloads), "DELETE", "/api/downloads", {},
                             std::move(body));
            return;
        }
        case DialogKind::ConfirmNormalize:
            start_settings_action(app);
            app.normalizing = true;
            send_api_request(app.backend, RequestTag::of(RequestKind::NormalizeSounds), "POST", "/api/sounds/normalize",
                             {}, Json::object());
            return;
        case DialogKind::ConfirmReplaceLibrary:
            // The action must not refer into app.dialog here: the reset destroys the dialog's own
            // copy, and archive_path is read afterwards. apply_dialog_decision passes a separate
            // copy, which outlives the reset.
            app.dialog.reset();
            start_library_archive_import(app, action.archive_path, "replace");
            return;
    }
}

void apply_dialog_decision(App& app, DialogDecision decision) {
    // Without an open dialog, or with DialogDecision::None, nothing changes.
    if (!app.dialog) return;
    if (decision == DialogDecision::Cancel) {
        app.dialog.reset();
    } else if (decision == DialogDecision::Confirm) {
        app.dialog->busy = true;
        // A copy, since run_dialog_action may drop the dialog that owns the original.
        const DialogAction action = app.dialog->action;
        run_dialog_action(app, action);
    }
}

}  // namespace nb

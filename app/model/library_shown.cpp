#include "app/model/library_shown.h"

#include <utility>

#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"
#include "core/library_identity.h"

namespace nb {

namespace {

std::string with_name(std::string_view text, const std::string& name) {
    std::string out(text);
    constexpr std::string_view kName = "{name}";
    if (auto at = out.find(kName); at != std::string::npos) out.replace(at, kName.size(), name);
    return out;
}

bool is_sound_dialog(const ConfirmDialog& dialog) {
    return dialog.action.kind == DialogKind::ConfirmDeleteSound || dialog.action.kind == DialogKind::ConfirmTrim;
}

// Closes the details panel, a dialog not yet confirmed, the card menu and
// the track playing where `replaced` says they show a library replaced.
// `trim_refused`: the panel's trim was refused. Gives what the user is told,
// none when nothing closed.
template <class Replaced>
std::optional<std::string> close_what_shows(App& app, Replaced replaced, bool trim_refused) {
    std::optional<std::string> told;
    bool closed = false;
    bool trim_chosen = trim_refused;
    if (app.dialog && is_sound_dialog(*app.dialog) && replaced(app.dialog->action.library)) {
        trim_chosen = trim_chosen || app.dialog->action.kind == DialogKind::ConfirmTrim;
        // A confirmed one waits for its reply, which closes it.
        if (!app.dialog->busy) {
            app.dialog.reset();
            closed = true;
        }
    }
    if (app.detail && replaced(app.detail->sound.library)) {
        const DetailState& panel = *app.detail;
        if (panel.dirty || panel.saving) {
            told = with_name(kEditsNotSavedText, panel.sound.name);
        } else if (trim_chosen) {
            told = with_name(kTrimNotMadeText, panel.sound.name);
        }
        const bool previewing = panel.preview_until.has_value();
        app.detail.reset();
        if (previewing && app.hooks.stop_preview) app.hooks.stop_preview(app);
        closed = true;
    }
    if (app.context_menu && replaced(app.context_menu->sound.library)) {
        app.context_menu.reset();
        closed = true;
    }
    if (app.current && replaced(app.current->library)) {
        stop_playback(app);
        closed = true;
    }
    if (!told && closed) told = kShownLibraryReplacedText;
    return told;
}

bool is_change_by_id(RequestKind kind) {
    switch (kind) {
        case RequestKind::SaveSound:
        case RequestKind::DeleteSound:
        case RequestKind::Recategorize:
        case RequestKind::TrimSound:
        case RequestKind::AddToCollection:
        case RequestKind::CountPlay:
            return true;
        default:
            return false;
    }
}

void read_every_list_again(App& app) {
    reload_sounds(app);
    send_categories_reload(app);
    send_collections_reload(app);
}

}  // namespace

std::optional<std::string> listed_library(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(kLibraryField);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void stamp_listed_library(std::vector<ui::Sound>& sounds, const Json& body) {
    const std::optional<std::string> library = listed_library(body);
    for (ui::Sound& sound : sounds) sound.library = library;
}

void send_change_by_id(App& app, RequestTag tag, std::string method, std::string path, Json body,
                       const std::optional<std::string>& library) {
    if (library) {
        if (!body.is_object()) body = Json::object();
        body[kLibraryField] = *library;
    }
    tag.library = library;
    send_api_request(app.backend, std::move(tag), std::move(method), std::move(path), {}, std::move(body));
}

std::optional<std::optional<std::string>> library_of_collection_change(const App& app, const ui::Sound& sound) {
    if (sound.library && app.collections_library && *sound.library != *app.collections_library) return std::nullopt;
    return sound.library ? sound.library : app.collections_library;
}

void add_to_collection(App& app, const ui::Sound& sound, std::int64_t collection_id) {
    const auto library = library_of_collection_change(app, sound);
    if (!library) {
        app.toast = Toast{kLibraryReplacedSinceReadText, app.frame_time};
        read_every_list_again(app);
        return;
    }
    Json body = Json::object();
    body["soundId"] = sound.id;
    send_change_by_id(app, RequestTag::of(RequestKind::AddToCollection), "POST",
                      "/api/collections/" + std::to_string(collection_id) + "/sounds", std::move(body), *library);
}

void take_listed_library(App& app, const std::optional<std::string>& library, RequestKind list) {
    if (!library) return;
    if (list == RequestKind::CollectionList) app.collections_library = library;
    const bool replaced = app.library_shown && *app.library_shown != *library;
    app.library_shown = library;
    if (!replaced) return;
    auto told = close_what_shows(
        app, [&](const std::optional<std::string>& shown) { return shown && *shown != *library; }, false);
    if (told) app.toast = Toast{std::move(*told), app.frame_time};
    if (list != RequestKind::SoundList) reload_sounds(app);
    if (list != RequestKind::CategoryList) send_categories_reload(app);
    if (list != RequestKind::CollectionList) send_collections_reload(app);
}

bool take_refusal_of_replaced_library(App& app, const ApiReply& reply) {
    const RequestTag& tag = reply.tag;
    if (!is_change_by_id(tag.kind) || !tag.library || !tells_library_replaced(reply.response)) return false;
    const bool trim_refused =
        tag.kind == RequestKind::TrimSound && app.detail && app.detail->sound.id == tag.sound_id;
    // The dialog the change was confirmed in.
    if (tag.kind == RequestKind::DeleteSound || tag.kind == RequestKind::TrimSound) app.dialog.reset();
    auto told = close_what_shows(
        app, [&](const std::optional<std::string>& shown) { return shown == tag.library; }, trim_refused);
    if (!told && tag.kind != RequestKind::CountPlay) told = reply_error_text(reply, kLibraryReplacedSinceReadText);
    if (told) app.toast = Toast{std::move(*told), app.frame_time};
    read_every_list_again(app);
    return true;
}

}  // namespace nb

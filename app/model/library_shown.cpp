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

// Why a part of the window no longer shows a library it may change.
enum class Stale {
    Replaced,  // another library was put in place of its own
    Unknown,   // the window cannot tell which library its sound came from
};

// Closes the details panel, a dialog not yet confirmed, the card menu and
// the track playing where `stale` says the library of their sound is not
// one the window may change, for the reason `why`. `trim_refused`: the
// panel's trim was refused. Gives what the user is told, none when nothing
// closed.
template <class IsStale>
std::optional<std::string> close_what_shows(App& app, IsStale stale, Stale why, bool trim_refused) {
    std::optional<std::string> told;
    bool closed = false;
    bool trim_chosen = trim_refused;
    if (app.dialog && is_sound_dialog(*app.dialog) && stale(app.dialog->action.library)) {
        trim_chosen = trim_chosen || app.dialog->action.kind == DialogKind::ConfirmTrim;
        // A confirmed one waits for its reply, which closes it.
        if (!app.dialog->busy) {
            app.dialog.reset();
            closed = true;
        }
    }
    if (app.detail && stale(app.detail->sound.library)) {
        const DetailState& panel = *app.detail;
        // Of a library the window cannot tell, one text says it all.
        if (why == Stale::Replaced && (panel.dirty || panel.saving)) {
            told = with_name(kEditsNotSavedText, panel.sound.name);
        } else if (why == Stale::Replaced && trim_chosen) {
            told = with_name(kTrimNotMadeText, panel.sound.name);
        }
        const bool previewing = panel.preview_until.has_value();
        app.detail.reset();
        if (previewing && app.hooks.stop_preview) app.hooks.stop_preview(app);
        closed = true;
    }
    if (app.context_menu && stale(app.context_menu->sound.library)) {
        app.context_menu.reset();
        closed = true;
    }
    // A file of the converter's downloads played (an id below 1) is of no
    // library.
    if (app.current && app.current->id > 0 && stale(app.current->library)) {
        stop_playback(app);
        closed = true;
    }
    if (!told && closed) told = why == Stale::Unknown ? kLibraryUnknownText : kShownLibraryReplacedText;
    return told;
}

bool unknown(const std::optional<ui::LibraryRead>& library) { return !library; }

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

std::optional<ui::LibraryRead> listed_library(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(kLibraryField);
    if (it == body.end()) return std::nullopt;
    if (it->is_null()) return ui::LibraryRead{};
    if (!it->is_string()) return std::nullopt;
    return ui::LibraryRead{it->get<std::string>()};
}

std::optional<ui::LibraryRead> library_of_reply(const ApiReply& reply) {
    if (auto named = listed_library(reply.response.body)) return named;
    return reply.tag.library;
}

std::vector<ui::Sound> sounds_of_reply(const ApiReply& reply) {
    const Json& body = reply.response.body;
    auto it = body.is_object() ? body.find("sounds") : body.end();
    if (!body.is_object() || it == body.end()) return {};
    auto list = ui::sounds_from_json(*it);
    if (!list) return {};
    const std::optional<ui::LibraryRead> library = library_of_reply(reply);
    for (ui::Sound& sound : *list) sound.library = library;
    return std::move(list).value();
}

std::optional<ui::Sound> sound_of_reply(const ApiReply& reply, const Json& value) {
    auto sound = ui::sound_from_json(value);
    if (!sound) return std::nullopt;
    sound->library = library_of_reply(reply);
    return std::move(sound).value();
}

bool shows_sound(const ui::Sound& shown, std::int64_t id, const std::optional<ui::LibraryRead>& library) {
    return library && shown.id == id && shown.library == library;
}

void send_change_by_id(App& app, RequestTag tag, std::string method, std::string path, Json body,
                       std::optional<ui::LibraryRead> library) {
    if (!library) {
        // Sent with no library, the change would reach whichever library the
        // program last read, which may not be the one the sound came from.
        if (tag.kind == RequestKind::DeleteSound || tag.kind == RequestKind::TrimSound) app.dialog.reset();
        auto told = close_what_shows(app, unknown, Stale::Unknown, false);
        app.toast = Toast{told.value_or(kLibraryUnknownText), app.frame_time};
        read_every_list_again(app);
        return;
    }
    if (!body.is_object()) body = Json::object();
    body[kLibraryField] = library->identity ? Json(*library->identity) : Json(nullptr);
    tag.library = std::move(library);
    send_api_request(app.backend, std::move(tag), std::move(method), std::move(path), {}, std::move(body));
}

void add_to_collection(App& app, const ui::Sound& sound, std::int64_t collection_id) {
    if (sound.library && app.collections_library && *sound.library != *app.collections_library) {
        app.toast = Toast{kLibraryReplacedSinceReadText, app.frame_time};
        read_every_list_again(app);
        return;
    }
    Json body = Json::object();
    body["soundId"] = sound.id;
    send_change_by_id(app, RequestTag::of(RequestKind::AddToCollection), "POST",
                      "/api/collections/" + std::to_string(collection_id) + "/sounds", std::move(body), sound.library);
}

void take_listed_library(App& app, const std::optional<ui::LibraryRead>& library, RequestKind list) {
    if (!library) return;
    if (list == RequestKind::CollectionList) app.collections_library = library;
    const bool replaced = app.library_shown && *app.library_shown != *library;
    app.library_shown = library;
    auto told = close_what_shows(
        app, [&](const std::optional<ui::LibraryRead>& shown) { return shown && *shown != *library; },
        Stale::Replaced, false);
    auto told_unknown = close_what_shows(app, unknown, Stale::Unknown, false);
    if (!told) told = std::move(told_unknown);
    if (told) app.toast = Toast{std::move(*told), app.frame_time};
    if (!replaced) return;
    if (list != RequestKind::SoundList) reload_sounds(app);
    if (list != RequestKind::CategoryList) send_categories_reload(app);
    if (list != RequestKind::CollectionList) send_collections_reload(app);
}

void recheck_library_of_track(App& app) {
    if (app.current && app.current->id > 0) read_every_list_again(app);
}

bool take_refusal_of_replaced_library(App& app, const ApiReply& reply) {
    const RequestTag& tag = reply.tag;
    if (!is_change_by_id(tag.kind) || !tag.library || !tells_library_replaced(reply.response)) return false;
    const bool trim_refused =
        tag.kind == RequestKind::TrimSound && app.detail && app.detail->sound.id == tag.sound_id;
    // The dialog the change was confirmed in.
    if (tag.kind == RequestKind::DeleteSound || tag.kind == RequestKind::TrimSound) app.dialog.reset();
    auto told = close_what_shows(
        app, [&](const std::optional<ui::LibraryRead>& shown) { return shown == tag.library; }, Stale::Replaced,
        trim_refused);
    if (!told && tag.kind != RequestKind::CountPlay) told = reply_error_text(reply, kLibraryReplacedSinceReadText);
    if (told) app.toast = Toast{std::move(*told), app.frame_time};
    read_every_list_again(app);
    return true;
}

}  // namespace nb

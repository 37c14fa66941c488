#include "app/model/dispatcher.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "app/model/converter_replies.h"
#include "app/model/detail.h"
#include "app/model/library_requests.h"
#include "app/model/library_shown.h"
#include "core/library_identity.h"
#include "core/settings_store.h"
#include "base/os_error.h"

namespace nb {

// ---- Readers ----

bool reply_succeeded(const ApiReply& reply) {
    return reply.response.status >= 200 && reply.response.status <= 299;
}

namespace {

const Json* member(const Json& body, std::string_view key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

}  // namespace

std::string reply_error_text(const ApiReply& reply, std::string_view fallback) {
    const Json* error = member(reply.response.body, "error");
    // The user reads it: the system's error numbers stay in the reply.
    if (error && error->is_string()) return without_os_error_codes(error->get_ref<const std::string&>());
    return std::string(fallback);
}

std::optional<std::vector<ui::FileImportResult>> parse_import_results(const ApiReply& reply) {
    const Json* results = member(reply.response.body, "results");
    if (!results) return std::nullopt;
    auto list = ui::list_from_json(*results, &ui::file_import_result_from_json);
    if (!list) return std::nullopt;
    return std::move(list).value();
}

std::optional<std::vector<std::string>> parse_job_ids(const ApiReply& reply) {
    const Json* ids = member(reply.response.body, "jobIds");
    if (!ids || !ids->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(ids->size());
    for (const Json& id : *ids) {
        if (!id.is_string()) return std::nullopt;
        out.push_back(id.get<std::string>());
    }
    return out;
}

std::int64_t member_int(const Json& body, std::string_view key, std::int64_t fallback) {
    const Json* value = member(body, key);
    if (!value) return fallback;
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fallback;
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return fallback;
}

const char* plural_s(std::int64_t n) { return n == 1 ? "" : "s"; }

void send_categories_reload(App& app) {
    send_api_request(app.backend, RequestTag::of(RequestKind::CategoryList), "GET", "/api/categories", {}, Json());
}

void send_collections_reload(App& app) {
    send_api_request(app.backend, RequestTag::of(RequestKind::CollectionList), "GET", "/api/collections", {},
                     Json());
}

// ---- Replies of the library lists, the settings and single sounds ----

namespace {

template <class T>
std::vector<T> decoded_list(const Json& body, std::string_view key, Result<T> (*decode)(const Json&)) {
    const Json* value = member(body, key);
    if (!value) return {};
    auto list = ui::list_from_json(*value, decode);
    if (!list) return {};
    return std::move(list).value();
}

// The sound the keyboard selection is on, taken before the list changes.
std::optional<std::int64_t> selected_sound_id(const App& app) {
    if (!app.selection || *app.selection >= app.sounds.size()) return std::nullopt;
    return app.sounds[*app.selection].id;
}

// The selection stays on its sound wherever the changed list puts it; a
// sound the list no longer holds takes the selection with it.
void select_sound_again(App& app, std::optional<std::int64_t> id) {
    app.selection.reset();
    if (!id) return;
    const auto it = std::find_if(app.sounds.begin(), app.sounds.end(), [&](const ui::Sound& s) { return s.id == *id; });
    if (it != app.sounds.end()) app.selection = std::size_t(it - app.sounds.begin());
}

void on_sound_list(App& app, ApiReply& reply) {
    // Only the reply of the latest list request may change the list.
    if (reply.tag.generation != app.generation) return;
    app.sounds_loading = false;
    if (app.entrance_pending) {
        app.entrance_pending = false;
        restart_card_entrance(app);
    }
    if (!reply_succeeded(reply)) {
        app.library_error =
            reply_error_text(reply, "Request failed with status " + std::to_string(reply.response.status));
        return;
    }
    const Json& body = reply.response.body;
    const std::optional<std::int64_t> selected = selected_sound_id(app);
    app.sounds = reply.decoded.sounds ? std::move(*reply.decoded.sounds) : sounds_of_reply(reply);
    ++app.sound_lists_taken;
    app.total = member_int(body, "total", static_cast<std::int64_t>(app.sounds.size()));

    std::unordered_set<std::int64_t> ids;
    for (const auto& sound : app.sounds) ids.insert(sound.id);
    if (app.highlight_new && !app.known_ids.empty()) {
        bool marked = false;
        for (const auto& sound : app.sounds) {
            if (!app.known_ids.contains(sound.id)) {
                app.recently_added[sound.id] = app.frame_time;
                marked = true;
            }
        }
        if (marked && app.content_rect.has_area() && app.hooks.celebrate_at) {
            const Rect& r = app.content_rect;
            app.hooks.celebrate_at(app, (r.min_x + r.max_x) * 0.5f, r.min_y + 90.0f, 1.0f);
        }
        app.highlight_new = false;
    }
    app.known_ids = std::move(ids);

    app.play_queue.clear();
    for (const auto& sound : app.sounds) app.play_queue.push_back(sound.id);
    select_sound_again(app, selected);
    take_listed_library(app, listed_library(body), RequestKind::SoundList);
}

void replace_listed_sound(App& app, std::int64_t id, const ui::Sound& sound) {
    auto it = std::find_if(app.sounds.begin(), app.sounds.end(),
                           [&](const ui::Sound& s) { return shows_sound(s, id, sound.library); });
    if (it != app.sounds.end()) *it = sound;
}

// A quick change asked for from a list, a menu or the sidebar (a favourite,
// a category, a collection) shows nothing of its own when the core refuses
// it, a library that cannot be written above all: the toast says why, as it
// does for a refused drop.
void tell_refusal(App& app, const ApiReply& reply, std::string_view fallback) {
    app.toast = Toast{reply_error_text(reply, fallback), app.frame_time};
}

// The sound as it is now, which a change refused because the sound was
// changed since it was read carries, with the fields that changed.
std::optional<ui::Sound> sound_changed_since_read(const ApiReply& reply, std::vector<std::string>* changed = nullptr) {
    const Json* sound = member(reply.response.body, "sound");
    if (reply.response.status != 409 || !sound) return std::nullopt;
    auto decoded = sound_of_reply(reply, *sound);
    if (!decoded) return std::nullopt;
    const Json* fields = member(reply.response.body, "changed");
    if (changed && fields && fields->is_array()) {
        for (const Json& field : *fields) {
            if (field.is_string()) changed->push_back(field.get<std::string>());
        }
    }
    return decoded;
}

// The sound as it now is, that a refused trim carries where the refusal
// came after the library listed the sound anew (its length read from its
// file, or its audio changed elsewhere): whatever the refusal's status, the
// range is chosen again on the listing the library has.
std::optional<ui::Sound> sound_of_refusal(const ApiReply& reply) {
    const Json* sound = member(reply.response.body, "sound");
    if (reply_succeeded(reply) || !sound) return std::nullopt;
    return sound_of_reply(reply, *sound);
}

// The sound a change's successful reply carries as its body.
std::optional<ui::Sound> changed_sound(const ApiReply& reply) {
    if (!reply_succeeded(reply)) return std::nullopt;
    return sound_of_reply(reply, reply.response.body);
}

void on_save_sound(App& app, const ApiReply& reply) {
    std::int64_t id = reply.tag.sound_id;
    std::optional<ui::Sound> sound = changed_sound(reply);
    const bool own_save = is_detail_save_reply(app, reply.tag);
    if (sound) {
        replace_listed_sound(app, id, *sound);
        if (app.current && shows_sound(*app.current, id, sound->library)) app.current = *sound;
        if (app.detail && shows_sound(app.detail->sound, id, sound->library)) {
            apply_saved_sound_to_detail(app, std::move(*sound), own_save ? SoundReply::Save : SoundReply::Other);
        }
    } else if (own_save) {
        app.detail->saving = false;
        app.detail->save_seq = 0;
        app.detail->save_error = reply_error_text(reply, "Could not save changes");
        std::vector<std::string> changed;
        if (auto now = sound_changed_since_read(reply, &changed)) {
            replace_listed_sound(app, id, *now);
            apply_save_conflict_to_detail(app, std::move(*now), changed);
        }
    } else if (!reply_succeeded(reply)) {
        tell_refusal(app, reply, "Could not save the change");
    }
    send_categories_reload(app);
}

void on_delete_sound(App& app, const ApiReply& reply) {
    std::int64_t id = reply.tag.sound_id;
    if (reply_succeeded(reply)) {
        const std::optional<std::int64_t> selected = selected_sound_id(app);
        std::erase_if(app.sounds, [&](const ui::Sound& s) { return shows_sound(s, id, reply.tag.library); });
        std::erase(app.play_queue, id);
        app.total -= 1;
        select_sound_again(app, selected);
        if (app.current && shows_sound(*app.current, id, reply.tag.library)) stop_playback(app);
    } else {
        app.toast = Toast{reply_error_text(reply, "Could not delete the sound"), app.frame_time};
    }
    app.dialog.reset();
    send_categories_reload(app);
    send_collections_reload(app);
}

void on_trim_sound(App& app, const ApiReply& reply) {
    std::int64_t id = reply.tag.sound_id;
    app.dialog.reset();
    if (std::optional<ui::Sound> sound = changed_sound(reply)) {
        replace_listed_sound(app, id, *sound);
        if (app.current && shows_sound(*app.current, id, sound->library)) stop_playback(app);
        if (app.detail && shows_sound(app.detail->sound, id, sound->library)) {
            apply_saved_sound_to_detail(app, std::move(*sound), SoundReply::Trim);
        }
        return;
    }
    // Refused as chosen on other audio, or after the sound was listed anew:
    // the panel shows the sound as it is.
    if (auto now = sound_of_refusal(reply)) {
        replace_listed_sound(app, id, *now);
        apply_saved_sound_to_detail(app, std::move(*now), SoundReply::Trim);
    }
    if (app.detail && shows_sound(app.detail->sound, id, reply.tag.library)) {
        app.detail->trim_error = reply_error_text(reply, "The trim could not be applied");
    }
}

// The core kept an unreadable settings file aside: said once, where the user
// is at start-up and on the Settings screen.
void on_settings_notice(App& app, const Json& body) {
    const Json* notice = member(body, kSettingsNoticeKey);
    if (!notice || !notice->is_string()) return;
    app.toast = Toast{notice->get<std::string>(), app.frame_time};
    app.settings_status.emplace(NoticeKind::Warning, notice->get<std::string>());
    app.settings_page.status_row.reset();
}

}  // namespace

void handle_api_response(App& app, ApiReply reply) {
    const Json& body = reply.response.body;
    if (take_refusal_of_replaced_library(app, reply)) return;
    // Another library was put in place of the one the window shows: it
    // shows the one in place before anything else is asked of it.
    if (tells_library_replaced(reply.response)) {
        reload_sounds(app);
        send_categories_reload(app);
        send_collections_reload(app);
    }
    switch (reply.tag.kind) {
        case RequestKind::SoundList:
            on_sound_list(app, reply);
            return;
        case RequestKind::CategoryList:
            app.categories = decoded_list(body, "categories", &ui::category_info_from_json);
            app.library_total = member_int(body, "totalCount", 0);
            take_listed_library(app, listed_library(body), RequestKind::CategoryList);
            return;
        case RequestKind::CollectionList:
            app.collections = decoded_list(body, "collections", &ui::collection_from_json);
            take_listed_library(app, listed_library(body), RequestKind::CollectionList);
            return;
        case RequestKind::LoadSettings:
            app.settings = app_settings_from_reply(body);
            app.theme = theme_for(app, app.settings);
            app.settings_loaded = true;
            on_settings_notice(app, body);
            return;
        case RequestKind::SaveSound:
            on_save_sound(app, reply);
            return;
        case RequestKind::DeleteSound:
            on_delete_sound(app, reply);
            return;
        case RequestKind::Recategorize:
            if (reply_succeeded(reply)) {
                reload_sounds(app);
                send_categories_reload(app);
            } else {
                tell_refusal(app, reply, "Could not change the category");
            }
            return;
        case RequestKind::TrimSound:
            on_trim_sound(app, reply);
            return;
        case RequestKind::CreateCollection:
        case RequestKind::AddToCollection:
            if (!reply_succeeded(reply)) {
                const bool creating = reply.tag.kind == RequestKind::CreateCollection;
                tell_refusal(app, reply,
                             creating ? "Could not create the collection" : "Could not add the sound to the collection");
            }
            send_collections_reload(app);
            return;
        case RequestKind::NormalizeSounds:
        case RequestKind::FindDuplicates:
        case RequestKind::ExportLibrary:
        case RequestKind::ImportLibraryArchive:
        case RequestKind::ImportFiles:
        case RequestKind::ImportFilesFromSettings:
        case RequestKind::ImportLinks:
        case RequestKind::ImportStatus:
            handle_import_and_maintenance_reply(app, reply);
            return;
        case RequestKind::StartConvert:
        case RequestKind::ConvertStatus:
        case RequestKind::DownloadList:
        case RequestKind::DeleteDownloads:
        case RequestKind::AddDownloadToLibrary:
        case RequestKind::SendToResolve:
            handle_converter_response(app, reply);
            return;
        case RequestKind::SaveSettings:
        case RequestKind::CountPlay:
            return;
    }
}

void handle_api_responses(App& app, std::vector<ApiReply> replies) {
    for (ApiReply& reply : replies) handle_api_response(app, std::move(reply));
}

void drain_backend_responses(App& app) { handle_api_responses(app, drain_replies(app.backend)); }

}  // namespace nb

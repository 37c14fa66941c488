/*
 * Turns the view and filter state in `App` into library requests, and records what is pending
 * before a request goes out. reload_after_import builds on reload_sounds, whose query comes from
 * sound_list_query. List and link requests carry a number in their tag that ties a reply to the
 * request behind it, while a favourite change goes through send_change_by_id with the library its
 * sound was read from.
 */
#include "app/model/library_requests.h"

#include "app/model/dispatcher.h"
#include "app/model/library_shown.h"
#include "core/js.h"

namespace nb {

bool filters_active(const App& app) {
    return app.duration_filter != "all" || !trim_unicode_whitespace(app.search).empty();
}

QueryPairs sound_list_query(const App& app) {
    QueryPairs pairs;
    if (!app.search.empty()) pairs.emplace_back("search", app.search);
    if (!app.category.empty()) pairs.emplace_back("category", app.category);
    pairs.emplace_back("sort", app.sort);
    if (app.duration_filter != "all") pairs.emplace_back("duration", app.duration_filter);
    switch (app.view.kind) {
        case ViewKind::Favorites: pairs.emplace_back("favorites", "true"); break;
        case ViewKind::Recent: pairs.emplace_back("recent", "true"); break;
        case ViewKind::Collection: pairs.emplace_back("collection", std::to_string(app.view.collection_id)); break;
        case ViewKind::All:
        case ViewKind::Converter:
        case ViewKind::Settings: break;
    }
    pairs.emplace_back("limit", kSoundListLimit);
    return pairs;
}

void reload_sounds(App& app) {
    // Raised before the send because the tag carries it: a reply to an earlier request then bears
    // a lower number than the current one.
    app.generation += 1;
    app.sounds_loading = true;
    app.library_error.reset();
    send_api_request(app.backend, RequestTag::sound_list(app.generation), "GET", "/api/sounds", sound_list_query(app),
                     Json());
}

void reload_after_import(App& app) {
    app.highlight_new = true;
    reload_sounds(app);
    send_categories_reload(app);
}

void toggle_favorite(App& app, const ui::Sound& sound) {
    Json body = Json::object();
    body["is_favorite"] = !sound.is_favorite;
    send_change_by_id(app, RequestTag::for_sound(RequestKind::SaveSound, sound.id), "PATCH",
                      "/api/sounds/" + std::to_string(sound.id), std::move(body), sound.library);
}

double restart_card_entrance(App& app) {
    app.entered_cards.clear();
    double t = app.clock + 0.03;
    app.entrance_start = t;
    app.transition_start = t;
    return t;
}

std::optional<std::string> next_mp3_path(const std::vector<std::string>& paths, std::size_t& position) {
    // The position moves on before the test, so paths passed over are used up too: for "a.wav",
    // "B.MP3", "c.mp3" from 0, the first call gives "B.MP3" and leaves 2, the next gives "c.mp3".
    while (position < paths.size()) {
        const std::string& path = paths[position++];
        std::string lowered = js_to_lower_case(path);
        if (lowered.size() > 3 && lowered.ends_with(".mp3")) return path;
    }
    return std::nullopt;
}

std::string frame_time_text(double frame_time) { return js_number_to_string(frame_time); }

void send_link_import(App& app, const std::vector<std::string>& links, const std::string& browser) {
    std::uint64_t seq = take_request_seq(app);
    // At frame time 12.0 this is "starting-12". The row and the kept batch share it, so the batch
    // found by `seq` leads back to its row.
    std::string placeholder = "starting-" + frame_time_text(app.frame_time);

    ui::ImportJob row;
    row.id = placeholder;
    row.url = links.empty() ? std::string() : links.front();
    row.status = "pending";
    app.import_jobs.push_back(std::move(row));
    app.pending_link_batches.push_back(PendingLinkBatch{seq, placeholder, links});

    Json body = Json::object();
    body["urls"] = links;
    body["browser"] = browser;
    send_api_request(app.backend, RequestTag::with_seq(RequestKind::ImportLinks, seq), "POST", "/api/import", {},
                     std::move(body));
}

}  // namespace nb

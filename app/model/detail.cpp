#include "app/model/detail.h"

#include <algorithm>
#include <cmath>

#include "app/model/confirm_dialog.h"
#include "app/model/format.h"
#include "app/model/library_shown.h"
#include "core/safety.h"

namespace nb {

namespace {

constexpr double kShortestTrim = 0.05;
constexpr double kRangeTolerance = 0.000001;

// What the save sends for an edit buffer loaded composed from `stored`.
std::string as_stored(const std::string& edited, const std::string& stored) {
    return edited == nfc(stored) ? stored : edited;
}

void reload_buffers(DetailState& state) {
    reset_detail_edits(state);
    const double duration = state.sound.duration;
    if (!std::isnan(state.trim_end) && !std::isnan(duration)) state.trim_end = std::min(state.trim_end, duration);
}

}  // namespace

DetailState new_detail_state(ui::Sound sound, double opened_at) {
    DetailState state;
    state.trim_end = sound.duration;
    state.sound = std::move(sound);
    state.opened_at = opened_at;
    reset_detail_edits(state);
    return state;
}

void reset_detail_edits(DetailState& state) {
    state.edit_name = nfc(state.sound.name);
    state.edit_category = nfc(state.sound.category);
    state.edit_tags.clear();
    for (const auto& tag : state.sound.tags) state.edit_tags.push_back(nfc(tag));
    state.edit_description = nfc(state.sound.description.value_or(std::string()));
    state.dirty = false;
    state.save_error.reset();
}

void apply_saved_sound_to_detail(App& app, ui::Sound sound, SoundReply how) {
    if (!app.detail || app.detail->sound.id != sound.id) return;
    DetailState& state = *app.detail;
    state.sound = std::move(sound);
    switch (how) {
        case SoundReply::Trim:
            state.trim_start = 0.0;
            state.trim_end = state.sound.duration;
            return;
        case SoundReply::Save:
            // Text typed while the save ran is newer than what was saved.
            if (!state.edited_since_save) reload_buffers(state);
            state.saving = false;
            state.saved = true;
            state.save_seq = 0;
            return;
        case SoundReply::Other:
            if (!state.dirty) reload_buffers(state);
            return;
    }
}

bool is_detail_save_reply(const App& app, const RequestTag& tag) {
    return app.detail && app.detail->saving && app.detail->sound.id == tag.sound_id && app.detail->save_seq == tag.seq;
}

void mark_detail_edited(DetailState& state) {
    state.dirty = true;
    state.edited_since_save = true;
}

void send_detail_save(App& app) {
    if (!app.detail) return;
    DetailState& state = *app.detail;
    state.saving = true;
    state.save_error.reset();
    state.edited_since_save = false;
    state.save_seq = take_request_seq(app);
    const ui::Sound& stored = state.sound;
    Json tags = Json::array();
    for (const auto& tag : state.edit_tags) {
        auto same = std::find_if(stored.tags.begin(), stored.tags.end(), [&](const std::string& t) { return nfc(t) == tag; });
        tags.push_back(same != stored.tags.end() ? *same : tag);
    }
    Json body = Json::object();
    body["name"] = as_stored(state.edit_name, stored.name);
    body["category"] = as_stored(state.edit_category, stored.category);
    body["description"] = as_stored(state.edit_description, stored.description.value_or(std::string()));
    body["tags"] = std::move(tags);
    RequestTag tag = RequestTag::for_sound(RequestKind::SaveSound, state.sound.id);
    tag.seq = state.save_seq;
    send_change_by_id(app, std::move(tag), "PATCH", "/api/sounds/" + std::to_string(state.sound.id), std::move(body),
                      state.sound.library);
}

const std::vector<std::string>& builtin_categories() {
    static const std::vector<std::string> names = {"Ambience",     "Foley",   "Transitions", "Cinematic",
                                                   "UI / Digital", "Musical", "Realistic",   "Vocals"};
    return names;
}

std::vector<std::string> category_options(std::string_view current) {
    std::vector<std::string> options = builtin_categories();
    if (std::find(options.begin(), options.end(), current) == options.end()) options.emplace_back(current);
    return options;
}

bool can_add_tag(const DetailState& state) { return !trim_unicode_whitespace(state.new_tag).empty(); }

bool add_new_tag(DetailState& state) {
    const std::string tag(trim_unicode_whitespace(state.new_tag));
    if (tag.empty()) return false;
    if (std::find(state.edit_tags.begin(), state.edit_tags.end(), tag) != state.edit_tags.end()) return false;
    state.edit_tags.push_back(tag);
    state.new_tag.clear();
    mark_detail_edited(state);
    return true;
}

void remove_tag(DetailState& state, std::size_t index) {
    if (index >= state.edit_tags.size()) return;
    state.edit_tags.erase(state.edit_tags.begin() + static_cast<std::ptrdiff_t>(index));
    mark_detail_edited(state);
}

bool trim_range_edited(const DetailState& state) {
    // A start that is not a number counts as edited.
    if (!(state.trim_start == 0.0)) return true;
    return std::fabs(state.trim_end - state.sound.duration) > kRangeTolerance;
}

void set_trim_start(DetailState& state, double value) {
    state.trim_start = std::max(std::min(value, state.trim_end - kShortestTrim), 0.0);
}

void set_trim_end(DetailState& state, double value) {
    state.trim_end = std::min(std::max(value, state.trim_start + kShortestTrim), state.sound.duration);
}

ConfirmDialog trim_confirm_dialog(const DetailState& state) {
    DialogAction action;
    action.kind = DialogKind::ConfirmTrim;
    action.sound_id = state.sound.id;
    action.start = state.trim_start;
    action.end = state.trim_end;
    action.library = state.sound.library;
    return new_confirm_dialog("Apply trim?",
                              "This replaces the original file with the " +
                                  format_duration(state.trim_end - state.trim_start) +
                                  " selection. It cannot be undone.",
                              "Apply trim", std::move(action));
}

}  // namespace nb

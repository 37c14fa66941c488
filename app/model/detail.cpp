/*
 * Keeps the detail panel's edit buffers, trim range and save state in step with the sound it
 * shows. Buffers hold composed (NFC) text, and edits_from remembers the stored values they were
 * loaded from; comparing the two decides what a Save sends and what it names as its base. A Save
 * carries a number that ties its reply to the panel. Replies then go through
 * apply_saved_sound_to_detail or apply_save_conflict_to_detail, which replace the sound while
 * keeping text the user typed meanwhile.
 */
#include "app/model/detail.h"

#include <algorithm>
#include <cmath>

#include "app/model/confirm_dialog.h"
#include "app/model/format.h"
#include "app/model/library_shown.h"
#include "base/text.h"
#include "core/safety.h"
#include "core/sound_time/trim_handles.h"

namespace nb {

namespace {

// A trim end closer than this to the duration counts as the whole sound.
constexpr double kRangeTolerance = 0.000001;

DetailFields fields_of(const ui::Sound& sound) { return {sound.name, sound.category, sound.tags, sound.description}; }

// Compares duration and file size, the same two values a trim request sends as its base; the audio
// itself is not read.
bool same_audio(const ui::Sound& a, const ui::Sound& b) {
    return a.duration == b.duration && a.file_size == b.file_size;
}

// The range was chosen on audio the sound no longer has: it starts again
// from the whole of the audio the panel shows now.
void forget_trim_range(DetailState& state, bool range_chosen) {
    state.trim_start = 0.0;
    state.trim_end = state.sound.duration;
    // If the range still covered the whole sound, nothing the user chose is lost and no message is
    // needed.
    if (range_chosen) {
        state.trim_error =
            "This sound's audio was changed elsewhere, so the range you chose was cleared. Choose it again on the "
            "sound as it is now.";
    }
}

std::vector<std::string> composed(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& text : texts) out.push_back(nfc(text));
    return out;
}

// Which buffers hold an edit of the field they were loaded from.
struct EditedFields {
    bool name = false, category = false, tags = false, description = false;
    bool any() const { return name || category || tags || description; }
};

// The stored side is composed before comparing, because the buffers are. Otherwise a name stored
// with a separate accent mark would look edited as soon as the panel opened.
EditedFields edited_fields(const DetailState& state) {
    const DetailFields& from = state.edits_from;
    return {state.edit_name != nfc(from.name), state.edit_category != nfc(from.category),
            state.edit_tags != composed(from.tags), state.edit_description != nfc(from.description.value_or(""))};
}

// The Save's body: each field whose buffer was edited, and under "base" each
// such field as the buffer was loaded from it. A tag the user left as it
// was goes back in its stored form. Sets what `edits_from` becomes once the
// Save is stored.
Json detail_save_body(DetailState& state) {
    const DetailFields& from = state.edits_from;
    const EditedFields edited = edited_fields(state);
    DetailFields after = from;
    Json body = Json::object();
    Json base = Json::object();
    if (edited.name) {
        body["name"] = after.name = state.edit_name;
        base["name"] = from.name;
    }
    if (edited.category) {
        body["category"] = after.category = state.edit_category;
        base["category"] = from.category;
    }
    if (edited.description) {
        body["description"] = state.edit_description;
        after.description = state.edit_description;
        // A sound without a description is sent as null, which keeps it distinct from one with an
        // empty description.
        base["description"] = from.description ? Json(*from.description) : Json(nullptr);
    }
    if (edited.tags) {
        after.tags.clear();
        for (const auto& tag : state.edit_tags) {
            // The buffer holds the composed form, so each tag is matched through nfc. An untouched
            // tag stored in decomposed form is sent back exactly as stored, and only a new tag
            // goes out as the buffer has it.
            auto same =
                std::find_if(from.tags.begin(), from.tags.end(), [&](const std::string& t) { return nfc(t) == tag; });
            after.tags.push_back(same != from.tags.end() ? *same : tag);
        }
        body["tags"] = after.tags;
        base["tags"] = from.tags;
    }
    body["base"] = std::move(base);
    // Held aside until the reply: edits_from must keep describing the old values in case the Save
    // is refused.
    state.edits_from_after_save = std::move(after);
    return body;
}

// "tags" is plural even alone: {"tags"} gives "This sound's tags were changed", {"name"} gives
// "This sound's name was changed", and an empty list gives "This sound was changed".
std::string changed_fields_text(const std::vector<std::string>& changed) {
    const std::string list = joined_with_and(changed);
    const bool plural = changed.size() > 1 || (changed.size() == 1 && changed[0] == "tags");
    return (list.empty() ? std::string("This sound was") : "This sound's " + list + (plural ? " were" : " was")) +
           " changed elsewhere since the panel showed it, so nothing was saved. Save again to keep your changes "
           "instead.";
}

void reload_buffers(DetailState& state) {
    reset_detail_edits(state);
    const double duration = state.sound.duration;
    // Keeps the trim end inside the sound: an end of 10 with a duration of 8 becomes 8. NaN on
    // either side is left alone, since comparing with it would decide nothing.
    if (!std::isnan(state.trim_end) && !std::isnan(duration)) state.trim_end = std::min(state.trim_end, duration);
}

}  // namespace

DetailState new_detail_state(ui::Sound sound, double opened_at) {
    DetailState state;
    // Read before the sound is moved into the state on the next line.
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
    state.edits_from = fields_of(state.sound);
    state.dirty = false;
    state.save_error.reset();
}

void apply_saved_sound_to_detail(App& app, ui::Sound sound, SoundReply how) {
    if (!app.detail || !shows_sound(app.detail->sound, sound.id, sound.library)) return;
    DetailState& state = *app.detail;
    // Both values compare against the sound shown so far, so they must be taken before it is
    // replaced. Afterwards, an untouched end of 10 beside a new duration of 8 would pass for a
    // chosen range.
    const bool range_chosen = trim_range_edited(state);
    const bool other_audio = !same_audio(state.sound, sound);
    state.sound = std::move(sound);
    switch (how) {
        // Returns before the check for other audio: a trim changes the audio itself, and must not
        // be reported as a change made elsewhere. The text buffers are not touched.
        case SoundReply::Trim:
            state.trim_start = 0.0;
            state.trim_end = state.sound.duration;
            state.trim_error.reset();
            return;
        // Without newer typing the buffers reload from the stored sound. With it, buffers and
        // dirty stay, and edits_from moves on to what this Save stored, so the next Save sends
        // only the later edits.
        case SoundReply::Save:
            // Text typed while the save ran is newer than what was saved.
            if (!state.edited_since_save) reload_buffers(state);
            else state.edits_from = std::move(state.edits_from_after_save);
            state.saving = false;
            state.saved = true;
            state.save_seq = 0;
            break;
        case SoundReply::Other:
            // Unsaved edits keep their buffers and edits_from, so the next Save still names the
            // values those edits started from.
            if (!state.dirty) reload_buffers(state);
            break;
    }
    if (other_audio) forget_trim_range(state, range_chosen);
}

void apply_save_conflict_to_detail(App& app, ui::Sound sound, const std::vector<std::string>& changed) {
    if (!app.detail || !shows_sound(app.detail->sound, sound.id, sound.library)) return;
    DetailState& state = *app.detail;
    // Has to run before edits_from is replaced below, since that is what the buffers are compared
    // with.
    const EditedFields edited = edited_fields(state);
    const bool range_chosen = trim_range_edited(state);
    const bool other_audio = !same_audio(state.sound, sound);
    state.sound = std::move(sound);
    // What the user typed stays; every other field shows the sound as it is.
    if (!edited.name) state.edit_name = nfc(state.sound.name);
    if (!edited.category) state.edit_category = nfc(state.sound.category);
    if (!edited.tags) state.edit_tags = composed(state.sound.tags);
    if (!edited.description) state.edit_description = nfc(state.sound.description.value_or(""));
    // The next Save names these newer values as its base, which is how saving again can put the
    // user's text over them.
    state.edits_from = fields_of(state.sound);
    // Worked out anew, because a typed value may now equal the stored one.
    state.dirty = edited_fields(state).any();
    state.save_error = changed_fields_text(changed);
    if (other_audio) forget_trim_range(state, range_chosen);
}

// The number tells the latest Save's reply from that of an earlier one for the same sound.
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
    state.save_error.reset();
    // Cleared before sending; mark_detail_edited sets it again if the user types while the Save
    // runs.
    state.edited_since_save = false;
    Json body = detail_save_body(state);
    // The body holds "base" in every case, so a size of one means no field was edited.
    if (body.size() == 1) {
        // Every buffer is back to what it was loaded from: nothing to store.
        state.dirty = false;
        state.saved = true;
        return;
    }
    state.saving = true;
    state.save_seq = take_request_seq(app);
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
    // A category outside the built-in list is appended, so the current one can be offered too.
    if (std::find(options.begin(), options.end(), current) == options.end()) options.emplace_back(current);
    return options;
}

bool can_add_tag(const DetailState& state) { return !trim_unicode_whitespace(state.new_tag).empty(); }

bool add_new_tag(DetailState& state) {
    const std::string tag(trim_unicode_whitespace(state.new_tag));
    if (tag.empty()) return false;
    // A duplicate is refused and stays in the input box, which is cleared only after a tag is
    // added.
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
    // With NaN as the end or the duration this comparison is false, so an unknown duration alone
    // does not count as an edit.
    return std::fabs(state.trim_end - state.sound.duration) > kRangeTolerance;
}

void set_trim_start(DetailState& state, double value) {
    // The limit at zero is applied last and wins: if the end lies closer to zero than
    // kShortestTrimSeconds, the start becomes 0 and the range is shorter than that.
    state.trim_start = std::max(std::min(value, state.trim_end - kShortestTrimSeconds), 0.0);
}

void set_trim_end(DetailState& state, double value) {
    // The duration wins over the shortest length: in a sound of 10 seconds, a value of 12 gives
    // 10.
    state.trim_end = std::min(std::max(value, state.trim_start + kShortestTrimSeconds), state.sound.duration);
}

ConfirmDialog trim_confirm_dialog(const DetailState& state) {
    DialogAction action;
    action.kind = DialogKind::ConfirmTrim;
    action.sound_id = state.sound.id;
    action.start = state.trim_start;
    action.end = state.trim_end;
    action.library = state.sound.library;
    // Recorded with the range, so the request can name the audio it was chosen on even if the
    // panel's sound changes while the dialog is open.
    action.chosen_on_duration = state.sound.duration;
    action.chosen_on_file_size = state.sound.file_size;
    return new_confirm_dialog("Apply trim?",
                              "This replaces the original file with the " +
                                  format_duration(state.trim_end - state.trim_start) +
                                  " selection. It cannot be undone.",
                              "Apply trim", std::move(action));
}

}  // namespace nb

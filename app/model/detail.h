#pragma once
// The detail panel's state: how it is built, edited, saved and trimmed, and
// how replies of the core change it. Drawing belongs to the panel itself.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app.h"

namespace nb {

// A panel for the sound: no trim preview, trim range 0 to the sound's
// duration, all flags false, buffers loaded from the sound.
DetailState new_detail_state(ui::Sound sound, double opened_at);

// Loads the edit buffers from the panel's sound, composed (imports store names
// decomposed, and an editor shows what the rows show), clears the
// unsaved-edits mark and the save error.
void reset_detail_edits(DetailState& state);

// Which reply brought a sound back to the panel.
enum class SoundReply {
    Save,   // the reply of the panel's own Save
    Trim,   // the reply of a trim
    Other,  // any other sound reply (the favourite toggle)
};

// Merges a sound sent back by the core into the open panel when it shows that
// sound of that library (shows_sound, library_shown.h). A trim changes the
// sound and the range (0 to the new duration) only. The Save's own reply
// ends the saving state as saved and reloads the buffers unless something
// was typed after Save was pressed; any other reply reloads them only while
// nothing is unsaved. A sound whose audio (its duration or
// size) is not the one the panel showed clears a range chosen on that audio,
// and says so.
void apply_saved_sound_to_detail(App& app, ui::Sound sound, SoundReply how);

// The panel's Save was refused because the fields `changed` of the sound
// were changed elsewhere since the panel showed them; `sound` is the sound as
// it is now, taken only by a panel that shows it of its library. What the
// user typed stays, unsaved, every other field shows the sound as it is, and
// the panel says what happened; a second Save puts the user's changes in
// place of the other ones.
void apply_save_conflict_to_detail(App& app, ui::Sound sound, const std::vector<std::string>& changed);

// True when a SaveSound reply with `tag` answers the open panel's running Save.
bool is_detail_save_reply(const App& app, const RequestTag& tag);

// Marks an edit of a buffer (name, category, tags, description).
void mark_detail_edited(DetailState& state);

// Sends the fields whose buffers were edited with PATCH "/api/sounds/{id}",
// each with the value it was loaded from as its base, and marks the panel as
// saving; the reply is matched by the tag's number. A field changed
// elsewhere since is then refused, never undone, and one the user left is
// not sent at all. With no buffer edited any more nothing is sent: the
// panel is saved.
void send_detail_save(App& app);

// The eight top-level categories offered by the category field, in order.
const std::vector<std::string>& builtin_categories();

// The category field's options: the eight, and the current text as a ninth
// when it is none of them.
std::vector<std::string> category_options(std::string_view current);

// Adds `new_tag` without white space at its ends unless it is empty or
// already a tag (exact comparison); gives whether it was added (the field
// is emptied then).
bool add_new_tag(DetailState& state);

// The new tag's text is more than white space.
bool can_add_tag(const DetailState& state);

// Removes the tag at `index` (nothing for an index past the end).
void remove_tag(DetailState& state, std::size_t index);

// The range differs from the whole sound.
bool trim_range_edited(const DetailState& state);

// Slider changes: the start stays 0.05 s before the end and not below 0; the
// end 0.05 s after the start and not past the duration.
void set_trim_start(DetailState& state, double value);
void set_trim_end(DetailState& state, double value);

// The "Apply trim?" confirmation for the panel's range, which keeps the
// audio the range was chosen on.
ConfirmDialog trim_confirm_dialog(const DetailState& state);

}  // namespace nb

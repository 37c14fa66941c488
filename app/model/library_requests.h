#pragma once
// Turning the interface's state into library requests, and the small walks
// that keep the list view and the import rows moving.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/model/app.h"
#include "app/model/backend.h"
#include "app/model/records.h"

namespace nb {

// The list never asks for more than this many sounds; there is no paging.
inline constexpr const char* kSoundListLimit = "5000";

// True when the duration filter is not "all" or the search text holds more
// than white space. Category, sort and view do not count.
bool filters_active(const App& app);

// The query pairs of the sound list for the current view and filters, in the
// order they are sent.
QueryPairs sound_list_query(const App& app);

// Raises the list generation, marks the list as loading, clears the library
// error and asks for the list (tag SoundList with the new generation).
void reload_sounds(App& app);

// After an import: highlight the sounds not seen before, reload the list and
// the categories.
void reload_after_import(App& app);

// Asks the core to flip the sound's favourite mark; the list changes when the
// saved sound comes back.
void toggle_favorite(App& app, const ui::Sound& sound);

// Restarts the entrance of every card 0.03 s from now on the animation clock
// and gives that start time.
double restart_card_entrance(App& app);

// From `position`, the next path whose lower-cased text is longer than three
// bytes and ends with ".mp3", as it was written. `position` moves past it.
std::optional<std::string> next_mp3_path(const std::vector<std::string>& paths, std::size_t& position);

// Sends a batch of links to the link import: adds the batch's placeholder row
// (id "starting-" and the frame time, the first link, status "pending"),
// keeps the batch until its reply arrives and sends POST "/api/import" with
// {"urls", "browser"}. The reply is matched to the batch by the tag's number.
void send_link_import(App& app, const std::vector<std::string>& links, const std::string& browser);

// The frame time in the ids of placeholder and error rows: plain decimal with
// the fewest digits that read back (12.0 gives "12").
std::string frame_time_text(double frame_time);

}  // namespace nb

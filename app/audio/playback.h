#pragma once
// The player as the user sees it: one current track with a play queue made
// from the shown list, play and pause, previous and next, seeking, looping,
// counting plays in the library, the level that drives the visualiser, and
// the hover preview of a card or row. Everything runs on the interface
// thread, inside the frame.
#include <functional>
#include <optional>
#include <string_view>

#include "app/model/app.h"

namespace nb {

// The length of a track as the window shows it and its seek bar spans: the
// sound's listed length, which counts its decoded samples as the player's
// position does (SoundClock), whatever the file's header states. `stated`,
// the length the file states, only for a file the library does not list (a
// converter's download, listed at 0), which ffmpeg has just written whole.
double track_length(const ui::Sound& sound, double stated);

// How far `sound` has played, 0..1, as its card, its row, the details panel
// and the transport bar show it: the current track's position over its
// length (App::position, App::duration); 0 for any other sound.
float played_fraction(const App& app, const ui::Sound& sound);

// Connects the model's hooks to the player (stopping the main sink).
void install_player_hooks(AppHooks& hooks);

// Makes the sound the current track and plays it from the start at the
// App's volume. A failure goes to standard error and leaves the sound
// current but not playing, with duration 0. With `count_play` and an id
// above 0 the play is counted in the library, whether or not it started.
void play_sound(App& app, ui::Sound sound, bool count_play);

// Plays a sound of the shown list and makes that list the play queue; on the
// current track it pauses or resumes instead.
void play_from_list(App& app, const ui::Sound& sound);

// The previous (-1) or next (+1) queued sound that is still listed.
void play_adjacent(App& app, int step);

// Pauses or resumes the current track; one that has ended starts again from
// the beginning.
void toggle_playback(App& app);

// Moves the playhead to `seconds` of the sound's time (never past its
// length); a paused track stays paused, and a track that has ended is
// reopened paused at that place.
void seek_to(App& app, double seconds);

// The level 0..1 that the visualiser aims at now (before smoothing).
float playback_level_target(const App& app);

// The toolkit's value animation: the value shown under `id`, moving linearly
// to `target` over `seconds` each time the target changes.
using AnimateValue = std::function<float(std::string_view id, float target, double seconds)>;

// playback_level_target smoothed over 0.12 s by the toolkit's animation.
float playback_level(const App& app, const AnimateValue& animate);

// Follows the main sink once a frame while a track plays. True when the next
// frame must be drawn (the playhead moves). A track whose file could not be
// read on stops where it was, with the reason shown.
bool update_playback(App& app);

// Times the hover preview once a frame. Answers the delay in seconds after
// which a repaint is wanted, or none.
std::optional<double> update_hover_preview(App& app);

}  // namespace nb

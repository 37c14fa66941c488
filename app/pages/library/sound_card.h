#pragma once
// One sound card of the library grid: the tinted art panel with the
// waveform and the length, the name, the category badge and tags, and the
// heart, actions and play buttons; hover, press, playing, selected, marked
// and just-imported looks. Also what the list rows share with it: the
// handling of clicks, drags, hovers and right clicks on a sound, and the
// colours of every waveform of the library.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "app/kit/ui.h"
#include "app/model/app.h"
#include "app/paint/waveform.h"

namespace nb {

// Draws the card of `sound` (at `index` in the shown list) into `rect` at
// opacity `opacity` and carries out what the pointer did to it. A card
// `at_rest` is not moved or scaled after it is painted.
void show_sound_card(App& app, Ui& ui, const Rect& rect, const ui::Sound& sound, std::size_t index, float opacity,
                     bool at_rest);

// The part of a card's or row's handling that is not its buttons: the hover
// preview, a drag carrying the file out, a click selecting the sound (Shift
// marks it, otherwise the detail panel opens) and a right click opening the
// context menu. `over_button` is true while the pointer is over one of the
// item's own buttons.
void handle_card_response(App& app, const Response& response, const ui::Sound& sound, std::size_t index,
                          bool over_button);

// The colours of a library waveform for the waveformColor setting: on a
// tinted art panel (`color_panel`) the default style is brighter.
WaveformColors waveform_colors(const App& app, std::string_view category, bool color_panel);

// The colours all faded by f.
WaveformColors faded_waveform_colors(const WaveformColors& colors, float f);

// The heart's click: sparkles when the sound becomes a favourite (with
// celebrations on and motion), then the request to flip the mark.
void click_favorite(App& app, const ui::Sound& sound, float cx, float cy);

// Opens the sound's context menu at (x, y), replacing a menu of another sound.
void open_sound_menu(App& app, const ui::Sound& sound, float x, float y);

// Names the centres of an item's places for scripted clicks: `base` plus
// each suffix ("card-3", "card-3-play").
void register_script_targets(const std::string& base, std::initializer_list<std::pair<const char*, Rect>> places);

// The main sink's level, smoothed by the toolkit's animation (0 while paused).
float card_playback_level(App& app, Ui& ui);

}  // namespace nb

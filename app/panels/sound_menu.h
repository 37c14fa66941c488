#pragma once
// The context menu of a sound (play, favourite, details, collections,
// re-categorize, copy path, reveal, delete) drawn while the App has one open,
// and the rows of the library toolbar's Import menu.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

inline constexpr float kSoundMenuWidth = 210.0f;

// The estimated height the placement allows for: 224, and 28 a collection
// plus 33 for the separator and header when there are collections.
float sound_menu_height(std::size_t collections);

// Where the menu's top-left corner goes for an anchor: flipped left or up
// when it would pass the screen's right or bottom edge (8 px kept), never
// less than 8 from the left and top.
std::pair<float, float> sound_menu_origin(float anchor_x, float anchor_y, float height, const Rect& screen);

// What a row of the menu chose.
struct SoundMenuChoice {
    std::optional<std::string> action;  // "play", "fav", "details", "recat", "copy", "finder", "delete"
    std::optional<std::int64_t> collection;
};

// The rows, in the current layout.
SoundMenuChoice show_sound_menu_items(Ui& ui, float width, bool is_favorite, const std::vector<ui::Collection>& collections);

// Carries out a chosen row for the menu's sound (the menu is closed first).
void run_sound_menu_choice(App& app, const SoundMenuChoice& choice);

// The frame's step: draws the open menu and carries out its choice, or
// closes it on a press outside it.
void show_sound_context_menu(App& app, Ui& ui);

}  // namespace nb

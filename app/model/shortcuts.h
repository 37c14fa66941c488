#pragma once
// The library's keyboard: moving the selection through the grid or list,
// opening, playing and favouriting the selected sound, previous and next
// track, focusing the search box, and an Escape that closes whatever lies on
// top. Decided from the App and the frame's key presses alone, so it runs
// without a window; the frame passes the presses and whether a text field
// holds the keyboard.
#include <cstdint>
#include <functional>
#include <vector>

#include "app/model/app.h"
#include "platform/gui/raw_input.h"

namespace nb {

struct KeyPress {
    gui::Key key = gui::Key::Escape;
    gui::Modifiers modifiers;
};

// The presses among the frame's events, in order (repeats included, releases
// left out).
std::vector<KeyPress> key_presses(const std::vector<gui::InputEvent>& events);

// What the keys set in motion beyond the App's own fields. An empty action
// does nothing.
struct ShortcutActions {
    std::function<void(App&, const ui::Sound&)> open_detail;
    std::function<void(App&)> close_detail;
    std::function<void(App&, const ui::Sound&)> play_from_list;
    std::function<void(App&)> toggle_playback;
    std::function<void(App&, int step)> play_adjacent;
    std::function<void(App&, const ui::Sound&)> toggle_favorite;
    std::function<void(App&)> reload_sounds;
};

// Acts on the presses in order. `text_focus`: a text field has the keyboard.
void handle_shortcuts(App& app, const std::vector<KeyPress>& presses, bool text_focus,
                      const ShortcutActions& actions);

// The selection after an arrow key from `selected` in a list of `count`
// sounds (count > 0), `columns` per row in the grid (1 in list mode).
std::size_t moved_selection(std::size_t selected, std::size_t count, gui::Key arrow, unsigned columns);

}  // namespace nb

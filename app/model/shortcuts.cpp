/*
 * Turns one frame's key presses into changes of the App's own fields or calls to the supplied
 * actions. The caller filters raw events with key_presses and hands the result to
 * handle_shortcuts, which walks it in order: command-K asks for search focus, Escape goes to
 * escape, and other keys reach act unless something blocks them. Selection is an index into
 * app.sounds that can outlive the list it was made for, so it is checked against the current size
 * before a sound is read through it.
 */
#include "app/model/shortcuts.h"

#include <algorithm>

namespace nb {

namespace {

using gui::Key;

// Gates the arrows, Home, End, slash and command-K. Enter, Space, the brackets and F do not ask,
// so they still act in the two views without a list.
bool shows_sound_list(const View& view) {
    return view.kind != ViewKind::Converter && view.kind != ViewKind::Settings;
}

bool is_arrow(Key key) {
    return key == Key::ArrowDown || key == Key::ArrowUp || key == Key::ArrowLeft || key == Key::ArrowRight;
}

void call(const std::function<void(App&)>& action, App& app) {
    if (action) action(app);
}

void select(App& app, std::size_t index) {
    app.selection = index;
    app.scroll_to_selection = true;
}

// The first of these that applies happens, and only it.
void escape(App& app, bool text_focus, const ShortcutActions& actions) {
    // A busy dialog stays open, and the Escape goes on to the next branch that applies.
    if (app.dialog && !app.dialog->busy) {
        app.dialog.reset();
    } else if (app.context_menu) {
        app.context_menu.reset();
    } else if (app.import_menu_open) {
        app.import_menu_open = false;
        app.import_links_mode = false;
        app.import_links_text.clear();
    } else if (app.detail) {
        call(actions.close_detail, app);
    } else if (text_focus && !app.search.empty()) {
        // Cleared before the reload, so the action finds the query already empty.
        app.search.clear();
        call(actions.reload_sounds, app);
    }
}

// The selected sound, when the selection still points into the list.
const ui::Sound* selected_sound(const App& app) {
    // The pointer leads into app.sounds and dies with any change to that vector.
    if (!app.selection || *app.selection >= app.sounds.size()) return nullptr;
    return &app.sounds[*app.selection];
}

void act(App& app, Key key, const ShortcutActions& actions) {
    const std::size_t n = app.sounds.size();
    const bool list_view = shows_sound_list(app.view);
    if (is_arrow(key)) {
        if (n == 0 || !list_view) return;
        if (!app.selection) return select(app, 0);
        // List mode counts as one column, so there left and right move by one just as up and down
        // do.
        const unsigned columns = app.settings.view_mode == "list" ? 1u : std::max(app.grid_columns, 1u);
        return select(app, moved_selection(*app.selection, n, key, columns));
    }
    switch (key) {
        case Key::Home:
            // Home and End only move an existing selection, while an arrow key also creates one at
            // index 0.
            if (n > 0 && list_view && app.selection) select(app, 0);
            break;
        case Key::End:
            if (n > 0 && list_view && app.selection) select(app, n - 1);
            break;
        case Key::Enter:
            // The action gets a copy: it may change app.sounds through the App, which would leave
            // a reference into the list dangling.
            if (const ui::Sound* s = selected_sound(app); s && actions.open_detail) actions.open_detail(app, ui::Sound(*s));
            break;
        case Key::Space:
            // An index past the end still counts as a selection here, so Space then does nothing;
            // F falls back to the current sound in that case.
            if (app.selection) {
                if (const ui::Sound* s = selected_sound(app); s && actions.play_from_list)
                    actions.play_from_list(app, ui::Sound(*s));
            } else if (app.current) {
                call(actions.toggle_playback, app);
            }
            break;
        case Key::OpenBracket:
            if (actions.play_adjacent) actions.play_adjacent(app, -1);
            break;
        case Key::CloseBracket:
            if (actions.play_adjacent) actions.play_adjacent(app, +1);
            break;
        case Key::F:
            if (const ui::Sound* s = selected_sound(app)) {
                if (actions.toggle_favorite) actions.toggle_favorite(app, ui::Sound(*s));
            } else if (app.current) {
                // Looked up by id because the current sound need not be in the list; if it is
                // absent, F does nothing.
                const auto listed = std::find_if(app.sounds.begin(), app.sounds.end(),
                                                 [&](const ui::Sound& s) { return s.id == app.current->id; });
                if (listed != app.sounds.end() && actions.toggle_favorite) actions.toggle_favorite(app, ui::Sound(*listed));
            }
            break;
        case Key::Slash:
            if (list_view) app.focus_search = true;
            break;
        default: break;
    }
}

}  // namespace

std::vector<KeyPress> key_presses(const std::vector<gui::InputEvent>& events) {
    std::vector<KeyPress> presses;
    for (const auto& e : events) {
        if (e.kind == gui::InputEvent::Kind::Key && e.pressed) presses.push_back(KeyPress{e.key, e.modifiers});
    }
    return presses;
}

// Works in signed numbers so that a step above the first row goes negative instead of wrapping.
// With 10 sounds in 4 columns, up from 1 gives -3 and lands on 0, down from 8 gives 12 and lands
// on 9. A count of 0 would put the clamp's upper bound below its lower one, which is why act
// returns early on an empty list.
std::size_t moved_selection(std::size_t selected, std::size_t count, Key arrow, unsigned columns) {
    const auto i = static_cast<std::int64_t>(selected);
    const auto c = static_cast<std::int64_t>(std::max(columns, 1u));
    std::int64_t next = i;
    switch (arrow) {
        case Key::ArrowDown: next = i + c; break;
        case Key::ArrowUp: next = i - c; break;
        case Key::ArrowRight: next = i + 1; break;
        case Key::ArrowLeft: next = i - 1; break;
        default: break;
    }
    return static_cast<std::size_t>(std::clamp<std::int64_t>(next, 0, static_cast<std::int64_t>(count) - 1));
}

void handle_shortcuts(App& app, const std::vector<KeyPress>& presses, bool text_focus,
                      const ShortcutActions& actions) {
    if (presses.empty()) return;
    // Taken once, before any key acts: an Escape that closes the dialog does
    // not free the keys after it in the same frame.
    const bool overlay_open = app.dialog.has_value() || app.context_menu.has_value();
    for (const KeyPress& press : presses) {
        const gui::Modifiers& m = press.modifiers;
        // Shift does not block. Command-K and Escape are tested ahead of this flag, so they work
        // in a text field and over an open dialog or menu.
        const bool blocked = overlay_open || m.command || m.ctrl || m.alt || text_focus;
        if (press.key == Key::K && m.command) {
            if (shows_sound_list(app.view)) app.focus_search = true;
        } else if (press.key == Key::Escape) {
            escape(app, text_focus, actions);
        } else if (!blocked) {
            act(app, press.key, actions);
        }
    }
}

}  // namespace nb

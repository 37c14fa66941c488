/*
 * Stacks the library page from top to bottom: the toolbar, whichever notices and import panels
 * have something to show, and a body in the space left over. A running `y` carries the layout,
 * since the toolbar and the panels return the height they used. The body is then exactly one of
 * loading, error, empty or the sounds, and the name of that choice goes to the log once drawing is
 * done.
 */
#include "app/pages/library/library_page.h"

#include <cstdio>
#include <string>

#include "app/model/library_texts.h"
#include "app/pages/library/library_states.h"
#include "app/pages/library/library_toolbar.h"
#include "app/pages/library/sound_views.h"
#include "platform/gui/frame_log.h"

namespace nb {

namespace {

// What the window tests read: the body's state and the toolbar's values,
// written when they change.
void log_page_state(const App& app, const Ui& ui, const std::string& body) {
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    std::string line = "library body=" + body + " title=\"" + library_title(app) + "\" count=\"" +
                       sound_count_text(app.sounds.size(), app.total) + "\" search=\"" + app.search +
                       "\" sort=" + app.sort + " duration=" + app.duration_filter + " mode=" + app.settings.view_mode +
                       " selection=" + (app.selection ? std::to_string(*app.selection) : "none") + " selected=" +
                       (app.selection && *app.selection < app.sounds.size() ? std::to_string(app.sounds[*app.selection].id)
                                                                            : "none") +
                       " focus_search=" + std::string(ui.input().has_focus(gui::widget_id("library-search")) ? "1" : "0") +
                       " import_menu=" + (app.import_menu_open ? "1" : "0") + " detail=" +
                       (app.detail ? std::to_string(app.detail->sound.id) : "none");
    line += " columns=" + std::to_string(app.grid_columns);
    if (app.library_error) line += " error=\"" + *app.library_error + "\"";
    // Two memories, so that a changed list does not repeat the state line, nor the other way
    // round.
    static std::string last, last_sounds;
    if (line != last) log.frame_line(ui.gui.frame, last = line);
    std::string sounds = "library sounds";
    for (const auto& s : app.sounds) sounds += " " + std::to_string(s.id) + (s.is_favorite ? "*" : "");
    if (sounds != last_sounds) log.frame_line(ui.gui.frame, last_sounds = sounds);
}

std::string empty_kind_text(EmptyKind kind) {
    switch (kind) {
        case EmptyKind::Search: return "search";
        case EmptyKind::Duration: return "duration";
        case EmptyKind::Favorites: return "favorites";
        case EmptyKind::Recent: return "recent";
        case EmptyKind::Collection: return "collection";
        case EmptyKind::Category: return "category";
        case EmptyKind::Library: return "library";
    }
    return "";
}

}  // namespace

void draw_library_page(App& app, Ui& ui, const Rect& area) {
    float y = area.min_y + show_library_toolbar(app, ui, area);
    // The order of these four calls is the order on screen. A panel whose state is unset adds
    // nothing to `y`.
    if (app.library_notice) y += draw_library_notice(app, ui, area, y);
    if (app.library_files_notice) y += draw_library_files_notice(app, ui, area, y);
    if (!app.import_jobs.empty()) y += draw_import_progress(app, ui, area, y);
    if (app.import_results) y += draw_import_summary(app, ui, area, y);
    const Rect body = rect_from(area.min_x, y, area.max_x, area.max_y);
    const bool list_mode = app.settings.view_mode == "list";

    std::string state;
    // The order of the tests matters. Placeholders need an empty list, so a reload with sounds on
    // hand keeps showing them. The error comes before the empty test, so a failed load is not
    // presented as an empty library, and it also hides sounds loaded earlier.
    if (app.sounds_loading && app.sounds.empty()) {
        state = "loading";
        draw_loading_placeholders(app, ui, body, list_mode);
    } else if (app.library_error) {
        state = "error";
        draw_library_error(app, ui, body);
    } else if (app.sounds.empty()) {
        state = "empty-" + empty_kind_text(empty_state_text(app).kind);
        draw_library_empty(app, ui, body);
    } else {
        state = list_mode ? "list" : "grid";
        draw_sound_views(app, ui, body);
    }
    // Logged last, so the line holds values the toolbar or body changed during this frame.
    log_page_state(app, ui, state);
}

}  // namespace nb

#pragma once
// What several card bodies share: the action row (a settings row whose
// control the body draws itself), the status of the action a row started
// and, for the window tests, the place of a control in the frame log.
#include <string_view>

#include "app/kit/ui.h"
#include "app/model/app.h"
#include "app/pages/settings/settings_rows.h"

namespace nb {

// A row with a title, a wrapped subtitle and a control area `control_width`
// wide at its right, 32 high; the body draws the control there.
inline RowFrame settings_action_row(Ui& ui, const RowText& row, float control_width) {
    return settings_row_frame(ui, row, control_width);
}

// The status, when it answers the action of the row `row` (its id): a
// notice taking its own room in the page right under the row, pushing what
// follows down, so that it covers nothing however the page is scrolled.
// Dismissed, it goes.
void show_status_below(App& app, Ui& ui, std::string_view row);

// The status at the layout's place whichever row asked for it, `inset` in
// from both sides of the free width and `gap_after` above what follows.
void show_status_here(App& app, Ui& ui, float inset, float gap_after);

// Registers the rect's centre as the script target `name` ("click @name")
// and writes "settings control <name> x,y" to the frame log whenever the
// place changes.
void log_control(Ui& ui, std::string_view name, const Rect& rect);

}  // namespace nb

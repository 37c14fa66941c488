#pragma once
// What several card bodies share: the action row (a settings row whose
// control the body draws itself) and, for the window tests, the place of a
// control in the frame log.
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

// Marks `row` (in the page's scrolled content) as the place the status of
// the action it starts is shown at.
void anchor_status_below(App& app, const Rect& row);

// Registers the rect's centre as the script target `name` ("click @name")
// and writes "settings control <name> x,y" to the frame log whenever the
// place changes.
void log_control(Ui& ui, std::string_view name, const Rect& rect);

}  // namespace nb

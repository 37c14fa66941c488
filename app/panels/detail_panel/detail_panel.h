#pragma once
// The detail panel: one sound inspected and edited in a panel that slides in
// from the right over the dimmed page.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Shows the panel for the sound. The sound already shown changes nothing;
// another sound replaces the panel in place (unsaved edits are dropped) and
// stops the preview output.
void open_detail(App& app, const ui::Sound& sound);

// Closes the panel; a running trim preview stops with it.
void close_detail(App& app);

// Where the panel lives: the page band and the panel in it, for a slide
// amount `ease` (0 hidden, 1 in place).
struct DetailGeometry {
    Rect band;
    Rect panel;
};
DetailGeometry detail_geometry(const App& app, const Rect& window, float ease);

// Draws and runs the open panel for one frame.
void show_detail_frame(App& app, Ui& ui);

}  // namespace nb

#pragma once
// Files dragged onto the window from other programs: where the frame's
// dropped files go, the drop overlay while files hover, and the card that
// covers the window while a file import runs.
#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {
namespace gui {
struct GuiContext;
}

// Reads the frame's dropped and hovering files and hands them on (import on
// library pages, conversion on the Converter page, nothing on Settings).
void route_frame_files(App& app, gui::GuiContext& ctx);

// The drop zone over `window` while files hover and no import runs; the
// import card, which blocks the page, while a file import runs.
void show_drop_overlay(App& app, Ui& ui, const Rect& window);

// The corner radius of the drop zone.
float drop_zone_radius(const Theme& theme);

}  // namespace nb

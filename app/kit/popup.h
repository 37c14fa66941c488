#pragma once
// Floating layers: popups, menus and dropdown lists. Each is a borderless
// window of the GUI toolkit brought to the front in the order the frame draws
// them, painted with our own frame and shadow (the shadow reaches past the
// window, which the toolkit's own popups would cut off). The open state is
// the window's `Interaction`: a popup closes on a press outside it, its anchor
// and the other open popups, on Escape (the newest), and when a frame no
// longer draws it.
#include <optional>

#include "app/kit/ui.h"

namespace nb {

// The look of a menu's frame.
struct MenuFrame {
    float inner_margin = 0.0f;  // every side
    float outer_margin = 0.0f;
    float corner_radius = 0.0f;
    Color32 fill;
    float stroke_width = 0.0f;  // drawn inside the edge
    Color32 stroke;
    float shadow_dx = 0.0f;
    float shadow_dy = 0.0f;
    float shadow_blur = 0.0f;
    float shadow_spread = 0.0f;
    Color32 shadow;
};

MenuFrame menu_frame(float contrast, float roundness);

// Opens, closes and asks about the popup `id` (usually a control's id with "popup").
bool popup_is_open(Ui& ui, WidgetId id);
void open_popup(Ui& ui, WidgetId id, const Rect& anchor);
void toggle_popup(Ui& ui, WidgetId id, const Rect& anchor);
void close_popup(Ui& ui, WidgetId id);

// Begins the popup's layer below `anchor` (above it when there is no room
// below), at least `min_width` wide inside its margins. When it gives true,
// draw the contents into the current layout and call `end_popup`.
bool begin_popup_below(Ui& ui, WidgetId id, const Rect& anchor, float min_width, const MenuFrame& frame);
// The same with the popup's top-left corner at (x, y) (context menus at the pointer).
bool begin_popup_at(Ui& ui, WidgetId id, float x, float y, float min_width, const MenuFrame& frame);
void end_popup(Ui& ui);

}  // namespace nb

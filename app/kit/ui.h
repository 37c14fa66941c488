#pragma once
// What a page, panel or widget receives: `Ui`, the window's GUI context and
// the theme for this frame. Widgets draw into the current layout of the GUI
// toolkit (the current window and its cursor) and find their painter there;
// they are free functions that take their id and the value they edit and
// return what happened.
//
//   Ui ui{ctx, app.theme};
//   if (pill_button(ui, desc).clicked_or_activated()) ...
//
// The behaviour every widget shares lives in the window's `Interaction`
// (platform/gui/interaction.h): hovering, click versus drag, double and
// secondary clicks, keyboard focus and activation, tooltips, the cursor and
// the open popups. Items are hovered only inside a toolkit window that is
// under the pointer, so pages draw inside a window or a child of one.
#include <string_view>

#include "app/model/app_parts.h"
#include "app/model/look.h"
#include "platform/gui/gui_context.h"
#include "platform/gui/interaction.h"

struct ImDrawList;
struct ImFont;

namespace nb {

using gui::Response;
using gui::Sense;
using gui::WidgetId;

struct Ui {
    gui::GuiContext& gui;
    const Theme& theme;

    // The painter of the current layout (the current window's draw list).
    ImDrawList* painter() const;
    gui::Interaction& input() const { return gui.interaction; }
};

// Hover and press amounts move over this base time × the theme's motion speed.
inline constexpr float kHoverTime = 0.12f;
// Knobs, chevrons and other open/closed amounts.
inline constexpr float kOpenTime = 0.16f;
// The shortest time an amount may take (motion off jumps in one frame).
inline constexpr float kMinAnimationTime = 0.0001f;

// An id from a name, unique within the current toolkit id scope (a page can
// push a scope per list row, as with the toolkit's own widgets).
WidgetId scoped_id(std::string_view name);

// Takes `width` × `height` in the current layout and gives its rectangle.
Rect allocate(Ui& ui, float width, float height);
// The width still free on the current row of the layout.
float available_width();

// Registers `rect` under `id`: hovered only in the window under the pointer
// and inside the current clip rectangle.
Response interact(Ui& ui, WidgetId id, const Rect& rect, Sense sense);

// The amount under (`id`, `sub`) moving linearly toward `on` over
// `base_seconds` × motion speed; asks for frames while it moves.
float animate(Ui& ui, WidgetId id, const char* sub, bool on, float base_seconds = kHoverTime);

// Shows `text` beside the pointer once it has rested on the item for the
// tooltip delay (asks for the frame in which it becomes due).
void attach_tooltip(Ui& ui, const Response& response, std::string_view text);

void set_cursor(Ui& ui, gui::CursorShape shape);

// The end of the kit's frame: paints the tooltip above everything.
void finish_kit_frame(Ui& ui);

// Conversions between the model's rect and the interaction's area.
gui::Area to_area(const Rect& r);
Rect to_rect(const gui::Area& a);
Rect rect_from(float min_x, float min_y, float max_x, float max_y);
Rect rect_around(float cx, float cy, float width, float height);
// The part two rects share (no area when they do not meet).
Rect intersect_rect(const Rect& a, const Rect& b);
// The rect scaled by `s` about its centre.
Rect scale_rect(const Rect& r, float s);
float center_x(const Rect& r);
float center_y(const Rect& r);

}  // namespace nb

#pragma once
// The small interactive pieces around navigation: the invisible title area
// by which the borderless window is moved and maximised, the icon button,
// the sidebar's row with its count badge, the collapsible header of the
// sidebar's lists with its add button, and the chip.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/kit/ui.h"
#include "app/look/icons.h"

namespace nb {

// Pressing and moving in `rect` starts the system move of the window; a
// double click maximises a normal window and restores a maximised one.
// Controls painted later over the area receive their own clicks.
void window_drag_area(Ui& ui, const Rect& rect, WidgetId id);

// What a double click on the title area asks for: maximise unless the window
// is known to be maximised.
bool should_maximize(std::optional<bool> maximized);

struct IconButtonSpec {
    Icon icon = Icon::More;
    std::string tooltip;
    std::optional<float> size;    // absent: 14 when small, else 15
    std::optional<Color32> color;  // absent: brightens with hover
    bool small = false;
    bool enabled = true;
    std::optional<bool> active;  // on: the accent-tinted look of a switched-on toggle
};

// Registers `rect` under `id`; no click when disabled (the tooltip still shows).
Response icon_button_at(Ui& ui, const IconButtonSpec& desc, const Rect& rect, WidgetId id);

// A sidebar row's icon: a named icon (drawn solid while the row is active
// when asked) or a colour dot.
struct SidebarIcon {
    std::optional<Icon> icon;
    bool solid_when_active = false;
    Color32 dot;

    static SidebarIcon named(Icon i, bool solid_when_active = false) { return SidebarIcon{i, solid_when_active, {}}; }
    static SidebarIcon color_dot(Color32 c) { return SidebarIcon{std::nullopt, false, c}; }
};

// A full-width row; `collapsed` shows only the icon with the label as tooltip.
Response sidebar_item(Ui& ui, WidgetId id, const SidebarIcon& icon, std::string_view label, std::int64_t count,
                      bool active, bool collapsed);

struct SectionHeaderClicks {
    bool toggled = false;  // the header, not its add button
    bool add = false;
};
SectionHeaderClicks collapsible_section_header(Ui& ui, WidgetId id, std::string_view title, bool open, bool collapsed,
                                               bool with_add);

// The header's title: upper case with a hair space after every character.
std::string spaced_caps(std::string_view title);

// A small pill; gives whether its close cross was clicked.
// The width a chip takes, for callers that flow chips into rows.
float chip_width(Ui& ui, std::optional<Icon> icon, std::string_view label, bool closable, float max_label_width);
bool chip(Ui& ui, WidgetId id, std::optional<Icon> icon, std::string_view label, bool closable, float max_label_width);

}  // namespace nb

#pragma once
// Where the sidebar, the page and the transport bar go in the window, and how
// a newly shown page eases in. Pure functions of the settings, the theme and
// the clocks, so the frame, the tests and the benchmarks compute the same.
#include <string_view>

#include "app/model/app_parts.h"
#include "app/model/look.h"
#include "app/model/settings.h"

namespace nb {

inline constexpr float kFloatingMargin = 10.0f;
inline constexpr float kSidebarMinWidth = 168.0f;
inline constexpr float kSidebarMaxWidth = 340.0f;
inline constexpr float kClassicTransportHeight = 60.0f;
inline constexpr float kFloatingTransportHeight = 68.0f;
// The floating bar and the gap below (or above) it.
inline constexpr float kFloatingTransportBand = 78.0f;

struct WindowLayout {
    Rect sidebar;
    Rect content;
    Rect transport;  // empty without a current track
    bool transport_at_top = false;
};

// The drawn sidebar width: 168 to 340, 168 for a width that is not a number.
float sidebar_drawn_width(float setting);

// The rectangles of the window for the layout settings; `floating` is the
// theme's floating flag, `has_track` whether a current track exists.
WindowLayout compute_window_layout(const AppSettings& settings, bool floating, bool has_track, Rect window);

struct PageTransition {
    float opacity = 1.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;

    bool moves() const { return offset_x != 0.0f || offset_y != 0.0f; }
};

// The page's opacity and offset `elapsed` seconds after the view changed.
// `motion` is the theme's motion factor (0: motion off); while a list view
// waits for its card entrance to restart the page stays invisible.
PageTransition page_transition(std::string_view kind, float motion, bool entrance_pending, double elapsed);

}  // namespace nb
